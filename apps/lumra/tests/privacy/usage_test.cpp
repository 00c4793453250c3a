#include "privacy/usage.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "fake_service.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/hostile.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "privacy/entropy.hpp"
#include "privacy/service.hpp"

namespace lumra::privacy::usage {
namespace {

using base::Json;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

constexpr std::uint64_t kDay = 20000;

Json listening(const char* source, const char* target, bool as_heard = false) {
  return {{"kind", "state"},
          {"state", "listening"},
          {"languages", {{"source", source}, {"target", target}, {"as_heard", as_heard}}}};
}

// Counters on a manual clock at noon of day kDay, counting on, with their own folder.
struct Counting {
  Counting() {
    clock.set_wall(base::WallTime(std::chrono::seconds(kDay * 86400 + 43200)));
    counter.use_folder(dir.path());
    counter.set(true);
  }
  Kept kept() { return load(dir.path()); }
  std::vector<std::string> seconds() {
    std::vector<std::string> out;
    for (const auto& [k, v] : kept().seconds) out.push_back(k + "=" + std::to_string(v));
    return out;
  }

  TempDir dir;
  base::ManualClock clock;
  Counter counter{clock};
};

TEST(Usage, ClosingADay) {
  struct Case {
    const char* name;
    std::map<std::string, std::uint64_t> seconds;
    std::uint32_t crashes;
    std::vector<PairMinutes> want;
    bool summary;
  };
  std::map<std::string, std::uint64_t> many;
  std::vector<std::string> codes;
  for (char a = 'a'; a <= 'f'; ++a)
    for (char b = 'a'; b <= 'e'; ++b) codes.push_back(std::string("x") + a + "-y" + b);
  for (std::size_t i = 0; i < codes.size(); ++i) many[codes[i]] = 600 + (i % 7) * 60;
  for (const Case& c : {
           Case{"29 seconds", {{"en-ko", 29}}, 0, {}, false},
           Case{"30 seconds", {{"en-ko", 30}}, 0, {{"en-ko", 1}}, true},
           Case{"budget", {{"en-ko", 72000}, {"ko-en", 72000}}, 0, {{"en-ko", 1200}, {"ko-en", 240}}, true},
           Case{"crashes only", {}, 3, {}, true},
           Case{"invalid keys dropped", {{"EN-ko", 600}, {"en-en", 600}, {"zh-Hans", 600}}, 0, {}, false},
           Case{"near the top", {{"en-ko", UINT64_MAX}}, 0, {{"en-ko", 1440}}, true},
       }) {
    Kept k;
    k.day = kDay - 1;
    k.seconds = c.seconds;
    k.crashes = c.crashes;
    k.roll(kDay);
    EXPECT_EQ(k.day, kDay) << c.name;
    EXPECT_TRUE(k.seconds.empty() && k.crashes == 0) << c.name;
    ASSERT_EQ(k.waiting.has_value(), c.summary) << c.name;
    if (!c.summary) continue;
    EXPECT_EQ(k.waiting->summary.pairs, c.want) << c.name;
    EXPECT_EQ(k.waiting->summary.crashes, c.crashes) << c.name;
    EXPECT_EQ(k.waiting->summary.id.size(), 32u);
    EXPECT_EQ(k.waiting->tries, 0u);
  }
  // Thirty pairs: the twenty with most seconds, ties by key, listed by key.
  Kept k;
  k.day = kDay - 1;
  k.seconds = many;
  k.crashes = 80;
  k.roll(kDay);
  ASSERT_TRUE(k.waiting);
  const auto& pairs = k.waiting->summary.pairs;
  ASSERT_EQ(pairs.size(), 20u);
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(),
                             [](const auto& a, const auto& b) { return a.pair < b.pair; }));
  std::vector<std::pair<std::uint64_t, std::string>> order;
  for (const auto& [key, secs] : many) order.emplace_back(secs, key);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    bool listed = std::any_of(pairs.begin(), pairs.end(),
                              [&](const PairMinutes& p) { return p.pair == order[i].second; });
    EXPECT_EQ(listed, i < 20) << order[i].second;
  }
  EXPECT_EQ(k.waiting->summary.crashes, 50u);
  // The same day rolls nothing.
  Kept same;
  same.day = kDay;
  same.crashes = 2;
  same.roll(kDay);
  EXPECT_EQ(same.crashes, 2u);
  EXPECT_FALSE(same.waiting);
}

TEST(Usage, PairKeys) {
  for (const char* good : {"en-ko", "ko-en", "eng-ko", "en-eng"}) EXPECT_TRUE(valid_pair(good)) << good;
  for (const char* bad : {"en-en", "EN-ko", "en", "en-ko-fr", "zh-Hans", "-", "e-ko", "enkl-ko", ""})
    EXPECT_FALSE(valid_pair(bad)) << bad;
  EXPECT_EQ(pair_of(listening("en", "ko")), "en-ko");
  EXPECT_EQ(pair_of(listening("en", "ko", true)), std::nullopt);
  EXPECT_EQ(pair_of(listening("en", "en")), std::nullopt);
  EXPECT_EQ(pair_of(Json{{"kind", "state"}}), std::nullopt);
}

