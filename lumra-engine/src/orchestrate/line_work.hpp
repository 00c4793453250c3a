#pragma once

// The heard lines inside the translation thread: fragments joined or held, lines
// skipped when the thread falls behind, batched for the cloud or translated one per
// turn, finished into line events for the session and its audience, and the pace
// they keep.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server_care.hpp"
#include "translation_state.hpp"

namespace lumra::engine::orchestrate::translation {

class LineWork {
 public:
  LineWork(ThreadState& state, ServerCare& care) : s_(state), care_(care) {}

  void pace_bookkeeping();
  void keep_pace(std::optional<PaceLine> head, std::optional<PaceLine> translated);
  void pace_notices();
  void lines();
  // When the held trailing fragment stops waiting for the speaker; nothing when none is held.
  std::optional<Instant> held_until() const;
  [[nodiscard]] Outcome translate_apart(const Pending& p);
  bool finish(const Pending& p, const Outcome& outcome, bool suggest);

 private:
  // Joins a fragment at the head with the line that goes on with it; false when the
  // event queue closed.
  bool settle_fragments();
  // A trailing fragment waits a little in case the speaker goes on.
  bool hold_fragment();
  base::Duration held_limit() const;
  // False when nothing more is translated this turn: a batch went, or waits for company.
  bool batch();
  void translate_head();
  // The finished line in the audience's languages; false when the event queue closed.
  bool for_audience(const Pending& p, bool heard, bool behind);
  void after_line(const Pending& p);
  // Labels the speaker thread changed since, and the names of the self-introductions
  // they settled; false when the event queue closed.
  bool relabelled(std::uint64_t id, bool suggest);

  ThreadState& s_;
  ServerCare& care_;
};

}  // namespace lumra::engine::orchestrate::translation
