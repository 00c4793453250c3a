#include "lumra/engine/orchestrate/captions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>

#include "common.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/notes/text.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/engine/orchestrate/retranslate.hpp"
#include "lumra/speakers/names.hpp"
#include "lumra/translate/checks/backchannel.hpp"

namespace lumra::engine::orchestrate {

namespace {

using namespace std::chrono_literals;
namespace msg = core::to_translator;
namespace tr = translate::translator;
using base::Instant;

// Stands for the missing translation model: the captions' translator only builds prompts.
class NoModel final : public tr::Chat {
 public:
  [[nodiscard]] tr::Answer chat(tr::Messages, std::uint32_t) override {
    return std::unexpected(tr::Error::request(std::string(kNoModel)));
  }
};

class Captions {
 public:
  explicit Captions(CaptionArgs args)
      : a_(std::move(args)),
        clock_(a_.clock ? *a_.clock : base::real_clock()),
        speakers_(std::move(a_.said), a_.consented, true, clock_) {
    if (!a_.kept) a_.kept = std::make_shared<Kept>(a_.events);
    if (a_.outside) {
      prompts_ = std::make_unique<tr::Translator<NoModel>>(NoModel{}, a_.pair);
      prompts_->terms().set_user(a_.glossary);
      prompts_->terms().set_team(a_.team_glossary);
      prompts_->set_condensed(a_.condensed);
    }
  }
  // The notes thread ends once its queue is gone.
  ~Captions() {
    to_notes_.reset();
    if (notes_thread_ && notes_thread_->joinable()) notes_thread_->join();
  }

  void run() {
    while (!stopped() && !ended_) {
      auto r = a_.queue.recv_timeout(200ms, clock_);
      if (!r && r.error() == base::RecvFailure::Disconnected) break;
      if (r) receive(std::move(*r));
      if (ended_) break;
      if (finish_asked_ && !finished_) {
        auto wait = held_released_ ? 20s : 8s;
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(now() - *finish_asked_);
        // The speech alone is awaited to its end; whoever asked for it bounds that wait.
        if (listen_ended_ || (notes_asked_ && waited >= wait)) {
          if (!told_finished_ && !send(core::event::Finished{})) break;
          told_finished_ = true;
          // A session a next one takes over from waits here unless the meeting ends.
          if (notes_asked_) {
            finished_ = true;
            if (!finish_notes()) break;
          }
        }
      }
    }
  }

 private:
  bool stopped() const { return a_.stop && a_.stop->load(std::memory_order_relaxed); }
  Instant now() const { return clock_.now(); }
  bool send(core::Event e) { return a_.events.send(std::move(e)).has_value(); }
  bool viewing() const { return a_.viewing && a_.viewing->load(std::memory_order_relaxed) != 0; }

  void receive(core::ToTranslator m) {
    if (const auto* finish = std::get_if<msg::FinishNotes>(&m)) {
      if (!finish_asked_) finish_asked_ = now();
      if (!finish->speech_only) notes_asked_ = true;
      return;
    }
    if (std::holds_alternative<msg::ListeningEnded>(m)) {
      listen_ended_ = true;
      return;
    }
    if (std::holds_alternative<msg::ListenEnd>(m)) {
      held_released_ = true;
      return;
    }
    if (auto* line = std::get_if<msg::Line>(&m); line && listen_ended_) {
      if (!send(core::event::Discard{line->line.id})) ended_ = true;
      return;
    }
    if (finish_asked_ && (std::holds_alternative<msg::Draft>(m) ||
                          std::holds_alternative<msg::Prepare>(m))) {
      return;
    }
    if (!std::visit([&](auto& v) { return on(v); }, m)) ended_ = true;
  }

