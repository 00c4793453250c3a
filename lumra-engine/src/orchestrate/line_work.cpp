#include "line_work.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "common.hpp"
#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/engine/orchestrate/fragments.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/checks/grounding.hpp"

namespace lumra::engine::orchestrate::translation {

using namespace std::chrono_literals;

void LineWork::pace_bookkeeping() {
  if (!s_.ready_at) return;
  Instant at = *s_.ready_at;
  s_.ready_at.reset();
  s_.args.pace.observed_since = at;
  std::optional<std::uint64_t> highest;
  for (const auto& p : s_.pending) {
    if (p.heard <= at) highest = std::max(highest.value_or(p.line.id), p.line.id);
  }
  if (highest) {
    s_.args.pace.exempt_through =
        std::max(s_.args.pace.exempt_through.value_or(*highest), *highest);
  }
}

void LineWork::keep_pace(std::optional<PaceLine> head, std::optional<PaceLine> translated) {
  auto observed = s_.args.pace.observe(s_.now(), s_.pending.size(), head, translated);
  if (observed == 2) return;
  s_.partial.reset();
  if (auto routes = cloud::routes(*s_.translator)) routes->device_fell_behind();
  s_.notice(core::notice::FallingBehind{observed == 1});
}

void LineWork::pace_notices() {
  auto& p = s_.args.pace;
  Instant t = s_.now();
  if (p.slow && (!p.last_slow || t - *p.last_slow >= p.quiet_period)) {
    p.slow = false;
    if (p.caught_up_owed) {
      p.caught_up_owed = false;
      s_.notice(core::notice::CaughtUp{});
    }
  }
  if (!p.drafts_on && p.slow_count > 0 && !p.slow) {
    auto backoff = p.quiet_period * (1u << std::min<std::uint32_t>(p.slow_count - 1, 10));
    if (!p.last_slow || t - *p.last_slow >= backoff) {
      p.drafts_on = p.slides_on = true;
      s_.notice(core::notice::DraftsBack{});
    }
  }
}

bool LineWork::settle_fragments() {
  while (s_.pending.size() >= 2) {
    std::size_t next = 1;
    while (next < s_.pending.size() && s_.backchannel(s_.pending[next])) ++next;
    if (next >= s_.pending.size() || next - 1 > 2) return true;
    auto& head = s_.pending.front();
    std::string language = s_.line_language(head);
    if (!fragments::is_fragment(head.line.text, language) ||
        !fragments::joins(head.line, s_.pending[next].line, language)) {
      return true;
    }
    // The speaker thread may not have labelled them yet: at most 500 ms for both.
    const Instant deadline = s_.now() + 500ms;
    auto a = head.line.speaker.known ? head.line.speaker : s_.filed_speaker(head.line.id, deadline);
    auto b = s_.pending[next].line.speaker.known
                 ? s_.pending[next].line.speaker
                 : s_.filed_speaker(s_.pending[next].line.id, deadline);
    if (a.known && b.known && a.label != b.label) return true;
    if (!a.known && b.known) head.line.speaker = b;
    Pending later = std::move(s_.pending[next]);
    s_.pending.erase(s_.pending.begin() + static_cast<std::ptrdiff_t>(next));
    Pending earlier = std::move(s_.pending.front());
    s_.pending.pop_front();
    if (s_.draft && s_.draft->first == later.line.id) s_.draft.reset();
    if (!s_.send(core::event::Discard{later.line.id})) return false;
    Pending joined{fragments::join(std::move(earlier.line), later.line, language), later.heard,
                   later.sent};
    if (joined.line.span) {
      if (!s_.send(core::event::Heard{joined.line.id, joined.line.span->first,
                                      joined.line.span->second, joined.line.guessed})) {
        return false;
      }
    }
    s_.pending.push_front(std::move(joined));
  }
  return true;
}

base::Duration LineWork::held_limit() const {
  return s_.partial_since_line ? base::Duration(4s) : base::Duration(1200ms);
}

std::optional<Instant> LineWork::held_until() const {
  if (s_.held.empty()) return std::nullopt;
  return s_.held.front().sent + held_limit();
}

bool LineWork::hold_fragment() {
  if (s_.pending.empty() || s_.pending.size() > 3) return false;
  for (std::size_t i = 1; i < s_.pending.size(); ++i) {
    if (!s_.backchannel(s_.pending[i])) return false;
  }
  const auto& head = s_.pending.front();
  if (!fragments::is_fragment(head.line.text, s_.line_language(head))) return false;
  if (s_.now() - head.sent >= held_limit()) return false;
  while (!s_.pending.empty()) {
    s_.held.push_back(std::move(s_.pending.front()));
    s_.pending.pop_front();
  }
  return true;
}

void LineWork::lines() {
  if (s_.pending.empty()) return;
  if (!s_.args.memory.is_viewing()) {
    if (!settle_fragments()) {
      s_.ended = true;
      return;
    }
    if (!s_.finishing && hold_fragment()) return;
  }
  const auto& head = s_.pending.front();
  keep_pace(PaceLine{head.line.id, head.heard}, std::nullopt);
  while (!s_.pending.empty()) {
    bool skip = s_.pending.size() >= 5;
    if (!skip && !s_.finishing && s_.pending.size() >= 2) {
      const auto& h = s_.pending.front();
      skip = !h.line.language && !s_.args.pace.exempt(h.line.id) &&
             s_.args.pace.lag(s_.now(), h.heard) >= s_.args.pace.largest_lag;
    }
    if (!skip) break;
    Pending p = std::move(s_.pending.front());
    s_.pending.pop_front();
    if (!finish(p, std::unexpected(Error(std::string(kSkipped))), false) ||
        !for_audience(p, false, true)) {
      s_.ended = true;
      return;
    }
  }
  if (s_.pending.empty()) return;
  if (cloud::Batches::wanted(*s_.translator, s_.args.memory.is_viewing()) && !batch()) return;
  translate_head();
}

bool LineWork::batch() {
  std::size_t plain = 0;
  while (plain < s_.pending.size() && s_.pending[plain].plain() &&
         s_.batches.admits(s_.pending[plain].line.id)) {
    ++plain;
  }
  auto take = s_.batches.take(plain, s_.pending.front().heard, s_.now(), s_.finishing);
  if (!take) return false;
  if (*take <= 1) return true;
  auto end = s_.pending.begin() + static_cast<std::ptrdiff_t>(*take);
  std::vector<Pending> lines(std::make_move_iterator(s_.pending.begin()),
                             std::make_move_iterator(end));
  s_.pending.erase(s_.pending.begin(), end);
  std::vector<std::string> texts;
  for (const auto& p : lines) {
    if (s_.draft && s_.draft->first == p.line.id) s_.draft.reset();
    texts.push_back(p.line.text);
  }
  auto translated = s_.translator->translate_batch(texts);
  if (!translated) {
    s_.batches.failed(lines.back().line.id);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) s_.pending.push_front(std::move(*it));
    return false;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!finish(lines[i], (*translated)[i], true)) {
      s_.ended = true;
      return false;
    }
    std::optional<PaceLine> head;
    if (!s_.pending.empty()) head = PaceLine{s_.pending.front().line.id, s_.pending.front().heard};
    // A batch waits for company on purpose: its lines' own lag says nothing of pace.
    keep_pace(head, std::nullopt);
  }
  s_.cloud_health.check(*s_.translator, s_.args.events);
  s_.batches.done();
  s_.line_since_idle = true;
  return false;
}

