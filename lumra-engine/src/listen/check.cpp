#include "lumra/engine/listen/check.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>

#include <fmt/format.h>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/kept.hpp"
#include "lumra/engine/core/one_microphone.hpp"

namespace lumra::engine::listen::check {

namespace {

constexpr std::uint64_t kGap = 8000;                // 0.5 s of silence between joined lines
constexpr std::uint64_t kLongestBatch = 448000;     // 28 s
constexpr std::uint64_t kCloudPadded = 304000;      // 19 s
constexpr float kSure = 0.8f;

bool names_at(const std::optional<asr::LanguageGuess>& guess, std::string_view language,
              float threshold) {
  return guess && core::names_at(*guess, language, threshold);
}

std::optional<asr::LanguageGuess> identify(asr::Recognizer& r, Samples audio) {
  auto guess = r.identify(audio);
  if (!guess) return std::nullopt;
  return *guess;
}

std::optional<std::string> first_named(const std::optional<asr::LanguageGuess>& guess,
                                       const std::vector<std::string>& languages, float threshold) {
  for (const auto& l : languages)
    if (names_at(guess, l, threshold)) return l;
  return std::nullopt;
}

std::optional<std::string> speaks_at(asr::Recognizer& r, const std::vector<std::string>& languages,
                                     float threshold, Samples audio) {
  return first_named(identify(r, audio), languages, threshold);
}

// On the last 3 s, and on the whole when it is longer; both must agree.
std::optional<std::string> speaks(asr::Recognizer& r, const std::vector<std::string>& languages,
                                  float threshold, Samples audio) {
  auto tail = audio.size() > Reverse::kThreeSeconds
                  ? audio.subspan(audio.size() - Reverse::kThreeSeconds)
                  : audio;
  auto found = speaks_at(r, languages, threshold, tail);
  if (found && audio.size() > Reverse::kThreeSeconds &&
      speaks_at(r, languages, threshold, audio) != found)
    return std::nullopt;
  return found;
}

std::string comparable(std::string_view s) {
  std::u32string kept;
  for (char32_t c : base::text::to_u32(s))
    if (base::text::is_alphanumeric(c)) kept.push_back(c);
  return base::text::lower(base::text::to_utf8(kept));
}

std::string joined_text(const asr::Transcript& t) {
  std::string s;
  for (const auto& token : t.tokens) s += token.text;
  return s;
}

void diagnose(std::string_view language, std::string_view how, const Picked& picked) {
  std::fputs(fmt::format("lumra-engine: a sentence Boost named {}, {}: {}\n", language, how,
                         picked.text())
                 .c_str(),
             stderr);
}

}  // namespace

Fingerprint Fingerprint::of(Samples audio) {
  if (audio.empty()) return {};
  return {audio.size(), std::bit_cast<std::uint32_t>(audio.front()),
          std::bit_cast<std::uint32_t>(audio[audio.size() / 2]),
          std::bit_cast<std::uint32_t>(audio.back())};
}

Recognition recognize_in(asr::Recognizer& recognizer, std::string_view home,
                         std::string_view language, Samples audio) {
  bool switched = language != home;
  if (switched) {
    LUMRA_TRY(set, recognizer.set_language(language));
  }
  auto result = recognizer.recognize(audio);
  if (switched) (void)recognizer.set_language(home);
  return result;
}

Answer ask_now(asr::Recognizer& r, Samples audio, const std::vector<std::string>& languages,
               const Ask& question) {
  return std::visit(
      [&](const auto& q) -> Answer {
        using Q = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<Q, ask::Speaks>) {
          return {speaks(r, languages, kSure, audio), {}};
        } else if constexpr (std::is_same_v<Q, ask::Identify>) {
          auto guess = identify(r, audio);
          if (auto l = first_named(guess, languages, q.threshold))
            return {l, {found::Recognized{recognize_in(r, q.home, *l, audio), *l}}};
          return {std::nullopt, {found::Unrecognized{guess}}};
        } else if constexpr (std::is_same_v<Q, ask::Joined>) {
          auto guess = identify(r, audio);
          if (auto l = first_named(guess, languages, std::max(q.threshold, kSure))) {
            auto whole = recognize_in(r, q.home, *l, audio);
            if (whole && !whole->tokens.empty()) return {l, {found::Whole{std::move(*whole), *l}}};
          }
          Answer answer;
          for (auto [from, to] : q.ranges) {
            auto part = ask_now(r, audio.subspan(from, to - from), languages,
                                ask::Identify{q.home, q.threshold});
            if (!answer.language) answer.language = part.language;
            answer.found.push_back(part.found.empty() ? Found(found::Unrecognized{})
                                                      : std::move(part.found.back()));
          }
          return answer;
        } else if constexpr (std::is_same_v<Q, ask::SpeaksThenRecognize>) {
          auto l = speaks(r, languages, kSure, audio);
          if (!l) return {};
          return {l, {found::Recognized{recognize_in(r, q.home, *l, audio), *l}}};
        } else {
          std::string home = languages.empty() ? q.language : languages.front();
          return {q.language, {found::Recognized{recognize_in(r, home, q.language, audio), q.language}}};
        }
      },
      question);
}