  bool on(msg::Line& m) {
    const auto& heard = m.line;
    std::optional<tr::PairPack> own;
    if (heard.pair) own = tr::pack(*heard.pair);
    const tr::PairPack& pack = own ? *own : a_.pair;
    core::Line line;
    line.id = heard.id;
    line.source = heard.text;
    line.via = "device";
    line.overlapping = heard.overlapping;
    if (a_.outside && !heard.language) {
      auto entries = translate::terms::user_entries(a_.glossary);
      auto team = translate::terms::user_entries(a_.team_glossary);
      entries.insert(entries.end(), team.begin(), team.end());
      auto result = tr::translate_checked(*a_.outside, pack, heard.text, entries);
      if (result) {
        line.target = result->text;
        for (const auto& f : result->flags) line.numbers.push_back(f.text);
        line.untranslated = result->untranslated;
        line.negation_flipped = result->negation_flipped;
        if (!line.untranslated) {
          line.misses = finishing::glossary_misses(heard.text, line.target, a_.glossary);
        }
      } else {
        line.error = result.error().message();
      }
      line.language = std::string(pack.languages.source);
      line.target_language = std::string(pack.languages.target);
    } else {
      line.target = heard.text;
      std::string language = heard.language ? *heard.language
                             : own          ? std::string(own->languages.source)
                                            : std::string(a_.pair.languages.source);
      line.language = line.target_language = language;
    }
    if (!viewing()) {
      line.brief = translate::checks::backchannel::only(heard.text, line.language);
      if (a_.jargon) line.jargon = finishing::jargon_hits(*a_.jargon, heard.text, line.target);
    }
    if (!line.brief) line.unsure = heard.unsure;
    Instant at = heard.heard_at.value_or(now());
    line.latency = std::chrono::duration<float>(now() - at).count();
    line.speaker =
        heard.speaker.known ? heard.speaker : speaker_event(speakers_.speaker_of(heard.id));
    if (!viewing() && !line.brief && notes::heard_clearly(heard.text, heard.unsure)) {
      std::optional<std::string> name;
      if (line.speaker.known) name = speakers_.label(line.speaker.label);
      note(notes::NoteLine{heard.text, line.target, std::move(name), heard.id});
    }
    if (a_.outside) a_.kept->keep({line, {}});
    bool refinable = prompts_ && !translate::checks::backchannel::only(heard.text, line.language) &&
                     (!heard.pair || *heard.pair == a_.pair.key);
    core::Line shown = line;
    std::optional<core::Line> copy;
    if (!a_.outside && own && a_.others) copy = line;
    const core::Speaker speaker = line.speaker;
    auto named = speakers_.suggestion(nullptr, a_.glossary, speaker.known, speaker.label, heard.text);
    speakers_.unlabelled(heard.id, speaker.known, heard.text);
    std::optional<lumra::speakers::NameHeard> called;
    if (!viewing()) called = lumra::speakers::hears_name(heard.text, a_.my_names);
    if (!send(core::event::Line{std::move(line)})) return false;
    // Only once shown, so a refined version cannot arrive first.
    if (refinable) offer_refiner(shown, heard.text, at);
    if (copy) to_others(std::move(*copy), *heard.pair);
    if (named) (void)send(core::event::SpeakerName{speaker.label, *named, heard.id});
    if (called) (void)send(core::event::NameCalled{heard.id, called->name, !called->passing});
    return relabel(heard.id);
  }