void LineWork::translate_head() {
  Pending p = std::move(s_.pending.front());
  s_.pending.pop_front();
  std::optional<tr::Draft> continued;
  std::string shown;
  bool drafted = false;
  if (s_.draft && s_.draft->first == p.line.id) {
    drafted = true;
    shown = s_.draft->second.text;
    if (s_.draft_continues()) continued = std::move(s_.draft->second);
    s_.draft.reset();
  }
  Instant t = s_.now();
  if (p.line.language) {
    tr::Translation own{p.line.text, {}, false};
    if (!finish(p, own, false)) s_.ended = true;
    if (!s_.ended && *p.line.language == s_.translator->pack().languages.target &&
        !for_audience(p, true, s_.behind())) {
      s_.ended = true;
    }
    after_line(p);
    return;
  }
  auto queued = t - p.heard;
  llama::record_gate_timing();
  Outcome outcome;
  bool suggest = false;
  if (p.line.pair || p.line.other_side) {
    outcome = translate_apart(p);
    suggest = true;
  } else {
    bool drafts = !(s_.args.pace.drafts_on && drafted);
    outcome = care_.translate_plain(p, std::move(continued), drafts, std::move(shown));
    suggest = outcome.has_value();
  }
  auto gate = llama::take_gate_timing();
  if (!finish(p, outcome, suggest)) {
    s_.ended = true;
    return;
  }
  core::event::Timing timing{p.line.id, millis(p.sent - p.heard), millis(queued), std::nullopt};
  if (gate) {
    core::event::Gate g;
    g.to_gate_ms = millis(gate->first_arrived - p.heard);
    g.waited_ms = millis(gate->waited);
    g.sent_ms = millis(gate->served);
    g.requests = gate->requests;
    g.own_finals = gate->passed[0];
    g.own_drafts = gate->passed[1];
    g.own_notes = gate->passed[2];
    g.other_finals = gate->passed[3];
    g.other_drafts = gate->passed[4];
    g.other_notes = gate->passed[5];
    timing.gate = g;
  }
  if (!s_.send(std::move(timing))) {
    s_.ended = true;
    return;
  }
  if (p.plain() && !for_audience(p, false, s_.behind())) {
    s_.ended = true;
    return;
  }
  after_line(p);
  if (p.plain()) s_.cloud_health.check(*s_.translator, s_.args.events);
}