bool Budget::allows(Instant now) {
  double elapsed = std::chrono::duration<double>(now - refilled).count();
  if (elapsed > 0) seconds = std::min(seconds + elapsed / 20.0, 1.0);  // 0.05 s a second
  refilled = std::max(refilled, now);
  return seconds > 0;
}

std::string Picked::text() const {
  switch (kind) {
    case Kind::CloudUnscored:
      return "the cloud's words (the device's words unscored)";
    case Kind::CloudUnsure:
      return fmt::format("the cloud's words (the device unsure at {:.2f})", score);
    case Kind::Device:
      return fmt::format("the device's words (sure at {:.2f})", score);
    case Kind::Same:
      return "the cloud's words (the device heard the same)";
    case Kind::NothingHeard:
      return "the cloud's words (the device heard nothing)";
    case Kind::PassFailed:
      return "the cloud's words (the device's pass failed)";
    case Kind::NoCheck:
      break;
  }
  return "the cloud's words (no check runs for it here)";
}

bool Held::hold(Samples audio, const std::vector<asr::Token>& tokens, std::uint64_t id,
                Instant heard_at) {
  if (audio.size() < Reverse::kSecond) return false;
  if (held_.size() == kMost) held_.pop_front();
  double seconds = double(audio.size()) / double(Reverse::kSecond);
  held_.push_back({std::vector<float>(audio.begin(), audio.end()), heard_at, id,
                   wordless(tokens, seconds)});
  return true;
}

std::vector<HeldSentence> Held::take(Instant now) {
  std::vector<HeldSentence> out;
  for (auto& h : held_)
    if (now - h.heard_at <= std::chrono::seconds(60)) out.push_back(std::move(h));
  held_.clear();
  return out;
}

Reverse::Reverse(core::RecognizerBox recognizer, core::PairPack pack, RunsOn runs_on,
                 core::ClockRef clock)
    : clock_(std::move(clock)),
      pack_(std::move(pack)),
      runs_on_(runs_on),
      recognizer_(std::move(recognizer)) {
  budget_.refilled = clock_->now();
}

Reverse::~Reverse() {
  if (asking_) (void)settle(std::nullopt);
  auto ticket = std::exchange(ticket_, std::nullopt);
  auto recognizer = std::exchange(recognizer_, std::make_unique<core::kept::Gone>());
  if (kept_key_ && kept_slot_ && !checker_died_) {
    recognizer->forget();
    core::kept::keep(*kept_slot_, *kept_key_, std::move(recognizer), std::move(ticket));
  }
  checker_.reset();  // closes the request channel; the worker ends
}