  // Labels the speaker thread changed since the last line, and names their speakers gave.
  bool relabel(std::uint64_t id) {
    auto [lines, resolved] = speakers_.labelled(id);
    auto merged = speakers_.take_merges();
    if (lines.empty() && merged.empty()) return true;
    if (!send(core::event::Labelled{std::move(lines), std::move(merged)})) return false;
    for (const auto& r : resolved) {
      if (r.text.empty()) continue;
      if (auto name = speakers_.suggestion(nullptr, a_.glossary, true, r.label, r.text)) {
        (void)send(core::event::SpeakerName{r.label, *name, r.line});
      }
    }
    return true;
  }
  bool on(msg::Glossary& m) {
    if (to_others_) (void)to_others_->send(others::to_others::Glossary{m.text});
    if (prompts_) prompts_->terms().set_user(m.text);
    to_notes(notes::to_notes::Glossary{m.text});
    a_.glossary = std::move(m.text);
    return true;
  }
  bool on(msg::TeamGlossary& m) {
    if (to_others_) {
      (void)to_others_->send(others::to_others::Team{m.text});
    } else {
      team_for_others_ = m.text;
    }
    if (prompts_) prompts_->terms().set_team(m.text);
    a_.team_glossary = std::move(m.text);
    return true;
  }
  bool on(msg::Condensed& m) {
    if (prompts_) prompts_->set_condensed(m.on);
    return true;
  }
  bool on(msg::NameSpeaker& m) {
    speakers_.name(m.speaker, std::move(m.name));
    return true;
  }
  bool on(msg::MyNames& m) {
    a_.my_names = std::move(m.names);
    return true;
  }
  bool on(msg::Recall&) { return send(core::event::Recall{}); }
  bool on(msg::Ask& m) { return send(unavailable_answer(m.id, cut_question(m.question))); }
  bool on(msg::Reply& m) {
    return send(core::event::Reply{m.text, std::nullopt, std::string(kNoModel)});
  }
  bool on(msg::Tone& m) {
    for (auto id : m.ids) {
      if (!send(core::event::NotRetranslated{id, "forgotten", std::nullopt})) return false;
    }
    return true;
  }
  bool on(msg::Retranslate& m) {
    return send(core::event::NotRetranslated{m.id, "no-stronger-model", std::nullopt});
  }
  bool on(msg::RetranslateAs& m) {
    if (!a_.outside) {
      return send(core::event::NotRetranslated{m.id, "no-stronger-model", std::nullopt});
    }
    return retranslate_as(m.id, m.language);
  }
  bool on(msg::Consent& m) {
    speakers_.set_consent(m.voices, m.names);
    return true;
  }
  bool on(msg::TakeNotes&) {
    if (to_notes_) {
      to_notes(notes::to_notes::Now{});
      return true;
    }
    if (!a_.notes_starter) return true;
    auto [out, in] = base::unbounded<notes::ToNotes>();
    (void)out.send(notes::to_notes::Glossary{a_.glossary});
    for (auto& line : std::exchange(waiting_notes_, {})) {
      (void)out.send(notes::to_notes::Line{std::move(line)});
    }
    auto starter = std::move(*a_.notes_starter);
    a_.notes_starter.reset();
    auto thread = starter(std::move(in));
    if (!thread) throw std::runtime_error(thread.error().message());
    notes_thread_ = std::move(*thread);
    to_notes_ = std::move(out);
    return true;
  }
  template <class M>
  bool on(M&) {
    return true;
  }

  // Started at the first line for the other side, with the glossaries before it.
  void to_others(core::Line line, const std::string& pair) {
    if (!others_tried_) {
      others_tried_ = true;
      auto [out, in] = base::unbounded<others::ToOthers>();
      (void)out.send(others::to_others::Glossary{a_.glossary});
      if (team_for_others_) (void)out.send(others::to_others::Team{std::move(*team_for_others_)});
      team_for_others_.reset();
      auto started = a_.others(std::move(in));
      if (!started) throw std::runtime_error(std::string(others::kOthersFailed));
      others_ = std::move(*started);
      to_others_ = std::move(out);
    }
    if (to_others_) {
      (void)to_others_->send(
          others::to_others::Line{std::make_unique<core::Line>(std::move(line)), pair});
    }
  }

 public:
  // Closes the other side's queue and waits for its thread.
  void end_others() {
    to_others_.reset();
    if (others_ && others_->joinable()) others_->join();
  }

 private:
  // The request the line would have had from a model, so the device's model can be asked
  // the same; the two previous heard texts are its context.
  void offer_refiner(const core::Line& line, const std::string& text, Instant heard) {
    std::string context;
    for (const auto& t : context_) context += (context.empty() ? "" : " ") + t;
    auto [system, user] = prompts_->messages(context, text);
    a_.refiner.polish(line, {std::move(system), std::move(user)}, heard);
    context_.push_back(text);
    if (context_.size() > 2) context_.pop_front();
  }

