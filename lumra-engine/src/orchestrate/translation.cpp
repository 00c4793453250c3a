#include "lumra/engine/orchestrate/translation.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "idle_work.hpp"
#include "line_work.hpp"
#include "lumra/engine/notes/so_far.hpp"
#include "requests.hpp"
#include "server_care.hpp"
#include "translation_state.hpp"

namespace lumra::engine::orchestrate {

namespace {

using namespace std::chrono_literals;
using namespace translation;

// The thread's turn: the waiting messages, the finishing step, the pace, the server's
// restart, then either the waiting lines or the idle work.
class Thread {
 public:
  explicit Thread(TranslationArgs args)
      : s_(std::move(args)),
        care_(s_),
        lines_(s_, care_),
        idle_(s_, care_, lines_),
        requests_(s_, care_) {}

  ~Thread() {
    // A translator handed over but never taken holds its server; it goes with the thread
    // rather than with the last copy of the session's controls.
    (void)s_.args.queue.shut();
    // The notes and the transcript go on in the meeting's next run.
    if (!s_.args.memory.so_far) return;
    notes::so_far::Kept kept;
    if (s_.taking_notes) kept.notebook = std::move(s_.notebook);
    for (auto& l : s_.args.memory.transcript) {
      kept.transcript.add(notes::NoteLine{std::move(l.source), std::move(l.translation),
                                          std::move(l.speaker), l.id});
    }
    s_.args.memory.transcript.clear();
    s_.args.memory.so_far->keep(std::move(kept));
  }

  void run() {
    if (s_.stopped()) return;
    while (!s_.ended) {
      std::optional<core::ToTranslator> got;
      if (s_.deferred.empty()) {
        auto r = s_.args.queue.recv_timeout(wait_time(), s_.clock);
        if (r) {
          got = std::move(*r);
        } else if (r.error() == base::RecvFailure::Disconnected) {
          break;
        }
      }
      if (s_.stopped()) break;
      while (!s_.held.empty()) {
        s_.pending.push_front(std::move(s_.held.back()));
        s_.held.pop_back();
      }
      while (!s_.deferred.empty() && !s_.ended) {
        auto m = std::move(s_.deferred.front());
        s_.deferred.pop_front();
        requests_.handle(std::move(m));
      }
      if (got && !s_.ended) requests_.handle(std::move(*got));
      while (!s_.ended) {
        auto r = s_.args.queue.try_recv();
        if (!r) break;
        requests_.handle(std::move(*r));
      }
      if (s_.ended || s_.stopped()) break;
      finishing_step();
      lines_.pace_bookkeeping();
      if (s_.translator) care_.poll_restart();
      if (s_.translator) idle_.expire_question();
      if (s_.ended) break;
      if (s_.translator && !s_.pending.empty()) {
        lines_.lines();
        continue;
      }
      if (s_.translator) {
        idle_.idle();
      } else if (s_.finishing && !s_.notes_final && s_.tell_finished()) {
        if (!s_.notes_asked) continue;
        if (!s_.send(core::event::FinalNotes{})) break;
        s_.end_notes();
      }
    }
  }

 private:
  base::Duration wait_time() const {
    // A held fragment comes back to the lines each turn; waking before its time would
    // spin through the turns until it does.
    if (auto until = lines_.held_until()) {
      auto t = s_.now();
      return *until > t ? std::min<base::Duration>(*until - t, 200ms) : base::Duration(0);
    }
    if (!s_.pending.empty() && s_.batches.due()) {
      auto t = s_.now();
      return *s_.batches.due() > t ? std::min<base::Duration>(*s_.batches.due() - t, 200ms)
                                   : base::Duration(0);
    }
    if (!s_.pending.empty()) return s_.translator ? base::Duration(0) : base::Duration(200ms);
    if (!s_.partial) return 200ms;
    auto since = s_.now() - s_.last_draft;
    auto left = s_.args.pace.draft_interval > since ? s_.args.pace.draft_interval - since
                                                    : base::Duration(0);
    return std::min<base::Duration>(left, 200ms);
  }

  void finishing_step() {
    if (!s_.finishing_since || s_.finishing) return;
    auto wait = s_.held_released ? 20s : 8s;
    // The speech alone is awaited to its end, however slow recognition is: whoever asked
    // for it bounds that wait.
    bool waited = s_.notes_asked && s_.now() - *s_.finishing_since >= wait;
    if (s_.listen_ended || waited) {
      s_.finish_deadline = *s_.finishing_since + 24s;
      s_.partial.reset();
      s_.finishing = true;
    }
  }

  ThreadState s_;
  ServerCare care_;
  LineWork lines_;
  IdleWork idle_;
  Requests requests_;
};

}  // namespace

void translate(TranslationArgs args) {
  Thread thread(std::move(args));
  thread.run();
}

}  // namespace lumra::engine::orchestrate
