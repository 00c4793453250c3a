#include "lumra/engine/orchestrate/translation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "lumra/base/thread.hpp"
#include "lumra/engine/orchestrate/audience.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/engine/orchestrate/bilingual.hpp"
#include "lumra/engine/orchestrate/cloud.hpp"
#include "lumra/engine/orchestrate/fragments.hpp"
#include "lumra/engine/orchestrate/restart.hpp"
#include "lumra/engine/orchestrate/slides.hpp"
#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/checks/grounding.hpp"
#include "common.hpp"

namespace lumra::engine::orchestrate {

namespace {

using namespace std::chrono_literals;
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

class Thread {
 public:
  explicit Thread(TranslationArgs args)
      : a_(std::move(args)),
        clock_(a_.clock ? *a_.clock : base::real_clock()),
        speakers_(std::move(a_.said), a_.consented, true, clock_) {
    last_draft_ = clock_.now() - 800ms;
    if (a_.memory.notebook) {
      notebook_ = std::move(*a_.memory.notebook);
      a_.memory.notebook.reset();
      taking_notes_ = true;
    }
    health_.checked_at = clock_.now();
    if (!a_.memory.kept) a_.memory.kept = std::make_shared<Kept>(a_.events);
    // The session's own speaker book unless the caller brought one.
    if (!a_.book) a_.book = std::make_shared<finishing::BookOf>(speakers_);
  }

  // The notes and the transcript go on in the meeting's next run.
  ~Thread() {
    if (!a_.memory.so_far) return;
    notes::so_far::Kept kept;
    if (taking_notes_) kept.notebook = std::move(notebook_);
    for (auto& l : a_.memory.transcript) {
      kept.transcript.add(notes::NoteLine{std::move(l.source), std::move(l.translation),
                                          std::move(l.speaker), l.id});
    }
    a_.memory.transcript.clear();
    a_.memory.so_far->keep(std::move(kept));
  }

  void run() {
    if (stopped()) return;
    while (!ended_) {
      std::optional<core::ToTranslator> got;
      if (deferred_.empty()) {
        auto r = a_.queue.recv_timeout(wait_time(), clock_);
        if (r) {
          got = std::move(*r);
        } else if (r.error() == base::RecvFailure::Disconnected) {
          break;
        }
      }
      if (stopped()) break;
      while (!held_.empty()) {
        pending_.push_front(std::move(held_.back()));
        held_.pop_back();
      }
      while (!deferred_.empty() && !ended_) {
        auto m = std::move(deferred_.front());
        deferred_.pop_front();
        handle(std::move(m));
      }
      if (got && !ended_) handle(std::move(*got));
      while (!ended_) {
        auto r = a_.queue.try_recv();
        if (!r) break;
        handle(std::move(*r));
      }
      if (ended_ || stopped()) break;
      finishing_step();
      pace_bookkeeping();
      if (translator_) poll_restart();
      if (translator_ && !pending_.empty()) {
        lines();
        continue;
      }
      if (translator_) {
        idle();
      } else if (finishing_) {
        (void)send(core::event::FinalNotes{});
        break;
      }
    }
  }

 private:
  bool stopped() const { return a_.stop && a_.stop->load(std::memory_order_relaxed); }
  Instant now() const { return clock_.now(); }
  bool send(core::Event e) { return a_.events.send(std::move(e)).has_value(); }
  void notice(core::Notice n) { (void)send(core::notice_event(std::move(n))); }

  base::Duration wait_time() const {
    if (!pending_.empty() && batches_.due()) {
      auto t = now();
      return *batches_.due() > t ? std::min<base::Duration>(*batches_.due() - t, 200ms)
                                 : base::Duration(0);
    }
    if (!pending_.empty()) return translator_ ? base::Duration(0) : base::Duration(200ms);
    if (!partial_) return 200ms;
    auto since = now() - last_draft_;
    auto left = a_.pace.draft_interval > since ? a_.pace.draft_interval - since : base::Duration(0);
    return std::min<base::Duration>(left, 200ms);
  }

  // --- messages --------------------------------------------------------------------

  void handle(core::ToTranslator m) {
    std::visit([&](auto& v) { on(v); }, m);
  }