bool LineWork::for_audience(const Pending& p, bool heard, bool behind) {
  const auto& pack = s_.translator->pack();
  if (!(heard ? s_.audience.wanted_heard(pack) : s_.audience.wanted(pack))) return true;
  const auto& m = s_.args.memory;
  auto& backend = *s_.translator->backend();
  return heard ? s_.audience.translate_heard(backend, pack, p.line.id, p.line.text, m.user_glossary,
                                             m.team_glossary, behind, s_.args.events)
               : s_.audience.translate(backend, pack, p.line.id, p.line.text, m.user_glossary,
                                       m.team_glossary, behind, s_.args.events);
}

void LineWork::after_line(const Pending& p) {
  std::optional<PaceLine> head;
  if (!s_.pending.empty()) head = PaceLine{s_.pending.front().line.id, s_.pending.front().heard};
  keep_pace(head, PaceLine{p.line.id, p.heard});
  s_.line_since_idle = true;
}

Outcome LineWork::translate_apart(const Pending& p) {
  std::optional<tr::PairPack> pack;
  if (p.line.pair) {
    pack = tr::pack(*p.line.pair);
    if (!pack) return std::unexpected(Error(fmt::format("no pack {}", *p.line.pair)));
  } else {
    pack = s_.translator->pack().reverse();
    if (!pack) return std::unexpected(Error("no pack the other way"));
  }
  if (!s_.health.usable()) return std::unexpected(Error(std::string(kRestarting)));
  Translator lent(s_.translator->backend(), *pack);
  lent.terms().set_user(s_.args.memory.user_glossary);
  lent.terms().set_team(s_.args.memory.team_glossary);
  lent.set_context(s_.translator->context());
  auto result = lent.translate_streaming(p.line.text, [](std::string_view) {});
  s_.translator->set_context(lent.context());
  if (!result) return std::unexpected(base::passed_on<Error>(result.error()));
  return *result;
}

