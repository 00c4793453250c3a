#include "lumra/platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lumra/testing/env.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace lumra::platform {
namespace {

using lumra::testing::ScopedEnv;

TEST(Folders, FollowXdgAndTheNamedFiles) {
  ScopedEnv home("HOME", "/home/ann");
  ScopedEnv cfg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", "/data");
  ScopedEnv cache("XDG_CACHE_HOME", "relative/ignored");
  ScopedEnv named("LUMRA_CONFIG", nullptr);
  ScopedEnv policy("LUMRA_POLICY", nullptr);
  EXPECT_EQ(config_file(), "/home/ann/.config/lumra/config.json");
  EXPECT_FALSE(config_file_is_named());
  EXPECT_EQ(models_dir(), "/data/lumra/models");
  EXPECT_EQ(cache_dir(), "/home/ann/.cache/lumra");
  EXPECT_EQ(policy_file(), "/etc/lumra/policy.json");
  ScopedEnv named2("LUMRA_CONFIG", "/tmp/other.json");
  ScopedEnv policy2("LUMRA_POLICY", "/tmp/policy.json");
  EXPECT_EQ(config_file(), "/tmp/other.json");
  EXPECT_TRUE(config_file_is_named());
  EXPECT_EQ(policy_file(), "/tmp/policy.json");
}

TEST(Folders, PrivateTempDirRefusesALinkAndIsOwnerOnly) {
  const lumra::testing::TempDir runtime_dir("lumra-rt");
  const fs::path tmpl = runtime_dir.path();
  ScopedEnv rt("XDG_RUNTIME_DIR", tmpl.c_str());
  auto p = private_temp_dir("lumra-share");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  struct stat st {};
  ASSERT_EQ(::lstat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*p, tmpl / "lumra-share");
  remove_private_temp_dir("lumra-share");
  EXPECT_FALSE(fs::exists(*p));

  // Someone planted a link where the folder goes.
  fs::create_directory(tmpl / "elsewhere");
  fs::create_directory_symlink(tmpl / "elsewhere", tmpl / "lumra-preview");
  EXPECT_FALSE(private_temp_dir("lumra-preview").has_value());
  fs::remove_all(tmpl);

  ScopedEnv none("XDG_RUNTIME_DIR", nullptr);
  auto q = private_temp_dir("lumra-share");
  ASSERT_TRUE(q.has_value());
  ASSERT_EQ(::lstat(q->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(private_temp_dir("lumra-share").value(), *q);  // the same one again
  remove_private_temp_dir("lumra-share");
  EXPECT_FALSE(fs::exists(*q));
}

// Under a runtime folder nested in a scratch folder of its own, so that a name that
// escapes upwards could only ever reach the scratch folder.
TEST(Folders, PrivateTempDirRepairsModesAndRefusesNamesThatLeaveTheFolder) {
  char tmpl[] = "/tmp/lumra-rt-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path runtime = fs::path(tmpl) / "run";
  fs::create_directory(runtime);
  ScopedEnv rt("XDG_RUNTIME_DIR", runtime.c_str());

  for (const char* bad : {"", ".", "..", "../escape", "a/b", "/abs"}) {
    EXPECT_FALSE(private_temp_dir(bad).has_value()) << '"' << bad << '"';
  }
  struct stat st {};
  ASSERT_EQ(::lstat(tmpl, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the scratch folder was touched";

  // A folder that already exists with group and other rights is made owner-only.
  const fs::path open = runtime / "lumra-share";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0775), 0);
  auto p = private_temp_dir("lumra-share");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(*p, open);
  ASSERT_EQ(::lstat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  remove_private_temp_dir("lumra-share");
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace lumra::platform
