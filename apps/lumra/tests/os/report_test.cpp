#include "os/report.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lumra/base/clock.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "os/system.hpp"

namespace lumra::os::report {
namespace {

using base::Json;
using namespace std::chrono_literals;

TEST(Report, TokensAreShortCodes) {
  EXPECT_EQ(token(true), "true");
  EXPECT_EQ(token(1850), "1850");
  EXPECT_EQ(token(-3), "-3");
  EXPECT_EQ(token(1.5), "1.5");
  EXPECT_EQ(token("1.0.0-beta+2"), "1.0.0-beta+2");
  EXPECT_EQ(token("(no gpu)"), "(no gpu)");
  EXPECT_EQ(token(std::string(32, 'a')), std::string(32, 'a'));
  for (const Json& refused : {Json(std::string(33, 'a')), Json(""), Json("a/b"), Json("é"),
                              Json(nullptr), Json::array(), Json::object(), Json("tab\t")})
    EXPECT_EQ(token(refused), std::nullopt) << refused.dump();
  EXPECT_TRUE(is_code("a:b_c"));
  EXPECT_FALSE(is_code("a,b"));
}

TEST(Report, RecordsNoticesAndStates) {
  base::ManualClock clock;
  Recent r(clock);
  r.record({{"kind", "notice"}, {"notice", "recognition-slow"}, {"took_ms", 1850}, {"model", "parakeet-v3"}});
  r.record({{"kind", "notice"}, {"notice", std::string(33, 'x')}});
  r.record({{"kind", "notice"}, {"notice", "a/b"}});
  r.record({{"kind", "notice"}, {"notice", "cloud-fallback"}, {"why", "a/b"}, {"fallbacks", 2}});
  r.record({{"kind", "state"}, {"state", "failed"}});
  r.record({{"kind", "state"}, {"state", "failed"}, {"code", "mic-denied"}});
  r.record({{"kind", "line"}, {"source", "words"}});
  r.record({{"kind", "notice"}, {"notice", "translation-ready"}, {"device", "Anna phone"}});
  r.record({{"kind", "notice"}, {"notice", "translation-ready"}, {"device", "cpu"}});
  clock.advance(12s);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           "-12s notice recognition-slow model=parakeet-v3 took_ms=1850",
                           "-12s notice cloud-fallback fallbacks=2",
                           "-12s state failed",
                           "-12s state failed code=mic-denied",
                           "-12s notice translation-ready device=(hidden)",
                           "-12s notice translation-ready device=cpu",
                       }));
  EXPECT_EQ(r.errors(), (std::vector<std::string>{"failed:mic-denied", "failed:engine",
                                                  "cloud-fallback", "recognition-slow"}));
}

TEST(Report, RingKeepsFortyAndDistinctErrors) {
  base::ManualClock clock;
  Recent r(clock);
  for (int i = 0; i < 41; ++i) r.record({{"kind", "state"}, {"state", "s" + std::to_string(i)}});
  auto lines = r.lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "-0s state s1");
  Recent e(clock);
  for (int i = 0; i < 3; ++i) e.record({{"kind", "notice"}, {"notice", "audio-dropped"}});
  e.record({{"kind", "notice"}, {"notice", "cloud-fallback"}});
  EXPECT_EQ(e.errors(), (std::vector<std::string>{"cloud-fallback", "audio-dropped"}));
  EXPECT_EQ(age_text(65), "1m05s");
  EXPECT_EQ(age_text(7500), "2h05m");
  EXPECT_EQ(age_text(59), "59s");
  // A holder that failed: nothing more is kept or told.
  try {
    auto g = e.entries().lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(e.lines().empty());
  EXPECT_TRUE(e.errors().empty());
  e.record({{"kind", "state"}, {"state", "running"}});
}

