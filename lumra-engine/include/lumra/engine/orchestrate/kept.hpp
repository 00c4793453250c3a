#pragma once

// The session's finished lines, kept so that a line can be translated again and shown
// anew: lines of the session's pair in one queue, lines apart (another pair, the other
// side) in another, at most 100 each. Shared by the translation thread and the workers
// that replace lines; every operation locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lumra/engine/core/messages.hpp"

namespace lumra::engine::orchestrate {

struct KeptLine {
  core::Line line;
  std::string context;  // the recent source texts the line was translated after
  bool operator==(const KeptLine&) const = default;
};

class Kept {
 public:
  static constexpr std::size_t kMost = 100;

  explicit Kept(core::EventSender events) : events_(std::move(events)) {}

  void keep(KeptLine line);
  void keep_apart(KeptLine line);
  // In the queue of the session's pair.
  std::optional<KeptLine> find(std::uint64_t id) const;
  // In either queue.
  std::optional<KeptLine> find_any(std::uint64_t id) const;
  // Replaces the kept line of the same id, wherever it is, and sends it as a line event;
  // false when the event queue is closed. A forgotten line is sent all the same.
  [[nodiscard]] bool replace(core::Line line);
  std::size_t size() const;

 private:
  static void push(std::deque<KeptLine>& queue, KeptLine line);

  mutable std::mutex mutex_;
  std::deque<KeptLine> main_;
  std::deque<KeptLine> apart_;
  core::EventSender events_;
};
using KeptRef = std::shared_ptr<Kept>;

}  // namespace lumra::engine::orchestrate
