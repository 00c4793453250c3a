#include "lumra/platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(Folders, PrivateTempDirsLiveInOneOwnerOnlyFolderOfThisProcess) {
  const lumra::testing::TempDir runtime("lumra-rt");
  ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto share = private_temp_dir("lumra-share");
  ASSERT_TRUE(share.has_value()) << share.error().message();
  const fs::path root = share->parent_path();
  EXPECT_EQ(root.parent_path(), runtime.path());
  EXPECT_TRUE(root.filename().string().starts_with("lumra-run-")) << root;
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(*share), 0700u);
  EXPECT_EQ(private_temp_dir("lumra-share").value(), *share);  // the same one again
  auto preview = private_temp_dir("lumra-preview");
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->parent_path(), root);

  for (const char* bad : {"", ".", "..", "../escape", "a/b", "/abs"}) {
    EXPECT_FALSE(private_temp_dir(bad).has_value()) << '"' << bad << '"';
  }
  remove_private_temp_dir("lumra-share");
  EXPECT_FALSE(fs::exists(*share));
  EXPECT_TRUE(fs::exists(*preview));
  remove_instance_temp_dir();
  EXPECT_FALSE(fs::exists(root));

  // A runtime folder that is a link is not trusted: the system's temporary folder serves.
  fs::create_directory(runtime / "real");
  fs::create_directory_symlink(runtime / "real", runtime / "link");
  ScopedEnv linked("XDG_RUNTIME_DIR", (runtime / "link").c_str());
  auto q = private_temp_dir("lumra-share");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->parent_path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(mode_of(q->parent_path()), 0700u);
  remove_instance_temp_dir();
  EXPECT_FALSE(fs::exists(q->parent_path()));
}

// The instance folder of a child process, made after a fork; the child then either
// ends at once (leaving its folder, as a crash would) or waits until told.
struct ChildFolder {
  pid_t pid = -1;
  int tell_fd = -1;
  fs::path root;
};

ChildFolder child_folder(bool stays) {
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    ::close(down[1]);
    auto p = private_temp_dir("lumra-share");
    std::string path = p ? p->parent_path().string() : "";
    (void)!::write(up[1], path.data(), path.size());
    ::close(up[1]);
    char c;
    if (stays) (void)!::read(down[0], &c, 1);
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  std::string path;
  char buf[512];
  for (ssize_t n; (n = ::read(up[0], buf, sizeof buf)) > 0;) path.append(buf, std::size_t(n));
  ::close(up[0]);
  if (!stays) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return {pid, down[1], path};
}

TEST(Folders, TheSweepRemovesWhatDeadRunsLeftAndNeverALivingInstancesFolder) {
  const lumra::testing::TempDir runtime("lumra-rt");
  ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
  remove_instance_temp_dir();
  ChildFolder dead = child_folder(false);
  ChildFolder alive = child_folder(true);
  ASSERT_FALSE(dead.root.empty());
  ASSERT_FALSE(alive.root.empty());
  EXPECT_NE(dead.root, alive.root);
  // Look-alikes that no run of ours made: a link and a folder without an owner file.
  fs::create_directory(runtime / "target");
  fs::create_directory_symlink(runtime / "target", runtime / "lumra-run-linked");
  fs::create_directory(runtime / "lumra-run-nolock");
  auto own = private_temp_dir("lumra-share");
  ASSERT_TRUE(own.has_value());

  sweep_stale_temp_dirs();
  EXPECT_FALSE(fs::exists(dead.root)) << "a dead run's folder stays";
  EXPECT_TRUE(fs::exists(alive.root / "lumra-share")) << "a living instance lost its folder";
  EXPECT_TRUE(fs::exists(*own));
  EXPECT_TRUE(fs::exists(runtime / "target"));
  EXPECT_TRUE(fs::is_symlink(runtime / "lumra-run-linked"));
  EXPECT_TRUE(fs::exists(runtime / "lumra-run-nolock"));

  ::close(alive.tell_fd);  // the child ends: its folder is stale from now on
  int status = 0;
  ::waitpid(alive.pid, &status, 0);
  sweep_stale_temp_dirs();
  EXPECT_FALSE(fs::exists(alive.root));
  EXPECT_TRUE(fs::exists(*own));
  remove_instance_temp_dir();
}

}  // namespace
}  // namespace lumra::platform