void Reverse::kept_in(core::kept::Key key, std::shared_ptr<core::kept::Kept> slot) {
  kept_key_ = std::move(key);
  kept_slot_ = std::move(slot);
}

void Reverse::landing(core::kept::Ticket ticket) {
  ticket_.reset();
  ticket_.emplace(std::move(ticket));
}

void Reverse::attached() {
  if (!ticket_) return;
  if (ticket_->voided()) kept_key_.reset();
  ticket_.reset();
}

std::vector<std::string> Reverse::check_languages() const {
  if (kind == CheckKind::IdentifyOnly) return {};
  std::vector<std::string> out{pack_.source};
  for (const auto& p : other_packs_) out.push_back(p.source);
  return out;
}

bool Reverse::recently_heard(Instant now) const {
  return last_heard_ && now - *last_heard_ < kRecently;
}

void Reverse::apply_context() {
  if (context_applied_ || asking_) return;
  if (context_) recognizer_->set_context(context_->first, context_->second);
  context_applied_ = true;
}

bool Reverse::start_asking(Samples audio, Instant now, bool charge, Ask question,
                           std::vector<std::uint64_t> ids, bool note_unheard) {
  if (!checker_) {
    auto [requests, worker_requests] = base::unbounded<Request>();
    auto [worker_replies, replies] = base::unbounded<Reply>();
    auto clock = clock_;
    auto thread = base::try_spawn(
        "reverse-check", "the other side's check",
        [in = std::move(worker_requests), out = std::move(worker_replies),
         clock](std::stop_token) mutable {
          while (auto request = in.recv()) {
            auto started = clock->now();
            auto answer =
                ask_now(*request->recognizer, request->audio, request->languages, request->question);
            Reply reply{std::move(request->recognizer), std::move(answer.language),
                        clock->now() - started, std::move(answer.found)};
            if (!out.send(std::move(reply))) return;
          }
        });
    if (thread) checker_.emplace(Checker{std::move(*thread), std::move(requests), std::move(replies)});
  }
  apply_context();
  if (!checker_) return false;
  auto recognizer = std::exchange(recognizer_, std::make_unique<core::kept::Gone>());
  auto sent = checker_->requests.send(
      Request{std::move(recognizer), std::vector<float>(audio.begin(), audio.end()),
              check_languages(), std::move(question)});
  if (!sent) {
    recognizer_ = std::move(sent.error().value.recognizer);
    checker_.reset();
    return false;
  }
  asking_ = Asking{std::move(ids), now, Fingerprint::of(audio), charge, note_unheard,
                   Preparation::Ordinary};
  return true;
}

bool Reverse::start(Samples audio, Instant now, bool charge, bool note_unheard) {
  return start_asking(audio, now, charge, ask::Speaks{}, {}, note_unheard);
}

void Reverse::slow_pause(Instant started, Duration took) {
  if (took > kSlow && runs_on_ == RunsOn::Gpu) paused_until_ = started + took + kPause;
}

void Reverse::count_unheard(const Fingerprint& fingerprint) {
  bool fresh = !last_unheard_ || *last_unheard_ != fingerprint;
  last_unheard_ = fingerprint;
  if (!fresh) return;
  if (unheard_count_ >= 2) {
    // The third distinct "not" forgets that the other side was heard.
    last_heard_.reset();
    unheard_count_ = 0;
  } else {
    ++unheard_count_;
  }
}

Hearing Reverse::record(Instant started, const std::optional<std::string>& language, Duration took,
                        std::optional<Fingerprint> fingerprint) {
  slow_pause(started, took);
  if (language) {
    last_heard_ = started + took;
    unheard_count_ = 0;
    return Hearing::other(*language);
  }
  if (fingerprint) count_unheard(*fingerprint);
  return Hearing::no();
}

