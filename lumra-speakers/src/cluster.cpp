#include "lumra/speakers/cluster.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace lumra::speakers {

namespace {

constexpr float kShortest = 0.6f;    // below: never changes the clusters
constexpr float kNewSpeaker = 1.5f;  // at least: may open a cluster
constexpr float kMostWeight = 5.0f;  // seconds an embedding counts for at most
constexpr float kScrap = 5.0f;       // seconds under which a stale cluster is folded away
constexpr float kEstablished = 10.0f;
constexpr std::uint64_t kStale = 10;  // ticks

float dot(std::span<const float> a, std::span<const float> b) {
  float sum = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) sum += a[k] * b[k];
  return sum;
}

float norm(std::span<const float> a) {
  float sum = 0;
  for (float x : a) sum += x * x;
  return std::sqrt(sum);
}

// Ties and NaNs resolve by the total order of floats.
bool at_least(float a, float b) { return std::strong_order(a, b) >= 0; }

}  // namespace

SpeakerNumber number_of(std::size_t slot) {
  return slot >= std::numeric_limits<SpeakerNumber>::max()
             ? std::numeric_limits<SpeakerNumber>::max()
             : static_cast<SpeakerNumber>(slot + 1);
}

float closeness(std::span<const float> centroid, std::span<const float> embedding) {
  const float n = norm(centroid);
  return n == 0.0f ? 0.0f : dot(centroid, embedding) / n;
}

float cosine(std::span<const float> a, std::span<const float> b) {
  const float na = norm(a);
  const float nb = norm(b);
  return na == 0.0f || nb == 0.0f ? 0.0f : dot(a, b) / (na * nb);
}

Clusters::Clusters(std::optional<std::uint32_t> expected) {
  if (expected && *expected != 0) {
    limit_ = *expected;
    threshold_ = 0.5f;
    fixed_ = true;
  }
}

std::size_t Clusters::live() const {
  return static_cast<std::size_t>(std::count_if(centroids_.begin(), centroids_.end(),
                                                [](const auto& c) { return c.has_value(); }));
}

std::optional<Closest> Clusters::closest(std::span<const float> embedding) const {
  std::optional<Closest> best;
  for (std::size_t i = 0; i < centroids_.size(); ++i) {
    if (!centroids_[i]) continue;
    const float s = closeness(*centroids_[i], embedding);
    if (!best || at_least(s, best->closeness)) best = Closest{i, s};
  }
  return best;
}

std::optional<std::pair<std::size_t, float>> Clusters::most_alike(std::size_t slot) const {
  std::optional<std::pair<std::size_t, float>> best;
  for (std::size_t j = 0; j < centroids_.size(); ++j) {
    if (j == slot || !centroids_[j]) continue;
    const float c = cosine(*centroids_[slot], *centroids_[j]);
    if (!best || at_least(c, best->second)) best = std::pair(j, c);
  }
  return best;
}

std::optional<SpeakerNumber> Clusters::assign(std::span<const float> embedding, float seconds) {
  if (seconds < kShortest) return std::nullopt;
  ++tick_;
  if (seconds >= kNewSpeaker) make_room(embedding);
  const float weight = std::min(seconds, kMostWeight);
  const auto near = closest(embedding);
  bool create = false;
  if (!near) {
    if (seconds < kNewSpeaker) return std::nullopt;
    create = true;
  } else if (near->closeness < threshold_) {
    create = seconds >= kNewSpeaker && live() < limit_;
  }
  std::size_t current;
  if (create) {
    std::vector<float> centroid(embedding.begin(), embedding.end());
    for (float& x : centroid) x *= weight;
    centroids_.emplace_back(std::move(centroid));
    seconds_.push_back(seconds);
    last_seen_.push_back(tick_);
    current = merge_alike(centroids_.size() - 1);
  } else {
    auto& centroid = *centroids_[near->slot];
    for (std::size_t k = 0; k < std::min(centroid.size(), embedding.size()); ++k) {
      centroid[k] += weight * embedding[k];
    }
    seconds_[near->slot] += seconds;
    last_seen_[near->slot] = tick_;
    current = merge_alike(near->slot);
  }
  if (fixed_) return number_of(current);
  return number_of(drop_scraps(current));
}

