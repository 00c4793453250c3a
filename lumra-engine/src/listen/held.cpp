#include "lumra/engine/listen/held.hpp"

#include <algorithm>
#include <iostream>

#include "lumra/engine/listen/cuts.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::listen {

void HeldLine::go_on(Speech& speech) && {
  speech.sentence(text, std::move(unsure), std::move(audio), start, ready, routing, languages);
}

std::vector<HeldLine> HeldLines::hold(HeldLine line) {
  lines_.push_back(std::move(line));
  std::vector<HeldLine> out;
  while (lines_.size() > kKept) {
    out.push_back(std::move(lines_.front()));
    lines_.pop_front();
  }
  return out;
}

std::vector<HeldLine> HeldLines::take_all() {
  std::vector<HeldLine> out(std::make_move_iterator(lines_.begin()),
                            std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

std::vector<HeldLine> HeldLines::take_waited(base::Instant now) {
  std::vector<HeldLine> out;
  while (!lines_.empty() && now - lines_.front().ready > std::chrono::seconds(60)) {
    out.push_back(std::move(lines_.front()));
    lines_.pop_front();
  }
  return out;
}

void release_lines(Speech& speech, std::vector<HeldLine> lines, const base::Clock& clock) {
  if (lines.empty()) return;
  speech.discard();
  for (auto& line : lines) {
    if (line.text.empty()) continue;
    line.ready = clock.now();
    std::move(line).go_on(speech);
  }
}

void release_lines(Speech& speech, std::vector<HeldLine> lines, const base::Clock& clock,
                   check::Reverse* reverse, const core::PairPack& pair, bool& ended) {
  if (!reverse) return release_lines(speech, std::move(lines), clock);
  if (lines.empty()) return;
  speech.discard();
  for (auto& line : lines) {
    if (auto language = reverse->hears_garbled(line.audio)) {
      heard_back(speech, *reverse, *language, line.audio, line.start, clock.now(), ended);
      continue;
    }
    if (reverse->hears_neither(line.tokens, line.audio, {line.language, pair.source, pair.target}))
      continue;
    if (line.text.empty()) continue;
    line.ready = clock.now();
    std::move(line).go_on(speech);
  }
}

OtherRoute route_to_other_side(const check::Reverse& reverse, std::string_view language) {
  const auto& own = reverse.pack();
  const auto wanted = spoken::primary(language);
  if (reverse.kind == check::CheckKind::Pair && spoken::primary(own.source) == wanted)
    return {own, spoken::Routing::Back};
  for (const auto& p : reverse.other_packs())
    if (spoken::primary(p.source) == wanted) return {p, spoken::Routing::Other};
  return {own, spoken::Routing::Other};
}

void heard_back(Speech& speech, check::Reverse& reverse, std::string_view language,
                std::span<const float> audio, std::uint64_t start, base::Instant at, bool& ended) {
  auto result = reverse.recognize_in(language, audio);
  auto route = route_to_other_side(reverse, language);
  heard_back_as(speech, route.pack, route.routing, language, std::optional(std::move(result)),
                audio, start, at, ended, &reverse);
}

void defer_line(Speech& speech, check::Reverse& reverse, DeferredLines& queue, HeldLine line,
                float threshold) {
  speech.discard();
  const bool guessed = std::exchange(speech.guessed, false);
  const auto ticket = reverse.defer(line.audio, threshold);
  queue.push_back({std::move(line), ticket, guessed});
}

void release_deferred(Speech& speech, check::Reverse& reverse, DeferredLines& queue, bool finish,
                      const core::PairPack& pair, const base::Clock& clock, bool& ended) {
  auto done = reverse.deferred(finish);
  if (done.empty()) return;
  speech.discard();
  auto take = [&](std::uint64_t ticket) -> std::optional<DeferredLine> {
    auto it = std::ranges::find(queue, ticket, &DeferredLine::ticket);
    if (it == queue.end()) return std::nullopt;
    DeferredLine out = std::move(*it);
    queue.erase(it);
    return out;
  };
  for (auto& [ticket, result] : done) {
    auto deferred = take(ticket);
    if (!deferred) continue;
    auto& line = deferred->line;
    const auto now = clock.now();
    const std::vector<std::string> languages{line.language, pair.source, pair.target};
    if (auto* heard = std::get_if<check::deferred::Heard>(&result)) {
      auto route = route_to_other_side(reverse, heard->language);
      heard_back_as(speech, route.pack, route.routing, heard->language, heard->result, line.audio,
                    line.start, now, ended, &reverse);
    } else if (auto* not_heard = std::get_if<check::deferred::NotHeard>(&result)) {
      if (reverse.looks_neither(line.tokens, line.audio.size(), languages) &&
          reverse.names_neither(not_heard->guess, languages))
        continue;
      speech.guessed = deferred->guessed;
      line.ready = now;
      std::move(line).go_on(speech);
    } else {
      auto& batch = std::get<check::deferred::Batch>(result);
      std::uint64_t end = line.start + line.audio.size();
      for (auto other : batch.ids) {
        auto joined = take(other);
        if (!joined) continue;
        const auto& more = joined->line.audio;
        line.audio.insert(line.audio.end(), more.begin(), more.end());
        end = std::max<std::uint64_t>(end, joined->line.start + more.size());
      }
      speech.end_at = end;
      auto route = route_to_other_side(reverse, batch.language);
      heard_back_as(speech, route.pack, route.routing, batch.language,
                    std::optional<check::Recognition>(std::move(batch.transcript)), line.audio,
                    line.start, now, ended, &reverse);
    }
  }
}

void heard_back_as(Speech& speech, const core::PairPack& pack, spoken::Routing routing,
                   std::string_view language,
                   const std::optional<std::expected<asr::Transcript, asr::Error>>& result,
                   std::span<const float> audio, std::uint64_t start, base::Instant at, bool& ended,
                   check::Reverse* reverse) {
  speech.guessed = false;
  if (!result || !*result) {
    speech.discard();
    if (result) {
      auto events = speech.outlets().events;
      (void)events.send(core::notice_event(core::notice::RecognitionSkipped{result->error().message()}));
    }
    return;
  }
  std::string text = (*result)->text();
  auto full = translate::translator::pack(pack.name);
  if ((full && full->is_credits_line(text)) || nothing_said(text, language)) {
    speech.discard();
    return;
  }
  auto unsure = marks::unsure_words(**result, (*result)->tokens.size(), text);
  if (reverse) {
    reverse->said(std::string(language), text);
    reverse->other_side_ended = start + audio.size();
  }
  text = sentence_start(text, ended);
  ended = ends_a_sentence(text);
  speech.sentence(text, std::move(unsure), std::vector<float>(audio.begin(), audio.end()), start,
                  at, routing, {pack.source, pack.target});
}

std::optional<Named> cloud_named(const std::optional<std::string>& cloud_language,
                                 std::string_view main_language) {
  return cloud_named(nullptr, std::nullopt, {}, cloud_language, main_language);
}

std::optional<Named> cloud_named(const check::Reverse* reverse,
                                 const std::optional<core::CheckPair>& own,
                                 const std::vector<core::PairPack>& packs,
                                 const std::optional<std::string>& cloud_language,
                                 std::string_view main_language) {
  std::optional<Named> out;
  if (reverse && cloud_language) {
    if (auto language = reverse->named(*cloud_language, main_language)) {
      auto route = route_to_other_side(*reverse, *language);
      out = Named{*language, route.pack, route.routing};
    }
  } else if (!reverse && own) {
    if (auto named = check::own_named(*own, packs, cloud_language, main_language))
      out = Named{named->language, named->pack,
                  named->reversed ? spoken::Routing::Back : spoken::Routing::Other};
  }
  if (!out && cloud_language &&
      spoken::primary(*cloud_language) != spoken::primary(main_language)) {
    std::cerr << "lumra-engine: a sentence Boost named " << spoken::primary(*cloud_language)
              << " goes on as " << main_language << ": no check listens for it ("
              << (reverse ? "one is loaded" : "none loaded") << ")\n";
  }
  return out;
}

void heard_from_cloud(Speech& speech, check::Reverse* reverse, DeferredLines& queue,
                      const Named& named, const asr::Transcript& cloud,
                      std::span<const float> audio, std::uint64_t start, base::Instant at,
                      bool& ended) {
  if (reverse && reverse->runs_on() == check::RunsOn::CpuBeside && !reverse->turns &&
      reverse->kind != check::CheckKind::IdentifyOnly) {
    speech.end_at.reset();
    speech.discard();
    const bool guessed = std::exchange(speech.guessed, false);
    const auto ticket = reverse->defer_over_cloud(named.language, audio, cloud);
    HeldLine line{{},
                  {},
                  std::vector<float>(audio.begin(), audio.end()),
                  {},
                  named.language,
                  at,
                  {named.pack.source, named.pack.target},
                  start,
                  named.routing};
    queue.push_back({std::move(line), ticket, guessed});
    return;
  }
  if (reverse) {
    auto kept = reverse->over_cloud(named.language, audio, cloud);
    heard_back_as(speech, named.pack, named.routing, named.language,
                  std::optional<check::Recognition>(std::move(kept)), audio, start, at, ended,
                  reverse);
    return;
  }
  std::cerr << "lumra-engine: a sentence Boost named " << named.language
            << ", no check loaded: " << check::Picked{check::Picked::Kind::NoCheck}.text() << "\n";
  heard_back_as(speech, named.pack, named.routing, named.language,
                std::optional<check::Recognition>(cloud), audio, start, at, ended, nullptr);
}

bool waits_for_check(const std::optional<core::CheckPair>& check,
                     const core::Accelerator& accelerator, const std::vector<asr::Token>& tokens,
                     std::size_t samples) {
  if (!check || check->identify_only || !core::is_cpu(accelerator) || check->pack.target != "en")
    return false;
  const double seconds = static_cast<double>(samples) / kRate;
  return seconds >= 1.5 && seconds > static_cast<double>(check::words(tokens));
}

bool hidden_while_heard(const std::vector<asr::Token>& tokens, std::string_view language) {
  return check::token_test(tokens, -0.5f) || check::word_test(tokens, -0.5f) ||
         check::written_unlike(tokens, language);
}

bool drops_while_loading(const std::vector<asr::Token>& tokens, std::string_view language,
                         std::size_t samples) {
  if (samples < kRate) return false;
  return check::doubted_unheard(tokens, language) || check::surely_written_unlike(tokens, language);
}

bool hears_back(bool viewing, const std::optional<core::SharedMicrophone>& microphone) {
  if (viewing) return false;
  if (microphone && microphone->on() && microphone->is_lent()) return false;
  return true;
}

bool nothing_said(std::string_view text, std::string_view language) {
  if (!says_something(text)) return true;
  return translate::checks::hesitation::only(text, language);
}

void drop_cut_tail(asr::Transcript& transcript, const std::optional<std::string>& previous,
                   bool streams) {
  if (!previous) return;
  if (streams)
    (void)transcript.drop_repeated_tail(*previous);
  else
    (void)transcript.drop_cut_tail(*previous);
}

bool OpenCheck::check(const std::optional<core::SharedMicrophone>& microphone,
                      std::span<const float> audio, std::uint64_t unit_start,
                      std::string_view language) {
  if (start && *start == unit_start && verdict && audio.size() < length + 24000)
    return *verdict == 0;
  if (!microphone || !microphone->on() || !microphone->is_lent() || microphone->slow() ||
      audio.size() < 16000)
    return false;
  const bool claimed_before = start && *start == unit_start && verdict && *verdict == 0;
  auto heard = microphone->hear(audio, language, std::chrono::milliseconds(0), claimed_before);
  const auto answer = static_cast<std::uint8_t>(heard);
  if (answer == 3) return claimed_before;
  start = unit_start;
  length = audio.size();
  verdict = answer;
  return answer == 0;
}

}  // namespace lumra::engine::listen