  void on(msg::Translator& m) {
    auto* loaded = dynamic_cast<Loaded*>(m.translator.get());
    if (!loaded || !loaded->translator) return;
    if (a_.stoppers) {
      std::lock_guard lock(a_.stoppers->mutex);
      a_.stoppers->stopper = loaded->translator->backend()->server()->stopper();
    }
    take_over(std::move(loaded->translator));
  }
  void on(msg::Draft& m) {
    if (finishing_since_) return;
    if (a_.pace.drafts_on) {
      partial_ = std::move(m);
    } else {
      partial_.reset();
    }
    partial_since_line_ = true;
  }
  void on(msg::Line& m) {
    auto& line = m.line;
    if (listen_ended_) {
      (void)send(core::event::Discard{line.id});
      return;
    }
    partial_since_line_ = false;
    prepared_.reset();
    next_id_ = std::max(next_id_, line.id + 1);
    if (backlog_) {
      a_.pace.exempt_through = std::max(a_.pace.exempt_through.value_or(line.id), line.id);
    }
    if (!line.language && !line.pair && !line.other_side) turn_packs_on(line.text);
    Instant t = now();
    Pending p{line, line.heard_at.value_or(t), line.sent_at.value_or(line.heard_at.value_or(t))};
    pending_.push_back(std::move(p));
  }
  void on(msg::Discard& m) {
    prepared_.reset();
    next_id_ = std::max(next_id_, m.id + 1);
    partial_since_line_ = false;
    if (partial_ && partial_->id <= m.id) partial_.reset();
    if (draft_ && draft_->first <= m.id) draft_.reset();
  }
  void on(msg::Prepare& m) {
    if (!finishing_since_) prepared_ = std::move(m);
  }
  void on(msg::Glossary& m) {
    if (translator_) translator_->terms().set_user(m.text);
    a_.memory.user_glossary = std::move(m.text);
  }
  void on(msg::TeamGlossary& m) {
    if (translator_) translator_->terms().set_team(m.text);
    a_.memory.team_glossary = std::move(m.text);
  }
  void on(msg::Condensed& m) {
    if (translator_) translator_->set_condensed(m.on);
    a_.memory.condensed = m.on;
  }
  void on(msg::Material& m) {
    a_.memory.material = entries_of(m.entries);
    if (translator_) translator_->terms().set_material(a_.memory.material);
  }
  void on(msg::Screen& m) {
    a_.memory.screen = entries_of(m.entries);
    if (translator_) translator_->terms().set_screen(a_.memory.screen);
  }
  void on(msg::Slide& m) {
    slides_.set_text(m.text);
    if (translator_) report_slides();
  }
  void on(msg::NameSpeaker& m) { speakers_.name(m.speaker, std::move(m.name)); }
  void on(msg::MyNames& m) { a_.memory.my_names = std::move(m.names); }
  void on(msg::AutoPacks& m) {
    std::vector<translate::terms::Pack> rest;
    for (auto& p : m.packs) {
      bool on = std::ranges::any_of(a_.memory.packs, [&](const auto& q) { return q.id == p.id; });
      if (!on) rest.push_back(pack_of(p));
    }
    a_.memory.watch.replace(std::move(rest));
  }
  void on(msg::Recall& m) { recall(m.span); }
  void on(msg::Ask& m) {
    std::string question = cut_question(m.question);
    if (translator_) {
      a_.memory.question = Question{std::move(question), m.id, 0};
    } else {
      (void)send(unavailable_answer(m.id, std::move(question)));
    }
  }
  void on(msg::Reply& m) {
    core::event::Reply reply{m.text, std::nullopt, std::nullopt};
    if (!translator_) {
      reply.error = std::string(kStillLoading);
    } else {
      auto answer = translator_->reply(m.text, reply_context());
      if (answer) {
        reply.source = trimmed(*answer);
      } else {
        reply.error = answer.error().message();
      }
    }
    (void)send(std::move(reply));
  }
  void on(msg::Tone& m) {
    a_.memory.polite = m.polite;
    bool sent = true;
    if (translator_) {
      translator_->set_tone(m.polite ? tr::Tone::Polite : tr::Tone::Casual);
      sent = retranslate::again(a_.memory.kept, *translator_, *translator_->backend(), m.ids,
                                a_.memory.user_glossary, a_.events);
    } else {
      sent = retranslate::unchanged(a_.memory.kept, m.ids, a_.events);
    }
    if (!sent) ended_ = true;
  }
  void on(msg::Retranslate& m) {
    retranslate::start(
        workers_, a_.memory.kept, translator_.get(),
        [this](std::string_view via) -> std::optional<retranslate::StrongerRequest> {
          if (!a_.stronger || !translator_) return std::nullopt;
          return a_.stronger(*translator_, via);
        },
        m.id, a_.memory.user_glossary, a_.events);
  }
  void on(msg::RetranslateAs& m) { retranslate_as(m.id, m.language); }
  void on(msg::Consent& m) {
    a_.consented = m.voices && m.names;
    speakers_.set_consent(m.voices, m.names);
  }
  void on(msg::FinishNotes&) {
    if (!finishing_since_) finishing_since_ = now();
  }
  void on(msg::ListeningEnded&) { listen_ended_ = true; }
  void on(msg::ListenEnd&) { held_released_ = true; }
  void on(msg::Behind& m) { backlog_ = m.behind; }
  void on(msg::Audience& m) { audience_.set(m.packs); }
  void on(msg::Pack& m) {
    if (m.reversed) {
      for (auto& p : pending_) {
        if (!p.line.language && !p.line.pair) p.line.other_side = !p.line.other_side;
      }
    }
    partial_.reset();
    draft_.reset();
    if (!m.pack) return;
    auto pack = tr::pack(m.pack->name);
    if (!pack) return;
    if (translator_) {
      translator_->set_pack(*pack);
      a_.pair = *pack;
      refiner_ = cloud::Refiner::start(workers_, *translator_, a_.events, a_.memory.kept, a_.clock);
    } else {
      waiting_pack_ = *pack;
    }
  }
  void on(msg::BilingualNotes& m) { bilingual_.set(m.on); }
  // Notes are brought up to date by time in the idle work.
  void on(msg::TakeNotes&) {}

  void turn_packs_on(std::string_view text) {
    auto turned = a_.memory.watch.hear(text);
    for (auto& pack : turned) {
      std::fprintf(stderr, "lumra-engine: glossary pack `%s` turned on for this session\n",
                   pack.id.c_str());
      notice(core::notice::PackOn{pack.id});
      a_.memory.packs.push_back(std::move(pack));
    }
    if (!turned.empty() && translator_) translator_->set_packs(a_.memory.packs);
  }

  // --- the translator's arrival ----------------------------------------------------

  void take_over(std::unique_ptr<Translator> t) {
    auto& m = a_.memory;
    if (waiting_pack_) {
      t->set_pack(*waiting_pack_);
      a_.pair = *waiting_pack_;
    }
    t->terms().set_user(m.user_glossary);
    t->terms().set_team(m.team_glossary);
    t->terms().set_material(m.material);
    t->terms().set_screen(m.screen);
    t->set_packs(m.packs);
    t->set_condensed(m.condensed);
    if (m.polite) t->set_tone(*m.polite ? tr::Tone::Polite : tr::Tone::Casual);
    whole_source_drafts_ = !a_.pace.newest_drafts;
    notice(core::notice::TranslationWarming{});
    translator_ = std::move(t);
    refiner_ = cloud::Refiner::start(workers_, *translator_, a_.events, a_.memory.kept, a_.clock);
    auto warmed = translator_->warm_up();
    std::expected<void, Error> checked;
    if (!warmed) checked = server()->check();
    if (warmed || checked) {
      health_.checked_at = now();
      ready();
    } else {
      health_.announce = true;
      restart(checked.error().message());
    }
    if (a_.pace.measure_wanted && health_.usable()) {
      a_.pace.measure_wanted = false;
      measure_speed();
    }
    if (stopped()) {
      translator_.reset();
      ended_ = true;
      return;
    }
    waiting_pack_.reset();
    ready_at_ = now();
  }

  const ServerBox& server() const { return translator_->backend()->server(); }

