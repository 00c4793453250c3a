#include "privacy/policy.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/hostile.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::privacy {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

Policy read_text(const TempDir& dir, std::string_view text) {
  write_file(dir / "policy.json", text);
  return Policy::read(dir / "policy.json");
}

TEST(Policy, ReadsFilesStrictly) {
  TempDir dir;
  EXPECT_EQ(Policy::read(dir / "missing.json"), Policy::unrestricted());
  EXPECT_EQ(Policy::read(""), Policy::unrestricted());
  EXPECT_EQ(read_text(dir, "{}"), Policy::unrestricted());
  EXPECT_EQ(Policy::read(dir.path()), Policy::restricted());  // a folder

  Policy both = read_text(dir, R"({"disable_cloud": true, "notes_keep_days": 30})");
  EXPECT_TRUE(both.disable_cloud);
  EXPECT_FALSE(both.offline);
  EXPECT_EQ(both.notes_keep_days, 30u);

  Policy offline = read_text(dir, R"({"offline": true, "colour": [1, "x"]})");
  EXPECT_TRUE(offline.offline);
  EXPECT_FALSE(offline.disable_cloud);  // the implication is the consumers'
  EXPECT_EQ(read_text(dir, R"({"notes_keep_days": null})").notes_keep_days, std::nullopt);
  EXPECT_EQ(read_text(dir, R"({"notes_keep_days": 4294967295})").notes_keep_days, 4294967295u);

  struct Bad {
    const char* text;
    const char* why;
  };
  for (const Bad& b : {
           Bad{"", "empty"},
           Bad{"\xEF\xBB\xBF{}", "byte-order mark"},
           Bad{R"({"offline": "true"})", "boolean as a string"},
           Bad{R"({"offline": true, "offline": false})", "a key twice"},
           Bad{R"({"notes_keep_days": -1})", "negative days"},
           Bad{R"({"notes_keep_days": 30.0})", "decimal point"},
           Bad{R"({"notes_keep_days": 3e1})", "exponent"},
           Bad{R"({"notes_keep_days": 4294967296})", "above 32 bits"},
           Bad{"[]", "an array"},
           Bad{"null", "null"},
           Bad{"{} x", "text after the object"},
       }) {
    EXPECT_EQ(read_text(dir, b.text), Policy::restricted()) << b.why;
  }
}

TEST(Policy, UnreadableFileRestrictsEverything) {
  // Opens, then fails to read (an input/output error), for root too.
  EXPECT_EQ(Policy::read("/proc/self/mem"), Policy::restricted());
  // What cannot be read whole is unreadable at once, at no cost.
  for (testing::Hostile kind : testing::kHostile) {
    TempDir dir;
    const auto file = dir / "policy.json";
    testing::plant(kind, file);
    Policy read = Policy::unrestricted();
    auto cost = testing::cost_of([&] { read = Policy::read(file); }, {file});
    EXPECT_TRUE(cost.ended) << testing::name_of(kind);
    EXPECT_LT(cost.peak_rise_kb, testing::kBoundedRiseKb) << testing::name_of(kind);
    EXPECT_EQ(read, Policy::restricted()) << testing::name_of(kind);
  }
}

TEST(Policy, MergesTheNamedFile) {
  TempDir dir;
  auto machine = dir / "machine.json";
  auto named = dir / "named.json";
  struct Case {
    const char* machine;
    const char* named;  // nullptr: LUMRA_POLICY unset
    std::optional<std::uint32_t> days;
    bool updates_off;
  };
  for (const Case& c : {
           Case{R"({"notes_keep_days": 30})", R"({"notes_keep_days": 10})", 10u, false},
           Case{R"({"notes_keep_days": 0})", R"({"notes_keep_days": 30})", 30u, false},
           Case{R"({"notes_keep_days": 0})", nullptr, 0u, false},
           Case{R"({"notes_keep_days": 0})", R"({"notes_keep_days": 0})", std::nullopt, false},
           Case{R"({"disable_updates": false})", R"({"disable_updates": true})", std::nullopt, true},
       }) {
    write_file(machine, c.machine);
    std::optional<ScopedEnv> env;
    if (c.named) {
      write_file(named, c.named);
      env.emplace("LUMRA_POLICY", named.c_str());
    } else {
      env.emplace("LUMRA_POLICY", nullptr);
    }
    Policy p = Policy::current_from(machine);
    EXPECT_EQ(p.notes_keep_days, c.days) << c.machine << " + " << (c.named ? c.named : "none");
    EXPECT_EQ(p.disable_updates, c.updates_off) << c.machine;
  }
  // A named file that does not exist leaves the machine-wide one in charge; one that
  // cannot be parsed restricts everything.
  write_file(machine, R"({"disable_cloud": true})");
  {
    ScopedEnv env("LUMRA_POLICY", (dir / "nothing.json").c_str());
    Policy p = Policy::current_from(machine);
    EXPECT_TRUE(p.disable_cloud);
    EXPECT_FALSE(p.offline);
  }
  write_file(named, "not json");
  ScopedEnv env("LUMRA_POLICY", named.c_str());
  EXPECT_EQ(Policy::current_from(machine), Policy::restricted());
  // No cache: a changed file governs the next call.
  write_file(named, "{}");
  EXPECT_EQ(Policy::current_from(machine).offline, false);
}