TEST(Report, RandomAndLargeEventsNeverCrash) {
  Recent r;
  std::mt19937 rng(102);
  const Json values[] = {"x", 1, true, nullptr, Json::array(), "a b", std::string(40, 'q'), -1.5, "é"};
  const char* keys[] = {"kind", "notice", "state", "code", "model", "device", "why", "other"};
  for (int i = 0; i < 3000; ++i) {
    Json e = Json::object();
    e["kind"] = rng() % 2 ? "notice" : "state";
    for (int k = 0; k < 4; ++k) e[keys[rng() % std::size(keys)]] = values[rng() % std::size(values)];
    r.record(e);
  }
  for (const auto& line : r.lines()) EXPECT_LE(line.size(), 1000u);
  Json big = {{"kind", "notice"}, {"notice", "x"}, {"model", std::string(100000, 'm')}};
  r.record(big);
  EXPECT_EQ(r.lines().back(), "-0s notice x");
}

TEST(Report, SettingsLinesAndRender) {
  settings::Settings s;
  s.glossary = "a = b\n  \nc -> d\n";
  s.ui_language = "ko/KR";
  auto lines = settings_lines(s);
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"mode", "online"}));
  EXPECT_EQ(lines[3].second, "(other)");
  EXPECT_EQ(lines[17], (std::pair<std::string, std::string>{"glossary_entries", "2"}));
  EXPECT_EQ(lines[18], (std::pair<std::string, std::string>{"term_packs", "3"}));

  Facts f;
  f.version = "0.1.6";
  f.system = "Debian GNU/Linux 12 (bookworm)";
  f.arch = "x86_64";
  f.accelerator = "CPU";
  f.memory_gb = 16;
  f.settings = {{"mode", "online"}};
  f.recent = {"-1s state running"};
  std::string text = render(f);
  EXPECT_EQ(text,
            "Lumra problem report\n"
            "No captions, transcripts, glossary, names or audio.\n"
            "Please say what happened above this report.\n"
            "\n"
            "App: Lumra 0.1.6\n"
            "System: Debian GNU/Linux 12 (bookworm) (x86_64), 16 GB memory\n"
            "GPU: none found\n"
            "Accelerator (this build's choice): CPU\n"
            "\n"
            "Models:\n"
            "  none found\n"
            "\n"
            "Settings:\n"
            "  mode: online\n"
            "\n"
            "Last errors: none\n"
            "\n"
            "Recent events (this run):\n"
            "  -1s state running\n");
  f.errors = {"cloud-fallback", "audio-dropped"};
  EXPECT_NE(render(f).find("Last errors: cloud-fallback, audio-dropped\n"), std::string::npos);
}

TEST(Report, MailLink) {
  EXPECT_EQ(encode("a b\n"), "a%20b%0D%0A");
  EXPECT_EQ(encode("x\r\ny\rz"), "x%0D%0Ay%0Dz");
  EXPECT_EQ(encode("é~"), "%C3%A9~");
  // 1800 encoded bytes fit; one more does not.
  std::string fits(1800, 'a');
  auto m = mailto("help@example.test", "0.1.6", fits);
  EXPECT_TRUE(m.fits);
  EXPECT_EQ(m.link, "mailto:help@example.test?subject=Lumra%200.1.6%3A%20problem%20report&body=" + fits);
  m = mailto("help@example.test", "0.1.6", std::string(1798, 'a') + " ");
  EXPECT_FALSE(m.fits);
  EXPECT_TRUE(m.link.ends_with("body=" + encode("Please paste the problem report here (Lumra "
                                                "copied it), and say what happened.\n\n")));
  Facts f;
  f.version = "0.1.6";
  Json answer = problem_report(f);
  EXPECT_EQ(answer["email"], std::string(kSupportAddress));
  EXPECT_EQ(answer["fits"], true);
}

TEST(Report, SavesOnlyTextFiles) {
  testing::TempDir dir;
  ASSERT_TRUE(problem_report_save(dir / "report.TXT", "hello"));
  EXPECT_EQ(testing::read_file(dir / "report.TXT"), "hello");
  for (const char* bad : {"report.text", "report", "report.txt.bak"}) {
    auto r = problem_report_save(dir / bad, "x");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "not a text file");
    EXPECT_FALSE(std::filesystem::exists(dir / bad));
  }
  auto r = problem_report_save(dir / "missing" / "r.txt", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("No such file"), std::string::npos);
}