  void ready() {
    auto facts = server()->facts();
    if (facts.fallback) {
      std::fprintf(stderr, "translation: not as configured: %s\n", facts.fallback_text.c_str());
    }
    notice(core::notice::TranslationReady{facts.device, facts.backend, facts.model,
                                          facts.fallback});
  }

  void measure_speed() {
    std::vector<float> speeds;
    for (int probe = 1; probe <= 2; ++probe) {
      auto answer = translator_->ask(
          "Write the numbers from one to twenty in words, separated by commas. Reply with the "
          "list only.",
          fmt::format("Test {}", probe), 40);
      if (!answer) continue;
      if (auto speed = server()->generation_speed()) speeds.push_back(*speed);
    }
    (void)translator_->warm_up();
    if (speeds.empty()) return;
    float speed = 0;
    for (float s : speeds) speed += s;
    speed /= static_cast<float>(speeds.size());
    std::uint8_t tier = speed >= 35 ? 0 : speed >= 15 ? 1 : 2;
    if (auto routes = cloud::routes(*translator_)) routes->set_device_keeps_up(tier == 0);
    if (tier == 2) {
      a_.pace.slow_count = 0;
      a_.pace.drafts_on = a_.pace.notes_on = a_.pace.slides_on = false;
    }
    notice(core::notice::TranslationSpeed{
        tier, static_cast<std::uint32_t>(std::max(0.0f, speed) + 0.5f)});
  }

  void pace_bookkeeping() {
    if (!ready_at_) return;
    Instant at = *ready_at_;
    ready_at_.reset();
    a_.pace.observed_since = at;
    std::optional<std::uint64_t> highest;
    for (const auto& p : pending_) {
      if (p.heard <= at) highest = std::max(highest.value_or(p.line.id), p.line.id);
    }
    if (highest) {
      a_.pace.exempt_through = std::max(a_.pace.exempt_through.value_or(*highest), *highest);
    }
  }

  void keep_pace(std::optional<PaceLine> head, std::optional<PaceLine> translated) {
    auto observed = a_.pace.observe(now(), pending_.size(), head, translated);
    if (observed == 2) return;
    partial_.reset();
    if (auto routes = cloud::routes(*translator_)) routes->device_fell_behind();
    notice(core::notice::FallingBehind{observed == 1});
  }

  void pace_notices() {
    auto& p = a_.pace;
    Instant t = now();
    if (p.slow && (!p.last_slow || t - *p.last_slow >= p.quiet_period)) {
      p.slow = false;
      if (p.caught_up_owed) {
        p.caught_up_owed = false;
        notice(core::notice::CaughtUp{});
      }
    }
    if (!p.drafts_on && p.slow_count > 0 && !p.slow) {
      auto backoff = p.quiet_period * (1u << std::min<std::uint32_t>(p.slow_count - 1, 10));
      if (!p.last_slow || t - *p.last_slow >= backoff) {
        p.drafts_on = p.slides_on = true;
        notice(core::notice::DraftsBack{});
      }
    }
  }

  // --- server health ---------------------------------------------------------------

  void restart(std::string reason) {
    if (health_.restarting) return;
    notice(core::notice::TranslationRestarting{reason});
    // Pairs routed by pace go to the cloud while the server restarts.
    if (auto routes = cloud::routes(*translator_)) routes->device_fell_behind();
    health_.failures = 0;
    auto warm = translator_->warm_up_request();
    auto [out, in] = base::unbounded<Restarted>();
    auto started = workers_.start(
        "lumra-translate-restart", "translation restart",
        [starter = server()->restarter() ? server()->restarter() : a_.starter,
         stoppers = a_.stoppers, stop = a_.stop, clock = a_.clock,
         warm = WarmUpRequest{warm.messages, warm.max_tokens}, reason,
         out = std::move(out)](std::stop_token) mutable {
          const base::Clock& c = clock ? *clock : base::real_clock();
          Restarted answer = starter ? start_again(starter, *stoppers, stop, warm, reason, c)
                                     : Restarted(reason);
          (void)out.send(std::move(answer));
        });
    if (!started) {
      unavailable(started.error().message());
      return;
    }
    health_.restarting.emplace(std::move(in));
  }

  void unavailable(std::string text) {
    notice(core::notice::TranslationUnavailable{text});
    health_.unavailable = std::move(text);
    health_.since = now();
  }

  void poll_restart() {
    if (!health_.restarting) return;
    auto r = health_.restarting->try_recv();
    if (!r) {
      if (r.error() == base::RecvFailure::Disconnected) health_.restarting.reset();
      return;
    }
    health_.restarting.reset();
    if (auto* text = std::get_if<std::string>(&*r)) {
      unavailable(*text);
      return;
    }
    auto* server = std::get_if<ServerBox>(&*r);
    if (!server) return;
    auto rebuilt = cloud::rebuild(*translator_, *server);
    translator_->backend()->replace(std::move(*server), std::move(rebuilt));
    draft_.reset();
    health_.unavailable.reset();
    health_.failures = 0;
    health_.checked_at = now();
    notice(core::notice::TranslationRestored{});
    if (health_.announce || this->server()->facts().fallback) ready();
    health_.announce = false;
    if (a_.pace.measure_wanted) {
      a_.pace.measure_wanted = false;
      measure_speed();
    }
  }

