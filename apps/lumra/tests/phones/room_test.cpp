#include "phones/room.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lumra/base/text.hpp"
#include "phones/events.hpp"

namespace lumra::phones {
namespace {

using namespace std::chrono_literals;

const base::Instant t0{};
constexpr Heard kPhones = Heard::FromPhones;

Room full_room() {
  Room room("ko", "en");
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(room.add("tok" + std::to_string(i), "", "ko", t0).has_value());
  }
  return room;
}

TEST(Room, NumbersAreNeverReusedAndTheNinthIsRefused) {
  Room room = full_room();
  EXPECT_FALSE(room.add("t9", "", "ko", t0 + 19s).has_value());
  room.remove(3);
  EXPECT_EQ(room.add("t9", "", "ko", t0 + 19s), 9u);
  EXPECT_FALSE(room.add("t10", "", "ko", t0 + 19s).has_value()) << "no number used up";
  // Silent for exactly 20 s: every phone but 9 goes at the next join.
  EXPECT_EQ(room.add("t10", "", "ko", t0 + 20s), 10u);
  ASSERT_EQ(room.phones().size(), 2u);
  EXPECT_EQ(room.phones()[0].number, 9u);
}

TEST(Room, ExpiresAtTwentySecondsOnly) {
  Room room("ko", "en");
  room.add("a", "", "ko", t0);
  EXPECT_TRUE(room.expire(t0 + 19900ms).empty());
  EXPECT_EQ(room.expire(t0 + 20s), std::vector<std::uint32_t>{1});
  room.add("b", "", "ko", t0 + 30s);
  EXPECT_TRUE(room.expire(t0).empty()) << "a seen time after now counts as 0 s";
}

TEST(Room, CleansNames) {
  struct Case {
    std::string raw;
    std::string name;
  } cases[] = {
      {"  <b>Ann</b>  ", "bAnn/b"},
      {std::string(30, 'x'), std::string(24, 'x')},
      {std::string(23, 'y') + " zzz", std::string(23, 'y')},
      {"A\nB\x01\"&'C", "ABC"},
      {"  ", ""},
      {"가나다라마바사아자차카타파하가나다라마바사아자차카",
       "가나다라마바사아자차카타파하가나다라마바사아자차"},
  };
  for (const auto& c : cases) {
    Room room("ko", "en");
    room.add("t", c.raw, "ko", t0);
    EXPECT_EQ(room.phones().at(0).name, c.name) << c.raw;
  }
}

// "Seat 0 ", a right-to-left override and "evil" would be drawn as "Seat 0 live" and turn
// the text after it around.
TEST(Room, NamesLoseTheCharactersThatTurnTextAround) {
  for (char32_t c : {U'\u202A', U'\u202B', U'\u202C', U'\u202D', U'\u202E', U'\u2066', U'\u2067',
                     U'\u2068', U'\u2069', U'\u200E', U'\u200F', U'\u061C'}) {
    std::string raw = "Seat 0 ";
    base::text::append_utf8(raw, c);
    raw += "evil";
    Room room("ko", "en");
    room.add("t", raw, "ko", t0);
    EXPECT_EQ(room.phones().at(0).name, "Seat 0 evil") << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_TRUE(unshown_in_name(c));
  }
  // Their neighbours are letters and marks a name may hold.
  for (char32_t c : {U'\u061B', U'\u200D', U'\u2029', U'\u202F', U'\u2065', U'\u206A'})
    EXPECT_FALSE(unshown_in_name(c)) << std::hex << static_cast<std::uint32_t>(c);
}

// Whatever comes, the cleaner keeps a part of it: at most 24 characters of valid text, none
// of them one that a name never shows.
TEST(Room, CleaningAnyTextKeepsAShowableName) {
  auto check = [](const std::string& raw) {
    std::string name = clean_name(raw);
    ASSERT_TRUE(base::text::is_valid_utf8(name));
    std::size_t pos = 0, count = 0;
    while (pos < name.size()) {
      char32_t c = base::text::next_char(name, pos);
      ++count;
      EXPECT_FALSE(unshown_in_name(c) || c == U'"' || c == U'&' || c == U'\'' || c == U'<' ||
                   c == U'>')
          << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_LE(count, kMostNameChars);
  };
  std::mt19937 rng(109);
  const char32_t pool[] = {U'a',      U' ',      U'<',    U'"',         U'\n',
                           U'\x7f',   U'\x9f',   U'\xa0', U'\u061C',    U'\u200F',
                           U'\u202E', U'\u2069', U'가',   U'\U0001F600'};
  for (int round = 0; round < 2000; ++round) {
    std::string raw;
    for (std::size_t n = rng() % 60; n > 0; --n) {
      if (rng() % 4 == 0) {
        raw += static_cast<char>(rng());  // stray bytes too
      } else {
        base::text::append_utf8(raw, pool[rng() % std::size(pool)]);
      }
    }
    check(raw);
  }
  std::string large;
  while (large.size() < 100'000) large += "\u202E<b>Ann</b>\u2066 ";
  check(large);
  EXPECT_EQ(clean_name(large), "bAnn/b bAnn/b bAnn/b bAn");
}

TEST(Room, NamesByTemplateAndFindsByToken) {
  Room room("ko", "en");
  room.add("aaaa", "", "ko", t0);
  room.add("bbbb", "Ann", "en", t0);
  EXPECT_EQ(room.name_of(1, "Phone {n}"), "Phone 1");
  EXPECT_EQ(room.name_of(1, "Teléfono {n}"), "Teléfono 1");
  EXPECT_EQ(room.name_of(2, "Phone {n}"), "Ann");
  EXPECT_FALSE(room.name_of(3, "Phone {n}"));
  EXPECT_EQ(room.find("", t0), nullptr);
  EXPECT_EQ(room.find("aaab", t0), nullptr);
  EXPECT_EQ(room.find("aaa", t0), nullptr);
  ASSERT_NE(room.find("bbbb", t0 + 5s), nullptr);
  EXPECT_EQ(room.phones()[1].seen, t0 + 5s);
}

Json line(std::uint64_t id, std::string source, std::string target, Json extra = Json::object()) {
  Json e{{"kind", "line"},
         {"id", id},
         {"source", std::move(source)},
         {"target", std::move(target)},
         {"lang", {{"source", "en"}, {"target", "ko"}}}};
  e.update(extra);
  return e;
}

TEST(Room, ViewChoosesTheTextInTheReadersLanguage) {
  Room room("ko", "en");
  room.add("a", "", "ko", t0);
  room.add("b", "", "en", t0);
  room.apply(line(1, "Hello", "안녕하세요", {{"speaker", 2}}), kPhones);
  room.apply(Json{{"kind", "also"}, {"id", 1}, {"lang", "ja"}, {"text", "こんにちは"}}, kPhones);
  room.apply(Json{{"kind", "also"}, {"id", 1}, {"lang", "ja"}, {"text", "やあ"}}, kPhones);
  struct Case {
    std::string lang;
    std::string text;
    std::string text_lang;
    bool wait;
  } cases[] = {{"ko", "안녕하세요", "ko", false},
               {"en", "Hello", "en", false},
               {"ja", "やあ", "ja", false},
               {"es", "Hello", "en", true}};
  for (const auto& c : cases) {
    Json v = room.view(c.lang, "Phone {n}", 2);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["text"], c.text) << c.lang;
    EXPECT_EQ(v[0]["lang"], c.text_lang) << c.lang;
    EXPECT_EQ(v[0]["wait"], c.wait) << c.lang;
    EXPECT_EQ(v[0]["who"], "Phone 2");
    EXPECT_EQ(v[0]["mine"], true);
  }
  EXPECT_EQ(room.view("ko", "Phone {n}", 1)[0]["mine"], false);
  room.remove(2);
  EXPECT_EQ(room.view("ko", "Phone {n}", 1)[0]["who"], "") << "a phone that left keeps no name";
}

TEST(Room, AppliesEngineEvents) {
  Room room("ko", "en");
  room.apply(line(5, "  ", " "), kPhones);
  EXPECT_EQ(room.rev(), 0u) << "an empty line changes nothing";
  room.apply(Json{{"kind", "partial"}, {"id", 7}, {"source", " Hi "}, {"speaker", 1}}, kPhones);
  ASSERT_TRUE(room.partial());
  EXPECT_EQ(room.partial()->text, "Hi");
  room.apply(line(6, "six", ""), kPhones);
  EXPECT_TRUE(room.partial()) << "a final line below the partial's id keeps it";
  EXPECT_EQ(room.entries().back().translation, "six");
  EXPECT_EQ(room.entries().back().translation_lang, "en");
  room.apply(line(7, "seven", "칠"), kPhones);
  EXPECT_FALSE(room.partial());
  std::uint64_t rev = room.rev();
  room.apply(Json{{"kind", "partial"}, {"id", 7}, {"source", "late"}}, kPhones);
  EXPECT_EQ(room.rev(), rev) << "a partial of a line already final";
  room.apply(line(7, "", "일곱", {{"via", "refined"}}), kPhones);
  EXPECT_EQ(room.entries().back().translation, "일곱");
  for (int i = 8; i < 20; ++i) room.apply(line(static_cast<std::uint64_t>(i), "x", "y"), kPhones);
  EXPECT_EQ(room.entries().size(), 8u);
  rev = room.rev();
  room.apply(line(7, "", "gone", {{"via", "retranslated"}}), kPhones);
  EXPECT_EQ(room.rev(), rev) << "a line that left the kept eight";
  room.apply(Json{{"kind", "partial"}, {"id", 30}, {"source", "p"}}, kPhones);
  room.apply(Json{{"kind", "discard"}, {"id", 29}}, kPhones);
  EXPECT_TRUE(room.partial());
  room.apply(Json{{"kind", "state"}}, kPhones);
  EXPECT_FALSE(room.partial());
  room.apply(Json{{"kind", 3}, {"id", "x"}}, kPhones);
  room.apply(Json::array(), kPhones);
}

TEST(Room, ANewRunForgetsTheOldLines) {
  Room room("ko", "en");
  room.add("a", "", "ko", t0);
  for (std::uint64_t id = 1; id <= 5; ++id) room.apply(line(id, "old", "옛"), kPhones);
  std::uint64_t rev = room.rev();
  room.clear_lines();
  EXPECT_GT(room.rev(), rev) << "the phones must see the change";
  // Ids start again: the new run's partial shows and a refinement finds no old line.
  room.apply(Json{{"kind", "partial"}, {"id", 1}, {"source", "new"}, {"speaker", 1}}, kPhones);
  ASSERT_TRUE(room.partial());
  room.apply(line(2, "", "새", {{"via", "refined"}}), kPhones);
  room.apply(Json{{"kind", "also"}, {"id", 3}, {"lang", "ja"}, {"text", "x"}}, kPhones);
  EXPECT_TRUE(room.entries().empty());
  EXPECT_EQ(room.phones().size(), 1u) << "the phones stay";
}

TEST(Events, KeepsTheLast256AndResetsStaleCursors) {
  Events events;
  for (int i = 1; i <= 257; ++i) events.push(Json{{"n", i}});
  auto from0 = events.after(0);
  EXPECT_TRUE(from0.reset);
  ASSERT_EQ(from0.events.size(), 256u);
  EXPECT_EQ(from0.events.front()["n"], 2);
  EXPECT_EQ(from0.seq, 257u);
  auto recent = events.after(255);
  EXPECT_FALSE(recent.reset);
  EXPECT_EQ(recent.events.size(), 2u);
  auto ahead = events.after(1000);
  EXPECT_TRUE(ahead.reset);
  EXPECT_EQ(ahead.events.size(), 256u);
  EXPECT_TRUE(events.after(257).events.empty());
  EXPECT_FALSE(events.after(257).reset);
  Events empty;
  EXPECT_FALSE(empty.after(0).reset);
  EXPECT_TRUE(empty.after(3).reset);
}

}  // namespace
}  // namespace lumra::phones
