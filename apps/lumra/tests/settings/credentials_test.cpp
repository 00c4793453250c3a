#include "settings/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/keyring.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "settings/file.hpp"

namespace lumra::settings {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs in its own process under ctest, so the bus address is set before libsecret's first
// connection.
TEST(Keyring, TheSecretServiceKeepsReplacesAndRemovesTheKey) {
  testing::KeyringSession session;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session.address().c_str());
  TempDir dir;
  auto store = open_credentials(dir.path());
  ASSERT_EQ(store->name(), "keyring");
  EXPECT_EQ(*store->read(), "");
  ASSERT_TRUE(store->write("sk-one"));
  ASSERT_TRUE(store->write("sk-two"));
  EXPECT_EQ(*store->read(), "sk-two");

  // What another client of the same keyring sees.
  testing::RunOptions options;
  options.env = session.env();
  auto lookup = testing::run({"secret-tool", "lookup", "key", "cloud_api_key"}, options);
  EXPECT_EQ(lookup.out, "sk-two");

  ASSERT_TRUE(store->write(""));
  EXPECT_EQ(*store->read(), "");
  EXPECT_FALSE(fs::exists(dir / "credentials"));

  // A key from an older file moves into the keyring and off the disk.
  fs::path path = dir / "config.json";
  testing::write_file(path, R"({"cloud_api_key": "sk-old"})");
  SettingsFile file(path, *store);
  auto s = file.load(std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cloud_api_key, "sk-old");
  EXPECT_EQ(*store->read(), "sk-old");
  EXPECT_EQ(testing::read_file(path).find("sk-old"), std::string::npos);
  SettingsFile again(path, *store);
  EXPECT_EQ(again.load(std::nullopt)->cloud_api_key, "sk-old");
}

TEST(Keyring, WithoutABusThePrivateFileStandsIn) {
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  TempDir dir;
  auto store = open_credentials(dir.path());
  ASSERT_EQ(store->name(), "file");
  EXPECT_EQ(*store->read(), "");
  ASSERT_TRUE(store->write("sk-file"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*store->read(), "sk-file");
  ASSERT_TRUE(store->write(""));
  EXPECT_FALSE(fs::exists(dir / "credentials"));
  EXPECT_TRUE(store->write(""));  // removing nothing is no error

  // The user is told where the key lives, as when a keyring refuses it.
  const fs::path path = dir / "config.json";
  testing::write_file(path, R"({"cloud_api_key": "sk-plain"})");
  SettingsFile file(path, *store);
  ASSERT_TRUE(file.load(std::nullopt));
  EXPECT_EQ(file.take_notice(), "no keyring is reachable, so the cloud API key is kept in " +
                                    (dir / "credentials").string() + " (readable only by you)");
  Settings s;
  s.cloud_api_key = "sk-plain";
  ASSERT_TRUE(file.save(s));
  EXPECT_EQ(file.take_notice(), std::nullopt) << "the same key: told once";
  s.cloud_api_key = "sk-other";
  ASSERT_TRUE(file.save(s));
  EXPECT_TRUE(file.take_notice());
  s.cloud_api_key.clear();
  ASSERT_TRUE(file.save(s));
  EXPECT_EQ(file.take_notice(), std::nullopt) << "no key, nothing kept";
}

}  // namespace
}  // namespace lumra::settings
