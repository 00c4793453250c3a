#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace lumra::vad {

// A closed unit of speech: normalised samples and the position of the first one.
struct Unit {
  std::vector<float> samples;
  std::uint64_t start = 0;

  std::uint64_t end() const { return start + samples.size(); }
};

// What the speech detector declares on a frame.
struct Boundary {
  enum class Kind { Start, End };
  Kind kind;
  std::uint64_t at;

  static Boundary start(std::uint64_t at) { return {Kind::Start, at}; }
  static Boundary end(std::uint64_t at) { return {Kind::End, at}; }
  bool is_start() const { return kind == Kind::Start; }
  bool is_end() const { return kind == Kind::End; }
  bool operator==(const Boundary&) const = default;
};

// Gives a pause position for the span [from, to), or nothing.
using PauseFinder = std::function<std::optional<std::uint64_t>(std::uint64_t, std::uint64_t)>;

// Gathers speech into the open unit and closes it after a pause, or cuts it at a
// pause when it grows too long.
class Segmenter {
 public:
  static constexpr std::size_t kPreroll = 1536;
  static constexpr std::size_t kPrerollRoom = 2048;

  Segmenter(std::uint32_t close_ms, std::uint32_t max_ms);

  std::optional<Unit> push_near_pause(std::span<const float> samples,
                                      std::optional<Boundary> boundary, const PauseFinder& pauses);
  // The open unit's samples before `at`; the rest stays open from `at`.
  std::optional<Unit> cut(std::uint64_t at);
  // The whole open unit.
  std::optional<Unit> take_open();
  void reset();

  const std::vector<float>& speech() const { return speech_; }
  std::uint64_t start() const { return start_; }
  const std::vector<float>& preroll() const { return preroll_; }
  std::optional<std::size_t> ended() const { return ended_; }
  std::uint64_t total() const { return total_; }
  bool speaking() const { return speaking_; }
  std::uint32_t close_ms() const { return close_ms_; }
  void set_close_ms(std::uint32_t ms) { close_ms_ = ms; }
  std::uint32_t max_ms() const { return max_ms_; }

 private:
  Unit close_whole();
  Unit split_at(std::uint64_t at);

  std::optional<std::size_t> ended_;
  std::vector<float> speech_;
  std::uint64_t start_ = 0;
  std::vector<float> preroll_;
  std::uint32_t close_ms_;
  std::uint32_t max_ms_;
  std::uint64_t total_ = 0;
  bool speaking_ = false;
};

}  // namespace lumra::vad
