#include "lumra/separate/separate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::separate {
namespace {

using namespace std::chrono_literals;
using fakes::constant_masker;
using fakes::test_audio;
using lumra::testing::TempDir;

std::filesystem::path fixture(const TempDir& dir, const std::string& kind) {
  std::filesystem::create_directories(dir / kind);
  lumra::testing::run_python(
      std::filesystem::path(LUMRA_TEST_SOURCE_DIR) / "tests/fixtures/separate_models.py",
      {kind, (dir / kind / "voices.onnx").string()});
  return dir / kind;
}

std::vector<float> separate_all(Separator& separator, std::span<const float> x, std::size_t block) {
  std::vector<float> out;
  for (std::size_t at = 0; at < x.size(); at += block) {
    auto part = separator.push(x.subspan(at, std::min(block, x.size() - at)));
    EXPECT_TRUE(part) << part.error().message();
    if (part) out.insert(out.end(), part->begin(), part->end());
  }
  auto rest = separator.finish();
  EXPECT_TRUE(rest) << rest.error().message();
  if (rest) out.insert(out.end(), rest->begin(), rest->end());
  return out;
}

TEST(Model, MissingFileIsNamedWithItsPath) {
  TempDir dir;
  for (const auto& folder : {dir.path(), dir / "absent"}) {
    auto model = Model::load(folder);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().kind(), Error::Kind::Message);
    EXPECT_EQ(model.error().message(),
              "separation model: " + (folder / "voices.onnx").string() + ": not found");
  }
  std::filesystem::create_directories(dir / "folder" / "voices.onnx");
  auto directory = Separator::load(dir / "folder");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(),
            "separation model: " + (dir / "folder" / "voices.onnx").string() + ": not found");
}

TEST(Model, UnreadableFileIsARuntimeError) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bad");
  lumra::testing::write_file(dir / "bad" / "voices.onnx", "not a model");
  auto model = Model::load(dir / "bad");
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind(), Error::Kind::Runtime);
  EXPECT_TRUE(model.error().message().starts_with("separation model failed: "));
}

TEST(Model, OutputsThatAreNotFloatMasksAreRuntimeErrors) {
  TempDir dir;
  std::vector<float> m0(2 * 513, 0.5f), m1(2 * 1025, 0.5f), m2(2 * 4097, 0.5f);
  for (const std::string kind : {"int_masks", "renamed"}) {
    SCOPED_TRACE(kind);
    auto model = Model::load(fixture(dir, kind));
    ASSERT_TRUE(model) << model.error().message();
    auto masks = model->masks(m0, m1, m2, 2);
    ASSERT_FALSE(masks);
    EXPECT_EQ(masks.error().kind(), Error::Kind::Runtime);
    EXPECT_TRUE(masks.error().message().starts_with("separation model failed: "));
  }
}

TEST(Model, ShortMasksAreRefusedByTheStream) {
  TempDir dir;
  auto separator = Separator::load(fixture(dir, "drop_column"));
  ASSERT_TRUE(separator) << separator.error().message();
  const auto x = test_audio(17389);
  auto out = separator->push(x);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "separation model: " + std::to_string(172 * 1024) +
                                       " mask values for " + std::to_string(172 * 1025) +
                                       " bins at resolution 1");
  auto rest = separator->finish();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
}

TEST(Model, OurModelGivesBoundedMasksOfEveryShape) {
  TempDir dir;
  std::filesystem::create_directories(dir / "models");
  std::filesystem::copy_file(LUMRA_SEPARATE_MODEL, dir / "models" / "voices.onnx");
  auto from_folder = Model::load(dir / "models");
  ASSERT_TRUE(from_folder) << from_folder.error().message();
  auto carried = Model::builtin();
  ASSERT_TRUE(carried) << carried.error().message();
  for (std::size_t frames : {1u, 3u, 172u, 344u}) {
    SCOPED_TRACE(frames);
    std::vector<float> m0(frames * 513), m1(frames * 1025), m2(frames * 4097);
    std::mt19937 rng(frames);
    std::exponential_distribution<float> level(1.0f);
    for (auto* m : {&m0, &m1, &m2}) std::generate(m->begin(), m->end(), [&] { return level(rng); });
    auto a = from_folder->masks(m0, m1, m2, frames);
    auto b = carried->masks(m0, m1, m2, frames);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    for (std::size_t r = 0; r < 3; ++r) {
      ASSERT_EQ((*a)[r].size(), frames * kModelBins[r]);
      EXPECT_TRUE(std::all_of((*a)[r].begin(), (*a)[r].end(),
                              [](float v) { return v >= 0.0f && v <= 1.0f; }));
    }
  }
}

