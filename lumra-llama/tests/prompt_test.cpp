#include "prompt.hpp"

#include <gtest/gtest.h>

namespace lumra::llama {
namespace {

using translate::translator::Message;
using M = std::vector<Message>;

TEST(Prompt, Gemma4Turns) {
  struct Case {
    M messages;
    std::string want;
  };
  const Case cases[] = {
      {{}, "<|turn>model\n"},
      {{Message::assistant("Sure")}, "<|turn>model\n<|channel>thought\n<channel|>Sure"},
      {{Message::system(" S "), Message::user("\n\nU\n\n"), Message::assistant("P ")},
       "<|turn>system\nS<turn|>\n<|turn>user\nU<turn|>\n<|turn>model\n"
       "<|channel>thought\n<channel|>P "},
      {{Message::user("Q"), Message::assistant(" A <|channel>thought\nhmm<channel|>B "),
        Message::user("again")},
       "<|turn>user\nQ<turn|>\n<|turn>model\nA B<turn|>\n<|turn>user\nagain<turn|>\n"
       "<|turn>model\n"},
      {{Message::assistant("x<channel|>y<|channel>z"), Message::user("u")},
       "<|turn>model\nxy<turn|>\n<|turn>user\nu<turn|>\n<|turn>model\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt::gemma4(c.messages), c.want);
}

}  // namespace
}  // namespace lumra::llama
