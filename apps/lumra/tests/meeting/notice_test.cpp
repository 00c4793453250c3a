// The participants' notice: which sentences, in which languages, and the copy.

#include "meeting/notice.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "meeting/feature/meetings.hpp"

namespace lumra::meeting {
namespace {

using Json = base::Json;
using Settings = settings::Settings;
using Keys = std::vector<std::string>;

constexpr const char* kNothingSent = "nothing is sent anywhere";

Json pack(const std::string& code) {
  return Json::parse(
      testing::read_file(std::string(LUMRA_SOURCE_DIR) + "/web/i18n/" + code + ".json"));
}

// No administrator policy and an online service to reach, so every route can be on.
struct Unrestricted {
  testing::TempDir dir;
  testing::ScopedEnv policy{"LUMRA_POLICY", (dir.path() / "none.json").c_str()};
  testing::ScopedEnv server{"LUMRA_SERVICE_SERVER", "https://service.invalid"};
};

Keys keys_for(const Settings& s, bool nearby = false, std::optional<bool> saving = {},
              const Json& status = Json::object()) {
  auto away = privacy::network::leaving(s, privacy::Policy::current());
  return notice::sentences(notice::facts(s, away, nearby, false, saving, status));
}

Keys with(std::initializer_list<const char*> names) {
  Keys out;
  for (const char* n : names) out.push_back(std::string("participants.") + n);
  return out;
}

struct Case {
  const char* name;
  std::function<void(Settings&)> set;
  bool nearby;
  Keys want;
};

TEST(ParticipantsNotice, EveryLeavingRouteIsNamedAndNeverSaysNothingIsSent) {
  Unrestricted env;
  auto cloud = [](Settings& s) { s.translation = "cloud"; };
  auto recognition = [](Settings& s) {
    s.boost_recognition = true;
    s.boost_recognition_consent = 1;
  };
  auto voice = [](Settings& s) { s.whisper = s.whisper_cloud = true; };
  const Case cases[] = {
      {"nothing leaves", [](Settings&) {}, false, with({"local", "machine"})},
      {"cloud translation", cloud, false, with({"cloud", "machine"})},
      {"cloud recognition", recognition, false,
       with({"local_recognition", "recognition_also", "machine"})},
      {"cloud voice", voice, false, with({"voice", "machine"})},
      {"cloud voice and translation",
       [&](Settings& s) {
         cloud(s);
         voice(s);
       },
       false, with({"cloud", "voice_also", "machine"})},
      {"every route with nearby",
       [&](Settings& s) {
         cloud(s);
         voice(s);
         recognition(s);
       },
       true, with({"cloud_nearby", "voice_also", "recognition_also", "machine"})},
      {"nearby alone", [](Settings&) {}, true, with({"local_nearby", "machine"})},
      {"the device's voices", [](Settings& s) { s.whisper = true; }, false,
       with({"local", "machine"})},
      {"recognition without consent", [](Settings& s) { s.boost_recognition = true; }, false,
       with({"local", "machine"})},
      {"recognition while viewing",
       [&](Settings& s) {
         recognition(s);
         s.profile = "viewing";
       },
       false, with({"local", "machine"})},
      {"same-language captions with cloud translation",
       [&](Settings& s) {
         cloud(s);
         s.caption_language = "same";
       },
       false, with({"local", "machine_heard"})},
      {"same-language talk with cloud translation",
       [&](Settings& s) {
         cloud(s);
         s.caption_language = "same";
         s.profile = "talk";
       },
       false, with({"cloud", "machine"})},
  };
  const Json en = pack("en");
  for (const auto& c : cases) {
    Settings s;
    c.set(s);
    const Keys got = keys_for(s, c.nearby);
    EXPECT_EQ(got, c.want) << c.name;
    const std::string text = notice::text(got, en, en, false);
    const bool leaves = privacy::network::leaving(s, privacy::Policy::current()).any();
    EXPECT_EQ(text.find(kNothingSent) != std::string::npos, !leaves && !c.nearby)
        << c.name << ": " << text;
  }
}

TEST(ParticipantsNotice, ACloudVoiceThePolicyRulesOutIsNotNamed) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "policy.json", R"({"disable_cloud": true})");
  testing::ScopedEnv policy{"LUMRA_POLICY", (dir.path() / "policy.json").c_str()};
  testing::ScopedEnv server{"LUMRA_SERVICE_SERVER", "https://service.invalid"};
  Settings s;
  s.whisper = s.whisper_cloud = true;
  s.boost_recognition = true;
  s.boost_recognition_consent = 1;
  EXPECT_EQ(keys_for(s), with({"local", "machine"}));
}

