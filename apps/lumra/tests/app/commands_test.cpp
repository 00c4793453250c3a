// The commands of these parts as a page calls them: their arguments bound or refused
// with the layer's argument error, their answers, and names they do not serve.

#include "app/commands.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumra::app {
namespace {

using nlohmann::json;
using test::World;

struct Answer {
  bool ok;
  json value;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.ok ? "ok " : "err ") << a.value.dump();
}

Answer call(World& w, const std::string& name, json args = json::object()) {
  auto a = w.app.invoke("start", name, std::move(args));
  EXPECT_TRUE(a->settled) << name;
  return {a->ok, a->value};
}

TEST(Commands, AnswersArgumentErrorsAndUnknownNames) {
  World w;
  w.app.set_command_handler([&w](platform::webview::Call c) { return dispatch(w.h, c); });
  ASSERT_TRUE(w.app.create_window(w.config.window("start")->spec));
  struct Case {
    std::string name;
    json args;
    Answer want;
  };
  const std::vector<Case> cases = {
      {"theme_shown", {{"theme", "dark"}}, {true, nullptr}},
      {"theme_shown",
       json::object(),
       {false,
        "invalid args `theme` for command `theme_shown`: command theme_shown missing "
        "required key theme"}},
      {"theme_shown",
       {{"theme", 3}},
       {false, "invalid args `theme` for command `theme_shown`: invalid type: expected a string"}},
      {"open_window", {{"label", "notes"}}, {false, "no window notes"}},
      {"open_window",
       {{"label", "saved"}, {"page", 5}},
       {false, "invalid args `page` for command `open_window`: invalid type: expected a string"}},
      {"open_window", {{"label", "saved"}}, {true, nullptr}},
      {"open_setup_models", json::object(), {true, nullptr}},
      {"setup_wants_models", json::object(), {true, true}},  // no setup window was open
      {"open_setup_models", json::object(), {true, nullptr}},
      {"setup_wants_models", json::object(), {true, false}},  // now it was
      {"setup_first_language", json::object(), {true, false}},
      {"wait_for_speech", json::object(), {true, false}},
      {"no_such_command", json::object(), {false, "Command no_such_command not found"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(w, c.name, c.args), c.want) << c.name << " " << c.args.dump();
  }
  EXPECT_TRUE(w.app.get_window("saved"));
  EXPECT_TRUE(w.app.get_window("setup"));
}

}  // namespace
}  // namespace lumra::app
