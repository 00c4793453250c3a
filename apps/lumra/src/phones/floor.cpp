#include "phones/floor.hpp"

#include <algorithm>
#include <cmath>

namespace lumra::phones {

namespace {

constexpr double kRate = 16'000;
constexpr auto kDecisionDelay = std::chrono::milliseconds(300);
constexpr auto kWindow = std::chrono::milliseconds(150);
constexpr auto kHeardMemory = std::chrono::seconds(2);
constexpr auto kIdleTurn = std::chrono::seconds(2);
constexpr auto kClosingQuiet = std::chrono::milliseconds(800);
constexpr float kFloorDb = -100;
constexpr float kSpeech = -50;
constexpr float kLead = 6;
constexpr float kOnset = 8;
constexpr float kOthersRise = 4;

base::Duration age(base::Instant then, base::Instant now) {
  return then > now ? base::Duration::zero() : now - then;
}

base::Duration distance(base::Instant a, base::Instant b) { return a > b ? a - b : b - a; }

base::Duration length_of(std::size_t samples) {
  return std::chrono::duration_cast<base::Duration>(
      std::chrono::duration<double>(static_cast<double>(samples) / kRate));
}

}  // namespace

const char* position_text(Position p) {
  switch (p) {
    case Position::On:
      return "on";
    case Position::Wait:
      return "wait";
    case Position::Idle:
      break;
  }
  return "idle";
}

float level_of(std::span<const float> samples) {
  if (samples.empty()) return kFloorDb;
  float sum = 0;
  for (float s : samples) sum += s * s;
  float mean = sum / static_cast<float>(samples.size());
  float level = 10.0f * std::log10(std::max(mean, 1e-10f));
  return std::max(level, kFloorDb);
}

Position Floor::position(std::uint32_t phone) const {
  for (std::size_t i = 0; i < turns_.size(); ++i) {
    if (turns_[i].phone == phone) return i == 0 ? Position::On : Position::Wait;
  }
  return Position::Idle;
}

std::optional<std::uint32_t> Floor::on_air() const {
  if (!turns_.empty() && turns_.front().on_air) return turns_.front().phone;
  return std::nullopt;
}

Position Floor::hear(std::uint32_t phone, std::span<const float> samples, base::Instant now) {
  if (!samples.empty()) {
    float level = level_of(samples);
    auto previous = levels_.find(phone);
    float rise = previous == levels_.end() ? level + 100 : level - previous->second;
    levels_[phone] = level;
    chunks_.push_back(Chunk{{samples.begin(), samples.end()}, now, phone, level, rise});
  }
  return position(phone);
}

Position Floor::talk(std::uint32_t phone, std::span<const float> samples, bool end,
                     base::Instant now) {
  auto it = std::find_if(turns_.begin(), turns_.end(),
                         [&](const Turn& t) { return t.phone == phone && t.open; });
  if (it == turns_.end()) {
    if (samples.empty()) return position(phone);
    turns_.push_back(Turn{{}, now, 0, phone, true, false});
    it = std::prev(turns_.end());
  }
  bool waiting = it != turns_.begin() || !it->on_air;
  std::size_t room = it->total >= kTurnLength ? 0 : kTurnLength - it->total;
  if (waiting) {
    std::size_t buffer_room =
        it->samples.size() >= kWaitingBuffer ? 0 : kWaitingBuffer - it->samples.size();
    room = std::min(room, buffer_room);
  }
  std::size_t taken = std::min(samples.size(), room);
  it->samples.insert(it->samples.end(), samples.begin(), samples.begin() + taken);
  it->total += taken;
  it->last_heard = now;
  if (end || it->total >= kTurnLength) it->open = false;
  return position(phone);
}

std::vector<std::pair<float, float>> Floor::others(std::size_t index) const {
  const Chunk& c = chunks_[index];
  struct Candidate {
    base::Duration away;
    float level;
    float rise;
  };
  std::map<std::uint32_t, Candidate> nearest;
  auto consider = [&](std::uint32_t phone, base::Instant at, float level, float rise) {
    if (phone == c.phone) return;
    auto away = distance(at, c.at);
    if (away > kWindow) return;
    auto [it, fresh] = nearest.try_emplace(phone, Candidate{away, level, rise});
    if (!fresh && away < it->second.away) it->second = Candidate{away, level, rise};
  };
  for (std::size_t i = index + 1; i < chunks_.size(); ++i) {
    consider(chunks_[i].phone, chunks_[i].at, chunks_[i].level, chunks_[i].rise);
  }
  for (const Heard& h : heard_) consider(h.phone, h.at, h.level, h.rise);
  std::vector<std::pair<float, float>> out;
  for (const auto& [phone, cand] : nearest) out.emplace_back(cand.level, cand.rise);
  return out;
}

void Floor::gate_forget(std::uint32_t phone) {
  passing_.erase(phone);
  levels_.erase(phone);
  std::erase_if(chunks_, [&](const Chunk& c) { return c.phone == phone; });
  std::erase_if(heard_, [&](const Heard& h) { return h.phone == phone; });
}

void Floor::decide(base::Instant now, std::vector<Out>& outs) {
  while (!chunks_.empty() && age(chunks_.front().at, now) >= kDecisionDelay) {
    auto others_of = others(0);
    Chunk c = std::move(chunks_.front());
    chunks_.pop_front();
    float loudest = kFloorDb;
    for (const auto& o : others_of) loudest = std::max(loudest, o.first);
    auto open = passing_.find(c.phone);
    bool passes = false;
    bool loud = c.level >= kSpeech;
    if (open != passing_.end()) {
      passes = c.level >= kSpeech && c.level >= loudest - kLead;
    } else if (loud) {
      bool others_still = std::all_of(others_of.begin(), others_of.end(),
                                      [](const auto& o) { return o.second < kOthersRise; });
      passes = c.level >= loudest + kLead ||
               (c.level >= loudest - kLead && c.rise >= kOnset && others_still);
    }
    if (passes) {
      passing_[c.phone] = base::Duration::zero();
      outs.push_back(Out{c.phone, c.samples, false});
    } else if (open != passing_.end()) {
      open->second += length_of(c.samples.size());
      if (loud) {
        outs.push_back(Out{c.phone, std::vector<float>(c.samples.size(), 0.0f), false});
      } else {
        outs.push_back(Out{c.phone, c.samples, false});
      }
      if (open->second >= kClosingQuiet) {
        passing_.erase(open);
        outs.push_back(Out{c.phone, {}, true});
      }
    }
    heard_.push_back(Heard{c.phone, c.at, c.level, c.rise});
  }
}

void Floor::feed_head(const Feed& feed) {
  while (!turns_.empty()) {
    Turn& h = turns_.front();
    if (!h.on_air) {
      if (h.open && h.samples.size() < kStartBuffer) return;
      if (last_fed_ && *last_fed_ != h.phone) {
        std::vector<float> gap(kSilenceGap, 0.0f);
        if (!feed(0, gap)) return;
      }
      h.on_air = true;
    }
    while (!h.samples.empty()) {
      std::size_t n = std::min(h.samples.size(), kFeedPiece);
      std::vector<float> piece(h.samples.begin(), h.samples.begin() + static_cast<long>(n));
      if (!feed(h.phone, piece)) return;
      h.samples.erase(h.samples.begin(), h.samples.begin() + static_cast<long>(n));
      last_fed_ = h.phone;
    }
    if (h.open) return;
    turns_.pop_front();
  }
}

void Floor::tick(base::Instant now, const Feed& feed) {
  std::vector<Out> outs;
  decide(now, outs);
  while (!heard_.empty() && age(heard_.front().at, now) > kHeardMemory) heard_.pop_front();
  for (Out& o : outs) talk(o.phone, o.samples, o.end, now);
  for (Turn& t : turns_) {
    if (t.open && age(t.last_heard, now) >= kIdleTurn) {
      t.open = false;
      gate_forget(t.phone);
    }
  }
  feed_head(feed);
}

void Floor::forget(std::uint32_t phone) {
  bool was_on_air = !turns_.empty() && turns_.front().on_air && turns_.front().phone == phone;
  std::erase_if(turns_, [&](const Turn& t) { return t.phone == phone; });
  gate_forget(phone);
  if (was_on_air) last_fed_ = phone;
}

}  // namespace lumra::phones
