#include "idle_work.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "common.hpp"
#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/engine/orchestrate/fragments.hpp"
#include "lumra/engine/orchestrate/retranslate.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/checks/grounding.hpp"

namespace lumra::engine::orchestrate::translation {

using namespace std::chrono_literals;

// How long a question waits for its turn behind lines that come quicker than a slow
// processor translates them, or behind a restart that drags on, before the asker is told
// it cannot be answered now: longer than a line takes even there.
constexpr base::Duration kQuestionWait = 120s;

void IdleWork::idle() {
  if (s_.finishing && !s_.notes_final) {
    // A session a next one takes over from waits here, its notes going on there, unless
    // the meeting ends meanwhile.
    if (!s_.tell_finished() || !s_.notes_asked) return;
    const notes::Notes& last = final_notes();
    if (s_.bilingual.on() && !s_.health.unavailable) {
      s_.bilingual.finish(s_.translator->pack(), s_.local(), last, s_.args.memory.user_glossary,
                          s_.args.memory.team_glossary, s_.clock,
                          [this] { return s_.past_deadline(); });
      if (auto report = s_.bilingual.changed(last, s_.translator->pack());
          report && !s_.send(*report)) {
        s_.ended = true;
        return;
      }
    }
    if (!s_.send(core::event::FinalNotes{notes::event_notes(last)})) s_.ended = true;
    s_.end_notes();
    return;
  }
  if (!s_.health.usable()) {
    s_.partial.reset();
    if (s_.health.unavailable && s_.args.memory.question) {
      auto q = std::move(*s_.args.memory.question);
      s_.args.memory.question.reset();
      if (!s_.send(unavailable_answer(q.id, std::move(q.text)))) s_.ended = true;
    }
    return;
  }
  // The end card keeps the session for its questions; nothing else is made any more.
  if (s_.notes_final) {
    if (s_.held.empty() && s_.args.memory.question) answer_question();
    return;
  }
  if (s_.prepared) {
    auto prepared = std::move(*s_.prepared);
    s_.prepared.reset();
    if (prepared.line && prepared.line->first == s_.next_id && s_.on_device()) {
      std::optional<tr::Draft> draft;
      if (s_.draft && s_.draft->first == prepared.line->first && s_.draft_continues()) {
        draft = s_.draft->second;
      }
      (void)s_.translator->prepare(prepared.line->second, draft);
      return;
    }
  }
  if (!s_.health.missed.empty()) {
    auto id = s_.health.missed.back();
    s_.health.missed.pop_back();
    translate_missed(id);
    return;
  }
  if (s_.held.empty() && s_.args.memory.question) {
    answer_question();
    return;
  }
  if (s_.now() - s_.health.checked_at >= 5s) {
    s_.health.checked_at = s_.now();
    if (auto check = s_.server()->check(); !check) {
      care_.restart(check.error().message());
      return;
    }
  }
  lines_.pace_notices();
  if (!s_.args.pace.slides_on && !s_.slides.closed()) {
    s_.slides.close();
    if (!s_.report_slides()) return;
  }
  if (model_work()) return;
  if (s_.args.pace.drafts_on && s_.now() - s_.last_draft >= s_.args.pace.draft_interval)
    make_draft();
}

bool IdleWork::model_work() {
  const auto& pace = s_.args.pace;
  const bool viewing = s_.args.memory.is_viewing();
  const bool lines_since = std::exchange(s_.line_since_idle, false);
  if (!s_.held.empty()) return false;
  const bool quiet = !s_.partial && !s_.partial_since_line && !viewing;
  const bool notebook_due = s_.taking_notes && s_.notebook.due(s_.now());
  const bool notes_due = pace.notes_on && !pace.slow && s_.taking_notes &&
                         (notebook_due || s_.bilingual.due(s_.notebook.notes(), s_.now()));
  if (pace.slides_on &&
      ((quiet && !(notes_due && s_.slides_turn)) || (!quiet && !viewing && lines_since))) {
    if (s_.slides.due(s_.now(), !quiet)) {
      (void)s_.slides.step(*s_.translator, s_.local(), s_.now(),
                           [this, quiet] { return s_.give_way(quiet); });
      s_.report_slides();
      s_.slides_turn = true;
      return true;
    }
  }
  if (pace.notes_on && !pace.slow && !s_.partial && !(pace.drafts_on && s_.partial_since_line) &&
      !viewing && notebook_due) {
    update_notes();
    s_.slides_turn = false;
    return true;
  }
  if (!pace.slow && pace.notes_on && !s_.partial && !s_.partial_since_line && !viewing &&
      s_.taking_notes && s_.bilingual.due(s_.notebook.notes(), s_.now())) {
    (void)s_.bilingual.step(s_.translator->pack(), s_.local(), s_.notebook.notes(),
                            s_.args.memory.user_glossary, s_.args.memory.team_glossary, s_.now(),
                            [this] { return s_.give_way(true); });
    auto report = s_.bilingual.changed(s_.notebook.notes(), s_.translator->pack());
    if (report && !s_.send(*report)) s_.ended = true;
    s_.partial_since_line = s_.slides_turn = false;
    return true;
  }
  return false;
}

void IdleWork::expire_question() {
  auto& q = s_.args.memory.question;
  if (!q) return;
  if (!q->since) q->since = s_.now();
  if (s_.now() - *q->since < kQuestionWait) return;
  auto text = std::move(q->text);
  const auto id = q->id;
  q.reset();
  if (!s_.send(unavailable_answer(id, std::move(text)))) s_.ended = true;
}

const notes::Notes& IdleWork::final_notes() {
  static const notes::Notes none;
  if (s_.args.memory.is_viewing()) return none;
  if (!s_.taking_notes || !s_.translator || !s_.health.usable() || !s_.args.pace.notes_on) {
    return s_.notebook.notes();
  }
  return s_.notebook.finish(*s_.translator, s_.args.memory.user_glossary, s_.clock,
                            [this] { return s_.past_deadline(); });
}

void IdleWork::update_notes() {
  static const std::atomic<bool> never{false};
  auto changed = notes::take_notes(notes::OnTranslationThread{
      s_.notebook, *s_.translator, s_.args.memory.user_glossary, s_.args.pace.drafts_on,
      s_.deferred, s_.args.queue, s_.args.stop ? *s_.args.stop : never, s_.clock});
  if (changed && !s_.send(core::event::Notes{notes::event_notes(*changed)})) s_.ended = true;
}

void IdleWork::answer_question() {
  const Question q = *s_.args.memory.question;
  auto asked = notes::ask::Asked::received(q.text, q.id);
  asked.tries = q.tries;
  notes::ask::Transcript transcript;
  for (const auto& l : s_.args.memory.transcript) {
    transcript.add(notes::NoteLine{l.source, l.translation, l.speaker, l.id});
  }
  auto result = notes::ask::answer(*s_.translator, transcript, s_.notebook.notes(),
                                   s_.args.memory.user_glossary, asked,
                                   [this, drafts = q.tries < 2] { return s_.give_way(drafts); });
  if ((result && !*result) || (!result && s_.stopped())) {
    // Gave way to waiting work; asked again once idle, holding on from the third try.
    ++s_.args.memory.question->tries;
    return;
  }
  s_.args.memory.question.reset();
  core::Event e = result ? core::Event{notes::ask::event_answer(**result)}
                         : unavailable_answer(q.id, asked.question);
  if (!s_.send(std::move(e))) s_.ended = true;
}

void IdleWork::translate_missed(std::uint64_t id) {
  auto kept = s_.args.memory.kept->find(id);
  if (!kept) return;
  auto request = s_.translator->request(kept->context, kept->line.source);
  // A new version of a line already shown: the page takes it only as a retranslation.
  auto made = retranslate::improved(s_.translator->pack(), kept->line,
                                    retranslate::reply(s_.server()->chat(request, tr::kLineTokens)),
                                    s_.args.memory.user_glossary);
  if (made && !s_.args.memory.kept->replace(std::move(*made))) s_.ended = true;
}

void IdleWork::make_draft() {
  if (!s_.partial) return;
  auto partial = std::move(*s_.partial);
  s_.partial.reset();
  if (partial.id < s_.next_id) return;
  tr::Draft previous;
  if (s_.draft && s_.draft->first == partial.id) previous = s_.draft->second;
  const auto& pack = s_.translator->pack();
  auto text = s_.whole_source_drafts
                  ? pack.draft_rules.source(partial.text, previous.source, partial.open_seconds)
                  : pack.draft_rules.newest(partial.text, previous.source, partial.open_seconds);
  if (!text) return;
  s_.last_draft = s_.now();
  std::optional<tr::Draft> prev;
  if (!previous.source.empty()) prev = previous;
  auto draft = s_.translator->draft(*text, prev, [&] { return s_.line_waiting(); });
  if (!draft) return;
  if (!pack.draft_is_translation(draft->source, draft->text)) return;
  if (pack.mask.takes_back(previous.text, draft->text)) return;
  s_.draft = std::make_pair(partial.id, *draft);
  s_.read_waiting();
  for (const auto& m : s_.deferred) {
    if (auto* d = std::get_if<msg::Discard>(&m); d && d->id >= partial.id) return;
  }
  std::optional<std::uint64_t> delay;
  if (partial.captured) delay = millis(s_.now() - *partial.captured);
  if (!s_.send(s_.draft_event(partial.id, draft->source, draft->text, partial.speaker, delay))) {
    s_.ended = true;
  }
}

}  // namespace lumra::engine::orchestrate::translation