std::optional<Hearing> Reverse::settle(std::optional<Duration> limit) {
  if (!checker_ || !asking_) return std::nullopt;
  std::expected<Reply, base::RecvFailure> reply = std::unexpected(base::RecvFailure::Empty);
  if (!limit) {
    auto r = checker_->replies.recv();
    if (r)
      reply = std::move(*r);
    else
      reply = std::unexpected(base::RecvFailure::Disconnected);
  } else if (*limit <= Duration::zero()) {
    reply = checker_->replies.try_recv();
  } else {
    reply = checker_->replies.recv_timeout(*limit, *clock_);
  }
  if (!reply && reply.error() != base::RecvFailure::Disconnected) return std::nullopt;
  if (!reply) {
    auto asked = std::exchange(asking_, std::nullopt);
    for (auto id : asked->ids) results_.emplace_back(id, not_done(id));
    checker_.reset();
    checker_died_ = true;
    return std::nullopt;
  }
  auto asked = *std::exchange(asking_, std::nullopt);
  recognizer_ = std::move(reply->recognizer);
  if (asked.charge) budget_.seconds -= std::chrono::duration<double>(reply->took).count();
  if (asked.preparation == Preparation::Ordinary) {
    if (!asked.ids.empty()) found_all(asked.ids, reply->found);
    return record(asked.started, reply->language, reply->took,
                  asked.note_unheard ? std::optional(asked.fingerprint) : std::nullopt);
  }
  if (asked.preparation == Preparation::Live) {
    Prepared p{std::nullopt, asked.started + reply->took, asked.fingerprint, reply->language, false};
    if (!reply->found.empty())
      if (auto* r = std::get_if<found::Recognized>(&reply->found.front())) p.result = r->result;
    prepared_ = std::move(p);
  } else {
    prepared_.reset();
  }
  slow_pause(asked.started, reply->took);
  return reply->language ? Hearing::other(*reply->language) : Hearing::no();
}

std::optional<Hearing> Reverse::prepared_check(Samples audio, Instant now) {
  auto print = Fingerprint::of(audio);
  if (asking_ && asking_->preparation == Preparation::Live && asking_->fingerprint == print) {
    (void)settle(kind == CheckKind::Pair || recently_heard(now) ? wait_ : Duration::zero());
    if (asking_) return Hearing::unknown();
  }
  if (prepared_ && prepared_->fingerprint == print) {
    bool first_use = !prepared_->used;
    prepared_->used = true;
    if (prepared_->language) {
      if (first_use) {
        last_heard_ = prepared_->heard_at;
        unheard_count_ = 0;
      }
      return Hearing::other(*prepared_->language);
    }
    if (first_use) count_unheard(print);
    return Hearing::no();
  }
  return std::nullopt;
}

Hearing Reverse::hears(Samples audio) { return hears_when(audio, clock_->now(), true); }

Hearing Reverse::hears_when(Samples audio, Instant now, bool first) {
  if (first) last_unheard_.reset();
  if (turns) return (*turns)->load() ? Hearing::other(pack_.source) : Hearing::no();
  if (kind == CheckKind::IdentifyOnly) return Hearing::no();
  if (on_cpu() || audio.size() < kSecond) return Hearing::unknown();
  if (first) {
    if (auto answer = prepared_check(audio, now)) return *answer;
  } else if (asking_ && asking_->preparation != Preparation::Ordinary) {
    (void)settle(wait_);
  }
  prepared_.reset();
  if (asking_) {
    (void)settle(Duration::zero());
    if (asking_ || !checker_) return Hearing::unknown();
  }
  if (paused_until_ && now < *paused_until_) return Hearing::unknown();
  bool recently = recently_heard(now);
  bool charged = !recently;
  if (charged && !budget_.allows(now)) return Hearing::unknown();
  if (start(audio, now, charged, first)) {
    auto answer = settle(recently || kind == CheckKind::Pair ? wait_ : Duration::zero());
    return answer ? *answer : Hearing::unknown();
  }
  auto [answer, took] = check(audio, now, first);
  if (charged) budget_.seconds -= std::chrono::duration<double>(took).count();
  return answer;
}