void Clusters::make_room(std::span<const float> embedding) {
  std::vector<std::size_t> candidates;
  if (fixed_) {
    if (live() < limit_) return;
    for (std::size_t i = 0; i < centroids_.size(); ++i) {
      if (centroids_[i] && seconds_[i] < kScrap) candidates.push_back(i);
    }
  } else {
    const std::size_t counted = std::min(seconds_.size(), centroids_.size());
    std::size_t established = 0;
    for (std::size_t i = 0; i < counted; ++i) {
      if (centroids_[i] && seconds_[i] >= kEstablished) ++established;
    }
    if (established < 2) return;
    for (std::size_t i = 0; i < centroids_.size(); ++i) {
      if (centroids_[i] && seconds_[i] < kEstablished && tick_ - last_seen_[i] >= kStale) {
        candidates.push_back(i);
      }
    }
  }
  const auto near = closest(embedding);
  if (!near || near->closeness >= threshold_ || candidates.empty()) return;
  const auto fewest = std::min_element(candidates.begin(), candidates.end(),
                                       [&](auto a, auto b) { return seconds_[a] < seconds_[b]; });
  (void)absorb(number_of(*fewest));
}

std::size_t Clusters::drop_scraps(std::size_t current) {
  std::vector<std::size_t> scraps;
  for (std::size_t j = 0; j < centroids_.size(); ++j) {
    if (j != current && centroids_[j] && seconds_[j] < kScrap &&
        tick_ - last_seen_[j] > kStale - 1) {
      scraps.push_back(j);
    }
  }
  const std::size_t logged = merges_.size();
  for (std::size_t j : scraps) (void)absorb(number_of(j));
  for (std::size_t k = logged; k < merges_.size(); ++k) {
    if (merges_[k].from == number_of(current) && merges_[k].into != 0)
      current = merges_[k].into - 1;
  }
  return current;
}

std::size_t Clusters::merge_alike(std::size_t slot) {
  const float needed = threshold_ + (fixed_ ? 0.2f : 0.15f);
  while (is_live(slot)) {
    std::optional<std::pair<std::size_t, float>> best;
    for (std::size_t j = 0; j < centroids_.size(); ++j) {
      if (j == slot || !centroids_[j]) continue;
      const float c = cosine(*centroids_[slot], *centroids_[j]);
      if (c >= needed && (!best || at_least(c, best->second))) best = std::pair(j, c);
    }
    if (!best) return slot;
    const std::size_t lower = std::min(slot, best->first);
    join(std::max(slot, best->first), lower);
    slot = lower;
  }
  return slot;
}

void Clusters::join(std::size_t from, std::size_t into) {
  if (!is_live(from)) return;
  std::vector<float> taken = std::move(*centroids_[from]);
  centroids_[from].reset();
  seconds_[into] += seconds_[from];
  seconds_[from] = 0;
  last_seen_[into] = std::max(last_seen_[into], last_seen_[from]);
  if (auto& target = centroids_[into]) {
    for (std::size_t k = 0; k < std::min(target->size(), taken.size()); ++k)
      (*target)[k] += taken[k];
  }
  merges_.push_back({number_of(from), number_of(into)});
}

std::optional<SpeakerNumber> Clusters::absorb(SpeakerNumber n) {
  if (n == 0 || !is_live(n - 1)) return std::nullopt;
  const std::size_t i = n - 1;
  std::optional<std::size_t> target;
  if (!centroids_[i]->empty()) {
    if (auto alike = most_alike(i)) target = alike->first;
  } else {
    for (std::size_t j = centroids_.size(); j-- > 0;) {
      if (j != i && centroids_[j]) {
        target = j;
        break;
      }
    }
  }
  if (!target) return std::nullopt;
  join(i, *target);
  return number_of(merge_alike(*target));
}

std::vector<SpeakerNumber> Clusters::ranked(SpeakerNumber n) const {
  if (n == 0 || !is_live(n - 1)) return {};
  const std::size_t i = n - 1;
  std::vector<std::pair<SpeakerNumber, float>> others;
  for (std::size_t j = 0; j < centroids_.size(); ++j) {
    if (j != i && centroids_[j])
      others.emplace_back(number_of(j), cosine(*centroids_[i], *centroids_[j]));
  }
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second, b.second) > 0;
  });
  std::vector<SpeakerNumber> out;
  for (const auto& [number, c] : others) out.push_back(number);
  return out;
}

}  // namespace lumra::speakers
