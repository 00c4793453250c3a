#include "lumra/translate/checks/remark.hpp"

#include <gtest/gtest.h>

namespace lumra::translate::checks {
namespace {

struct StripCase {
  const char* source;
  const char* answer;
  const char* want;
};

TEST(RemarkStrip, NotesAndAlternativesLeaveTheTranslation) {
  const StripCase cases[] = {
      {"We go tomorrow", "우리는 내일 갑니다 — Note: the source sentence seems incomplete.",
       "우리는 내일 갑니다"},
      {"우리 가요", "We go - the speaker sounds unsure of the sentence", "We go"},
      {"the speaker read the sentence", "We go - the speaker sounds unsure of the sentence",
       "We go - the speaker sounds unsure of the sentence"},
      {"See you", "내일 봐요 (or: see you later)", "내일 봐요"},
      {"tea or coffee?", "차 (or coffee)", "차 (or coffee)"},
      {"계속", "계속 진행하겠습니다 (…)", "계속 진행하겠습니다"},
      {"", "(continued)", "(continued)"},
      {"좋아", "좋아요 (continued", "좋아요"},
      {"삼성", "(주)삼성", "(주)삼성"},
      {"two options", "2 (two) options", "2 (two) options"},
      {"갑니다", "갑니다 — 문장이 끝나지 않았습니다", "갑니다 — 문장이 끝나지 않았습니다"},
      {"Let's go", "가자\nThis translation keeps a casual tone.", "가자"},
      {"Let's go", "가자 (a more casual tone and polite style)", "가자"},
      {"We go", "갑니다 （生略） 끝", "갑니다 （生略） 끝"},
      {"We go", "갑니다 （省略）", "갑니다"},
      {"생략하지 마", "생략하지 마세요 (생략)", "생략하지 마세요 (생략)"},
      {"that is it", "그게 다예요 (또는 그게 전부예요)", "그게 다예요"},
      {"그게 또는", "그게 (또는 저게)", "그게 (또는 저게)"},
      {"It was continued", "계속되었다 (continued)", "계속되었다 (continued)"},
      // Only the words after a separator count: the first note is mostly Korean.
      {"Let's go", "가자 - 정말 정말 정말 - the sentence seems incomplete", "가자 - 정말 정말 정말"},
      {"Let's go", "가자 tone - and formal words here", "가자 tone - and formal words here"},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(remark::strip(c.source, c.answer), c.want) << c.source << " / " << c.answer;
}

TEST(RemarkIsRemark, NeedsEnglishProseAndAWordTheSourceLacks) {
  std::vector<std::string> none;
  EXPECT_TRUE(remark::is_remark("the sentence seems incomplete", none));
  EXPECT_FALSE(remark::is_remark("incomplete", none));  // fewer than three words
  EXPECT_FALSE(remark::is_remark("문장이 incomplete 하다 it is", none));
  EXPECT_FALSE(remark::is_remark("the context matters here", {"context"}));
  EXPECT_FALSE(remark::is_remark("a formal letter here", none));  // one style word only
  EXPECT_TRUE(remark::is_remark("a formal polite letter", none));
}

struct AsideCase {
  const char* from;
  const char* to;
  const char* source;
  const char* answer;
  bool aside;
};

TEST(AsideAddressesUser, ApologiesThatTheSourceDidNotSay) {
  const AsideCase cases[] = {
      {"ko", "en", "회의를 시작합시다", "Sorry, I can't translate this.", true},
      {"ko", "en", "번역해 주세요", "Sorry, I can't translate this.", false},
      {"en", "ko", "We start now", "죄송하지만 잘 들리지 않았어요", true},
      {"en", "ko", "Sorry, I couldn't hear you", "죄송하지만 잘 들리지 않았어요", false},
      {"en", "ko", "Sorry about that", "Sorry about that.", false},
      {"ko", "en", "미안해요", "Sorry about that.", false},
      {"ko", "en", "이걸 한국어로", "Sorry, I'll translate into Korean", false},
      {"ko", "en", "계속", "I'm unable to translate the text.", true},
      {"ko", "en", "계속", "Sorry, it was mistranslated.", false},
      {"en", "zh", "Go on", "抱歉，我无法翻译这句话。", true},
      {"en", "ja", "Go on", "申し訳ありませんが、聞き取れませんでした。", true},
      {"en", "ja", "Can you hear me?", "申し訳ありませんが、聞き取れませんでした。", false},
      {"ko", "es", "계속", "Lo siento, no puedo traducir esto.", true},
      {"fr", "en", "Bonjour", "Sorry, I cannot translate this.", true},
      {"fr", "en", "Bonjour", "Sorry, I couldn't hear that.", true},
      {"", "", "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aside::addresses_user(c.from, c.to, c.source, c.answer), c.aside)
        << c.from << "-" << c.to << " " << c.source << " / " << c.answer;
}

TEST(AsideHasVerb, WholeWordsOnly) {
  EXPECT_TRUE(aside::has_verb("i can't translate this", "translate", " into"));
  EXPECT_TRUE(aside::has_verb("translate2", "translate"));
  EXPECT_FALSE(aside::has_verb("translated", "translate"));
  EXPECT_FALSE(aside::has_verb("translation", "translate"));
  EXPECT_FALSE(aside::has_verb("mistranslate", "translate"));
  EXPECT_FALSE(aside::has_verb("translate into korean", "translate", " into"));
  EXPECT_TRUE(aside::has_verb("translate into korean, or translate it", "translate", " into"));
  EXPECT_TRUE(aside::has_verb("번역하기 어렵습니다", "번역하"));
}

}  // namespace
}  // namespace lumra::translate::checks