std::pair<Hearing, Duration> Reverse::check(Samples audio, Instant now, bool note_unheard) {
  auto languages = check_languages();
  auto started = clock_->now();
  std::optional<std::string> language;
  auto print = Fingerprint::of(audio);
  if (!on_cpu()) {
    language = speaks(*recognizer_, languages, kSure, audio);
  } else {
    auto guess = identify(*recognizer_, audio);
    language = first_named(guess, languages, kSure);
    last_identified_ = std::pair{print, guess};
  }
  auto took = clock_->now() - started;
  return {record(now, language, took, note_unheard ? std::optional(print) : std::nullopt), took};
}

bool Reverse::prepare(Samples audio) {
  prepared_.reset();
  if (turns || kind == CheckKind::IdentifyOnly || on_cpu() || audio.size() < kSecond ||
      !queue_.empty())
    return false;
  if (asking_) {
    (void)settle(Duration::zero());
    if (asking_) return false;
  }
  auto now = clock_->now();
  if (paused_until_ && now < *paused_until_) return false;
  if (!recently_heard(now)) return false;
  if (!start_asking(audio, now, false, ask::SpeaksThenRecognize{pack_.source}, {}, false))
    return false;
  asking_->preparation = Preparation::Live;
  return true;
}

void Reverse::drop_prepared() {
  prepared_.reset();
  if (asking_ && asking_->preparation == Preparation::Live)
    asking_->preparation = Preparation::Dropped;
  if (ahead_) abandoned_.push_back(std::get<0>(*std::exchange(ahead_, std::nullopt)));
}

void Reverse::said(std::string language, std::string text) {
  drop_prepared();
  context_ = std::pair{std::move(language), std::move(text)};
  context_applied_ = false;
  apply_context();
}

void Reverse::listen_for(const std::vector<core::PairPack>& packs) {
  other_packs_.clear();
  for (const auto& p : packs)
    if (p.source != pack_.source) other_packs_.push_back(p);
}

void Reverse::set_hints(std::span<const std::string> hints) {
  if (asking_) (void)settle(std::nullopt);
  prepared_.reset();
  recognizer_->set_hints(hints);
}

bool Reverse::hears_open(Samples audio, std::uint64_t utterance) {
  if (turns) return (*turns)->load();
  auto now = clock_->now();
  if (kind != CheckKind::IdentifyOnly && !on_cpu() && recently_heard(now)) {
    bool memo = open_memo_ && std::get<0>(*open_memo_) == utterance && std::get<2>(*open_memo_);
    bool remembered = memo && std::get<2>(*open_memo_).value_or(false);
    if (prepared_ || (asking_ && asking_->preparation == Preparation::Live)) return remembered;
    if (memo && audio.size() < std::get<1>(*open_memo_) + 24000) return remembered;
    auto answer = hears_when(audio, now, false);
    bool other = answer.kind == Hearing::Kind::Other;
    open_memo_ = std::tuple{utterance, std::uint64_t(audio.size()), std::optional(other)};
    return other;
  }
  if (open_memo_) std::get<2>(*open_memo_).reset();
  return false;
}

// ---- deferred checks ----

std::uint64_t Reverse::defer(Samples audio, float threshold) {
  if (ahead_) {
    auto [id, print, th] = *std::exchange(ahead_, std::nullopt);
    if (print == Fingerprint::of(audio) && std::bit_cast<std::uint32_t>(th) ==
                                               std::bit_cast<std::uint32_t>(threshold))
      return id;
    abandoned_.push_back(id);
  }
  auto id = next_id_++;
  queue_.push_back({std::vector<float>(audio.begin(), audio.end()), id, Handed{false, threshold, {}}});
  pump();
  return id;
}