  // One plain line through the local server, with its drafts and the failure policy.
  [[nodiscard]] Outcome translate_plain(const Pending& p, std::optional<tr::Draft> prepared,
                                        bool drafts, std::string shown) {
    bool by_cloud = cloud::streams(*translator_);
    if (health_.restarting && !by_cloud) {
      // Translated again once the new server answers, so no line stays untranslated.
      health_.missed.push_back(p.line.id);
      return std::unexpected(Error(std::string(kRestarting)));
    }
    if (health_.unavailable) {
      std::string text = *health_.unavailable;
      if (now() - health_.since >= 60s) restart(text);
      if (!by_cloud) return std::unexpected(Error("translation unavailable: " + text));
    }
    if (!health_.usable()) {
      auto result = attempt(p, prepared, drafts, std::move(shown));
      if (result) return *result;
      return std::unexpected(Error(fmt::format("{}: {}", kRestarting, result.error().message())));
    }
    auto result = attempt(p, prepared, drafts, std::move(shown));
    if (result) {
      health_.failures = 0;
      return *result;
    }
    std::string error = result.error().message();
    std::optional<std::string> restart_reason;
    bool counted = false;
    if (result.error().is_timeout()) {
      auto probe = server()->probe();
      switch (probe.kind) {
        case ProbeOutcome::Kind::HealthFailed:
          restart_reason = probe.text;
          break;
        case ProbeOutcome::Kind::Answered:
          (void)server()->allow_more_time();
          health_.failures = 0;
          break;
        case ProbeOutcome::Kind::Unclear:
          if (server()->allow_more_time()) {
            health_.failures = 0;
          } else {
            counted = true;
          }
          break;
        case ProbeOutcome::Kind::NoLoop:
          counted = true;
          error = probe.text;
          break;
      }
    } else if (auto check = server()->check(); check) {
      counted = true;
    } else {
      restart_reason = check.error().message();
    }
    if (counted) {
      if (health_.failures == 0) {
        health_.failures = 1;
      } else {
        restart_reason = "not answering: " + error;
      }
    }
    if (restart_reason) {
      restart(*restart_reason);
      health_.missed.push_back(p.line.id);
      return std::unexpected(Error(fmt::format("{}: {}", kRestarting, error)));
    }
    return std::unexpected(Error(error));
  }

  [[nodiscard]] std::expected<tr::Translation, tr::Error> attempt(
      const Pending& p, const std::optional<tr::Draft>& prepared, bool drafts, std::string shown) {
    if (prepared) return translator_->translate_continuing(p.line.text, *prepared);
    bool show = cloud::streams(*translator_) || (drafts && server()->in_process());
    std::string answer;
    std::optional<Instant> last;
    auto on_piece = [&](std::string_view piece) {
      if (!show) return;
      answer += piece;
      std::string so_far = trimmed(answer);
      std::string draft = tr::draft_only(p.line.text, so_far);
      if (translator_->pack().mask.takes_back(shown, draft)) return;
      Instant t = now();
      if (last && t - *last < 800ms) return;
      last = t;
      shown = draft;
      if (draft.empty()) return;
      (void)send(draft_event(p.line.id, p.line.text, draft, p.line.speaker, std::nullopt));
    };
    return translator_->translate_streaming(p.line.text, on_piece);
  }

  // --- heard lines -----------------------------------------------------------------

  std::string line_language(const Pending& p) const {
    const auto& l = p.line;
    if (l.language) return *l.language;
    if (l.pair) {
      if (auto pack = tr::pack(*l.pair)) return std::string(pack->languages.source);
    }
    const auto& langs = translator_->pack().languages;
    return std::string(l.other_side ? langs.target : langs.source);
  }

  bool backchannel(const Pending& p) const {
    return translate::checks::backchannel::only(p.line.text, line_language(p));
  }

  // Joins a fragment at the head with the line that goes on with it; false when the
  // event queue closed.
  bool settle_fragments() {
    while (pending_.size() >= 2) {
      std::size_t next = 1;
      while (next < pending_.size() && backchannel(pending_[next])) ++next;
      if (next >= pending_.size() || next - 1 > 2) return true;
      auto& head = pending_.front();
      std::string language = line_language(head);
      if (!fragments::is_fragment(head.line.text, language) ||
          !fragments::joins(head.line, pending_[next].line, language)) {
        return true;
      }
      // The speaker thread may not have labelled them yet: at most 500 ms for both.
      const Instant deadline = now() + 500ms;
      auto a = head.line.speaker.known ? head.line.speaker : filed_speaker(head.line.id, deadline);
      auto b = pending_[next].line.speaker.known
                   ? pending_[next].line.speaker
                   : filed_speaker(pending_[next].line.id, deadline);
      if (a.known && b.known && a.label != b.label) return true;
      if (!a.known && b.known) head.line.speaker = b;
      Pending later = std::move(pending_[next]);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(next));
      Pending earlier = std::move(pending_.front());
      pending_.pop_front();
      if (draft_ && draft_->first == later.line.id) draft_.reset();
      if (!send(core::event::Discard{later.line.id})) return false;
      Pending joined{fragments::join(std::move(earlier.line), later.line, language), later.heard,
                     later.sent};
      if (joined.line.span) {
        if (!send(core::event::Heard{joined.line.id, joined.line.span->first,
                                     joined.line.span->second, joined.line.guessed})) {
          return false;
        }
      }
      pending_.push_front(std::move(joined));
    }
    return true;
  }

  // A trailing fragment waits a little in case the speaker goes on.
  bool hold_fragment() {
    if (pending_.empty() || pending_.size() > 3) return false;
    for (std::size_t i = 1; i < pending_.size(); ++i) {
      if (!backchannel(pending_[i])) return false;
    }
    const auto& head = pending_.front();
    if (!fragments::is_fragment(head.line.text, line_language(head))) return false;
    auto limit = partial_since_line_ ? base::Duration(4s) : base::Duration(1200ms);
    if (now() - head.sent >= limit) return false;
    while (!pending_.empty()) {
      held_.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    return true;
  }

  void lines() {
    if (pending_.empty()) return;
    if (!a_.memory.is_viewing()) {
      if (!settle_fragments()) {
        ended_ = true;
        return;
      }
      if (!finishing_ && hold_fragment()) return;
    }
    const auto& head = pending_.front();
    keep_pace(PaceLine{head.line.id, head.heard}, std::nullopt);
    while (!pending_.empty()) {
      bool skip = pending_.size() >= 5;
      if (!skip && !finishing_ && pending_.size() >= 2) {
        const auto& h = pending_.front();
        skip = !h.line.language && !a_.pace.exempt(h.line.id) &&
               a_.pace.lag(now(), h.heard) >= a_.pace.largest_lag;
      }
      if (!skip) break;
      Pending p = std::move(pending_.front());
      pending_.pop_front();
      if (!finish(p, std::unexpected(Error(std::string(kSkipped))), false) ||
          !for_audience(p, false, true)) {
        ended_ = true;
        return;
      }
    }
    if (pending_.empty()) return;
    if (cloud::Batches::wanted(*translator_, a_.memory.is_viewing()) && !batch()) return;
    translate_head();
  }

  // False when nothing more is translated this turn: a batch went, or waits for company.
  bool batch() {
    std::size_t plain = 0;
    while (plain < pending_.size() && pending_[plain].plain() &&
           batches_.admits(pending_[plain].line.id)) {
      ++plain;
    }
    auto take = batches_.take(plain, pending_.front().heard, now(), finishing_);
    if (!take) return false;
    if (*take <= 1) return true;
    auto end = pending_.begin() + static_cast<std::ptrdiff_t>(*take);
    std::vector<Pending> lines(std::make_move_iterator(pending_.begin()),
                               std::make_move_iterator(end));
    pending_.erase(pending_.begin(), end);
    std::vector<std::string> texts;
    for (const auto& p : lines) {
      if (draft_ && draft_->first == p.line.id) draft_.reset();
      texts.push_back(p.line.text);
    }
    auto translated = translator_->translate_batch(texts);
    if (!translated) {
      batches_.failed(lines.back().line.id);
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) pending_.push_front(std::move(*it));
      return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!finish(lines[i], (*translated)[i], true)) {
        ended_ = true;
        return false;
      }
      std::optional<PaceLine> head;
      if (!pending_.empty()) head = PaceLine{pending_.front().line.id, pending_.front().heard};
      // A batch waits for company on purpose: its lines' own lag says nothing of pace.
      keep_pace(head, std::nullopt);
    }
    cloud_health_.check(*translator_, a_.events);
    batches_.done();
    line_since_idle_ = true;
    return false;
  }

