#include "lumra/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace lumra::base {
namespace {

TEST(JsonSame, TellsIntegersFromFloats) {
  EXPECT_FALSE(json_same(Json::parse("1"), Json::parse("1.0")));
  EXPECT_TRUE(json_same(Json::parse("1"), Json(1u)));  // signedness does not matter
  EXPECT_FALSE(json_same(Json(-1), Json(std::numeric_limits<std::uint64_t>::max())));
  EXPECT_TRUE(json_same(Json::parse(R"({"a":[1,2.5,"x"],"b":null})"),
                        Json::parse(R"({"b":null,"a":[1,2.5,"x"]})")));
  EXPECT_FALSE(json_same(Json::parse(R"({"a":[1]})"), Json::parse(R"({"a":[1.0]})")));
  EXPECT_FALSE(json_same(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":2})")));
}

TEST(FloatText, ShortestRoundTrip) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1.0"},
               {0.1, "0.1"},
               {-2.5, "-2.5"},
               {1e300, "1e+300"},
               {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.v), c.text);
    EXPECT_EQ(std::stod(float_text(c.v)), c.v);
  }
  EXPECT_EQ(float_text(std::nan("")), "null");
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonStrict, RefusesDuplicateKeysAndTrailingText) {
  EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})").has_value());  // same key, other object
  auto dup = parse_json_strict(R"({"a":1,"b":2,"a":3})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_NE(dup.error().message().find("\"a\""), std::string::npos);
  EXPECT_FALSE(parse_json_strict(R"({"x":{"k":1,"k":1}})").has_value());
  EXPECT_FALSE(parse_json_strict(R"([{"k":1},{"k":2,"k":3}])").has_value());
  EXPECT_FALSE(parse_json_strict(R"({"a":1} x)").has_value());
  EXPECT_FALSE(parse_json_strict("").has_value());
  EXPECT_TRUE(parse_json_strict(" {\"a\":1}\n").has_value());
  // The ordinary reader keeps the last duplicate.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  EXPECT_FALSE(parse_json("{").has_value());
}