bool Reverse::defer_ahead(Samples audio, float threshold) {
  if (kind == CheckKind::IdentifyOnly || turns || runs_on_ != RunsOn::CpuBeside || asking_ ||
      !queue_.empty() || ahead_)
    return false;
  auto id = defer(audio, threshold);
  ahead_ = std::tuple{id, Fingerprint::of(audio), threshold};
  return true;
}

std::uint64_t Reverse::defer_over_cloud(std::string language, Samples audio, asr::Transcript cloud) {
  auto id = next_id_++;
  cloud_sentences_.push_back({language, id, std::move(cloud)});
  queue_.push_back({std::vector<float>(audio.begin(), audio.end()), id, Handed{true, 0, language}});
  pump();
  return id;
}

void Reverse::pump() {
  if (asking_ || checker_died_ || queue_.empty()) return;
  auto front = std::move(queue_.front());
  queue_.pop_front();
  std::vector<std::uint64_t> ids{front.id};
  Ask question;
  std::vector<float> audio = std::move(front.audio);
  if (!front.handed.cloud) {
    float threshold = front.handed.threshold;
    auto short_and_sure = [](std::size_t n, float t) { return n < kThreeSeconds && t >= kSure; };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges{{0, audio.size()}};
    if (!short_and_sure(audio.size(), threshold)) {
      while (!queue_.empty() && !queue_.front().handed.cloud &&
             !short_and_sure(queue_.front().audio.size(), queue_.front().handed.threshold) &&
             audio.size() + kGap + queue_.front().audio.size() <= kLongestBatch) {
        auto next = std::move(queue_.front());
        queue_.pop_front();
        audio.insert(audio.end(), kGap, 0.0f);
        std::uint64_t from = audio.size();
        audio.insert(audio.end(), next.audio.begin(), next.audio.end());
        ranges.emplace_back(from, audio.size());
        ids.push_back(next.id);
        threshold = std::max(threshold, next.handed.threshold);
      }
    }
    if (ids.size() >= 2)
      question = ask::Joined{std::move(ranges), pack_.source, threshold};
    else
      question = ask::Identify{pack_.source, threshold};
  } else {
    if (audio.size() < kCloudPadded) audio.resize(kCloudPadded, 0.0f);
    question = ask::RecognizeIn{front.handed.language};
  }
  auto now = clock_->now();
  if (start_asking(audio, now, false, question, ids, true)) return;
  auto started = clock_->now();
  auto answer = ask_now(*recognizer_, audio, check_languages(), question);
  (void)record(now, answer.language, clock_->now() - started, Fingerprint::of(audio));
  found_all(ids, answer.found);
}

Deferred Reverse::not_done(std::uint64_t id) {
  auto it = std::ranges::find(cloud_sentences_, id, &CloudSentence::id);
  if (it == cloud_sentences_.end()) return deferred::NotHeard{};
  auto sentence = std::move(*it);
  cloud_sentences_.erase(it);
  diagnose(sentence.language, "handed over on the CPU", Picked{Picked::Kind::PassFailed});
  return deferred::Heard{Recognition(std::move(sentence.transcript)), sentence.language};
}

Picked Reverse::pick(const Recognition* device, const asr::Transcript& cloud,
                     asr::Transcript& kept) const {
  kept = cloud;
  if (!device || !*device) return {Picked::Kind::PassFailed};
  const auto& heard = **device;
  auto text = joined_text(heard);
  if (!says_something(text)) return {Picked::Kind::NothingHeard};
  if (!heard.mean_logprob) {
    if (comparable(text) == comparable(joined_text(cloud))) return {Picked::Kind::Same};
    return {Picked::Kind::CloudUnscored};
  }
  float score = *heard.mean_logprob;
  if (comparable(text) == comparable(joined_text(cloud))) return {Picked::Kind::Same, score};
  if (score >= -0.3f) {
    kept = heard;
    return {Picked::Kind::Device, score};
  }
  return {Picked::Kind::CloudUnsure, score};
}