TEST(Usage, TimesListeningFromStateEvents) {
  Counting c;
  c.counter.noted(listening("en", "ko"));
  c.clock.advance(90s + 400ms);
  c.counter.noted(Json{{"kind", "line"}});
  EXPECT_EQ(c.seconds(), std::vector<std::string>{"en-ko=90"});
  c.clock.advance(30s + 700ms);
  c.counter.noted(Json{{"kind", "state"}, {"state", "paused"}});
  EXPECT_EQ(c.seconds(), std::vector<std::string>{"en-ko=120"});
  c.clock.advance(300s);
  c.counter.noted(Json{{"kind", "line"}});
  EXPECT_EQ(c.seconds(), std::vector<std::string>{"en-ko=120"});  // nothing timed now

  // Untranslated, same-language and malformed pairs count nothing.
  for (const Json& e : {listening("en", "ko", true), listening("ko", "ko"), listening("EN", "ko"),
                        listening("engl", "ko")}) {
    c.counter.noted(e);
    c.clock.advance(120s);
    c.counter.flush(Change::stop());
  }
  EXPECT_EQ(c.seconds(), std::vector<std::string>{"en-ko=120"});

  // Off: nothing is timed, and the file is gone.
  c.counter.set(false);
  EXPECT_FALSE(std::filesystem::exists(c.dir / "usage.json"));
  c.counter.noted(listening("en", "ko"));
  c.clock.advance(120s);
  c.counter.flush(Change::stop());
  EXPECT_FALSE(std::filesystem::exists(c.dir / "usage.json"));
}

TEST(Usage, ListeningAcrossMidnight) {
  Counting c;
  auto wall_at = [&](std::int64_t from_midnight) {
    c.clock.set_wall(base::WallTime(std::chrono::seconds((kDay + 1) * 86400 + from_midnight)));
  };
  wall_at(-90);
  c.counter.noted(listening("en", "ko"));
  c.clock.advance(60s);
  wall_at(-30);
  c.counter.flush(Change::keep());
  EXPECT_EQ(c.kept().day, kDay);
  EXPECT_EQ(c.seconds(), std::vector<std::string>{"en-ko=60"});
  c.clock.advance(60s);
  wall_at(30);
  c.counter.flush(Change::stop());
  Kept k = c.kept();
  EXPECT_EQ(k.day, kDay + 1);
  EXPECT_EQ(k.seconds.at("en-ko"), 60u);  // written after midnight: the new day's
  ASSERT_TRUE(k.waiting);                  // the old day closed
  EXPECT_EQ(k.waiting->summary.pairs, (std::vector<PairMinutes>{{"en-ko", 1}}));
}

TEST(Usage, ReadsDamagedFilesAsEmpty) {
  EXPECT_EQ(Kept::from_text(R"({"day": 20000})").day, 20000u);
  EXPECT_EQ(Kept::from_text("not json"), Kept{});
  EXPECT_EQ(Kept::from_text(R"({"day": -1})"), Kept{});
  EXPECT_EQ(Kept::from_text(R"({"seconds": {"en-ko": "x"}})"), Kept{});
  Kept k;
  k.day = 5;
  k.seconds["en-ko"] = 7;
  k.waiting = Waiting{Summary{"ab", "linux", {{"en-ko", 3}}, 1}, 2};
  std::string text = base::dump_json(k.to_json());
  EXPECT_EQ(text,
            R"({"day":5,"seconds":{"en-ko":7},"crashes":0,"waiting":{"summary":{"id":"ab","platform":"linux","pairs":[{"pair":"en-ko","minutes":3}],"crashes":1},"tries":2}})");
  EXPECT_EQ(Kept::from_text(text), k);

  std::mt19937 rng(106);
  for (int i = 0; i < 2000; ++i) {
    std::string t = text;
    for (int n = 0; n < 3; ++n) t[rng() % t.size()] = static_cast<char>(rng() % 128);
    (void)Kept::from_text(t);
  }
  std::string big = R"({"day": 1, "seconds": {)";
  for (int i = 0; i < 8000; ++i) big += fmt::format("\"p{}\": {}, ", i, i);
  big += R"("en-ko": 1}})";
  ASSERT_GT(big.size(), 100000u);
  EXPECT_EQ(Kept::from_text(big).seconds.size(), 8001u);
}

TEST(Usage, AFileThatCannotBeReadWholeReadsAsEmptyAndIsNeverWaitedOn) {
  for (testing::Hostile kind : testing::kHostile) {
    TempDir dir;
    const auto file = dir / std::string(kFile);
    testing::plant(kind, file);
    Kept read;
    read.day = 1;
    Kept k;
    k.day = 5;
    auto cost = testing::cost_of(
        [&] {
          read = load(dir.path());
          save(dir.path(), k);
        },
        {file});
    EXPECT_TRUE(cost.ended) << testing::name_of(kind);
    EXPECT_LT(cost.peak_rise_kb, testing::kBoundedRiseKb) << testing::name_of(kind);
    EXPECT_EQ(read, Kept{}) << testing::name_of(kind);
    // A regular file is rewritten; a FIFO or a device is left as it is.
    EXPECT_EQ(load(dir.path()).day, kind == testing::Hostile::Sparse ? 5u : 0u)
        << testing::name_of(kind);
  }
}

