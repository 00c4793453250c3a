#include "lumra/speakers/cluster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace lumra::speakers {
namespace {

using Vec = std::vector<float>;

// A unit vector at `degrees` in the plane of axes a and b (of 8).
Vec at_angle(double degrees, std::size_t a = 0, std::size_t b = 1) {
  Vec v(8, 0.0f);
  v[a] = static_cast<float>(std::cos(degrees * M_PI / 180));
  v[b] = static_cast<float>(std::sin(degrees * M_PI / 180));
  return v;
}

Vec unit_length(Vec v) {
  float squares = 0;
  for (float x : v) squares += x * x;
  for (float& x : v) x /= std::sqrt(squares) + 1e-9f;
  return v;
}

Vec axis(std::size_t i) {
  Vec v(8, 0.0f);
  v[i] = 1.0f;
  return v;
}

struct Step {
  Vec embedding;
  float seconds;
  std::optional<SpeakerNumber> number;
};

void play(Clusters& clusters, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "step " << i);
    EXPECT_EQ(clusters.assign(steps[i].embedding, steps[i].seconds), steps[i].number);
  }
}

TEST(Clusters, Sequences) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> expected;
    std::vector<Step> steps;
    std::size_t live;
  };
  const Case cases[] = {
      {"two clear speakers",
       std::nullopt,
       {{axis(0), 2, 1}, {axis(1), 2, 2}, {axis(0), 3, 1}, {axis(1), 1, 2}, {axis(0), 0.7f, 1}},
       2},
      {"one speaker drifting stays one",
       std::nullopt,
       {{at_angle(0), 2, 1},
        {at_angle(15), 2, 1},
        {at_angle(30), 2, 1},
        {at_angle(45), 2, 1},
        {at_angle(60), 2, 1},
        {at_angle(75), 2, 1}},
       1},
      {"short stretches never open a speaker",
       std::nullopt,
       {{axis(0), 1.0f, std::nullopt},
        {axis(0), 1.5f, 1},
        {axis(1), 1.49f, 1},
        {axis(1), 0.59f, std::nullopt}},
       1},
      {"a known count of two never opens a third",
       2u,
       {{axis(0), 5, 1},
        {axis(1), 5, 2},
        {at_angle(30, 0, 2), 3, 1},
        {at_angle(70, 1, 2), 3, 2},
        {axis(2), 3, 2}},
       2},
      {"the limit of eight live speakers",
       std::nullopt,
       {{axis(0), 2, 1},
        {axis(1), 2, 2},
        {axis(2), 2, 3},
        {axis(3), 2, 4},
        {axis(4), 2, 5},
        {axis(5), 2, 6},
        {axis(6), 2, 7},
        {axis(7), 2, 8},
        {at_angle(45, 0, 1), 2, 2}},
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clusters clusters(c.expected);
    play(clusters, c.steps);
    EXPECT_EQ(clusters.live(), c.live);
  }
}

