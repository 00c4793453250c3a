#include "settings/record.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumra::settings {
namespace {

Json parse(std::string_view text) { return *base::parse_json(text); }

std::expected<Settings, Error> read(std::string_view text) {
  return Settings::from_json(parse(text));
}

std::vector<std::string> member_names(const OrderedJson& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Record, EmptyObjectIsTheDefaultRecordAndWritesEveryKeyInOrder) {
  auto s = read("{}");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Settings{});
  auto names = member_names(s->to_ordered(Form::Merge));
  ASSERT_EQ(names.size(), 136u);
  EXPECT_EQ(names, std::vector<std::string>(keys().begin(), keys().end()));
  EXPECT_EQ(names.front(), "smart_turn");
  EXPECT_EQ(names.back(), "speed_readings");
}

TEST(Record, FileAndPagesFormsNeverCarryTheApiKey) {
  Settings s;
  s.cloud_api_key = "secret-value";
  for (Form form : {Form::File, Form::Pages}) {
    auto o = s.to_ordered(form);
    EXPECT_EQ(o.size(), 135u);
    EXPECT_FALSE(o.contains("cloud_api_key"));
    EXPECT_EQ(s.to_text(form).find("secret-value"), std::string::npos);
  }
  EXPECT_EQ(s.to_json(Form::Merge)["cloud_api_key"], "secret-value");
}

TEST(Record, DefaultsFromTheTable) {
  Settings s;
  EXPECT_TRUE(s.smart_turn);
  EXPECT_EQ(s.notes_keep, "forever");
  EXPECT_EQ(s.top_height, 176u);
  EXPECT_EQ(s.term_packs, (std::vector<std::string>{"business", "idioms", "ko-slang"}));
  EXPECT_EQ(s.term_packs_default, 2u);
  EXPECT_DOUBLE_EQ(s.whisper_rate, 1.2);
  EXPECT_DOUBLE_EQ(s.caption_bg, 0.9);
  EXPECT_FALSE(s.prepare_at_open.has_value());
  EXPECT_FALSE(s.caption_window.has_value());
  EXPECT_EQ(s.participants, 0u);
  EXPECT_EQ(s.keep_warm_minutes, 10u);
  EXPECT_TRUE(s.unknown_keys.empty());
}

TEST(Record, WrongKindsFailTheWholeReading) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  const Case cases[] = {
      {R"({"caption_size": 30.0})", "floating point `30.0`, expected u32"},
      {R"({"caption_size": 3e1})", "expected u32"},
      {R"({"caption_size": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"caption_size": 4294967296})", "expected u32"},
      {R"({"participants": -5})", "expected u64"},
      {R"({"notes_dir": null})", "invalid type: null, expected a string"},
      {R"({"speakers": "true"})", "expected a boolean"},
      {R"({"speakers": 1})", "expected a boolean"},
      {R"({"whisper_rate": "1.2"})", "expected f64"},
      {R"({"term_packs": ["a", 1]})", "expected a string"},
      {R"({"shortcuts": {"ask": true}})", "expected a string"},
      {R"({"caption_window": {"x": 0, "y": 0, "width": 1}})", "missing field `height`"},
      {R"({"caption_window": {"x": 2147483648, "y": 0, "width": 1, "height": 1}})", "expected i32"},
      {R"({"caption_window": {"x": 0, "y": 0, "width": -1, "height": 1}})", "expected u32"},
      {R"({"caption_windows": {"A": 5}})", "expected struct Geometry"},
      {R"({"caption_window": [1, 2, 3]})",
       "invalid length 3, expected struct Geometry with 4 elements"},
      {R"({"caption_window": [1, 2, 3, -4]})", "expected u32"},
      {R"({"voice_consent": {"version": 1}})", "missing field `agreed_at`"},
      {R"({"prepare_at_open": 0})", "expected a boolean"},
  };
  for (const auto& c : cases) {
    auto s = read(c.json);
    ASSERT_FALSE(s) << c.json;
    EXPECT_NE(s.error().message().find(c.message_part), std::string::npos)
        << c.json << " -> " << s.error().message();
  }
}

TEST(Record, NonObjectsNameTheRecord) {
  for (const char* text : {"[]", "\"x\"", "3", "null"}) {
    auto s = read(text);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("expected struct Settings"), std::string::npos);
  }
}

TEST(Record, NumbersKeepTheirForms) {
  auto s =
      read(R"({"whisper_rate": 1, "window_opacity": 1, "participants": 18446744073709551615})");
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->whisper_rate, 1.0);
  EXPECT_EQ(s->participants, std::numeric_limits<std::uint64_t>::max());
  std::string text = s->to_text(Form::File);
  EXPECT_NE(text.find("\"whisper_rate\": 1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"window_opacity\": 1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"caption_bg\": 0.9,"), std::string::npos);
  EXPECT_NE(text.find("\"participants\": 18446744073709551615,"), std::string::npos);
}

