#include "host/trace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "host/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::host {
namespace {

namespace core = engine::core;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Trace, OnlyAnAbsoluteLumraTraceNamesTheFile) {
  const std::pair<const char*, bool> table[] = {{nullptr, false},
                                                {"", false},
                                                {"trace.log", false},
                                                {"./trace.log", false},
                                                {"/tmp/lumra-trace.log", true}};
  for (const auto& [value, on] : table) {
    lumra::testing::ScopedEnv env("LUMRA_TRACE", value);
    EXPECT_EQ(trace_file().has_value(), on) << (value ? value : "unset");
  }
}

TEST(Trace, ALineKeepsTimingAndStateButNoSpokenWord) {
  core::Line l;
  l.id = 41;
  l.source = "Call Mirel at 555-0100.";
  l.target = "Mirel에게 555-0100으로 전화하세요.";
  l.language = "en";
  l.target_language = "ko";
  l.speaker = {true, 2};
  l.numbers = {"555-0100"};
  l.unsure = {"Mirel"};
  l.misses = {{"Mirel", "미렐"}};
  l.jargon = {{"ASAP", "asap", std::nullopt}};
  l.nuance = core::NuanceNote{"call", "a request"};
  l.error = "the model said Mirel";
  l.latency = 0.5f;
  l.via = "cloud";
  Json j = to_json(core::event::Line{l});
  j["lang_unsure"] = true;
  EXPECT_EQ(
      base::dump_json(trace_filtered(j)),
      R"({"error":true,"id":41,"kind":"line","lang":{"source":"en","target":"ko"},"lang_unsure":true,"latency":0.5,"via":"cloud"})");
}

TEST(Trace, AnErrorIsKeptAsTextOnlyForARecognizerThatFailedToStart) {
  std::string long_error = std::string(299, 'x') + "가나";  // 301 characters
  Json failed{
      {"kind", "state"}, {"state", "failed"}, {"recognizer", "whisper"}, {"error", long_error}};
  EXPECT_EQ(trace_filtered(failed)["error"], std::string(299, 'x') + "가");

  Json no_recognizer = failed;
  no_recognizer.erase("recognizer");
  Json on_notice{{"kind", "notice"}, {"state", "failed"}, {"error", long_error}};
  on_notice["recognizer"] = "whisper";
  on_notice["state"] = "loading";
  for (const auto& j : {no_recognizer, on_notice}) EXPECT_EQ(trace_filtered(j)["error"], true);

  Json null_error{{"kind", "line"}, {"error", nullptr}};
  EXPECT_EQ(base::dump_json(trace_filtered(null_error)), R"({"kind":"line"})");
  EXPECT_EQ(base::dump_json(trace_filtered(Json::array({1, 2}))), "{}");
  EXPECT_EQ(base::dump_json(trace_filtered("text")), "{}");
}

TEST(Trace, LinesAreAppendedWithTheTimeAndNeverTruncated) {
  testing::TempDir dir("lumra-trace");
  auto path = dir / "trace.log";
  testing::write_file(path, "earlier run\n");
  auto clock = std::make_shared<base::ManualClock>();
  clock->set_wall(base::WallTime(std::chrono::milliseconds(1767225600123)));
  {
    Tracer t(path, clock);
    ASSERT_TRUE(t.on());
    t.trace({{"kind", "command"}, {"what", "start"}});
    t.catch_up(12, 3);
    t.catch_up(std::nullopt, 0);
    clock->set_wall(base::WallTime(std::chrono::milliseconds(-5)));
    t.trace({{"kind", "warm"}, {"state", "ready"}});
  }
  EXPECT_EQ(lines_of(testing::read_file(path)),
            (std::vector<std::string>{
                "earlier run",
                R"(1767225600123 {"kind":"command","what":"start"})",
                R"(1767225600123 {"had":12,"kept":3,"kind":"catch-up"})",
                R"(1767225600123 {"had":null,"kept":0,"kind":"catch-up"})",
                R"(0 {"kind":"warm","state":"ready"})",
            }));
}

TEST(Trace, AFileThatCannotBeOpenedTurnsTracingOff) {
  testing::TempDir dir("lumra-trace");
  Tracer t(dir / "missing-folder" / "trace.log");
  EXPECT_FALSE(t.on());
  t.trace({{"kind", "command"}});  // nothing happens, nothing throws
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

TEST(Trace, WritersOnManyThreadsNeverInterleaveALine) {
  testing::TempDir dir("lumra-trace");
  auto path = dir / "trace.log";
  {
    Tracer t(path);
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&t, w] {
        for (int i = 0; i < 200; ++i)
          t.trace({{"kind", "timing"}, {"id", w * 1000 + i}, {"gate", {{"requests", i}}}});
      });
    }
  }
  auto lines = lines_of(testing::read_file(path));
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    auto space = l.find(' ');
    ASSERT_NE(space, std::string::npos);
    ASSERT_TRUE(base::parse_json_strict(l.substr(space + 1))) << l;
  }
}

TEST(Trace, RandomAndLargeObjectsAreFilteredWithoutFailing) {
  std::mt19937_64 rng(109);
  const char* keys[] = {"kind", "source", "error", "state", "recognizer", "id", "gate", "name"};
  for (int i = 0; i < 2000; ++i) {
    Json j = Json::object();
    for (int k = 0; k < 6; ++k) {
      std::string key = keys[rng() % 8];
      switch (rng() % 4) {
        case 0:
          j[key] = nullptr;
          break;
        case 1:
          j[key] = static_cast<std::int64_t>(rng());
          break;
        case 2:
          j[key] = Json::array({"x", 1});
          break;
        default:
          j[key] = std::string(rng() % 400, static_cast<char>('a' + rng() % 26));
      }
    }
    Json f = trace_filtered(j);
    ASSERT_FALSE(f.contains("source"));
    ASSERT_FALSE(f.contains("name"));
    if (f.contains("error") && f["error"].is_string()) {
      ASSERT_LE(base::text::char_count(f["error"].get<std::string>()), 300u);
    }
  }
  Json big{{"kind", "state"},
           {"state", "failed"},
           {"recognizer", "parakeet"},
           {"error", std::string(100 * 1024, 'e')}};
  EXPECT_EQ(trace_filtered(big)["error"].get<std::string>().size(), 300u);
}

}  // namespace
}  // namespace lumra::host