struct Sending : Counting {
  Sending()
      : server_env("LUMRA_SERVICE_SERVER", svc.server->http_url().c_str()),
        policy_env("LUMRA_POLICY", nullptr) {
    service::set_options(svc.options());
    Kept k;
    k.day = kDay - 1;
    k.crashes = 2;
    save(dir.path(), k);
  }
  ~Sending() { service::set_options({}); }
  FakeService svc;
  ScopedEnv server_env;
  ScopedEnv policy_env;
};

TEST(Usage, SendsTheWaitingSummary) {
  Sending s;
  s.svc.answer(200, "{}");
  ::testing::internal::CaptureStderr();
  s.counter.send_waiting();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usage summary sent\n");
  ASSERT_EQ(s.svc.count(), 1u);
  auto body = base::parse_json(s.svc.last().body);
  ASSERT_TRUE(body);
  EXPECT_EQ(s.svc.last().target, "/v1/usage");
  EXPECT_EQ((*body)["crashes"], 2);
  EXPECT_EQ((*body)["platform"], "linux");
  EXPECT_TRUE(s.svc.last().body.starts_with("{\"id\":"));
  EXPECT_FALSE(s.kept().waiting);
  s.counter.send_waiting();
  EXPECT_EQ(s.svc.count(), 1u);  // nothing waits now
}

TEST(Usage, RefusedSummariesAreDroppedAndBusyOnesTriedFiveTimes) {
  {
    Sending s;
    s.svc.answer(400, R"({"error": "bad_summary"})");
    ::testing::internal::CaptureStderr();
    s.counter.send_waiting();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usage summary failed (refused)\n");
    EXPECT_FALSE(s.kept().waiting);
  }
  Sending s;
  s.svc.answer(429, R"({"error": "rate_limited"})");
  for (int i = 1; i <= 5; ++i) {
    ::testing::internal::CaptureStderr();
    s.counter.send_waiting();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usage summary failed\n");
    auto k = s.kept();
    EXPECT_EQ(k.waiting.has_value(), i < 5) << i;
    if (k.waiting) {
      EXPECT_EQ(k.waiting->tries, static_cast<std::uint32_t>(i));
    }
  }
  EXPECT_EQ(s.svc.count(), 5u);
}

TEST(Usage, NothingLeavesOfflineOrWithoutAnId) {
  Sending s;
  TempDir pol;
  testing::write_file(pol / "p.json", R"({"offline": true})");
  {
    ScopedEnv env("LUMRA_POLICY", (pol / "p.json").c_str());
    s.counter.send_waiting();
    EXPECT_EQ(s.svc.count(), 0u);
    EXPECT_TRUE(s.kept().waiting);
    EXPECT_FALSE(wanted([] {
      settings::Settings on;
      on.usage_counts = true;
      return on;
    }()));
  }
  // A failing entropy source: the summary waits with an empty id until one can be made.
  s.counter.set(false);
  s.counter.set(true);
  Kept k;
  k.day = kDay - 1;
  k.crashes = 1;
  save(s.dir.path(), k);
  set_entropy_source([](std::span<std::uint8_t>) -> std::expected<void, privacy::Error> {
    return std::unexpected(privacy::Error("no entropy"));
  });
  s.counter.send_waiting();
  set_entropy_source(nullptr);
  ASSERT_TRUE(s.kept().waiting);
  EXPECT_EQ(s.kept().waiting->summary.id, "");
  EXPECT_EQ(s.svc.count(), 0u);
  s.svc.answer(200, "{}");
  ::testing::internal::CaptureStderr();
  s.counter.send_waiting();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.svc.count(), 1u);
  EXPECT_FALSE(s.kept().waiting);
}

TEST(Usage, InstallFollowsTheSettingAndSendsHourly) {
  Sending s;
  base::ManualClock clock;
  clock.set_wall(base::WallTime(std::chrono::seconds(kDay * 86400 + 60)));
  Kept leftover;
  leftover.day = kDay - 1;
  leftover.crashes = 1;
  TempDir dir;
  save(dir.path(), leftover);
  settings::Settings settings;  // counting off: the leftover file goes at once
  std::mutex mu;
  Counter counter(clock);
  counter.install(dir.path(), [&] {
    std::lock_guard lk(mu);
    return settings;
  });
  EXPECT_FALSE(std::filesystem::exists(dir / "usage.json"));
  save(dir.path(), leftover);
  {
    std::lock_guard lk(mu);
    settings.usage_counts = true;
  }
  s.svc.answer(200, "{}");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::minutes(1)));
  clock.advance(90s);
  // The pass turns counting on from the settings and sends what waits.
  for (int i = 0; i < 6000 && s.svc.count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::minutes(1)));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.svc.count(), 1u);
  EXPECT_TRUE(counter.on());
}

}  // namespace
}  // namespace lumra::privacy::usage