TEST(Record, OptionalsReadNullAsAbsentAndWriteItBack) {
  auto s = read(R"({"prepare_at_open": null, "caption_window": null, "voice_consent": null})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->prepare_at_open);
  auto o = s->to_ordered(Form::File);
  EXPECT_TRUE(o["prepare_at_open"].is_null());
  EXPECT_TRUE(o["caption_window"].is_null());
  auto f = read(R"({"prepare_at_open": false})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->prepare_at_open, std::optional<bool>(false));
}

TEST(Record, UnknownKeysAreKeptAndWrittenLastInByteOrder) {
  auto s =
      read(R"({"zeta": [1, 2], "alpha": {"b": null}, "": 7, "Speakers": true, "layout": "x"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->unknown_keys.size(), 5u);
  EXPECT_TRUE(s->speakers);  // "Speakers" is another key
  auto names = member_names(s->to_ordered(Form::File));
  ASSERT_EQ(names.size(), 140u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"", "Speakers", "alpha", "layout", "zeta"}));
  EXPECT_TRUE(base::json_same(s->unknown_keys["zeta"], parse("[1, 2]")));
}

TEST(Record, GeometryReadsExtraMembersAwayAndNegativePlaces) {
  auto s = read(R"({"caption_window": {"x": -1440, "y": 0, "width": 800, "height": 120, "note": 1},
                  "caption_windows": {"Screen A": {"x": 0, "y": 0, "width": 10, "height": 10}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->caption_window, (Geometry{-1440, 0, 800, 120}));
  ASSERT_EQ(s->caption_windows.size(), 1u);
  EXPECT_EQ(s->caption_windows.at("Screen A"), (Geometry{0, 0, 10, 10}));
  EXPECT_EQ(base::dump_json(s->to_ordered(Form::File)["caption_window"]),
            R"({"x":-1440,"y":0,"width":800,"height":120})");
  // The four numbers as an array read the same, and are written as the object.
  auto a = read(R"({"caption_window": [-1440, 0, 800, 120], "mini_windows": {"B": [1, 2, 3, 4]}})");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->caption_window, (Geometry{-1440, 0, 800, 120}));
  EXPECT_EQ(a->mini_windows.at("B"), (Geometry{1, 2, 3, 4}));
}

TEST(Record, AnEmptyPackListIsKept) {
  auto s = read(R"({"term_packs": []})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->term_packs.empty());
}

TEST(Record, ReadWriteReadGivesAnEqualRecord) {
  auto s = read(R"({"caption_size": 400, "theme": "purple", "meeting_pair": "xx-yy",
                  "voice_consent": {"version": 3, "agreed_at": "2026-01-01", "x": 1},
                  "whisper_voices": {"ja": "Kyoko"}, "mini_windows": {"B": {"x": 1, "y": 2,
                  "width": 3, "height": 4}}, "quick_phrases": ["hi"], "whisper_rate": 0.1,
                  "extra": {"n": 1.5, "m": [true, null]}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->caption_size, 400u);  // no range is checked on reading
  auto again = Settings::from_json(*base::parse_json(s->to_text(Form::Merge)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *s);
  Settings copy = *s;
  copy.unknown_keys["extra"]["n"] = 2;
  EXPECT_NE(copy, *s);  // a copy shares nothing
}

TEST(Record, PrettyTextHasTwoSpaceIndentAndNoFinalLineBreak) {
  std::string text = Settings{}.to_text(Form::File);
  EXPECT_TRUE(text.starts_with("{\n  \"smart_turn\": true,\n  \"models_dir\": \"\",\n"));
  EXPECT_NE(text.find("\"shortcuts\": {},"), std::string::npos);
  EXPECT_NE(text.find("\"understood_languages\": [],"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"speed_readings\": []\n}"));
}

TEST(Record, PhrasesAreTidied) {
  std::vector<std::string> p = {"  a   b  ", "", "c", "d", "e", "f", "g", "h"};
  tidy_phrases(p);
  EXPECT_EQ(p, (std::vector<std::string>{"a b", "", "c", "d", "e", "f"}));
  std::vector<std::string> tail = {"x", " ", ""};
  tidy_phrases(tail);
  EXPECT_EQ(tail, std::vector<std::string>{"x"});
  std::vector<std::string> long_one = {std::string(119, 'a') + " bcd"};
  tidy_phrases(long_one);
  EXPECT_EQ(long_one[0], std::string(119, 'a'));  // cut to 120, trailing space removed
  std::vector<std::string> korean = {std::string(130 * 3, '\0')};
  korean[0].clear();
  for (int i = 0; i < 130; ++i) korean[0] += "가";
  tidy_phrases(korean);
  EXPECT_EQ(korean[0].size(), 120u * 3);  // characters, not bytes
}

}  // namespace
}  // namespace lumra::settings
