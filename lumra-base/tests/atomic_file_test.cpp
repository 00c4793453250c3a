#include "lumra/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lumra/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace lumra::base {
namespace {

class AtomicFile : public ::testing::Test {
 protected:
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  lumra::testing::TempDir tmp_{"lumra-atomic"};
  fs::path dir_ = tmp_.path();
};

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporary) {
  fs::path p = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(p, "{\"a\":1}").has_value());
  ASSERT_TRUE(write_file_atomic(p, "{\"a\":2}").has_value());
  EXPECT_EQ(read_file(p).value(), "{\"a\":2}");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, PrivateFilesAreOwnerOnly) {
  fs::path p = dir_ / "key.bin";
  ASSERT_TRUE(write_file_atomic(p, "secret", {.private_file = true}).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, FailedWriteKeepsTheOldFile) {
  // A directory in the way of the rename.
  fs::path blocked = dir_ / "notes";
  fs::create_directories(blocked / "inside");
  auto r = write_file_atomic(blocked, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("notes"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(entries(), 1u) << "temporary left behind";

  // A missing folder.
  EXPECT_FALSE(write_file_atomic(dir_ / "no" / "such.json", "x").has_value());
}

TEST_F(AtomicFile, FullDiskKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::path mnt = dir_ / "small";
  fs::create_directories(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  fs::path p = mnt / "settings.json";
  ASSERT_TRUE(write_file_atomic(p, "old content").has_value());
  auto r = write_file_atomic(p, std::string(1 << 20, 'x'));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(read_file(p).value(), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(mnt), fs::directory_iterator()), 1);
  umount(mnt.c_str());
}

TEST_F(AtomicFile, ReadOfMissingFileNamesIt) {
  auto r = read_file(dir_ / "absent.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("absent.json"), std::string::npos);
}

}  // namespace
}  // namespace lumra::base