  void translate_head() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    std::optional<tr::Draft> continued;
    std::string shown;
    bool drafted = false;
    if (draft_ && draft_->first == p.line.id) {
      drafted = true;
      shown = draft_->second.text;
      if (draft_continues()) continued = std::move(draft_->second);
      draft_.reset();
    }
    Instant t = now();
    if (p.line.language) {
      tr::Translation own{p.line.text, {}, false};
      if (!finish(p, own, false)) ended_ = true;
      if (!ended_ && *p.line.language == translator_->pack().languages.target &&
          !for_audience(p, true, behind())) {
        ended_ = true;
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
      bool drafts = !(a_.pace.drafts_on && drafted);
      outcome = translate_plain(p, std::move(continued), drafts, std::move(shown));
      suggest = outcome.has_value();
    }
    auto gate = llama::take_gate_timing();
    if (!finish(p, outcome, suggest)) {
      ended_ = true;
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
    if (!send(std::move(timing))) {
      ended_ = true;
      return;
    }
    if (p.plain() && !for_audience(p, false, behind())) {
      ended_ = true;
      return;
    }
    after_line(p);
    if (p.plain()) cloud_health_.check(*translator_, a_.events);
  }

  // The finished line in the audience's languages; false when the event queue closed.
  bool for_audience(const Pending& p, bool heard, bool behind) {
    const auto& pack = translator_->pack();
    if (!(heard ? audience_.wanted_heard(pack) : audience_.wanted(pack))) return true;
    const auto& m = a_.memory;
    auto& backend = *translator_->backend();
    return heard ? audience_.translate_heard(backend, pack, p.line.id, p.line.text,
                                             m.user_glossary, m.team_glossary, behind, a_.events)
                 : audience_.translate(backend, pack, p.line.id, p.line.text, m.user_glossary,
                                       m.team_glossary, behind, a_.events);
  }
  // A Korean or Japanese draft is carried on into its line unless the cloud serves the pair.
  bool draft_continues() {
    auto src = translator_->pack().languages.source;
    return (src == "ko" || src == "ja") && !cloud::streams(*translator_);
  }
  // The next line will be translated by the local model: no cloud, or not for this pair.
  bool on_device() const {
    auto cloud = translator_->backend()->cloud();
    return !cloud->remote() || cloud->keeps_on_device(translator_->pack().key);
  }
  // The thread is busy or the server is not answering: the audience gets skipped lines.
  bool behind() const { return pending_.size() >= 2 || !health_.usable(); }

  void after_line(const Pending& p) {
    std::optional<PaceLine> head;
    if (!pending_.empty()) head = PaceLine{pending_.front().line.id, pending_.front().heard};
    keep_pace(head, PaceLine{p.line.id, p.heard});
    line_since_idle_ = true;
  }

  [[nodiscard]] Outcome translate_apart(const Pending& p) {
    std::optional<tr::PairPack> pack;
    if (p.line.pair) {
      pack = tr::pack(*p.line.pair);
      if (!pack) return std::unexpected(Error(fmt::format("no pack {}", *p.line.pair)));
    } else {
      pack = translator_->pack().reverse();
      if (!pack) return std::unexpected(Error("no pack the other way"));
    }
    if (!health_.usable()) return std::unexpected(Error(std::string(kRestarting)));
    Translator lent(translator_->backend(), *pack);
    lent.terms().set_user(a_.memory.user_glossary);
    lent.terms().set_team(a_.memory.team_glossary);
    lent.set_context(translator_->context());
    auto result = lent.translate_streaming(p.line.text, [](std::string_view) {});
    translator_->set_context(lent.context());
    if (!result) return std::unexpected(base::passed_on<Error>(result.error()));
    return *result;
  }

  // --- finishing a line ------------------------------------------------------------

  bool finish(const Pending& p, const Outcome& outcome, bool suggest) {
    const auto& pack = translator_->pack();
    bool viewing = a_.memory.is_viewing();
    bool apart = p.line.pair.has_value() || p.line.other_side;
    const tr::PairPack k = finishing::line_pack(p.line, pack);

    core::Line line;
    line.id = p.line.id;
    line.source = p.line.text;
    if (outcome) {
      set_translation(line, *outcome);
    } else {
      line.error = outcome.error().message();
    }
    line.via = std::string(cloud::via(*translator_));
    auto marks = finishing::marks(
        {line.source, line.target, p.line.unsure, p.line.language, apart, p.line.other_side,
         line.untranslated, viewing},
        {k, pack.nuances, a_.memory.user_glossary, a_.memory.jargon.get()});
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
        p.line.speaker.known ? p.line.speaker : speaker_event(speakers_.speaker_of(p.line.id));
    if (a_.book) a_.book->unlabelled(p.line.id, line.speaker.known, line.source);
    line.language = p.line.language ? *p.line.language : std::string(k.languages.source);
    line.target_language = p.line.language ? *p.line.language : std::string(k.languages.target);
    line.overlapping = p.line.overlapping;
    line.latency = std::chrono::duration<float>(now() - p.heard).count();
    std::optional<std::string> named;
    if (suggest && a_.book) {
      named = a_.book->suggestion(translator_.get(), a_.memory.user_glossary, line.speaker.known,
                                  line.speaker.label, line.source);
    }
    auto called = finishing::name_called(p.line.id, line.source, a_.memory.my_names, viewing);

    // Taken before the line joins the recent ones: what it was said after.
    std::string context = reply_context();
    auto& recent = a_.memory.recent;
    recent.push_back(Recent{first, second, p.heard, p.line.id});
    while (!recent.empty() && now() - recent.front().heard > 120s) recent.pop_front();
    if (!viewing) {
      std::optional<std::string> name;
      if (line.speaker.known) name = speakers_.label(line.speaker.label);
      if (taking_notes_ && finishing::for_notes(line.source, line.unsure, line.brief)) {
        notebook_.add(notes::NoteLine{first, second, name, p.line.id},
                      k.opens_topic(line.source), now());
      }
      a_.memory.transcript.push_back(NoteLine{first, second, name, p.line.id});
    }

    // Handed over once sent, so that a refined line never goes out before its original.
    std::optional<core::Line> to_refine;
    if (!apart && !p.line.language && !line.brief) to_refine = line;
    KeptLine kept{line, std::move(context)};
    // A line shown in the language it was heard in is kept apart, like another pair's.
    if (apart || p.line.language) {
      a_.memory.kept->keep_apart(std::move(kept));
    } else {
      a_.memory.kept->keep(std::move(kept));
    }
    const core::Speaker speaker = line.speaker;
    if (!send(core::event::Line{std::move(line)})) return false;
    if (to_refine) {
      a_.memory.refiner.polish(*to_refine, translator_->line_request(), p.heard);
      cloud::Refiner::polish(refiner_, *to_refine, translator_->line_request(), p.heard);
    }
    if (named && speaker.known) {
      (void)send(core::event::SpeakerName{speaker.label, std::move(*named), p.line.id});
    }
    if (called) (void)send(std::move(*called));
    return relabelled(p.line.id, suggest);
  }

  // Labels the speaker thread changed since, and the names of the self-introductions
  // they settled; false when the event queue closed.
  bool relabelled(std::uint64_t id, bool suggest) {
    if (!a_.book) return true;
    auto labels = a_.book->labelled(id);
    auto event = finishing::relabel(labels, a_.memory.transcript,
                                    [this](std::uint32_t s) { return speakers_.label(s); });
    if (!event) return true;
    if (!send(std::move(*event))) return false;
    if (!suggest) return true;
    for (const auto& intro : labels.introduced) {
      if (intro.text.empty()) continue;
      auto name = a_.book->suggestion(translator_.get(), a_.memory.user_glossary, true,
                                      intro.label, intro.text);
      if (name) (void)send(core::event::SpeakerName{intro.label, std::move(*name), intro.line});
    }
    return true;
  }

  static void set_translation(core::Line& line, const tr::Translation& t) {
    line.target = t.text;
    line.untranslated = t.untranslated;
    line.numbers.clear();
    for (const auto& f : t.flags) line.numbers.push_back(f.text);
    line.error.reset();
  }

  // --- idle work -------------------------------------------------------------------

  void idle() {
    if (finishing_) {
      const notes::Notes& last = final_notes();
      if (bilingual_.on() && !health_.unavailable) {
        bilingual_.finish(translator_->pack(), local(), last, a_.memory.user_glossary,
                          a_.memory.team_glossary, clock_, [this] { return past_deadline(); });
        if (auto report = bilingual_.changed(last, translator_->pack()); report && !send(*report)) {
          ended_ = true;
          return;
        }
      }
      (void)send(core::event::FinalNotes{notes::event_notes(last)});
      ended_ = true;
      return;
    }
    if (!health_.usable()) {
      partial_.reset();
      if (health_.unavailable && a_.memory.question) {
        auto q = std::move(*a_.memory.question);
        a_.memory.question.reset();
        if (!send(unavailable_answer(q.id, std::move(q.text)))) ended_ = true;
      }
      return;
    }
    if (prepared_) {
      auto prepared = std::move(*prepared_);
      prepared_.reset();
      if (prepared.line && prepared.line->first == next_id_ && on_device()) {
        std::optional<tr::Draft> draft;
        if (draft_ && draft_->first == prepared.line->first && draft_continues()) {
          draft = draft_->second;
        }
        (void)translator_->prepare(prepared.line->second, draft);
        return;
      }
    }
    if (!health_.missed.empty()) {
      auto id = health_.missed.back();
      health_.missed.pop_back();
      translate_missed(id);
      return;
    }
    if (held_.empty() && a_.memory.question) {
      answer_question();
      return;
    }
    if (now() - health_.checked_at >= 5s) {
      health_.checked_at = now();
      if (auto check = server()->check(); !check) {
        restart(check.error().message());
        return;
      }
    }
    pace_notices();
    if (!a_.pace.slides_on && !slides_.closed()) {
      slides_.close();
      if (!report_slides()) return;
    }
    if (model_work()) return;
    if (a_.pace.drafts_on && now() - last_draft_ >= a_.pace.draft_interval) make_draft();
  }

  // Slides, notes and notes in both languages, taking turns; true when one ran.
  bool model_work() {
    const auto& pace = a_.pace;
    const bool viewing = a_.memory.is_viewing();
    const bool lines_since = std::exchange(line_since_idle_, false);
    if (!held_.empty()) return false;
    const bool quiet = !partial_ && !partial_since_line_ && !viewing;
    const bool notebook_due = taking_notes_ && notebook_.due(now());
    const bool notes_due = pace.notes_on && !pace.slow && taking_notes_ &&
                           (notebook_due || bilingual_.due(notebook_.notes(), now()));
    if (pace.slides_on && ((quiet && !(notes_due && slides_turn_)) ||
                           (!quiet && !viewing && lines_since))) {
      if (slides_.due(now(), !quiet)) {
        (void)slides_.step(*translator_, local(), now(), [this, quiet] { return give_way(quiet); });
        report_slides();
        slides_turn_ = true;
        return true;
      }
    }
    if (pace.notes_on && !pace.slow && !partial_ && !(pace.drafts_on && partial_since_line_) &&
        !viewing && notebook_due) {
      update_notes();
      slides_turn_ = false;
      return true;
    }
    if (!pace.slow && pace.notes_on && !partial_ && !partial_since_line_ && !viewing &&
        taking_notes_ && bilingual_.due(notebook_.notes(), now())) {
      (void)bilingual_.step(translator_->pack(), local(), notebook_.notes(),
                            a_.memory.user_glossary, a_.memory.team_glossary, now(),
                            [this] { return give_way(true); });
      auto report = bilingual_.changed(notebook_.notes(), translator_->pack());
      if (report && !send(*report)) ended_ = true;
      partial_since_line_ = slides_turn_ = false;
      return true;
    }
    return false;
  }

  // Sends the slide report when it changed; false when the event queue is closed.
  bool report_slides() {
    auto report = slides_.changed(translator_->pack());
    if (report && !send(*report)) {
      ended_ = true;
      return false;
    }
    return true;
  }

  // The local model server; side work never goes to the cloud.
  tr::Chat& local() { return *server(); }

  // Stop test of side work: the session stops, or a waiting message needs the
  // translator; with `drafts` clear, partials and discards may wait.
  bool give_way(bool drafts) {
    if (stopped()) return true;
    read_waiting();
    return std::ranges::any_of(
        deferred_, [&](const core::ToTranslator& m) { return notes::needs_translator(m, drafts); });
  }

  bool past_deadline() const {
    return stopped() || (finish_deadline_ && now() >= *finish_deadline_);
  }

  // Cut short at the finishing deadline; empty in the viewing profile.
  const notes::Notes& final_notes() {
    static const notes::Notes none;
    if (a_.memory.is_viewing()) return none;
    if (!taking_notes_ || !translator_ || !health_.usable() || !a_.pace.notes_on) {
      return notebook_.notes();
    }
    return notebook_.finish(*translator_, a_.memory.user_glossary, clock_,
                            [this] { return past_deadline(); });
  }

  core::Speaker filed_speaker(std::uint64_t id, Instant deadline) {
    speakers_.read_answers(id, deadline);
    return speaker_event(speakers_.filed(id));
  }

  void update_notes() {
    static const std::atomic<bool> never{false};
    auto changed = notes::take_notes(notes::OnTranslationThread{
        notebook_, *translator_, a_.memory.user_glossary, a_.pace.drafts_on, deferred_, a_.queue,
        a_.stop ? *a_.stop : never, clock_});
    if (changed && !send(core::event::Notes{notes::event_notes(*changed)})) ended_ = true;
  }

  void answer_question() {
    const Question q = *a_.memory.question;
    auto asked = notes::ask::Asked::received(q.text, q.id);
    asked.tries = q.tries;
    notes::ask::Transcript transcript;
    for (const auto& l : a_.memory.transcript) {
      transcript.add(notes::NoteLine{l.source, l.translation, l.speaker, l.id});
    }
    auto result =
        notes::ask::answer(*translator_, transcript, notebook_.notes(), a_.memory.user_glossary,
                           asked, [this, drafts = q.tries < 2] { return give_way(drafts); });
    if ((result && !*result) || (!result && stopped())) {
      // Gave way to waiting work; asked again once idle, holding on from the third try.
      ++a_.memory.question->tries;
      return;
    }
    a_.memory.question.reset();
    core::Event e = result ? core::Event{notes::ask::event_answer(**result)}
                           : unavailable_answer(q.id, asked.question);
    if (!send(std::move(e))) ended_ = true;
  }

  void translate_missed(std::uint64_t id) {
    auto kept = a_.memory.kept->find(id);
    if (!kept) return;
    auto request = translator_->request(kept->context, kept->line.source);
    auto answer = server()->chat(request, tr::kLineTokens);
    if (!answer) return;
    auto checked = translator_->checked(kept->line.source, *answer);
    if (checked.text.empty()) return;
    core::Line line = kept->line;
    set_translation(line, checked);
    // Judged against the new translation, as a line translated at once is.
    const bool translated = !line.untranslated && !line.brief;
    line.negation_flipped =
        translated && translator_->pack().negation_flipped(line.source, line.target);
    line.misses.clear();
    if (translated) {
      line.misses = finishing::glossary_misses(line.source, line.target, a_.memory.user_glossary);
    }
    if (!a_.memory.kept->replace(std::move(line))) ended_ = true;
  }

  void make_draft() {
    if (!partial_) return;
    auto partial = std::move(*partial_);
    partial_.reset();
    if (partial.id < next_id_) return;
    tr::Draft previous;
    if (draft_ && draft_->first == partial.id) previous = draft_->second;
    const auto& pack = translator_->pack();
    auto text = whole_source_drafts_
                    ? pack.draft_rules.source(partial.text, previous.source, partial.open_seconds)
                    : pack.draft_rules.newest(partial.text, previous.source, partial.open_seconds);
    if (!text) return;
    last_draft_ = now();
    std::optional<tr::Draft> prev;
    if (!previous.source.empty()) prev = previous;
    auto draft = translator_->draft(*text, prev, [&] { return line_waiting(); });
    if (!draft) return;
    if (!pack.draft_is_translation(draft->source, draft->text)) return;
    if (pack.mask.takes_back(previous.text, draft->text)) return;
    draft_ = std::make_pair(partial.id, *draft);
    read_waiting();
    for (const auto& m : deferred_) {
      if (auto* d = std::get_if<msg::Discard>(&m); d && d->id >= partial.id) return;
    }
    std::optional<std::uint64_t> delay;
    if (partial.captured) delay = millis(now() - *partial.captured);
    if (!send(draft_event(partial.id, draft->source, draft->text, partial.speaker, delay))) {
      ended_ = true;
    }
  }

  void read_waiting() {
    while (true) {
      auto r = a_.queue.try_recv();
      if (!r) return;
      deferred_.push_back(std::move(*r));
    }
  }

  bool line_waiting() {
    if (stopped()) return true;
    read_waiting();
    return std::ranges::any_of(deferred_, [](const core::ToTranslator& m) {
      if (std::holds_alternative<msg::Line>(m) || std::holds_alternative<msg::Discard>(m)) {
        return true;
      }
      auto* p = std::get_if<msg::Prepare>(&m);
      return p && p->line.has_value();
    });
  }

  core::Event draft_event(std::uint64_t id, std::string source, std::string target,
                          core::Speaker speaker, std::optional<std::uint64_t> delay) const {
    const auto& pack = translator_->pack();
    core::event::Draft d;
    d.id = id;
    d.source = std::move(source);
    d.target = std::move(target);
    d.speaker = speaker;
    d.lang = {std::string(pack.languages.source), std::string(pack.languages.target)};
    d.masked = static_cast<std::uint32_t>(pack.mask.n);
    d.masked_unit = pack.mask.kind == tr::DraftMask::Kind::Words ? "words" : "chars";
    d.delay_ms = delay;
    return d;
  }

  // --- finishing the session -------------------------------------------------------

  void finishing_step() {
    if (!finishing_since_ || finishing_) return;
    auto wait = held_released_ ? 20s : 8s;
    if (listen_ended_ || now() - *finishing_since_ >= wait) {
      finish_deadline_ = *finishing_since_ + 24s;
      partial_.reset();
      finishing_ = true;
    }
  }

  // --- recall, reply, retranslation as another language ----------------------------

  std::string reply_context() const {
    const auto& recent = a_.memory.recent;
    std::string out;
    std::size_t from = recent.size() > 4 ? recent.size() - 4 : 0;
    for (std::size_t i = from; i < recent.size(); ++i) {
      if (!out.empty()) out += ' ';
      out += recent[i].source;
    }
    return out;
  }

  void recall(std::chrono::seconds span) {
    core::event::Recall event;
    std::vector<std::string> texts;
    std::string joined;
    Instant t = now();
    for (const auto& r : a_.memory.recent) {
      if (t - r.heard > span) continue;
      if (!event.first_line) event.first_line = r.id;
      event.last_line = r.id;
      std::string row = r.source;
      if (!r.translation.empty() && r.translation != r.source) row += " | " + r.translation;
      if (!joined.empty()) joined += '\n';
      joined += row;
      texts.push_back(r.source);
      if (!r.translation.empty()) texts.push_back(r.translation);
    }
    if (translator_ && !joined.empty()) {
      const auto& pack = translator_->pack();
      auto answer = translator_->ask(pack.recap, joined, 160);
      if (answer && !trimmed(*answer).empty()) {
        std::string summary = trimmed(*answer);
        std::vector<std::string> allowed = texts;
        std::vector<std::string_view> views(texts.begin(), texts.end());
        for (auto word : translate::checks::grounding::glossary_in(a_.memory.user_glossary, views)) {
          allowed.emplace_back(word);
        }
        auto unsupported = translate::checks::grounding::unsupported(summary, allowed,
                                                                     pack.grounding);
        if (unsupported.empty()) {
          event.summary = std::move(summary);
        } else {
          event.withheld = true;
          event.withheld_summary = std::move(summary);
          event.unsupported = std::move(unsupported);
        }
      }
    }
    (void)send(std::move(event));
  }

  void retranslate_as(std::uint64_t id, const std::string& language) {
    auto kept = a_.memory.kept->find_any(id);
    if (!kept) {
      (void)send(retranslate::not_retranslated(id, retranslate::NotRetranslated::forgotten()));
      return;
    }
    const core::Line& line = kept->line;
    std::optional<tr::PairPack> pack;
    std::expected<tr::Translation, Error> outcome = std::unexpected(Error(""));
    auto refuse = [&](std::string error) {
      (void)send(retranslate::not_retranslated(
          id, retranslate::NotRetranslated::failed(std::move(error))));
    };
    if (language != line.target_language) {
      for (const auto& p : tr::pair_packs()) {
        if (p.languages.source == language && p.languages.target == line.target_language) pack = p;
      }
      if (!pack) {
        return refuse(
            fmt::format("no language pack from {} into {}", language, line.target_language));
      }
      if (!translator_) return refuse(std::string(kStillLoading));
      if (!health_.usable()) return refuse(std::string(kRestarting));
      Translator lent(translator_->backend(), *pack);
      lent.terms().set_user(a_.memory.user_glossary);
      lent.terms().set_team(a_.memory.team_glossary);
      auto result = lent.translate_streaming(line.source, [](std::string_view) {});
      if (result) {
        outcome = *result;
      } else {
        outcome = std::unexpected(Error(result.error().message()));
      }
    }
    auto made = retranslate::as_language(line, pack, outcome);
    if (!made) {
      (void)send(retranslate::not_retranslated(id, made.error()));
    } else if (!a_.memory.kept->replace(std::move(*made))) {
      ended_ = true;
    }
  }

  TranslationArgs a_;
  const base::Clock& clock_;
  // Restarts, retranslations and refiners; ended with the thread, after the refiner's queue.
  base::Crew workers_;
  std::unique_ptr<Translator> translator_;
  std::optional<tr::PairPack> waiting_pack_;
  std::deque<Pending> pending_;
  std::deque<Pending> held_;
  std::deque<core::ToTranslator> deferred_;
  std::optional<msg::Draft> partial_;
  std::optional<std::pair<std::uint64_t, tr::Draft>> draft_;
  std::optional<msg::Prepare> prepared_;
  std::uint64_t next_id_ = 0;
  Instant last_draft_{};
  std::optional<Instant> finishing_since_;
  std::optional<Instant> finish_deadline_;
  std::optional<Instant> ready_at_;
  Health health_;
  Audience audience_;
  notes::SpeakerBook speakers_;
  cloud::Health cloud_health_;
  cloud::Refiner::Queue refiner_;
  cloud::Batches batches_;
  notes::Notebook notebook_;
  bilingual::Bilingual bilingual_;
  slides::Slides slides_;
  bool slides_turn_ = false;
  bool taking_notes_ = false;
  bool partial_since_line_ = false;
  bool listen_ended_ = false;
  bool held_released_ = false;
  bool backlog_ = false;
  bool finishing_ = false;
  bool line_since_idle_ = false;
  bool whole_source_drafts_ = true;
  bool ended_ = false;
};

}  // namespace

void translate(TranslationArgs args) {
  Thread thread(std::move(args));
  thread.run();
}

}  // namespace lumra::engine::orchestrate
