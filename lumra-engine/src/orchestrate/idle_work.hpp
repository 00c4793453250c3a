#pragma once

// What the translation thread does between lines: the final notes at the end, the
// prepared line, lines missed while the server restarted, questions, the server's
// check, slides, notes and notes in both languages taking turns, and drafts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "line_work.hpp"
#include "server_care.hpp"
#include "translation_state.hpp"

namespace lumra::engine::orchestrate::translation {

class IdleWork {
 public:
  IdleWork(ThreadState& state, ServerCare& care, LineWork& lines)
      : s_(state), care_(care), lines_(lines) {}

  void idle();
  // A question that waited its bound out without its turn is told it cannot be answered now.
  void expire_question();

 private:
  // Slides, notes and notes in both languages, taking turns; true when one ran.
  bool model_work();
  // Cut short at the finishing deadline; empty in the viewing profile.
  const notes::Notes& final_notes();
  void update_notes();
  void answer_question();
  void translate_missed(std::uint64_t id);
  void make_draft();

  ThreadState& s_;
  ServerCare& care_;
  LineWork& lines_;
};

}  // namespace lumra::engine::orchestrate::translation
