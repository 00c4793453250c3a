#pragma once

// What the stages of the translation thread share: the thread's arguments and lasting
// memory, the translator once it arrived, the lines waiting for it, the draft in
// progress, the side work's state and the flags of the session's end. The stages (the
// requests, the server's care, the lines, the idle work) keep the rest.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/notes/book.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/orchestrate/audience.hpp"
#include "lumra/engine/orchestrate/bilingual.hpp"
#include "lumra/engine/orchestrate/cloud.hpp"
#include "lumra/engine/orchestrate/restart.hpp"
#include "lumra/engine/orchestrate/slides.hpp"
#include "lumra/engine/orchestrate/translation.hpp"

namespace lumra::engine::orchestrate::translation {

namespace msg = core::to_translator;
using base::Instant;

struct Pending {
  core::HeardLine line;
  Instant heard;
  Instant sent;
  bool plain() const { return !line.language && !line.pair && !line.other_side; }
};

struct Health {
  std::optional<base::Receiver<Restarted>> restarting;
  std::vector<std::uint64_t> missed;
  std::optional<std::string> unavailable;
  Instant since{};
  Instant checked_at{};
  std::uint32_t failures = 0;
  bool announce = false;
  bool usable() const { return !restarting && !unavailable; }
};

using Outcome = std::expected<tr::Translation, Error>;

struct ThreadState {
  explicit ThreadState(TranslationArgs arguments);

  bool stopped() const;
  Instant now() const;
  // False when the event queue is closed.
  bool send(core::Event e);
  void notice(core::Notice n);
  const ServerBox& server() const;
  // The local model server; side work never goes to the cloud.
  tr::Chat& local();
  // Messages that arrived meanwhile wait in `deferred`.
  void read_waiting();
  // A line, a discard or a prepared line is waiting.
  bool line_waiting();
  // Stop test of side work: the session stops, or a waiting message needs the
  // translator; with `drafts` clear, partials and discards may wait.
  bool give_way(bool drafts);
  bool past_deadline() const;
  // The final notes went out: lines heard later are dropped, only questions are answered.
  void end_notes();
  // Tells once that the last lines are out; false (and ended) when the queue is closed.
  bool tell_finished();
  core::Event draft_event(std::uint64_t id, std::string source, std::string target,
                          core::Speaker speaker, std::optional<std::uint64_t> delay) const;
  // The four newest recent lines, joined: what a line was said after.
  std::string reply_context() const;
  std::string line_language(const Pending& p) const;
  bool backchannel(const Pending& p) const;
  // A Korean or Japanese draft is carried on into its line unless the cloud serves the pair.
  bool draft_continues();
  // The next line will be translated by the local model: no cloud, or not for this pair.
  bool on_device() const;
  // The thread is busy or the server is not answering: the audience gets skipped lines.
  bool behind() const;
  static void set_translation(core::Line& line, const tr::Translation& t);
  core::Speaker filed_speaker(std::uint64_t id, Instant deadline);
  // Sends the slide report when it changed; false when the event queue is closed.
  bool report_slides();

  TranslationArgs args;
  const base::Clock& clock;
  // Restarts, retranslations and refiners; ended with the thread, after the refiner's queue.
  base::Crew workers;
  std::unique_ptr<Translator> translator;
  std::optional<tr::PairPack> waiting_pack;
  std::deque<Pending> pending;
  std::deque<Pending> held;
  std::deque<core::ToTranslator> deferred;
  std::optional<msg::Draft> partial;
  std::optional<std::pair<std::uint64_t, tr::Draft>> draft;
  std::optional<msg::Prepare> prepared;
  std::uint64_t next_id = 0;
  Instant last_draft{};
  std::optional<Instant> finishing_since;
  std::optional<Instant> finish_deadline;
  std::optional<Instant> ready_at;
  Health health;
  Audience audience;
  notes::SpeakerBook speakers;
  cloud::Health cloud_health;
  cloud::Refiner::Queue refiner;
  cloud::Batches batches;
  notes::Notebook notebook;
  bilingual::Bilingual bilingual;
  slides::Slides slides;
  bool slides_turn = false;
  bool taking_notes = false;
  bool partial_since_line = false;
  bool listen_ended = false;
  bool held_released = false;
  bool backlog = false;
  bool finishing = false;
  bool notes_asked = false;     // the end wants the final notes, not the speech alone
  bool finished_told = false;  // "finished" went out
  bool notes_final = false;    // the final notes went out: questions only, for the end card
  bool line_since_idle = false;
  bool whole_source_drafts = true;
  bool ended = false;
};

}  // namespace lumra::engine::orchestrate::translation