// The reader stops at a NUL byte; a value that ends there is refused, never taken for the
// whole text.
TEST(JsonReaders, RefuseANulByteAnywhere) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* error;  // the start of it
  };
  const Case cases[] = {
      {"{\"a\":1}\0{\"b\":2}"s, "parse error at line 1, column 8: a NUL byte"},
      {"{\"a\":1}\0"s, "parse error at line 1, column 8: a NUL byte"},
      {"{\"a\":1}\n \0 x"s, "parse error at line 2, column 2: a NUL byte"},
      {"[1,\n2] \0"s + std::string(200'000, 'x'), "parse error at line 2, column 4: a NUL byte"},
      {"\0{\"a\":1}"s, "[json.exception.parse_error.101]"},
      {"{\"a\":\"x\0y\"}"s, "[json.exception.parse_error.101]"},
  };
  using Reader = std::expected<Json, Error> (*)(std::string_view);
  for (Reader read : {Reader{parse_json}, Reader{parse_json_strict}}) {
    for (const Case& c : cases) {
      auto r = read(c.text);
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
  }
  for (const Case& c : cases) EXPECT_FALSE(parse_ordered_json_strict(c.text)) << c.text;
  // A NUL anywhere in a valid text.
  const std::string valid = R"({"a": [1, "two", {"b": null}], "c": 3.5})";
  std::mt19937 rng(20);
  for (int i = 0; i < 500; ++i) {
    std::string t = valid;
    t.insert(t.begin() + static_cast<std::ptrdiff_t>(rng() % (t.size() + 1)), '\0');
    EXPECT_FALSE(parse_json(t)) << i;
  }
  // The same text with a space in place of the NUL: refused alike, or read.
  EXPECT_FALSE(parse_json("{\"a\":1} {\"b\":2}"));
  EXPECT_TRUE(parse_json("{\"a\":1} "));
}

TEST(JsonStrict, OrderedKeepsKeyOrder) {
  auto j = parse_ordered_json_strict(R"({"z":1,"a":2})").value();
  EXPECT_EQ(j.dump(), R"({"z":1,"a":2})");
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "1";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonReaders, RefuseNestingPastTheLimit) {
  using Reader = bool (*)(std::string_view);
  const std::pair<const char*, Reader> readers[] = {
      {"plain", [](std::string_view t) { return parse_json(t).has_value(); }},
      {"strict", [](std::string_view t) { return parse_json_strict(t).has_value(); }},
      {"ordered", [](std::string_view t) { return parse_ordered_json_strict(t).has_value(); }},
  };
  for (const auto& [name, reads] : readers) {
    EXPECT_TRUE(reads(nested(kJsonDepth, "[", "]"))) << name;
    EXPECT_TRUE(reads(nested(kJsonDepth, "{\"k\":", "}"))) << name;
    EXPECT_FALSE(reads(nested(kJsonDepth + 1, "[", "]"))) << name;
    EXPECT_FALSE(reads(nested(kJsonDepth + 1, "{\"k\":", "}"))) << name;
    // Far deeper than any stack could copy: refused, not built.
    EXPECT_FALSE(reads(nested(1'000'000, "[", "]"))) << name;
    EXPECT_FALSE(reads(std::string(1'000'000, '['))) << name;
  }
  auto deep = parse_json(R"({"unknown": )" + nested(20'000, "[", "]") + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "nesting deeper than 256 levels");
}

// The readers give what nlohmann's own parser gives, value for value and fault for fault.
TEST(JsonReaders, AgreeWithThePlainParserOnRandomTexts) {
  std::mt19937 rng(34);
  const std::string_view pieces[] = {
      "{",     "}",         "[",           "]",  ",",      ":",
      "\"a\"", "\"b\"",     "\"\\u00e9\"", "1",  "-2.5e3", "18446744073709551615",
      "true",  "null",      " ",           "\"", "\\",     "\xff",
      "01",    "{\"a\":1}", "[[],{}]"};
  int values = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 16);
    for (int j = 0; j < n; ++j) text += pieces[rng() % std::size(pieces)];
    Json expected = Json::parse(text, nullptr, false);
    auto plain = parse_json(text);
    auto strict = parse_json_strict(text);
    auto ordered = parse_ordered_json_strict(text);
    ASSERT_EQ(plain.has_value(), !expected.is_discarded()) << text;
    if (!plain) {
      EXPECT_FALSE(strict) << text;
      EXPECT_FALSE(ordered) << text;
      try {
        Json thrown = Json::parse(text);
        ADD_FAILURE() << "parsed: " << thrown.dump();
      } catch (const std::exception& e) {
        EXPECT_EQ(plain.error().message(), e.what()) << text;
        EXPECT_EQ(strict.error().message(), e.what()) << text;
      }
      continue;
    }
    ++values;
    EXPECT_TRUE(json_same(*plain, expected)) << text;
    OrderedJson in_order = OrderedJson::parse(text);
    EXPECT_EQ(strict.has_value(), ordered.has_value()) << text;
    if (strict) {
      EXPECT_TRUE(json_same(*strict, expected)) << text;
      EXPECT_EQ(ordered->dump(), in_order.dump()) << text;
    } else {
      EXPECT_TRUE(strict.error().message().starts_with("duplicate key")) << text;
    }
  }
  EXPECT_GT(values, 500);
}

TEST(JsonReaders, ALargeReplyReadsWhole) {
  // A recogniser's reply of thousands of words: one long array of small objects.
  std::string text = R"({"words":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i) text += ',';
    text += R"({"word":"w)" + std::to_string(i) + R"(","start":)" + std::to_string(i) +
            R"(.5,"end":)" + std::to_string(i + 1) + R"(,"probability":0.875})";
  }
  text += "]}";
  ASSERT_GT(text.size(), 100'000u);
  auto strict = parse_json_strict(text);
  ASSERT_TRUE(strict) << strict.error().message();
  EXPECT_TRUE(json_same(*strict, Json::parse(text)));
  EXPECT_EQ((*strict)["words"][2999]["word"], "w2999");
  auto ordered = parse_ordered_json_strict(text);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), OrderedJson::parse(text).dump());
  EXPECT_FALSE(parse_json_strict(text.substr(0, text.size() - 1)));
  std::string twice = text;
  twice.insert(twice.size() - 2, R"(,{"word":"x","word":"y"})");
  EXPECT_EQ(parse_json_strict(twice).error().message(), "duplicate key \"word\"");
}

TEST(JsonDump, InvalidUtf8DoesNotThrow) {
  Json j = std::string("ab\xFF");
  EXPECT_EQ(dump_json(j), "\"ab\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace lumra::base
