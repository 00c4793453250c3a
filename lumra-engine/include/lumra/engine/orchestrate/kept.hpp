#pragma once

// The session's finished lines, kept so that a line can be translated again and shown
// anew: lines translated between two languages in one queue, same-language lines and
// lines kept apart in another, at most 100 each after a keep. Shared by the thread that
// finishes lines, the retranslation workers and the refiners; each queue has its own lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lumra/engine/core/messages.hpp"
#include "lumra/translate/terms/jargon.hpp"

namespace lumra::engine::orchestrate {

struct KeptLine {
  core::Line line;
  std::string context;  // the recent source texts the line was translated after
  bool operator==(const KeptLine&) const = default;
};

using JargonRef = std::shared_ptr<const translate::terms::jargon::Jargon>;
using ViewingFlag = std::shared_ptr<std::atomic<std::uint8_t>>;

class Kept {
 public:
  static constexpr std::size_t kMost = 100;

  // Without a jargon finder new versions of lines get no jargon hits; while `viewing`
  // holds a non-zero byte they get none either.
  explicit Kept(core::EventSender events, JargonRef jargon = nullptr, ViewingFlag viewing = nullptr)
      : events_(std::move(events)), jargon_(std::move(jargon)), viewing_(std::move(viewing)) {}

  // Nothing is kept for a blank source; lines whose two languages differ go to the
  // translated queue, the others apart.
  void keep(KeptLine line);
  void keep_apart(KeptLine line);
  // In the translated queue only.
  std::optional<KeptLine> find(std::uint64_t id) const;
  // The translated queue, then the one apart.
  std::optional<KeptLine> find_any(std::uint64_t id) const;
  // The last two source texts of translated lines kept before `id`, joined by a space.
  std::string context(std::uint64_t id) const;
  // Swaps the new version in for the kept line of the same id (moving it between the
  // queues when its languages now say so) and sends it as a line event, also when the id
  // is no longer kept. A refined version never overwrites a retranslated one: it is
  // dropped and the answer is true. False only when the event queue is closed.
  [[nodiscard]] bool replace(core::Line line);
  std::size_t size() const;

 private:
  struct Queue {
    mutable std::mutex mutex;
    std::deque<KeptLine> lines;
  };
  static void push(Queue& queue, KeptLine line);

  Queue translated_;
  Queue apart_;
  core::EventSender events_;
  JargonRef jargon_;
  ViewingFlag viewing_;
};
using KeptRef = std::shared_ptr<Kept>;

}  // namespace lumra::engine::orchestrate