void Reverse::found_all(const std::vector<std::uint64_t>& ids, const std::vector<Found>& found) {
  if (!ids.empty() && found.size() == 1)
    if (auto* whole = std::get_if<found::Whole>(&found.front())) {
      error_reported_ = false;
      results_.emplace_back(ids.front(),
                            deferred::Batch{whole->transcript, whole->language,
                                            std::vector<std::uint64_t>(ids.begin() + 1, ids.end())});
      return;
    }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto id = ids[i];
    if (i >= found.size()) {
      results_.emplace_back(id, not_done(id));
      continue;
    }
    const auto& f = found[i];
    auto cloud = std::ranges::find(cloud_sentences_, id, &CloudSentence::id);
    if (cloud != cloud_sentences_.end()) {
      auto sentence = std::move(*cloud);
      cloud_sentences_.erase(cloud);
      const auto* recognized = std::get_if<found::Recognized>(&f);
      asr::Transcript kept;
      auto picked = pick(recognized ? &recognized->result : nullptr, sentence.transcript, kept);
      diagnose(sentence.language, "handed over on the CPU", picked);
      results_.emplace_back(id, deferred::Heard{Recognition(std::move(kept)), sentence.language});
      continue;
    }
    if (const auto* r = std::get_if<found::Recognized>(&f)) {
      if (r->result) {
        error_reported_ = false;
        results_.emplace_back(id, deferred::Heard{r->result, r->language});
      } else if (!error_reported_) {
        error_reported_ = true;
        results_.emplace_back(id, deferred::Heard{r->result, r->language});
      } else {
        results_.emplace_back(id, deferred::Heard{std::nullopt, r->language});
      }
    } else if (const auto* u = std::get_if<found::Unrecognized>(&f)) {
      results_.emplace_back(id, deferred::NotHeard{u->guess});
    } else {
      results_.emplace_back(id, deferred::NotHeard{});
    }
  }
}

std::vector<std::pair<std::uint64_t, Deferred>> Reverse::deferred(bool finish) {
  if (finish) {
    if (asking_) (void)settle(std::nullopt);
    while (!checker_died_ && !queue_.empty()) {
      pump();
      if (asking_) (void)settle(std::nullopt);
    }
    // Lines still queued when the worker died must still come out.
    while (checker_died_ && !queue_.empty()) {
      results_.emplace_back(queue_.front().id, not_done(queue_.front().id));
      queue_.pop_front();
    }
  } else {
    if (asking_) (void)settle(Duration::zero());
    while (!asking_) {
      if (checker_died_) {
        while (!queue_.empty()) {
          auto id = queue_.front().id;
          queue_.pop_front();
          results_.emplace_back(id, not_done(id));
        }
      }
      if (queue_.empty()) break;
      pump();
    }
  }
  std::vector<std::pair<std::uint64_t, Deferred>> out;
  std::vector<std::pair<std::uint64_t, Deferred>> kept;
  for (auto& [id, result] : results_) {
    if (ahead_ && std::get<0>(*ahead_) == id) {
      kept.emplace_back(id, std::move(result));
    } else if (auto a = std::ranges::find(abandoned_, id); a != abandoned_.end()) {
      abandoned_.erase(a);
    } else {
      out.emplace_back(id, std::move(result));
    }
  }
  results_ = std::move(kept);
  return out;
}

Recognition Reverse::recognize_in(std::string_view language, Samples audio) {
  if (asking_) (void)settle(std::nullopt);
  apply_context();
  Recognition result = std::unexpected(asr::Error::plain("the recognizer stopped"));
  if (prepared_ && prepared_->fingerprint == Fingerprint::of(audio) && prepared_->language &&
      *prepared_->language == language && prepared_->result) {
    result = std::move(*prepared_->result);
    prepared_.reset();
  } else {
    result = check::recognize_in(*recognizer_, pack_.source, language, audio);
  }
  error_reported_ = !result.has_value();
  return result;
}

