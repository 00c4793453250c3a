#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "lumra/translate/translator/tone.hpp"
#include "translator/texts.hpp"

namespace lumra::translate::translator {
namespace {

TEST(Tone, FromSettingIsCasualOnlyForCasual) {
  EXPECT_EQ(tone_from_setting("casual"), Tone::Casual);
  for (std::string_view other : {"Casual", "", "polite", " casual"}) {
    EXPECT_EQ(tone_from_setting(other), Tone::Polite) << other;
  }
  EXPECT_TRUE(tone_rule(Tone::Casual).starts_with("Tone: the user chose a casual"));
  EXPECT_TRUE(tone_rule(Tone::Polite).starts_with("Tone: the user chose a polite"));
}

TEST(Polish, LanguageOfTheLetters) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> language;
  };
  const Case cases[] = {
      {"Hello, world", "en"},       {"안녕하세요 team", "ko"},
      {"Café crème", "en"},         {"こんにちは", std::nullopt},
      {"Hello 你好", std::nullopt}, {"1234 !!", std::nullopt},
      {"", std::nullopt},           {"ㅋㅋ ok", "ko"},
      {"Привет", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(polish::language(c.text), c.language) << c.text;
}

TEST(Polish, InstructionWithAndWithoutTone) {
  EXPECT_EQ(polish::instruction("en", std::nullopt), texts::text("polish_en"));
  EXPECT_EQ(polish::instruction("ko", Tone::Polite),
            std::string(texts::text("polish_ko")) + "\n\n" + std::string(tone_rule(Tone::Polite)));
  EXPECT_EQ(polish::instruction("ja", std::nullopt), std::nullopt);
  EXPECT_EQ(polish::instruction("EN", Tone::Casual), std::nullopt);
}

TEST(Polish, ClockMarkersGetABlank) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"at 3pm.", "at 3 pm."},
      {"3p.m.", "3 p.m."},
      {"10am2", "10 am2"},
      {"3amazing", "3amazing"},
      {"3 pm", "3 pm"},
      {"3PM,", "3 PM,"},
      {"3pmx", "3pmx"},
      {"3a.m.x", "3a.m.x"},
      {"3a.m.", "3 a.m."},
      {"3pm오후", "3pm오후"},
      {"7am 9pm", "7 am 9 pm"},
      {"", ""},
      {"5p", "5p"},
  };
  for (const auto& c : cases) EXPECT_EQ(polish::clock_spaced(c.in), c.out) << c.in;
}

TEST(Polish, CheckWarnsOfNumbersAndNegations) {
  using W = polish::Warnings;
  EXPECT_EQ(polish::check("en", "We sold 40 units.", "We sold 40 units in total."),
            (W{false, false}));
  EXPECT_EQ(polish::check("en", "We sold 40 units.", "We sold 14 units."), (W{true, false}));
  EXPECT_EQ(polish::check("en", "We sold units.", "We sold 14 units."), (W{true, false}));
  EXPECT_EQ(polish::check("en", "We can't ship.", "We can ship."), (W{false, true}));
  EXPECT_EQ(polish::check("en", "We can ship.", "We cannot ship."), (W{false, true}));
  EXPECT_EQ(polish::check("en", "Meet at 3pm.", "Let's meet at 3 pm."), (W{false, false}));
  EXPECT_EQ(polish::check("ko", "배송하지 않아요.", "배송해요."), (W{false, true}));
  EXPECT_EQ(polish::check("ko", "사과 3개 주세요.", "사과 세 개 주세요."), (W{false, false}));
}

}  // namespace
}  // namespace lumra::translate::translator
