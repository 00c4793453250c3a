#include "lumra/runtime/proto.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace lumra::runtime::proto {
namespace {

using B = std::vector<std::uint8_t>;

B varint_bytes(std::uint64_t v) {
  B out;
  put_varint(out, v);
  return out;
}

TEST(Varint, EncodesShortest) {
  EXPECT_EQ(varint_bytes(0), B({0x00}));
  EXPECT_EQ(varint_bytes(127), B({0x7F}));
  EXPECT_EQ(varint_bytes(128), B({0x80, 0x01}));
  EXPECT_EQ(varint_bytes(300), B({0xAC, 0x02}));
  EXPECT_EQ(varint_bytes(16383), B({0xFF, 0x7F}));
  const B max = varint_bytes(std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(max.size(), 10u);
  EXPECT_EQ(max.back(), 0x01);
  for (std::uint64_t v : {0ull, 1ull, 127ull, 128ull, 300ull, 1ull << 35, ~0ull}) {
    EXPECT_EQ(varint_len(v), varint_bytes(v).size()) << v;
  }
}

TEST(Varint, ReadsAndRoundTrips) {
  std::mt19937_64 gen(1);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t v = gen() >> (gen() % 64);
    const B b = varint_bytes(v);
    std::size_t pos = 0;
    EXPECT_EQ(varint(b, pos), v);
    EXPECT_EQ(pos, b.size());
  }
  // Over-long encodings of small values are accepted.
  const B overlong = {0x80, 0x00};
  std::size_t pos = 0;
  EXPECT_EQ(varint(overlong, pos), 0u);
  EXPECT_EQ(pos, 2u);
  // Bits beyond 64 are dropped.
  const B wide = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  pos = 0;
  EXPECT_EQ(varint(wide, pos), std::numeric_limits<std::uint64_t>::max());
}

TEST(Varint, MalformedLeavesPositionAlone) {
  const B eleven(11, 0x80);
  const B cut = {0x96};
  const B empty;
  for (const B* b : {&eleven, &cut, &empty}) {
    std::size_t pos = 0;
    EXPECT_FALSE(varint(*b, pos));
    EXPECT_EQ(pos, 0u);
  }
  const B one = {0x05};
  std::size_t behind = 1;
  EXPECT_FALSE(varint(one, behind));
  behind = 7;
  EXPECT_FALSE(varint(one, behind));
}

TEST(Fields, ReadsEachWireType) {
  const B v = {0x08, 0x96, 0x01};
  auto f = fields(v);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].number, 1u);
  ASSERT_TRUE((*f)[0].varint());
  EXPECT_EQ(*(*f)[0].varint(), 150u);
  EXPECT_EQ((*f)[0].raw.size(), 3u);

  const B s = {0x12, 0x03, 'a', 'b', 'c'};
  f = fields(s);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].number, 2u);
  ASSERT_TRUE((*f)[0].bytes());
  EXPECT_EQ(as_chars(*(*f)[0].bytes()), "abc");
  EXPECT_EQ((*f)[0].raw.size(), 5u);

  const B fixed32 = {0x0D, 1, 2, 3, 4};
  f = fields(fixed32);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].number, 1u);
  EXPECT_TRUE(std::holds_alternative<Fixed>((*f)[0].value));
  EXPECT_EQ((*f)[0].raw.size(), 5u);

  const B fixed64 = {0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x18, 0x01};
  f = fields(fixed64);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ((*f)[0].raw.size(), 9u);
  EXPECT_EQ((*f)[1].number, 3u);
  EXPECT_EQ((*f)[1].raw.data(), fixed64.data() + 9);  // a view, not a copy

  EXPECT_EQ(fields({})->size(), 0u);
}

TEST(Fields, KeepsOrderRepeatsAndLargeNumbers) {
  B m;
  put_varint_field(m, 5, 1);
  put_message(m, 1, "x");
  put_varint_field(m, 5, 2);
  put_varint(m, (std::uint64_t{1} << 40) << 3);  // field 2^40, varint
  put_varint(m, 9);
  auto f = fields(m);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 4u);
  EXPECT_EQ((*f)[0].number, 5u);
  EXPECT_EQ((*f)[1].number, 1u);
  EXPECT_EQ((*f)[2].number, 5u);
  EXPECT_EQ(*(*f)[2].varint(), 2u);
  EXPECT_EQ((*f)[3].number, std::uint64_t{1} << 40);
  B joined;
  for (const auto& field : *f) put_bytes(joined, field.raw);
  EXPECT_EQ(joined, m);  // raw fields rebuild the message byte for byte
  EXPECT_EQ(first_varint(*f, 5), 1u);
  EXPECT_EQ(as_chars(first_bytes(*f, 1).value()), "x");
  EXPECT_FALSE(first_bytes(*f, 5));
}

TEST(Fields, MalformedInputFailsWhole) {
  const std::vector<B> bad = {
      {0x12, 0x05, 0x61},           // payload passes the end
      {0x08, 0x01, 0x1B},           // wire type 3 (group start)
      {0x0C},                       // wire type 4
      {0x0E, 0x00},                 // wire type 6
      {0x0F, 0x00},                 // wire type 7
      {0x0D, 1, 2, 3},              // fixed32 cut short
      {0x09, 1, 2, 3, 4, 5, 6, 7},  // fixed64 cut short
      {0x08},                       // varint value missing
      {0x08, 0x80},                 // varint value cut off
      {0x80},                       // key cut off
      B(11, 0x80),                  // key of eleven bytes
      {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // huge length
      {0x08, 0x01, 0x12, 0x01},  // good field, then a cut one
  };
  for (const B& b : bad) EXPECT_FALSE(fields(b)) << ::testing::PrintToString(b);
}

TEST(Fields, PackedLists) {
  B packed;
  for (std::uint64_t v : {1ull, 1500ull, 0ull, ~0ull}) put_varint(packed, v);
  EXPECT_EQ(packed_varints(packed), (std::vector<std::uint64_t>{1, 1500, 0, ~0ull}));
  EXPECT_EQ(packed_varints({}), std::vector<std::uint64_t>{});
  packed.push_back(0x80);
  EXPECT_FALSE(packed_varints(packed));
}

TEST(Text, ValidatesUtf8) {
  EXPECT_EQ(text(as_bytes("embed_positions.weight")), "embed_positions.weight");
  EXPECT_EQ(text(as_bytes("\xEC\x9D\x8C")), "\xEC\x9D\x8C");
  EXPECT_EQ(text({}), "");
  EXPECT_FALSE(text(as_bytes("\xFF")));
  EXPECT_FALSE(text(as_bytes("a\xC3")));
}

TEST(Sink, RefusesWritesPastItsEnd) {
  std::vector<std::uint8_t> region(4, 0xEE);
  Sink sink(region);
  const B abc = {'a', 'b', 'c'};
  EXPECT_TRUE(sink.put(abc));
  EXPECT_FALSE(sink.put_varint(300));
  EXPECT_EQ(sink.written(), 4u);
  EXPECT_EQ(region, B({'a', 'b', 'c', 0xAC}));  // the part that fits is written
  EXPECT_FALSE(sink.put(abc));
  std::vector<std::uint8_t> room(8);
  Sink ok(room);
  EXPECT_TRUE(ok.put_message(2, abc));
  EXPECT_EQ(std::vector<std::uint8_t>(room.begin(), room.begin() + 5), B({0x12, 3, 'a', 'b', 'c'}));
  EXPECT_EQ(message_len(2, 3), 5u);
  EXPECT_EQ(message_len(16, 200), 2u + 2u + 200u);
}

}  // namespace
}  // namespace lumra::runtime::proto
