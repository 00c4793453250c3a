#include "typing/work.hpp"

#include <gtest/gtest.h>

#include "lumra/testing/translate/fake_chat.hpp"

namespace lumra::typing {
namespace {

using tr::FakeChat;
using tr::Reply;

tr::PairPack pair(std::string_view key) { return *tr::pack(key); }

struct WorkTest : ::testing::Test {
  FakeChat chat;
  std::unique_ptr<tr::Translator<tr::Chat*>> translator_for(std::string_view key) {
    return std::make_unique<tr::Translator<tr::Chat*>>(&chat, pair(key));
  }
  // Each request is answered by the sentence it ends with.
  void answer_by_sentence(std::vector<std::pair<std::string, std::string>> answers) {
    chat.set_responder([answers](const tr::Call& call) {
      const std::string& user = call.messages.back().content;
      for (const auto& [sentence, answer] : answers)
        if (user.size() >= sentence.size() &&
            user.compare(user.size() - sentence.size(), sentence.size(), sentence) == 0)
          return Reply::text(answer);
      return Reply::text("?");
    });
  }
  // The sentence each request asked for, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& call : chat.calls())
      if (!call.messages.empty()) out.push_back(call.messages.back().content);
    return out;
  }
};

TEST(Writes, ScriptsOfEachLanguage) {
  struct Case {
    const char* code;
    const char* text;
    bool writes;
  } cases[] = {
      {"ko", "회의 OK", true},    {"ko", "meeting", false},     {"ja", "カタカナ", true},
      {"ja", "漢字", false},      {"zh", "会议", true},         {"zh", "会議です", false},
      {"zh", "会议 회의", false}, {"en", "Café au lait", true}, {"en", "회의", false},
      {"es", "¿Qué tal?", true},  {"en", "123 !", false},
  };
  for (const auto& c : cases) EXPECT_EQ(writes(c.code, c.text), c.writes) << c.code << c.text;
}

TEST(Sentences, EndsOnlyBeforeWhiteSpaceOrAfterWideMarks) {
  EXPECT_EQ(sentences_of("It costs 3.5 euros. Fine!  Really?"),
            (std::vector<std::string>{"It costs 3.5 euros.", "Fine!", "Really?"}));
  EXPECT_EQ(sentences_of("はい。いいえ！そう？ok"),
            (std::vector<std::string>{"はい。", "いいえ！", "そう？", "ok"}));
  EXPECT_EQ(sentences_of("Ends here."), (std::vector<std::string>{"Ends here."}));
  EXPECT_TRUE(sentences_of("   ").empty());
  EXPECT_EQ(lines_of("a\r\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(PairFor, KoreanTurnsThePairAround) {
  EXPECT_EQ(pair_for(pair("en-ko"), "내일 회의").key, "ko-en");
  EXPECT_EQ(pair_for(pair("en-ko"), "내일 meeting 있어요").key, "ko-en");
  EXPECT_EQ(pair_for(pair("en-ko"), "See you tomorrow").key, "en-ko");
}

TEST_F(WorkTest, LinesAndSentencesKeepTheirShape) {
  answer_by_sentence({{"First one.", "첫째입니다."},
                      {"Second one.", "둘째입니다."},
                      {"Third one.", "셋째입니다."}});
  auto t = translator_for("en-ko");
  auto done = translate_text(*t, "First one. Second one.\n\nThird one.");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->text, "첫째입니다. 둘째입니다.\n\n셋째입니다.");
  EXPECT_EQ(done->language, "ko");
  EXPECT_EQ(asked().size(), 3u);
  EXPECT_NE(asked()[1].find("First one."), std::string::npos);  // the sentence before as context
}

TEST_F(WorkTest, JapaneseSentencesJoinWithoutSpaces) {
  answer_by_sentence({{"It is a meeting.", "会議です。"}, {"It is tomorrow.", "明日です。"}});
  auto t = translator_for("en-ja");
  auto done = translate_text(*t, "It is a meeting. It is tomorrow.");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->text, "会議です。明日です。");
  EXPECT_EQ(done->language, "ja");
}

TEST_F(WorkTest, AnErrorEndsTheRun) {
  chat.push_text("첫째입니다.");
  chat.push(Reply::error(tr::Error::request("boom")));
  auto t = translator_for("en-ko");
  auto done = translate_text(*t, "One. Two.");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), tr::Error::request("boom").message());
}

TEST_F(WorkTest, PolishAsksTheBaseModelWithTheToneAndChecks) {
  chat.push_text("  We meet at 4 pm.  ");
  auto done = polish_text(chat, "We meet at 3 pm.", tr::Tone::Casual);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->text, "We meet at 4 pm.");
  EXPECT_EQ(done->language, "en");
  EXPECT_EQ(done->check, (std::vector<std::string>{"numbers"}));
  auto calls = chat.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].max_tokens, 300u);
  ASSERT_EQ(calls[0].messages.size(), 2u);
  EXPECT_EQ(calls[0].messages[0].content, *tr::polish::instruction("en", tr::Tone::Casual));
  EXPECT_EQ(calls[0].messages[1].content, "We meet at 3 pm.");
  EXPECT_EQ(polish_text(chat, "日本語の文です", std::nullopt).error().message(), "language");
}

TEST(Preview, FixedAnswers) {
  EXPECT_EQ(preview(true, "안녕").json(),
            (base::Json{{"text", "(preview) Could we move the call to Friday?"},
                        {"language", "ko"},
                        {"check", base::Json::array()}}));
  EXPECT_EQ(preview(true, "日本").language, "en");
  EXPECT_EQ(preview(false, "안녕").language, "en");
  EXPECT_EQ(preview(false, "hello").language, "ko");
}

}  // namespace
}  // namespace lumra::typing