TEST(Clusters, FirstShortAssignmentOnlyTicks) {
  Clusters clusters;
  EXPECT_EQ(clusters.assign(axis(0), 1.0f), std::nullopt);
  EXPECT_EQ(clusters.tick(), 1u);
  EXPECT_EQ(clusters.slots(), 0u);
  EXPECT_EQ(clusters.assign(axis(0), 0.5f), std::nullopt);
  EXPECT_EQ(clusters.tick(), 1u);
  EXPECT_EQ(clusters.assign(axis(0), 1.5f), 1u);
  EXPECT_EQ(clusters.seconds(0), 1.5f);
  EXPECT_EQ(clusters.centroid(0), (Vec{1.5f, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Clusters, LongStretchesWeighFiveSecondsButCountInFull) {
  Clusters clusters;
  ASSERT_EQ(clusters.assign(axis(0), 12.0f), 1u);
  ASSERT_EQ(clusters.assign(at_angle(10), 2.0f), 1u);
  const auto& c = *clusters.centroid(0);
  EXPECT_FLOAT_EQ(c[0], 5.0f + 2.0f * std::cos(10 * M_PI / 180));
  EXPECT_FLOAT_EQ(clusters.seconds(0), 14.0f);
  EXPECT_EQ(clusters.last_seen(0), 2u);
}

TEST(Clusters, AlikeClustersMergeIntoTheLowerNumber) {
  struct Case {
    std::optional<std::uint32_t> expected;
    double second;  // where the second voice opens, in degrees from the first
    double pull;    // a long stretch that moves the second speaker towards the first
    bool merged;    // centroids' cosine reaches 0.55 (0.7 with a known count)
  };
  const Case cases[] = {{std::nullopt, 90, 48, false},   // cosine 0.540
                        {std::nullopt, 90, 46.3, true},  // 0.560
                        {2u, 61, 45, false},             // 0.660
                        {2u, 61, 38, true}};             // 0.728
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pull);
    Clusters clusters(c.expected);
    ASSERT_EQ(clusters.assign(axis(0), 2), 1u);
    ASSERT_EQ(clusters.assign(at_angle(c.second), 1.5f), 2u);
    const auto got = clusters.assign(at_angle(c.pull), 5);
    if (c.merged) {
      EXPECT_EQ(got, 1u);
      EXPECT_EQ(clusters.take_merges(), (std::vector<Merge>{{2, 1}}));
      EXPECT_FALSE(clusters.is_live(1));
      EXPECT_FLOAT_EQ(clusters.seconds(0), 8.5f);
    } else {
      EXPECT_EQ(got, 2u);
      EXPECT_TRUE(clusters.take_merges().empty());
      EXPECT_EQ(clusters.live(), 2u);
    }
  }
}

TEST(Clusters, StaleScrapsAreFoldedIntoTheirNeighbour) {
  Clusters clusters;
  ASSERT_EQ(clusters.assign(axis(0), 2), 1u);
  ASSERT_EQ(clusters.assign(axis(1), 2), 2u);  // the scrap: 2 s, then never again
  ASSERT_EQ(clusters.assign(at_angle(20, 1, 2), 0.6f), 2u);
  // Ticks 4 to 12: nine more without speaker 2 is not yet stale (10 needed)...
  for (int i = 0; i < 9; ++i) ASSERT_EQ(clusters.assign(axis(0), 1), 1u);
  EXPECT_TRUE(clusters.is_live(1));
  EXPECT_TRUE(clusters.take_merges().empty());
  // ...the tenth folds it into its most similar cluster, and the caller hears of it.
  ASSERT_EQ(clusters.assign(axis(0), 1), 1u);
  EXPECT_FALSE(clusters.is_live(1));
  EXPECT_EQ(clusters.take_merges(), (std::vector<Merge>{{2, 1}}));
  EXPECT_FLOAT_EQ(clusters.seconds(0), 2 + 10 + 2.6f);
  EXPECT_TRUE(clusters.take_merges().empty());
}

TEST(Clusters, AScrapThatSpeaksAgainIsKept) {
  Clusters clusters;
  ASSERT_EQ(clusters.assign(axis(0), 2), 1u);
  ASSERT_EQ(clusters.assign(axis(1), 2), 2u);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(clusters.assign(axis(0), 1), 1u);
  // Speaker 2 would be stale now, but it is the one just assigned.
  ASSERT_EQ(clusters.assign(axis(1), 1), 2u);
  EXPECT_TRUE(clusters.is_live(1));
  EXPECT_TRUE(clusters.take_merges().empty());
}

TEST(Clusters, AScrapInALowerSlotFoldsIntoTheLaterSpeaker) {
  Clusters clusters;
  ASSERT_EQ(clusters.assign(axis(1), 2), 1u);  // speaker 1 says little and goes quiet
  ASSERT_EQ(clusters.assign(axis(0), 2), 2u);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(clusters.assign(axis(0), 0.6f), 2u);
  EXPECT_TRUE(clusters.take_merges().empty());
  EXPECT_EQ(clusters.assign(axis(0), 0.6f), 2u);  // tick 11: ten ticks since speaker 1
  EXPECT_EQ(clusters.take_merges(), (std::vector<Merge>{{1, 2}}));
  EXPECT_EQ(clusters.live(), 1u);
}

TEST(Clusters, KnownCountMakesRoomByFoldingTheSmallest) {
  Clusters clusters(2u);
  ASSERT_EQ(clusters.assign(axis(0), 6), 1u);
  ASSERT_EQ(clusters.assign(axis(1), 2), 2u);
  // A third voice with both places taken: the speaker under 5 s goes into its
  // neighbour, and the new voice opens a speaker of its own.
  EXPECT_EQ(clusters.assign(axis(2), 2), 3u);
  EXPECT_EQ(clusters.take_merges(), (std::vector<Merge>{{2, 1}}));
  EXPECT_EQ(clusters.live(), 2u);
  EXPECT_FLOAT_EQ(clusters.seconds(0), 8.0f);
}

TEST(Clusters, OpenCountMakesRoomOnlyAmongStaleSmallOnes) {
  Clusters clusters;
  ASSERT_EQ(clusters.assign(axis(0), 10), 1u);
  ASSERT_EQ(clusters.assign(axis(1), 10), 2u);
  ASSERT_EQ(clusters.assign(axis(2), 6), 3u);  // 6 s: no scrap, but under 10 s
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(clusters.assign(i % 2 ? axis(0) : axis(1), 1), i % 2 ? 1u : 2u);
  EXPECT_TRUE(clusters.take_merges().empty());
  // A new voice: speaker 3 is stale and small, so it is folded first.
  EXPECT_EQ(clusters.assign(axis(3), 2), 4u);
  const auto merges = clusters.take_merges();
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].from, 3u);
  EXPECT_FALSE(clusters.is_live(2));
}