TEST(Policy, LockedKeysFollowTheSwitches) {
  EXPECT_TRUE(Policy::unrestricted().locked_keys().empty());
  Policy offline;
  offline.offline = true;
  EXPECT_EQ(offline.locked_keys(),
            (std::vector<std::string>{"translation", "boost_recognition", "cloud_api_key",
                                      "cloud_refine", "whisper_cloud", "whisper_cloud_voices",
                                      "phones_trusted_name", "usage_counts"}));
  Policy lan;
  lan.disable_lan_names = true;
  EXPECT_EQ(lan.locked_keys(), std::vector<std::string>{"phones_trusted_name"});
  base::Json patch = {{"translation", "cloud"}, {"theme", "dark"}, {"usage_counts", true}};
  EXPECT_EQ(offline.without_locked(patch), (base::Json{{"theme", "dark"}}));
}

TEST(Policy, ApplyForcesWhatIsRuledOut) {
  settings::Settings s;
  EXPECT_FALSE(Policy::unrestricted().apply(s));
  s.translation = "cloud";
  s.whisper_cloud = true;
  s.cloud_api_key = "k";
  Policy cloud;
  cloud.disable_cloud = true;
  EXPECT_TRUE(cloud.apply(s));
  EXPECT_EQ(s.translation, "device");
  EXPECT_FALSE(s.whisper_cloud);
  EXPECT_EQ(s.cloud_api_key, "k");  // locked, kept, and kept from effect elsewhere
  EXPECT_FALSE(cloud.apply(s));

  s.usage_counts = true;
  s.phones_trusted_name = true;
  Policy offline;
  offline.offline = true;
  EXPECT_TRUE(offline.apply(s));
  EXPECT_FALSE(s.usage_counts);
  EXPECT_FALSE(s.phones_trusted_name);
}

TEST(Policy, RestrictStripsTheCloud) {
  engine::core::EngineConfig config;
  config.cloud = engine::core::CloudSettings{};
  config.cloud_recognition = engine::core::CloudRecognition{"wss://x"};
  auto voice = std::make_shared<int>(1);
  Policy::unrestricted().restrict(config, &voice);
  EXPECT_TRUE(config.cloud && config.cloud_recognition && voice);

  Policy offline;
  offline.offline = true;
  offline.restrict(config, &voice);
  EXPECT_FALSE(config.cloud || config.cloud_recognition || voice);
  // Without a reading-aloud configuration only the engine's is touched.
  config.cloud = engine::core::CloudSettings{};
  offline.restrict(config);
  EXPECT_FALSE(config.cloud);
}

TEST(Policy, ForThePages) {
  Policy p;
  p.offline = true;
  p.notes_keep_days = 0;
  base::Json j = p.for_pages();
  EXPECT_EQ(j["disable_cloud"], true);
  EXPECT_EQ(j["disable_updates"], true);
  EXPECT_EQ(j["notes_keep_days"], nullptr);
  EXPECT_EQ(j["locked"].size(), 8u);
  EXPECT_EQ(j["path"], "/etc/lumra/policy.json");
  auto for_settings = p.for_settings();
  EXPECT_TRUE(for_settings.offline);
  EXPECT_FALSE(for_settings.disable_cloud);
}

TEST(Policy, RandomAndLargeFilesNeverCrash) {
  std::mt19937 rng(39);
  const std::string pieces[] = {"{", "}", "\"offline\"", ":", "true", ",", "\"notes_keep_days\"",
                                "12", "-", "null", "[", "]", " ", "\"", "\xff", "1e9", "x"};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    auto p = parse_policy(text);
    if (p && p->notes_keep_days) {
      EXPECT_LE(*p->notes_keep_days, 4294967295u);
    }
  }
  std::string big = "{\"offline\": true, \"pad\": \"" + std::string(100000, 'a') + "\"}";
  auto p = parse_policy(big);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->offline);
}

}  // namespace
}  // namespace lumra::privacy