TEST(ParticipantsNotice, SavingNamesWhatIsKeptAndEveryRoute) {
  Unrestricted env;
  Settings s;
  const Json saving_on = {{"on", true}, {"transcript", true}};
  // Notes already saved with their transcript override the page's "notes only".
  EXPECT_EQ(keys_for(s, false, false, saving_on), with({"saving_transcript", "machine"}));
  EXPECT_EQ(keys_for(s, false, false), with({"saving_notes", "machine"}));
  EXPECT_EQ(keys_for(s, false, std::nullopt, {{"on", true}}), with({"saving_notes", "machine"}));
  s.translation = "cloud";
  s.whisper = s.whisper_cloud = true;
  s.boost_recognition = true;
  s.boost_recognition_consent = 2;
  EXPECT_EQ(keys_for(s, true, true), with({"saving_transcript", "recognition_also", "saving_cloud",
                                           "saving_voice", "saving_nearby", "machine"}));
  Settings same;
  same.caption_language = "same";
  EXPECT_EQ(keys_for(same, false, true), with({"saving_captions", "machine_heard"}));
}

TEST(ParticipantsNotice, OtherLanguagesComeFirstWithEnglishAfter) {
  const Json en = pack("en");
  const Keys keys = with({"local", "machine"});
  const std::string english = notice::text(keys, en, en, false);
  EXPECT_EQ(english.find("\n\n"), std::string::npos);
  EXPECT_TRUE(english.starts_with("I'm using Lumra for live captions.")) << english;
  for (const char* code : {"es", "ja", "ko", "zh"}) {
    const Json local = pack(code);
    const std::string both = notice::text(keys, local, en, false);
    const auto gap = both.find("\n\n");
    ASSERT_NE(gap, std::string::npos) << code;
    EXPECT_EQ(both.substr(gap + 2), english) << code;
    EXPECT_EQ(both.substr(0, gap), local["participants"]["local"].get<std::string>() + " " +
                                       local["participants"]["machine"].get<std::string>())
        << code;
  }
}

TEST(ParticipantsNotice, AMissingSentenceFallsBackAsTheNoticeKind) {
  const Json en = pack("en");
  Json es = pack("es");
  es["participants"].erase("machine");
  // Without saving, a local paragraph that lacks a sentence gives way to English alone.
  EXPECT_EQ(notice::text(with({"local", "machine"}), es, en, false),
            notice::text(with({"local", "machine"}), en, en, false));
  // With saving, the English sentence stands inside the local paragraph.
  const std::string both = notice::text(with({"saving_notes", "machine"}), es, en, true);
  const std::string local = both.substr(0, both.find("\n\n"));
  EXPECT_EQ(local, es["participants"]["saving_notes"].get<std::string>() + " " +
                       en["participants"]["machine"].get<std::string>());
}

// The command over the feature: the copy, its event and the clipboard's refusal.
TEST(ParticipantsNotice, TheNoticeIsCopiedAndEveryAttemptIsTold) {
  Unrestricted env;
  std::mutex mu;
  std::vector<Json> told;
  std::vector<std::string> copied;
  std::optional<std::string> refusal;
  Settings s;
  s.ui_language = "es";
  s.boost_recognition = true;
  s.boost_recognition_consent = 1;
  // The program as far as the notice reads it: the settings, the packs, the clipboard.
  struct Around final : Meetings::Surroundings {
    Around(std::mutex& mu, std::vector<Json>& told, std::vector<std::string>& copied,
           std::optional<std::string>& refusal, Settings& s)
        : mu(mu), told(told), copied(copied), refusal(refusal), s(s) {}
    void emit(const std::string& event, const Json& payload) override {
      std::lock_guard lock(mu);
      if (event == "participant-notice") told.push_back(payload);
    }
    std::optional<Settings> settings() override { return s; }
    Path notes_dir(const Settings&) override { return {}; }
    bool nearby() override { return false; }
    bool own_voice() override { return false; }
    std::pair<Json, Json> packs(const Settings&) override { return {pack("es"), pack("en")}; }
    features::Outcome<> copy(const std::string& text) override {
      if (refusal) return std::unexpected(*refusal);
      copied.push_back(text);
      return {};
    }
    Path models_dir(const Settings&) override { return "models"; }
    std::mutex& mu;
    std::vector<Json>& told;
    std::vector<std::string>& copied;
    std::optional<std::string>& refusal;
    Settings& s;
  };
  Meetings m(std::make_shared<Around>(mu, told, copied, refusal, s));
  auto text = m.tell_participants(std::nullopt);
  ASSERT_TRUE(text) << text.error();
  ASSERT_EQ(copied, std::vector<std::string>{*text});
  EXPECT_NE(text->find(pack("es")["participants"]["recognition_also"].get<std::string>()),
            std::string::npos);
  EXPECT_EQ(text->find(kNothingSent), std::string::npos) << *text;

  refusal = "the clipboard is held by another program";
  auto refused = m.tell_participants(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), *refusal);
  EXPECT_EQ(told, (std::vector<Json>{true, false}));
}

}  // namespace
}  // namespace lumra::meeting