bool LineWork::finish(const Pending& p, const Outcome& outcome, bool suggest) {
  const auto& pack = s_.translator->pack();
  bool viewing = s_.args.memory.is_viewing();
  bool apart = p.line.pair.has_value() || p.line.other_side;
  const tr::PairPack k = finishing::line_pack(p.line, pack);

  core::Line line;
  line.id = p.line.id;
  line.source = p.line.text;
  if (outcome) {
    s_.set_translation(line, *outcome);
  } else {
    line.error = outcome.error().message();
  }
  line.via = std::string(cloud::via(*s_.translator));
  auto marks = finishing::marks(
      {line.source, line.target, p.line.unsure, p.line.language, apart, p.line.other_side,
       line.untranslated, viewing},
      {k, pack.nuances, s_.args.memory.user_glossary, s_.args.memory.jargon.get()});
  line.brief = marks.brief;
  line.unsure = std::move(marks.unsure);
  line.negation_flipped = marks.negation_flipped;
  line.nuance = std::move(marks.nuance);
  line.misses = std::move(marks.misses);
  line.jargon = std::move(marks.jargon);
  bool swapped = p.line.other_side && !line.target.empty();
  std::string first = swapped ? line.target : line.source;
  std::string second = swapped ? line.source : line.target;
  line.speaker =
      p.line.speaker.known ? p.line.speaker : speaker_event(s_.speakers.speaker_of(p.line.id));
  if (s_.args.book) s_.args.book->unlabelled(p.line.id, line.speaker.known, line.source);
  line.language = p.line.language ? *p.line.language : std::string(k.languages.source);
  line.target_language = p.line.language ? *p.line.language : std::string(k.languages.target);
  line.overlapping = p.line.overlapping;
  line.latency = std::chrono::duration<float>(s_.now() - p.heard).count();
  std::optional<std::string> named;
  if (suggest && s_.args.book) {
    named = s_.args.book->suggestion(s_.translator.get(), s_.args.memory.user_glossary,
                                     line.speaker.known, line.speaker.label, line.source);
  }
  auto called = finishing::name_called(p.line.id, line.source, s_.args.memory.my_names, viewing);

  // Taken before the line joins the recent ones: what it was said after.
  std::string context = s_.reply_context();
  auto& recent = s_.args.memory.recent;
  recent.push_back(Recent{first, second, p.heard, p.line.id});
  while (!recent.empty() && s_.now() - recent.front().heard > 120s) recent.pop_front();
  if (!viewing) {
    std::optional<std::string> name;
    if (line.speaker.known) name = s_.speakers.label(line.speaker.label);
    if (s_.taking_notes && finishing::for_notes(line.source, line.unsure, line.brief)) {
      s_.notebook.add(notes::NoteLine{first, second, name, p.line.id}, k.opens_topic(line.source),
                      s_.now());
    }
    s_.args.memory.transcript.push_back(NoteLine{first, second, name, p.line.id});
  }

  // Handed over once sent, so that a refined line never goes out before its original.
  std::optional<core::Line> to_refine;
  if (!apart && !p.line.language && !line.brief) to_refine = line;
  KeptLine kept{line, std::move(context)};
  // A line shown in the language it was heard in is kept apart, like another pair's.
  if (apart || p.line.language) {
    s_.args.memory.kept->keep_apart(std::move(kept));
  } else {
    s_.args.memory.kept->keep(std::move(kept));
  }
  const core::Speaker speaker = line.speaker;
  if (!s_.send(core::event::Line{std::move(line)})) return false;
  if (to_refine) {
    s_.args.memory.refiner.polish(*to_refine, s_.translator->line_request(), p.heard);
    cloud::Refiner::polish(s_.refiner, *to_refine, s_.translator->line_request(), p.heard);
  }
  if (named && speaker.known) {
    (void)s_.send(core::event::SpeakerName{speaker.label, std::move(*named), p.line.id});
  }
  if (called) (void)s_.send(std::move(*called));
  return relabelled(p.line.id, suggest);
}

bool LineWork::relabelled(std::uint64_t id, bool suggest) {
  if (!s_.args.book) return true;
  auto labels = s_.args.book->labelled(id);
  auto event = finishing::relabel(labels, s_.args.memory.transcript,
                                  [this](std::uint32_t s) { return s_.speakers.label(s); });
  if (!event) return true;
  if (!s_.send(std::move(*event))) return false;
  if (!suggest) return true;
  for (const auto& intro : labels.introduced) {
    if (intro.text.empty()) continue;
    auto name = s_.args.book->suggestion(s_.translator.get(), s_.args.memory.user_glossary, true,
                                         intro.label, intro.text);
    if (name) (void)s_.send(core::event::SpeakerName{intro.label, std::move(*name), intro.line});
  }
  return true;
}

}  // namespace lumra::engine::orchestrate::translation
