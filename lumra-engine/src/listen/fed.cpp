#include "lumra/engine/listen/fed.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace lumra::engine::listen {

struct AudioFeed::Queue {
  std::mutex mutex;
  std::deque<float> samples;
  std::deque<std::pair<std::size_t, std::uint32_t>> runs;  // (count, tag), oldest first
};

AudioFeed::AudioFeed() : queue_(std::make_shared<Queue>()) {}

bool AudioFeed::push(std::uint32_t speaker, std::span<const float> samples) const {
  std::lock_guard lock(queue_->mutex);
  auto& q = *queue_;
  if (samples.size() > kCapacity - q.samples.size()) return false;
  if (samples.empty()) return true;
  q.samples.insert(q.samples.end(), samples.begin(), samples.end());
  if (!q.runs.empty() && q.runs.back().second == speaker)
    q.runs.back().first += samples.size();
  else
    q.runs.emplace_back(samples.size(), speaker);
  return true;
}

void AudioFeed::clear() const {
  std::lock_guard lock(queue_->mutex);
  queue_->samples.clear();
  queue_->runs.clear();
}

Reader::Reader(AudioFeed feed, core::ClockRef clock)
    : feed_(std::move(feed)), clock_(std::move(clock)), start_(clock_->now()) {}

std::vector<core::Frame> Reader::frames() {
  tags_.clear();
  auto paced = std::min<std::uint64_t>(delivered_, 0xFFFFFFFFull);
  auto due_at = start_ + kPeriod * paced;
  auto now = clock_->now();
  if (due_at > now) {
    clock_->sleep_for(std::min<base::Duration>(due_at - now, std::chrono::milliseconds(100)));
    now = clock_->now();
    if (due_at > now) return {};
  }
  std::uint64_t periods = static_cast<std::uint64_t>((now - start_) / kPeriod);
  std::uint64_t due = periods + 1 > delivered_ ? periods + 1 - delivered_ : 1;

  std::vector<core::Frame> batch;
  {
    auto& q = *feed_.queue_;
    std::lock_guard lock(q.mutex);
    std::uint64_t waiting = (q.samples.size() + kFrame - 1) / kFrame;
    std::uint64_t backlog = waiting > kBacklog ? waiting - kBacklog : 0;
    std::uint64_t size = std::max(due, backlog);
    batch.reserve(size);
    for (std::uint64_t f = 0; f < size; ++f) {
      core::Frame frame(kFrame, 0.0f);
      std::size_t take = std::min(kFrame, q.samples.size());
      std::copy_n(q.samples.begin(), take, frame.begin());
      q.samples.erase(q.samples.begin(), q.samples.begin() + static_cast<std::ptrdiff_t>(take));
      std::uint32_t tag = 0;
      while (take > 0 && !q.runs.empty()) {
        auto& run = q.runs.front();
        std::size_t used = std::min(take, run.first);
        if (tag == 0) tag = run.second;
        run.first -= used;
        take -= used;
        if (run.first == 0) q.runs.pop_front();
      }
      batch.push_back(std::move(frame));
      tags_.push_back(tag);
    }
  }
  if (batch.size() > due) {
    // Caught up with a backlog: pace again from here.
    start_ = clock_->now();
    delivered_ = 1;
  } else {
    delivered_ += batch.size();
  }
  return batch;
}

}  // namespace lumra::engine::listen