  // To the notes thread while it runs; dropped otherwise.
  void to_notes(notes::ToNotes m) {
    if (to_notes_) (void)to_notes_->send(std::move(m));
  }
  void note(notes::NoteLine line) {
    if (to_notes_) {
      (void)to_notes_->send(notes::to_notes::Line{std::move(line)});
    } else {
      waiting_notes_.push_back(std::move(line));
    }
  }
  // The notes thread sends the final notes when it takes the request; empty ones otherwise.
  bool finish_notes() {
    if (to_notes_ && to_notes_->send(notes::to_notes::Finish{})) return true;
    return send(core::event::FinalNotes{});
  }

  bool refuse(std::uint64_t id, std::string error) {
    return send(core::event::NotRetranslated{id, "failed", std::move(error)});
  }

  bool retranslate_as(std::uint64_t id, const std::string& language) {
    auto kept = a_.kept->find_any(id);
    if (!kept) {
      return send(retranslate::not_retranslated(id, retranslate::NotRetranslated::forgotten()));
    }
    core::Line line = kept->line;
    std::string target = line.target_language;
    if (language == target) {
      auto made = retranslate::as_language(line, std::nullopt, std::unexpected(Error("")));
      if (!made) return send(retranslate::not_retranslated(id, made.error()));
      return a_.kept->replace(std::move(*made));
    }
    std::optional<tr::PairPack> pack;
    for (const auto& p : tr::pair_packs()) {
      if (p.languages.source == language && p.languages.target == target) pack = p;
    }
    if (!pack) return refuse(id, fmt::format("no language pack from {} into {}", language, target));
    auto entries = translate::terms::user_entries(a_.glossary);
    auto team = translate::terms::user_entries(a_.team_glossary);
    entries.insert(entries.end(), team.begin(), team.end());
    auto worker = workers_.start(
        "lumra-retranslate", "retranslation",
        [outside = a_.outside, kept = a_.kept, events = a_.events, pack = *pack,
         entries = std::move(entries), line = std::move(line)](std::stop_token) mutable {
          auto result = tr::translate_checked(*outside, pack, line.source, entries);
          std::expected<tr::Translation, Error> outcome = std::unexpected(Error(""));
          if (result) {
            outcome = tr::Translation{result->text, result->flags, result->untranslated};
          } else {
            outcome = std::unexpected(Error(result.error().message()));
          }
          auto made = retranslate::as_language(line, pack, outcome);
          if (made) {
            (void)kept->replace(std::move(*made));
          } else {
            (void)events.send(retranslate::not_retranslated(line.id, made.error()));
          }
        });
    if (!worker) return refuse(id, worker.error().message());
    return true;
  }

  CaptionArgs a_;
  const base::Clock& clock_;
  std::unique_ptr<tr::Translator<NoModel>> prompts_;
  std::deque<std::string> context_;
  notes::SpeakerBook speakers_;
  std::optional<std::jthread> notes_thread_;
  std::optional<base::Sender<notes::ToNotes>> to_notes_;
  // Retranslations; ended with the thread.
  base::Crew workers_;
  std::vector<notes::NoteLine> waiting_notes_;
  std::optional<Instant> finish_asked_;
  bool listen_ended_ = false;
  bool held_released_ = false;
  bool finished_ = false;
  bool notes_asked_ = false;
  bool told_finished_ = false;
  bool ended_ = false;
  // The thread before its queue, so that the queue closes first.
  std::optional<std::jthread> others_;
  std::optional<base::Sender<others::ToOthers>> to_others_;
  std::optional<std::string> team_for_others_;
  bool others_tried_ = false;
};

}  // namespace

void transcribe(CaptionArgs args) {
  Captions captions(std::move(args));
  captions.run();
  captions.end_others();
}

}  // namespace lumra::engine::orchestrate