TEST(Separator, MixesAFifthOfTheInputBack) {
  struct Case {
    float mask;
    float gain;  // output over input: three resolutions of the mask plus the dry fifth
  };
  const Case cases[] = {{1.0f, 3.2f}, {0.0f, 0.2f}};
  const auto x = test_audio(40000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    Separator separator(constant_masker(c.mask));
    for (std::size_t block : {512u, 40000u}) {
      const auto out = separate_all(separator, x, block);
      ASSERT_EQ(out.size(), x.size());
      float worst = 0;
      for (std::size_t k = 0; k < x.size(); ++k)
        worst = std::max(worst, std::abs(out[k] - c.gain * x[k]));
      EXPECT_LT(worst, 1e-5f);
    }
  }
}

TEST(Separator, FinishRightAfterCreationAndFailuresLeaveItEmpty) {
  Separator separator(constant_masker(1.0f));
  auto empty = separator.finish();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  TempDir dir;
  auto failing = Separator::load(fixture(dir, "drop_column"));
  ASSERT_TRUE(failing);
  const auto x = test_audio(17389 + 512);
  ASSERT_TRUE(failing->push(std::span(x).first(512)));
  ASSERT_FALSE(failing->push(std::span(x).subspan(512)));
  // The dry samples of the failed run are gone: a fresh run starts mixing from its own input.
  Separator healthy(constant_masker(0.0f));
  const auto a = separate_all(healthy, std::span(x).first(1000), 512);
  ASSERT_EQ(a.size(), 1000u);
  EXPECT_FLOAT_EQ(a[0], 0.2f * x[0]);
}

TEST(Separator, BuiltinModelRunsAndKeepsUp) {
  auto separator = Separator::builtin();
  ASSERT_TRUE(separator) << separator.error().message();
  const auto x = test_audio(16000 * 12);
  const auto out = separate_all(*separator, x, 512);
  ASSERT_EQ(out.size(), x.size());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float y) { return std::isfinite(y); }));
  // Whether it keeps up depends on the machine's load; the benchmark measures the speed.
  RecordProperty("keeps_up", separator->keeps_up() ? "yes" : "no");
}

TEST(Load, TwoSlowWindowsInARowStopIt) {
  struct Step {
    std::chrono::nanoseconds heard;
    std::chrono::nanoseconds spent;
    bool keeps_up;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"exactly half is not slow", {{5s, 2500ms, true}, {5s, 2500ms, true}, {5s, 2500ms, true}}},
      {"two slow windows", {{5s, 2600ms, true}, {5s, 2600ms, false}}},
      {"a fast window resets", {{5s, 3s, true}, {5s, 1s, true}, {5s, 3s, true}, {5s, 1s, true}}},
      {"short windows never count",
       {{4999ms, 100s, true}, {1ms, 0s, true}, {4s, 100s, true}, {1s, 100s, false}}},
      {"a window may be much longer than 5 s", {{20s, 11s, true}, {6s, 3100ms, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load load;
    for (const auto& step : c.steps) EXPECT_EQ(load.add(step.heard, step.spent), step.keeps_up);
  }
  Load frames;
  const auto frame = std::chrono::nanoseconds(512 * 62500);  // 32 ms
  bool keeps = true;
  int added = 0;
  while (keeps && added < 1000) {
    keeps = frames.add(frame, frame * 3 / 5);
    ++added;
  }
  EXPECT_EQ(added, 2 * 157);  // 157 frames make the first window of at least 5 s
  Load heard;
  ASSERT_TRUE(heard.add(1s, 0s));
  EXPECT_THROW(heard.add(std::chrono::nanoseconds::max(), 0s), std::overflow_error);
  Load spent;
  ASSERT_TRUE(spent.add(1s, std::chrono::nanoseconds::max()));
  EXPECT_THROW(spent.add(1s, 1ns), std::overflow_error);
}

TEST(Load, OnceStoppedSeparatorStaysStopped) {
  // A masker slow enough that every window takes more than half its audio's time.
  Separator separator(
      std::make_unique<fakes::FakeMasker>([](std::size_t frames) -> std::expected<Masks, Error> {
        std::this_thread::sleep_for(500ms);
        return fakes::constant_masks(frames, 1.0f);
      }));
  const auto x = test_audio(16000 * 11);
  (void)separate_all(separator, x, 512);
  EXPECT_FALSE(separator.keeps_up());
}

}  // namespace
}  // namespace lumra::separate
