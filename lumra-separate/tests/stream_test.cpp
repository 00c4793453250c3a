#include "lumra/separate/stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "support.hpp"

namespace lumra::separate {
namespace {

using fakes::constant_masker;
using fakes::constant_masks;
using fakes::FakeMasker;
using fakes::test_audio;

constexpr Layout kLayout{344, 86, 86};
constexpr std::size_t kFirstRun = 17389;  // input that completes the first model run

struct Outcome {
  std::vector<float> out;
  std::vector<std::size_t> sizes;  // of every push's answer
};

Outcome push_all(Stream& stream, std::span<const float> x, std::size_t block) {
  Outcome run;
  for (std::size_t at = 0; at < x.size(); at += block) {
    auto part = stream.push(x.subspan(at, std::min(block, x.size() - at)));
    EXPECT_TRUE(part.has_value()) << part.error().message();
    run.sizes.push_back(part->size());
    run.out.insert(run.out.end(), part->begin(), part->end());
  }
  auto rest = stream.finish();
  EXPECT_TRUE(rest.has_value()) << rest.error().message();
  run.out.insert(run.out.end(), rest->begin(), rest->end());
  return run;
}

// Over the samples both hold.
float max_error(std::span<const float> got, std::span<const float> x, float scale) {
  float worst = 0;
  for (std::size_t k = 0; k < std::min(got.size(), x.size()); ++k)
    worst = std::max(worst, std::abs(got[k] - scale * x[k]));
  return worst;
}

TEST(Stream, ReturnsEverySampleInPlaceForAnyPushSize) {
  struct Case {
    std::size_t total;
    std::size_t block;
  };
  const Case cases[] = {{0, 1},           {1, 1},
                        {1000, 1},        {kFirstRun - 1, 511},
                        {kFirstRun, 512}, {kFirstRun + 1, 513},
                        {50000, 512},     {50000, 16000},
                        {64000, 64000},   {40000, 7998}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "total " << c.total << ", block " << c.block);
    Stream stream(constant_masker(1.0f), kLayout);
    const auto x = test_audio(c.total);
    const Outcome run = push_all(stream, x, c.block);
    ASSERT_EQ(run.out.size(), c.total);
    // The three reconstructions are added, so a mask of ones gives three times the input.
    EXPECT_LT(max_error(run.out, x, 3.0f), 1e-5f);
  }
}

TEST(Stream, HandsOutBlocksAfterTheLatency) {
  Stream stream(constant_masker(1.0f), kLayout);
  const auto x = test_audio(kFirstRun + 7998 * 2);
  auto first = stream.push(std::span(x).first(kFirstRun - 1));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  auto second = stream.push(std::span(x).subspan(kFirstRun - 1, 1));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 6512u);
  auto third = stream.push(std::span(x).subspan(kFirstRun, 7998 - 1));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->empty());
  auto fourth = stream.push(std::span(x).subspan(kFirstRun + 7998 - 1, 1));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->size(), 7998u);
}

TEST(Stream, BlockSizeChangesOnlyWhenSamplesComeOut) {
  const auto x = test_audio(40000);
  auto answer = [](std::size_t frames) -> std::expected<Masks, Error> {
    Masks m = constant_masks(frames, 0.0f);
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t i = 0; i < m[r].size(); ++i) m[r][i] = static_cast<float>(i % 7) / 6.0f;
    }
    return m;
  };
  Stream a(std::make_unique<FakeMasker>(answer), kLayout);
  Stream b(std::make_unique<FakeMasker>(answer), kLayout);
  const Outcome framed = push_all(a, x, 512);
  const Outcome whole = push_all(b, x, x.size());
  EXPECT_EQ(framed.out, whole.out);
}

TEST(Stream, ZeroMasksGiveSilence) {
  Stream stream(constant_masker(0.0f), kLayout);
  const auto x = test_audio(30000);
  const Outcome run = push_all(stream, x, 512);
  ASSERT_EQ(run.out.size(), x.size());
  EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](float y) { return y == 0.0f; }));
}

TEST(Stream, UnusableMaskValuesSilenceOnlyTheirBin) {
  const auto x = test_audio(30000);
  auto with_bin = [](float value) {
    return [value](std::size_t frames) -> std::expected<Masks, Error> {
      Masks m = constant_masks(frames, 1.0f);
      for (std::size_t i = 0; i < frames; ++i) m[1][i * kModelBins[1] + 9] = value;
      return m;
    };
  };
  Stream reference(std::make_unique<FakeMasker>(with_bin(0.0f)), kLayout);
  const Outcome silenced = push_all(reference, x, 512);
  EXPECT_GT(max_error(silenced.out, x, 3.0f), 1e-3f);  // the bin really mattered
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -1.0f, -0.0f};
  for (float v : values) {
    SCOPED_TRACE(v);
    Stream stream(std::make_unique<FakeMasker>(with_bin(v)), kLayout);
    EXPECT_EQ(push_all(stream, x, 512).out, silenced.out);
  }
}

