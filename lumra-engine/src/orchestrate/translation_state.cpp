#include "translation_state.hpp"

#include <algorithm>
#include <variant>

#include "common.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/translate/checks/backchannel.hpp"

namespace lumra::engine::orchestrate::translation {

using namespace std::chrono_literals;

ThreadState::ThreadState(TranslationArgs arguments)
    : args(std::move(arguments)),
      clock(args.clock ? *args.clock : base::real_clock()),
      speakers(std::move(args.said), args.consented, true, clock) {
  last_draft = clock.now() - 800ms;
  if (args.memory.notebook) {
    notebook = std::move(*args.memory.notebook);
    args.memory.notebook.reset();
    taking_notes = true;
  }
  health.checked_at = clock.now();
  if (!args.memory.kept) args.memory.kept = std::make_shared<Kept>(args.events);
  // The session's own speaker book unless the caller brought one.
  if (!args.book) args.book = std::make_shared<finishing::BookOf>(speakers);
}

bool ThreadState::stopped() const {
  return args.stop && args.stop->load(std::memory_order_relaxed);
}

Instant ThreadState::now() const { return clock.now(); }

bool ThreadState::send(core::Event e) { return args.events.send(std::move(e)).has_value(); }

void ThreadState::notice(core::Notice n) { (void)send(core::notice_event(std::move(n))); }

const ServerBox& ThreadState::server() const { return translator->backend()->server(); }

tr::Chat& ThreadState::local() { return *server(); }

void ThreadState::read_waiting() {
  while (true) {
    auto r = args.queue.try_recv();
    if (!r) return;
    deferred.push_back(std::move(*r));
  }
}

bool ThreadState::line_waiting() {
  if (stopped()) return true;
  read_waiting();
  return std::ranges::any_of(deferred, [](const core::ToTranslator& m) {
    if (std::holds_alternative<msg::Line>(m) || std::holds_alternative<msg::Discard>(m)) {
      return true;
    }
    auto* p = std::get_if<msg::Prepare>(&m);
    return p && p->line.has_value();
  });
}

bool ThreadState::give_way(bool drafts) {
  if (stopped()) return true;
  read_waiting();
  return std::ranges::any_of(
      deferred, [&](const core::ToTranslator& m) { return notes::needs_translator(m, drafts); });
}

bool ThreadState::tell_finished() {
  if (finished_told) return true;
  finished_told = true;
  if (send(core::event::Finished{})) return true;
  ended = true;
  return false;
}

void ThreadState::end_notes() {
  notes_final = true;
  listen_ended = true;
}

bool ThreadState::past_deadline() const {
  return stopped() || (finish_deadline && now() >= *finish_deadline);
}

core::Event ThreadState::draft_event(std::uint64_t id, std::string source, std::string target,
                                     core::Speaker speaker,
                                     std::optional<std::uint64_t> delay) const {
  const auto& pack = translator->pack();
  core::event::Draft d;
  d.id = id;
  d.source = std::move(source);
  d.target = std::move(target);
  d.speaker = speaker;
  d.lang = {std::string(pack.languages.source), std::string(pack.languages.target)};
  d.masked = pack.mask.n;
  d.masked_unit = pack.mask.kind == tr::DraftMask::Kind::Words ? "words" : "chars";
  d.delay_ms = delay;
  return d;
}

std::string ThreadState::reply_context() const {
  const auto& recent = args.memory.recent;
  std::string out;
  std::size_t from = recent.size() > 4 ? recent.size() - 4 : 0;
  for (std::size_t i = from; i < recent.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += recent[i].source;
  }
  return out;
}

std::string ThreadState::line_language(const Pending& p) const {
  const auto& l = p.line;
  if (l.language) return *l.language;
  if (l.pair) {
    if (auto pack = tr::pack(*l.pair)) return std::string(pack->languages.source);
  }
  const auto& langs = translator->pack().languages;
  return std::string(l.other_side ? langs.target : langs.source);
}

bool ThreadState::backchannel(const Pending& p) const {
  return translate::checks::backchannel::only(p.line.text, line_language(p));
}

bool ThreadState::on_device() const {
  auto cloud = translator->backend()->cloud();
  return !cloud->remote() || cloud->keeps_on_device(translator->pack().key);
}

bool ThreadState::behind() const { return pending.size() >= 2 || !health.usable(); }

bool ThreadState::draft_continues() {
  auto src = translator->pack().languages.source;
  return (src == "ko" || src == "ja") && !cloud::streams(*translator);
}

void ThreadState::set_translation(core::Line& line, const tr::Translation& t) {
  line.target = t.text;
  line.untranslated = t.untranslated;
  line.numbers.clear();
  for (const auto& f : t.flags) line.numbers.push_back(f.text);
  line.error.reset();
}

core::Speaker ThreadState::filed_speaker(std::uint64_t id, Instant deadline) {
  speakers.read_answers(id, deadline);
  return speaker_event(speakers.filed(id));
}

bool ThreadState::report_slides() {
  auto report = slides.changed(translator->pack());
  if (report && !send(*report)) {
    ended = true;
    return false;
  }
  return true;
}

}  // namespace lumra::engine::orchestrate::translation
