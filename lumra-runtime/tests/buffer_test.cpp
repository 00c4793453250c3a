#include "lumra/runtime/buffer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "fixture_models.hpp"

namespace lumra::runtime {
namespace {

using testing::TempDir;

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool page_aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)) ==
         0;
}

TEST(Buffer, ZeroedHasTheLengthAskedFor) {
  auto empty = Buffer::zeroed(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_TRUE(empty->bytes().empty());

  auto big = Buffer::zeroed(5000);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->bytes().size(), 5000u);
  EXPECT_TRUE(std::ranges::all_of(big->bytes(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(page_aligned(big->bytes().data()));
  big->bytes_mut()[4999] = 7;
  EXPECT_EQ(big->bytes()[4999], 7);
}

TEST(Buffer, ReadsWholeFiles) {
  TempDir dir;
  std::vector<std::uint8_t> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  write_file(dir / "model.onnx", data);
  write_file(dir / "empty.onnx", {});

  auto read = Buffer::read(dir / "model.onnx");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(std::ranges::equal(read->bytes(), data));
  EXPECT_TRUE(page_aligned(read->bytes().data()));

  auto empty = Buffer::read(dir / "empty.onnx");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_TRUE(empty->bytes().empty());

  // Past 2 MiB the buffer is laid out for huge pages; the bytes are the same.
  std::vector<std::uint8_t> large((3 << 20) + 5);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + 1);
  write_file(dir / "large.onnx", large);
  auto big = Buffer::read(dir / "large.onnx");
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_TRUE(std::ranges::equal(big->bytes(), large));
  EXPECT_TRUE(page_aligned(big->bytes().data()));
}

// Descriptor 0 is a file like any other: a read that gets it closes it again.
TEST(Buffer, ReadClosesEvenDescriptorZero) {
  TempDir dir;
  write_file(dir / "model.onnx", std::vector<std::uint8_t>(100, 1));
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  auto read = Buffer::read(dir / "model.onnx");
  const bool zero_open = ::fcntl(0, F_GETFD) != -1;
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(zero_open);
}

TEST(Buffer, MovesOwnership) {
  auto a = Buffer::zeroed(16);
  ASSERT_TRUE(a);
  a->bytes_mut()[0] = 1;
  Buffer b = std::move(*a);
  EXPECT_EQ(b.len(), 16u);
  EXPECT_EQ(b.bytes()[0], 1);
  EXPECT_EQ(a->len(), 0u);  // NOLINT: moved-from is empty by design
  auto c = Buffer::zeroed(3);
  ASSERT_TRUE(c);
  *c = std::move(b);
  EXPECT_EQ(c->len(), 16u);
}

TEST(Buffer, ReadErrorsAreTheSystems) {
  TempDir dir;
  auto missing = Buffer::read(dir / "missing.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.error().message().empty());

  auto folder = Buffer::read(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), std::errc::is_a_directory);
}

TEST(Buffer, FileShorterThanItsLengthIsUnexpectedEnd) {
  // sysfs files claim a length of one page and hold a few bytes.
  const std::filesystem::path path = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != 4096) GTEST_SKIP() << "no sysfs here";
  auto short_read = Buffer::read(path);
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(short_read.error().is_unexpected_end_of_file());
  EXPECT_EQ(short_read.error().message(), "unexpected end of file");
}

}  // namespace
}  // namespace lumra::runtime