TEST(Clusters, AbsorbAndRanked) {
  Clusters clusters;
  ASSERT_EQ(clusters.assign(axis(0), 2), 1u);
  ASSERT_EQ(clusters.assign(at_angle(80), 2), 2u);
  ASSERT_EQ(clusters.assign(at_angle(-80), 2), 3u);
  ASSERT_EQ(clusters.assign(axis(2), 2), 4u);
  // 2 and 3 are equally like 1: the lower number first; 4 is least like it.
  EXPECT_EQ(clusters.ranked(1), (std::vector<SpeakerNumber>{2, 3, 4}));
  EXPECT_EQ(clusters.ranked(4), (std::vector<SpeakerNumber>{1, 2, 3}));
  for (SpeakerNumber bad : {0u, 5u, std::numeric_limits<SpeakerNumber>::max()}) {
    EXPECT_TRUE(clusters.ranked(bad).empty());
    EXPECT_EQ(clusters.absorb(bad), std::nullopt);
  }
  // 4 is equally unlike everything: the later slot wins the tie.
  EXPECT_EQ(clusters.absorb(4), 3u);
  EXPECT_EQ(clusters.take_merges(), (std::vector<Merge>{{4, 3}}));
  EXPECT_EQ(clusters.absorb(4), std::nullopt);
  EXPECT_TRUE(clusters.ranked(4).empty());
  Clusters lone;
  ASSERT_EQ(lone.assign(axis(0), 2), 1u);
  EXPECT_EQ(lone.absorb(1), std::nullopt);
}

TEST(Clusters, JoinAndMeasures) {
  Clusters clusters;
  ASSERT_EQ(clusters.assign(axis(0), 2), 1u);
  ASSERT_EQ(clusters.assign(axis(1), 3), 2u);
  clusters.join(1, 0);
  clusters.join(1, 0);  // already empty: nothing logged
  EXPECT_EQ(clusters.take_merges(), (std::vector<Merge>{{2, 1}}));
  EXPECT_FLOAT_EQ(clusters.seconds(0), 5.0f);
  EXPECT_EQ(clusters.seconds(1), 0.0f);
  EXPECT_EQ(clusters.last_seen(0), 2u);
  // Vectors of different widths meet over the shorter length; norms use the whole.
  EXPECT_FLOAT_EQ(closeness(Vec{3, 4}, Vec{1}), 0.6f);
  EXPECT_FLOAT_EQ(cosine(Vec{3, 4}, Vec{1, 0, 5}), 3.0f / (5 * std::sqrt(26.0f)));
  EXPECT_EQ(closeness(Vec{0, 0}, Vec{1, 0}), 0.0f);
  EXPECT_EQ(cosine(Vec{}, Vec{1}), 0.0f);
  EXPECT_EQ(number_of(0), 1u);
  EXPECT_EQ(number_of(std::size_t{1} << 40), std::numeric_limits<SpeakerNumber>::max());
}

TEST(Clusters, RandomEmbeddingsKeepTheInvariants) {
  // Bounded random run over what a model may hand in: any width (empty included), NaN,
  // infinities, zeros, with merges, absorbs and rankings in between.
  std::mt19937 rng(2113);
  std::normal_distribution<float> value(0.0f, 1.0f);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 0.0f, 1e30f};
  for (std::optional<std::uint32_t> expected :
       {std::optional<std::uint32_t>(), std::optional(3u)}) {
    Clusters clusters(expected);
    for (int step = 0; step < 3000; ++step) {
      Vec e(rng() % 12);
      for (float& v : e) v = rng() % 40 == 0 ? odd[rng() % std::size(odd)] : value(rng);
      switch (rng() % 10) {
        case 0:
          (void)clusters.absorb(static_cast<SpeakerNumber>(rng() % (clusters.slots() + 2)));
          break;
        case 1:
          (void)clusters.ranked(static_cast<SpeakerNumber>(rng() % (clusters.slots() + 2)));
          break;
        default: {
          const float seconds = std::uniform_real_distribution<float>(0.0f, 8.0f)(rng);
          const auto got = clusters.assign(unit_length(e), seconds);
          if (got) {
            ASSERT_TRUE(clusters.is_live(*got - 1)) << step;
          }
        }
      }
      ASSERT_LE(clusters.live(), clusters.limit());
      for (const auto& m : clusters.take_merges()) {
        ASSERT_TRUE(m.from >= 1 && m.from <= clusters.slots() && m.into >= 1 &&
                    m.into <= clusters.slots() && m.from != m.into);
        ASSERT_FALSE(clusters.is_live(m.from - 1));
      }
    }
    EXPECT_GT(clusters.slots(), 1u);
  }
}

}  // namespace
}  // namespace lumra::speakers
