#include "lumra/base/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "lumra/testing/hostile.hpp"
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
  EXPECT_EQ(read_file(p, 1024).value(), "{\"a\":2}");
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
  EXPECT_EQ(read_file(p, 1024).value(), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(mnt), fs::directory_iterator()), 1);
  umount(mnt.c_str());
}

TEST_F(AtomicFile, ReadOfMissingFileNamesIt) {
  auto r = read_file(dir_ / "absent.json", 64);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), (dir_ / "absent.json").string() + ": No such file or directory");
}

TEST_F(AtomicFile, ACarefulReadTakesRegularFilesOnly) {
  const fs::path file = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(file, "{\"a\": 1}").has_value());
  ASSERT_TRUE(write_file_atomic(dir_ / "empty", "").has_value());
  const std::string large(100'000, 'x');
  ASSERT_TRUE(write_file_atomic(dir_ / "large", large).has_value());
  fs::create_symlink(file, dir_ / "link");
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_directory(dir_ / "folder");
  lumra::testing::plant(lumra::testing::Hostile::Fifo, dir_ / "fifo");
  lumra::testing::plant(lumra::testing::Hostile::Sparse, dir_ / "sparse");
  struct Case {
    const char* name;
    fs::path path;
    std::size_t limit;
    std::optional<std::string> bytes;  // when it reads
    const char* why;                   // otherwise
    std::error_code code;
  };
  const std::error_code none, not_regular = not_regular_file_error();
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  const Case cases[] = {
      {"regular", file, 64, "{\"a\": 1}", "", none},
      {"exactly the limit", file, 8, "{\"a\": 1}", "", none},
      {"one byte over", file, 7, std::nullopt, "larger than 7 bytes", too_large},
      {"empty", dir_ / "empty", 0, "", "", none},
      {"large", dir_ / "large", 1 << 20, large, "", none},
      {"a link to a file", dir_ / "link", 64, "{\"a\": 1}", "", none},
      {"an endless device", dir_ / "zero", 64, std::nullopt, "not a regular file", not_regular},
      {"a device", "/dev/null", 64, std::nullopt, "not a regular file", not_regular},
      {"a fifo", dir_ / "fifo", 64, std::nullopt, "not a regular file", not_regular},
      {"a 2 GB sparse file", dir_ / "sparse", 1 << 20, std::nullopt, "larger than 1048576 bytes",
       too_large},
      {"a folder", dir_ / "folder", 64, std::nullopt, "Is a directory",
       std::make_error_code(std::errc::is_a_directory)},
  };
  for (const Case& c : cases) {
    auto careful = read_regular_file(c.path, c.limit);
    auto plain = read_file(c.path, c.limit);
    auto coded = read_regular(c.path, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(careful.has_value()) << c.name << ": " << careful.error().message();
      EXPECT_EQ(careful->value_or("(none)"), *c.bytes) << c.name;
      EXPECT_EQ(plain.value_or("(failed)"), *c.bytes) << c.name;
      EXPECT_EQ(coded.value_or("(failed)"), *c.bytes) << c.name;
    } else {
      ASSERT_FALSE(careful.has_value()) << c.name;
      EXPECT_EQ(careful.error().message(), c.path.string() + ": " + c.why) << c.name;
      ASSERT_FALSE(plain.has_value()) << c.name;
      EXPECT_EQ(plain.error().message(), careful.error().message()) << c.name;
      ASSERT_FALSE(coded.has_value()) << c.name;
      EXPECT_EQ(coded.error(), c.code) << c.name;
    }
    // What is opened for streaming is a regular file of any size.
    EXPECT_EQ(open_regular(c.path).has_value(), c.code == none || c.code == too_large) << c.name;
  }
  for (const char* missing : {"absent", "dangling"}) {
    auto r = read_regular_file(dir_ / missing, 64);
    ASSERT_TRUE(r.has_value()) << missing;
    EXPECT_FALSE(r->has_value()) << missing;
    EXPECT_EQ(read_regular(dir_ / missing, 64).error(), std::errc::no_such_file_or_directory);
  }
}

TEST_F(AtomicFile, ACarefulReadOfAFifoDoesNotWaitForAWriter) {
  const fs::path fifo = dir_ / "config.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each way of opening it: a read, and a rewrite while nobody reads the FIFO.
  auto read = std::async(std::launch::async, [&] {
    return std::pair(read_regular_file(fifo, 64), rewrite_in_place(fifo, "x"));
  });
  if (read.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    // A writer lets a blocked open go, so the reading thread ends before the test does.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    read.wait();
    if (w >= 0) ::close(w);
    FAIL() << "the read waited for a writer";
  }
  auto [r, w] = read.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fifo.string() + ": not a regular file");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "cannot write " + fifo.string() + ": No such device or address");
}

TEST_F(AtomicFile, ARewriteInPlaceWritesRegularFilesOnly) {
  const fs::path record = dir_ / "record.json";
  ASSERT_TRUE(rewrite_in_place(record, "a longer first text").has_value());
  ASSERT_TRUE(rewrite_in_place(record, "short").has_value());
  EXPECT_EQ(read_file(record, 64).value(), "short");
  // A FIFO somebody reads opens, but is no place for a record.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fs::create_symlink("/dev/null", dir_ / "null");
  fs::create_directory(dir_ / "folder");
  for (const fs::path& p : {fifo, dir_ / "null"}) {
    auto r = rewrite_in_place(p, "x");
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().message(), p.string() + ": not a regular file");
  }
  char buf[4];
  EXPECT_LT(::read(reader, buf, sizeof buf), 1);
  ::close(reader);
  EXPECT_FALSE(rewrite_in_place(dir_ / "folder", "x").has_value());
  EXPECT_FALSE(rewrite_in_place(dir_ / "no" / "folder", "x").has_value());
}

TEST_F(AtomicFile, LeftoversOfCutShortWritesAreRemoved) {
  const fs::path p = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(p, "kept").has_value());
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".config.json.0a1b2c3d.tmp", true},   {".config.json.ffffffff.tmp", true},
      {".config.json.0A1B2C3D.tmp", false},  {".config.json.0a1b2c3.tmp", false},
      {".config.json.0a1b2c3dd.tmp", false}, {".config.json.0a1b2c3d.bak", false},
      {"config.json.0a1b2c3d.tmp", false},   {".other.json.0a1b2c3d.tmp", false},
      {".config.json.tmp", false},           {"config.json.bak", false},
  };
  for (const Case& c : cases) std::ofstream(dir_ / c.name) << "x";
  fs::create_directory(dir_ / ".config.json.12345678.tmp");
  fs::create_symlink(p, dir_ / ".config.json.87654321.tmp");
  remove_atomic_leftovers(p);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / ".config.json.12345678.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir_ / ".config.json.87654321.tmp"));
  EXPECT_EQ(read_file(p, 1024).value(), "kept");

  // What a write leaves when it is cut short is one of them.
  std::ofstream(dir_ / ".notes.md.9f8e7d6c.md.tmp") << "half";
  remove_atomic_leftovers(dir_ / "notes.md", {.temp_suffix = "md.tmp"});
  EXPECT_FALSE(fs::exists(dir_ / ".notes.md.9f8e7d6c.md.tmp"));
  remove_atomic_leftovers(dir_ / "no" / "such" / "folder.json");  // nothing to do, no error
}

}  // namespace
}  // namespace lumra::base