TEST(Report, MachineFacts) {
  testing::TempDir dir;
  testing::write_file(dir / "os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_EQ(system_name(dir / "os-release"), "Debian GNU/Linux 12 (bookworm)");
  testing::write_file(dir / "plain", "NAME=Arch\n");
  EXPECT_EQ(system_name(dir / "plain"), "Arch");
  EXPECT_EQ(system_name(dir / "none"), "linux");

  auto drm = dir / "drm";
  std::filesystem::create_directories(drm / "card0" / "device");
  std::filesystem::create_directories(drm / "card0-HDMI-A-1");
  std::filesystem::create_directories(drm / "renderD128");
  std::filesystem::create_directories(dir / "drivers" / "i915");
  testing::write_file(drm / "card0" / "device" / "vendor", "0x8086\n");
  testing::write_file(drm / "card0" / "device" / "device", "0x3e9b\n");
  std::filesystem::create_symlink(dir / "drivers" / "i915", drm / "card0" / "device" / "driver");
  EXPECT_EQ(graphics_devices(drm), std::vector<std::string>{"i915 (8086:3e9b)"});
  EXPECT_TRUE(graphics_devices(dir / "nothing").empty());
  EXPECT_GT(total_memory(), 0u);
}

TEST(Report, ShowsTheReportOnce) {
  platform::webview::FakeApp app;
  std::atomic<bool> wanted = false;
  std::vector<std::string> opened;
  show_report(app, wanted, [&](const std::string& label) -> std::expected<void, Error> {
    opened.push_back(label);
    return {};
  });
  app.drain();
  EXPECT_EQ(opened, std::vector<std::string>{"settings"});
  EXPECT_TRUE(report_wanted(wanted));
  EXPECT_FALSE(report_wanted(wanted));
  EXPECT_TRUE(problem_report_copy(app, "text"));
  EXPECT_EQ(app.read_clipboard(), "text");
}

}  // namespace
}  // namespace lumra::os::report

namespace lumra::os::system {
namespace {

TEST(SystemFacts, Warnings) {
  constexpr std::uint64_t G = 1'000'000'000;
  struct Case {
    SystemFacts facts;
    std::vector<base::Json> want;
  };
  for (const Case& c : {
           Case{{std::nullopt, 16 * G, 5'600'000'000, true}, {{{"kind", "busy_ram"}, {"gb", 6}}}},
           Case{{std::nullopt, 8'589'934'592, 1, true}, {{{"kind", "low_ram"}, {"gb", 9}}}},
           Case{{std::nullopt, 15 * G, 8 * G, true}, {}},
           Case{{std::nullopt, 14'999'999'999, 8 * G, true}, {{{"kind", "low_ram"}, {"gb", 15}}}},
           Case{{11'999'999'999, 32 * G, 20 * G, true}, {{{"kind", "low_disk"}, {"gb", 11}}}},
           Case{{12 * G, 32 * G, 20 * G, true}, {}},
           Case{{1, 32 * G, 20 * G, false}, {{{"kind", "no_avx2"}}, {{"kind", "low_disk"}, {"gb", 0}}}},
       }) {
    std::vector<base::Json> got;
    for (const auto& w : warnings(c.facts)) got.push_back(w.to_json());
    EXPECT_EQ(got, c.want) << c.facts.total_memory;
  }
  EXPECT_TRUE(prepares_by_default(15 * G));
  EXPECT_FALSE(prepares_by_default(14'999'999'999));
  EXPECT_TRUE(prepares_by_default(std::nullopt));
  auto f = facts("/nonexistent/deeper/models");
  EXPECT_TRUE(f.free_disk);  // the volume of its nearest existing folder
  EXPECT_GT(f.total_memory, 0u);
}

}  // namespace
}  // namespace lumra::os::system