asr::Transcript Reverse::over_cloud(std::string_view language, Samples audio,
                                    const asr::Transcript& cloud) {
  if (on_cpu() || kind == CheckKind::IdentifyOnly || turns) {
    diagnose(language, "not checked", Picked{Picked::Kind::NoCheck});
    return cloud;
  }
  auto device = recognize_in(language, audio);
  asr::Transcript kept;
  auto picked = pick(&device, cloud, kept);
  diagnose(language, "checked on the GPU", picked);
  return kept;
}

std::optional<std::string> Reverse::named(std::string_view cloud_language,
                                          std::string_view main) const {
  if (turns) return std::nullopt;
  auto p = asr::primary_subtag(cloud_language);
  if (p == asr::primary_subtag(main)) return std::nullopt;
  for (const auto& l : check_languages())
    if (asr::primary_subtag(l) == p) return l;
  return std::nullopt;
}

std::optional<turns::Turn> Reverse::counted_turn(turns::Turns& finder, const UnitView& unit,
                                                 const Pauses& pauses, bool or_shorter) {
  auto started = clock_->now();
  auto found = finder.find(*recognizer_, unit, pauses, or_shorter);
  bool counts = false;
  if (found && (found->before == pack_.source || found->after == pack_.source)) {
    auto at = std::clamp(found->at, unit.start, unit.end()) - unit.start;
    auto part = found->after == pack_.source ? unit.samples.subspan(at) : unit.samples.first(at);
    counts = true;
    if (part.size() > kThreeSeconds) {
      auto head = identify(*recognizer_, part.first(kThreeSeconds));
      auto tail = identify(*recognizer_, part.subspan(part.size() - kThreeSeconds));
      counts = names_at(head, pack_.source, kSure) && names_at(tail, pack_.source, kSure);
    }
  }
  auto took = clock_->now() - started;
  slow_pause(started, took);
  if (!counts) return std::nullopt;
  last_heard_ = started + took;
  unheard_count_ = 0;
  return found;
}

std::optional<turns::Turn> Reverse::turn(turns::Turns& finder, const UnitView& unit,
                                         const Pauses& pauses, bool or_shorter) {
  if (turns || kind == CheckKind::IdentifyOnly || on_cpu()) return std::nullopt;
  auto now = clock_->now();
  if (paused_until_ && now < *paused_until_) return std::nullopt;
  if (asking_) {
    (void)settle(asking_->preparation == Preparation::Ordinary ? Duration::zero() : wait_);
    if (asking_) return std::nullopt;
  }
  if (!recently_heard(clock_->now())) return std::nullopt;
  return counted_turn(finder, unit, pauses, or_shorter);
}

std::optional<turns::Turn> Reverse::turn_doubted(turns::Turns& finder, const UnitView& unit,
                                                 const Pauses& pauses, bool or_shorter) {
  if (turns || kind == CheckKind::IdentifyOnly) return std::nullopt;
  if (asking_) (void)settle(std::nullopt);
  if (asking_) return std::nullopt;
  return counted_turn(finder, unit, pauses, or_shorter);
}

std::optional<Named> own_named(const core::CheckPair& own, const std::vector<core::PairPack>& packs,
                               const std::optional<std::string>& cloud_language,
                               std::string_view main_language) {
  if (own.identify_only || !cloud_language) return std::nullopt;
  auto p = asr::primary_subtag(*cloud_language);
  if (p == asr::primary_subtag(main_language)) return std::nullopt;
  if (p == asr::primary_subtag(own.pack.source)) return Named{own.pack.source, own.pack, own.is_reverse};
  for (const auto& pack : packs)
    if (pack.source != own.pack.source && asr::primary_subtag(pack.source) == p)
      return Named{pack.source, pack, false};
  return std::nullopt;
}

}  // namespace lumra::engine::listen::check
