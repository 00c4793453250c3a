#include "lumra/audio/app.hpp"

#include <gtest/gtest.h>

#include "lumra/platform/audio_standin.hpp"

namespace lumra::audio {
namespace {

namespace pa = platform::audio;

TEST(DisplayName, Rules) {
  struct Case {
    std::optional<std::string> name;
    std::string id;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "com.example.Player", "Player"},
      {std::nullopt, "Chat.exe", "Chat"},
      {std::nullopt, "tools.Chat.EXE", "tools.Chat"},
      {std::nullopt, "zoom.us", "zoom.us"},
      {std::nullopt, "my tool.app.beta", "my tool.app.beta"},
      {std::nullopt, " com.example. ", "com.example."},
      {"  ", " firefox ", "firefox"},
      {" Firefox ", "firefox", "Firefox"},
      {std::nullopt, "", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(app::display_name(k.name, k.id), k.want) << k.id;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host->set_own_pid(50);
    host->add_app({"zeta", "zeta", 10, "/usr/bin/zeta"});
    host->add_app({" Éclair ", " eclair ", 11, std::nullopt});
    host->add_app({"Alpha", "alpha", 12, std::nullopt});
    host->add_app({"Alpha second", "ALPHA", 13, std::nullopt});  // same app again
    host->add_app({"", "nameless", 14, std::nullopt});
    host->add_app({"No id", "  ", 15, std::nullopt});
    host->add_app({"Lumra", "lumra", 50, std::nullopt});  // this process
    host->add_app({"alpha", "alpha2", -3, std::nullopt});
  }
  std::shared_ptr<pa::StandinHost> host = std::make_shared<pa::StandinHost>();
};

TEST_F(AppTest, AppsAreTrimmedDeduplicatedAndSorted) {
  auto apps = app::apps(*host);
  std::vector<std::string> ids;
  for (const auto& a : apps) ids.push_back(a.id);
  // Sorted by lowercased name, byte by byte: "alpha" < "alpha" (stable) < "zeta" < "éclair".
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "alpha2", "zeta", "eclair"}));
  EXPECT_EQ(apps[0].name, "Alpha");
  EXPECT_EQ(apps[0].pid, 12u);
  EXPECT_EQ(apps[1].pid, 0u);  // a negative process id becomes 0
  EXPECT_EQ(apps[2].path, "/usr/bin/zeta");
  EXPECT_EQ(apps[3].name, "Éclair");
  for (const auto& a : apps) EXPECT_FALSE(a.playing.has_value());
}

TEST_F(AppTest, ResolveIgnoresAsciiCaseAndKeepsTheName) {
  auto r = app_mac::resolve(*host, "  Alpha ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->pid, 12);
  auto own = app_mac::resolve(*host, "LUMRA");  // unlike the list, its own process counts
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->pid, 50);
  EXPECT_FALSE(app_mac::resolve(*host, "alph").has_value());
  EXPECT_FALSE(app_mac::resolve(*host, "eclair").has_value());  // the entry's id is untrimmed
}

TEST_F(AppTest, InstalledNameAndPath) {
  host->add_installed("org.example.Notes", {" Notes.APP ", "/opt/notes"});
  host->add_installed("org.example.Dot", {".app", "/opt/dot"});
  EXPECT_EQ(app::installed(*host, " org.example.Notes "),
            (app::Installed{"Notes", std::string("/opt/notes")}));
  EXPECT_EQ(app::installed(*host, "org.example.Dot"),
            (app::Installed{"Dot", std::string("/opt/dot")}));
  EXPECT_EQ(app::installed(*host, "com.example.Missing"),
            (app::Installed{"Missing", std::nullopt}));
  EXPECT_EQ(app::installed(*host, "   "), (app::Installed{"", std::nullopt}));
}

TEST(AppSoundErrors, MapToTheirTexts) {
  EXPECT_EQ(app_mac::failure({pa::AudioError::Kind::Permission, ""}).message(),
            "app sound: the screen and system audio recording permission is off");
  EXPECT_EQ(
      app_mac::failure({pa::AudioError::Kind::Other, "the app is no longer running"}).message(),
      "app sound: the app is no longer running");
  pa::StandinHost host;
  auto s = app_mac::open(
      host, 99, [](std::span<const float>) {}, [](std::optional<std::string>) {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "app sound: the app is no longer running");
}

}  // namespace
}  // namespace lumra::audio
