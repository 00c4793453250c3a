#include "lumra/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(JsonStrict, OrderedKeepsKeyOrder) {
  auto j = parse_ordered_json_strict(R"({"z":1,"a":2})").value();
  EXPECT_EQ(j.dump(), R"({"z":1,"a":2})");
}

TEST(JsonDump, InvalidUtf8DoesNotThrow) {
  Json j = std::string("ab\xFF");
  EXPECT_EQ(dump_json(j), "\"ab\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace lumra::base