TEST(Stream, MasksOfTheWrongSizeFailAndReset) {
  struct Case {
    std::size_t resolution;
    long delta;  // values more (or fewer) than the frames × bins expected
    bool empty;
  };
  const Case cases[] = {{0, -1, false}, {1, 1, false}, {2, -1, false}, {2, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    auto bad = std::make_shared<bool>(true);
    Stream stream(
        std::make_unique<FakeMasker>([c, bad](std::size_t frames) -> std::expected<Masks, Error> {
          Masks m = constant_masks(frames, 1.0f);
          if (*bad) {
            const auto n = static_cast<long>(m[c.resolution].size()) + c.delta;
            m[c.resolution].resize(c.empty ? 0 : static_cast<std::size_t>(n), 1.0f);
          }
          return m;
        }),
        kLayout);
    const auto x = test_audio(kFirstRun);
    auto failed = stream.push(x);
    ASSERT_FALSE(failed);
    const std::size_t expected = 172 * kModelBins[c.resolution];
    const std::size_t got = c.empty ? 0 : expected + static_cast<std::size_t>(c.delta);
    EXPECT_EQ(failed.error().kind(), Error::Kind::Message);
    EXPECT_EQ(failed.error().message(), "separation model: " + std::to_string(got) +
                                            " mask values for " + std::to_string(expected) +
                                            " bins at resolution " + std::to_string(c.resolution));
    // The stream starts again from nothing: the same push gives the first block.
    *bad = false;
    auto again = stream.push(x);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 6512u);
    EXPECT_LT(max_error(*again, x, 3.0f), 1e-5f);
    auto rest = stream.finish();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), kFirstRun - 6512);
  }
}

TEST(Stream, MaskerErrorsComeBackUnchangedInPushAndFinish) {
  const Error refusal = Error::runtime_error(runtime::Error("out of memory"));
  Stream stream(std::make_unique<FakeMasker>([&](std::size_t) -> std::expected<Masks, Error> {
                  return std::unexpected(refusal);
                }),
                kLayout);
  const auto x = test_audio(kFirstRun);
  auto failed = stream.push(x);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), refusal);
  EXPECT_EQ(failed.error().message(), "separation model failed: out of memory");
  ASSERT_TRUE(stream.push(std::span(x).first(100)));
  auto finished = stream.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), refusal);
  auto fresh = stream.finish();  // reset: nothing owed
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->empty());
}

TEST(Stream, FinishRestartsTheRun) {
  Stream stream(constant_masker(1.0f), kLayout);
  const auto x = test_audio(20000);
  const Outcome first = push_all(stream, x, 512);
  const Outcome second = push_all(stream, x, 512);
  EXPECT_EQ(first.out, second.out);
}

TEST(Stream, RefusesLayoutsThatCannotWork) {
  const Layout bad[] = {{344, 0, 86}, {171, 86, 86}, {0, 1, 0}};
  for (const auto& layout : bad) {
    try {
      Stream stream(constant_masker(1.0f), layout);
      ADD_FAILURE() << debug_text(layout);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), debug_text(layout));
    }
  }
  EXPECT_EQ(debug_text(kLayout), "Layout { window: 344, step: 86, ahead: 86 }");
  EXPECT_NO_THROW(Stream(constant_masker(1.0f), Layout{2, 1, 1}));
}

TEST(Stream, SmallLayoutsKeepTheAccounting) {
  const Layout layouts[] = {{2, 1, 1}, {5, 3, 0}, {10, 4, 2}};
  const auto x = test_audio(9000);
  for (const auto& layout : layouts) {
    SCOPED_TRACE(debug_text(layout));
    Stream stream(constant_masker(1.0f), layout);
    const Outcome run = push_all(stream, x, 333);
    ASSERT_EQ(run.out.size(), x.size());
    EXPECT_LT(max_error(run.out, x, 3.0f), 1e-5f);
  }
}

TEST(Stream, RandomMaskerAnswersAndPushSizes) {
  // Bounded random run over what a model may answer: wrong sizes, empty arrays, NaN,
  // infinities, negative values and failures, with pushes of any size.
  std::mt19937 rng(2110);
  // Values are drawn from a pool at a random offset: drawing every one anew costs more
  // than the stream itself.
  std::vector<float> pool(8191);
  std::uniform_real_distribution<float> value(-0.5f, 2.0f);
  const float odd[] = {
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), -0.0f, std::numeric_limits<float>::denorm_min()};
  for (float& v : pool) v = rng() % 50 == 0 ? odd[rng() % std::size(odd)] : value(rng);
  auto answer = [&rng, &pool](std::size_t frames) -> std::expected<Masks, Error> {
    const auto roll = rng() % 20;
    if (roll == 0) return std::unexpected(Error::message_error("refused"));
    Masks m;
    for (std::size_t r = 0; r < 3; ++r) {
      std::size_t n = frames * kModelBins[r];
      if (roll == 1) n = 0;
      if (roll == 2 && r == rng() % 3) n = rng() % (n * 2);
      m[r].resize(n);
      const std::size_t offset = rng() % pool.size();
      for (std::size_t i = 0; i < n; ++i) m[r][i] = pool[(offset + i) % pool.size()];
    }
    return m;
  };
  Stream stream(std::make_unique<FakeMasker>(answer), kLayout);
  const auto audio = test_audio(200000, 9);
  std::size_t at = 0, pushed = 0, returned = 0, failures = 0;
  for (int round = 0; round < 250; ++round) {
    if (rng() % 25 == 0) {
      auto rest = stream.finish();
      if (rest) {
        returned += rest->size();
        EXPECT_EQ(returned, pushed);
      } else {
        ++failures;
      }
      pushed = returned = 0;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(rng() % 9000, audio.size() - at);
    auto out = stream.push(std::span(audio).subspan(at, n));
    at = (at + n) % (audio.size() - 9000);
    pushed += n;
    if (!out) {
      ++failures;
      pushed = returned = 0;
      continue;
    }
    returned += out->size();
    ASSERT_LE(returned, pushed);
    for (float y : *out) ASSERT_TRUE(std::isfinite(y) && std::abs(y) < 10.0f) << y;
  }
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace lumra::separate
