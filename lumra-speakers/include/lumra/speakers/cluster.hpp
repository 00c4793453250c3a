#pragma once

// Online clustering of speaker embeddings into numbered speakers. Number n is slot
// n - 1; slots are only appended, and a slot emptied by a merge keeps its number
// unused for good, so the other speakers' numbers never change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lumra::speakers {

using SpeakerNumber = std::uint32_t;

// One join of speaker `from` into speaker `into`.
struct Merge {
  SpeakerNumber from = 0;
  SpeakerNumber into = 0;
  bool operator==(const Merge&) const = default;
};

struct Closest {
  std::size_t slot = 0;
  float closeness = 0;
};

class Clusters {
 public:
  // A known count of speakers (not 0) fixes their number and raises the threshold.
  explicit Clusters(std::optional<std::uint32_t> expected = std::nullopt);

  // The speaker of an embedding of `seconds` of speech; nothing below 0.6 s.
  std::optional<SpeakerNumber> assign(std::span<const float> embedding, float seconds);
  std::optional<Closest> closest(std::span<const float> embedding) const;
  // Folds alike clusters into the lower slot, repeatedly; the slot the cluster ended in.
  std::size_t merge_alike(std::size_t slot);
  void join(std::size_t from, std::size_t into);
  // Folds speaker n into its most similar neighbour; the number it ended in.
  std::optional<SpeakerNumber> absorb(SpeakerNumber n);
  // The other live speakers, most similar to speaker n first.
  std::vector<SpeakerNumber> ranked(SpeakerNumber n) const;

  // The merges logged since the last call.
  std::vector<Merge> take_merges() { return std::exchange(merges_, {}); }
  const std::vector<Merge>& merges() const { return merges_; }

  bool is_live(std::size_t slot) const { return slot < centroids_.size() && centroids_[slot]; }
  std::size_t live() const;
  std::size_t slots() const { return centroids_.size(); }
  float seconds(std::size_t slot) const { return seconds_[slot]; }
  std::uint64_t last_seen(std::size_t slot) const { return last_seen_[slot]; }
  const std::optional<std::vector<float>>& centroid(std::size_t slot) const {
    return centroids_[slot];
  }
  std::uint64_t tick() const { return tick_; }
  std::size_t limit() const { return limit_; }
  float threshold() const { return threshold_; }
  bool fixed() const { return fixed_; }

 private:
  void make_room(std::span<const float> embedding);
  std::size_t drop_scraps(std::size_t current);
  // The live slot other than `slot` most like it: highest cosine, later slot on a tie.
  std::optional<std::pair<std::size_t, float>> most_alike(std::size_t slot) const;

  std::vector<std::optional<std::vector<float>>> centroids_;
  std::vector<float> seconds_;
  std::vector<std::uint64_t> last_seen_;
  std::vector<Merge> merges_;
  std::uint64_t tick_ = 0;
  std::size_t limit_ = 8;
  float threshold_ = 0.4f;
  bool fixed_ = false;
};

// Speaker number of a slot, saturated at the largest 32-bit value.
SpeakerNumber number_of(std::size_t slot);
// (c · e) / |c| over the shorter length, 0 when |c| = 0.
float closeness(std::span<const float> centroid, std::span<const float> embedding);
// (a · b) / (|a| |b|) over the shorter length, 0 when either norm is 0.
float cosine(std::span<const float> a, std::span<const float> b);

}  // namespace lumra::speakers
