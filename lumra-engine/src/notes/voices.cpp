#include "lumra/engine/notes/voices.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "lumra/base/thread.hpp"
#include "lumra/speakers/speakers.hpp"

namespace lumra::engine::notes {

using namespace std::chrono_literals;

namespace {

class SpeakerSet final : public VoiceModel {
 public:
  explicit SpeakerSet(speakers::Speakers set) : set_(std::move(set)) {}

  [[nodiscard]] std::expected<std::optional<Voice>, Error> assign(
      std::span<const float> audio) override {
    LUMRA_TRY(r, set_.assign(audio), base::passed_on<Error>);
    return *r;
  }
  [[nodiscard]] std::expected<std::optional<Voice>, Error> guess(
      std::span<const float> audio) override {
    LUMRA_TRY(r, set_.guess(audio), base::passed_on<Error>);
    return *r;
  }
  [[nodiscard]] std::expected<bool, Error> differ(std::span<const float> a,
                                                  std::span<const float> b) override {
    LUMRA_TRY(r, set_.differ(a, b), base::passed_on<Error>);
    return *r;
  }
  bool merge(Voice from, Voice into) override { return set_.merge(from, into); }
  std::vector<Voice> ranked(Voice voice) const override { return set_.ranked(voice); }
  std::vector<std::pair<Voice, Voice>> take_merges() override {
    std::vector<std::pair<Voice, Voice>> out;
    for (const auto& m : set_.take_merges()) out.emplace_back(m.from, m.into);
    return out;
  }

 private:
  speakers::Speakers set_;
};

}  // namespace

VoiceLoader speaker_model_loader() {
  return [](const std::filesystem::path& model, std::optional<std::uint32_t> participants)
             -> std::expected<std::unique_ptr<VoiceModel>, Error> {
    LUMRA_TRY(set, speakers::Speakers::load(model, participants), base::passed_on<Error>);
    return std::make_unique<SpeakerSet>(std::move(*set));
  };
}

std::optional<Label> guess_for(GuessSlot& slot, std::uint64_t key) {
  std::lock_guard lock(slot.mutex);
  if (slot.guess && slot.guess->first == key) return slot.guess->second;
  return std::nullopt;
}

// --- labels ---------------------------------------------------------------------------

Labels::Heard& Labels::heard_for(Voice voice, std::uint64_t line) {
  return heard_.try_emplace(voice, Heard{line, 0, 0}).first->second;
}

void Labels::count(Heard& heard, float seconds) {
  heard.seconds += seconds;
  if (seconds >= 0.6F) ++heard.utterances;
}

bool Labels::qualifies(Voice voice) const {
  auto it = heard_.find(voice);
  return it != heard_.end() && it->second.seconds >= 3.0F && it->second.utterances >= 2;
}

Label Labels::give_label(Voice voice) {
  if (auto it = labels_.find(voice); it != labels_.end()) return it->second;
  if (next_label_ < std::numeric_limits<Label>::max()) ++next_label_;
  labels_[voice] = next_label_;
  return next_label_;
}

void Labels::mark_newest(Voice voice) {
  if (!told_.empty() && told_.back().voice == voice) told_.back().shown = labels_.at(voice);
}

std::optional<Label> Labels::label_of(Voice voice) const {
  auto it = labels_.find(voice);
  return it == labels_.end() ? std::nullopt : std::optional<Label>(it->second);
}

std::optional<Label> Labels::shown_label(Voice voice) const {
  if (auto own = label_of(voice)) return own;
  auto it = shown_as_.find(voice);
  return it == shown_as_.end() ? std::nullopt : label_of(it->second);
}

std::optional<Voice> Labels::voice_with(Label label) const {
  for (const auto& [voice, l] : labels_) {
    if (l == label) return voice;
  }
  return std::nullopt;
}

std::optional<Label> Labels::said(std::uint64_t line, Voice v, std::size_t samples) {
  const float s = static_cast<float>(samples) / 16000.0F;
  const bool started_before = started_;
  told_.push_back({line, v, std::nullopt});
  if (!started_) {
    count(heard_for(v, line), s);
    std::vector<std::pair<std::uint64_t, Voice>> qualifying;
    for (const auto& [voice, h] : heard_) {
      if (qualifies(voice)) qualifying.emplace_back(h.first_line, voice);
    }
    if (qualifying.size() < 2) return std::nullopt;
    started_ = changed_ = true;
    std::ranges::sort(qualifying);
    for (const auto& [first, voice] : qualifying) {
      give_label(voice);
      shown_as_.erase(voice);
      heard_.erase(voice);
      mark_newest(voice);
    }
    std::erase_if(heard_, [&](const auto& e) { return labels_.contains(e.first); });
  }
  if (wait_to_qualify_ && !labels_.contains(v)) {
    Heard& h = heard_for(v, line);
    if (started_before) count(h, s);
    if (!qualifies(v)) {
      changed_ = true;
      return std::nullopt;
    }
  }
  Label label = give_label(v);
  shown_as_.erase(v);
  heard_.erase(v);
  changed_ = true;
  mark_newest(v);
  return label;
}

void Labels::settle(const VoiceModel* model) {
  std::set<Voice> unsure;
  std::vector<Voice> by_first_line;
  for (const auto& t : told_) {
    if (labels_.contains(t.voice)) continue;
    if (unsure.insert(t.voice).second) by_first_line.push_back(t.voice);
  }
  auto own_label = [&](Voice u) {
    heard_.erase(u);
    shown_as_.erase(u);
    give_label(u);
    changed_ = true;
  };
  if (!wait_to_qualify_) {
    for (Voice u : by_first_line) {
      own_label(u);
      mark_newest(u);
    }
    return;
  }
  for (Voice u : unsure) {
    if (qualifies(u)) {
      own_label(u);
      continue;
    }
    std::optional<Voice> like;
    if (model) {
      for (Voice w : model->ranked(u)) {
        if (labels_.contains(w)) {
          like = w;
          break;
        }
      }
    }
    if (!like) {
      own_label(u);
      continue;
    }
    auto it = shown_as_.find(u);
    if (it == shown_as_.end() || it->second != *like) {
      shown_as_[u] = *like;
      changed_ = true;
    }
  }
}

std::vector<std::pair<std::uint64_t, Label>> Labels::relabel() {
  std::vector<std::pair<std::uint64_t, Label>> out;
  if (!changed_) return out;
  changed_ = false;
  for (auto& t : told_) {
    auto label = shown_label(t.voice);
    if (!label || t.shown == label) continue;
    t.shown = label;
    out.emplace_back(t.line, *label);
  }
  return out;
}

void Labels::merge(Voice from, Voice into) {
  for (auto& t : told_) {
    if (t.voice == from) t.voice = into;
  }
  if (auto it = heard_.find(from); it != heard_.end()) {
    Heard moved = it->second;
    heard_.erase(it);
    if (auto own = heard_.find(into); own != heard_.end()) {
      own->second.first_line = std::min(own->second.first_line, moved.first_line);
      own->second.seconds += moved.seconds;
      own->second.utterances += moved.utterances;
    } else if (!labels_.contains(into)) {
      heard_[into] = moved;
    }
  }
  if (auto it = labels_.find(from); it != labels_.end()) {
    Label retired = it->second;
    labels_.erase(it);
    if (auto kept = label_of(into)) {
      merged_.emplace_back(retired, *kept);
    } else {
      labels_[into] = retired;
      heard_.erase(into);
    }
  }
  shown_as_.erase(from);
  for (auto& [voice, like] : shown_as_) {
    if (like == from) like = into;
  }
  if (labels_.contains(into)) shown_as_.erase(into);
  changed_ = true;
}

// --- the thread -------------------------------------------------------------------------

namespace {

struct VoicesRun {
  VoicesInputs& in;
  Labels labels;
  std::unique_ptr<VoiceModel> model;
  bool enabled;
  bool reported = false;
  std::optional<core::to_speakers::Guess> kept_guess;

  explicit VoicesRun(VoicesInputs& inputs)
      : in(inputs), labels(!inputs.config.participants), enabled(inputs.config.consented) {}

  void report(const std::string& text) {
    if (reported) return;
    reported = true;
    if (in.report) in.report(text);
  }

  // The model, nothing when voices are not consented to, or the load error's text.
  [[nodiscard]] std::expected<VoiceModel*, Error> speakers() {
    if (!enabled) return nullptr;
    if (!model) {
      LUMRA_TRY(loaded, in.load ? in.load(in.config.model, in.config.participants)
                                : std::unexpected(Error("no speaker model")));
      model = std::move(*loaded);
    }
    return model.get();
  }

  void apply_model_merges() {
    if (!model) return;
    for (const auto& [from, into] : model->take_merges()) labels.merge(from, into);
  }

  // False when nobody takes the answers any more.
  bool line(core::to_speakers::LineAudio& request) {
    std::optional<Voice> voice;
    if (!request.audio.empty()) {
      auto m = speakers();
      if (!m) {
        report(m.error().message());
      } else if (*m) {
        auto assigned = (*m)->assign(request.audio);
        if (assigned) {
          voice = *assigned;
        } else {
          report(assigned.error().message());
        }
      }
    }
    apply_model_merges();
    Said said{request.id, std::nullopt, {}, {}};
    if (voice) said.speaker = labels.said(request.id, *voice, request.audio.size());
    if (labels.started()) labels.settle(model.get());
    said.and_(labels.relabel());
    said.merged = labels.take_merged();
    return in.answers.send(std::move(said)).has_value();
  }

  void merge(const core::to_speakers::Merge& request) {
    auto retired = labels.voice_with(request.retired);
    auto kept = labels.voice_with(request.kept);
    if (!retired || !kept) {
      std::fprintf(stderr,
                   "lumra-engine: speakers %u and %u were not merged: no voice for one of the "
                   "labels\n",
                   request.retired, request.kept);
      return;
    }
    std::vector<std::pair<Voice, Voice>> pairs;
    if (model) {
      (void)model->merge(*retired, *kept);
      pairs = model->take_merges();
    }
    if (pairs.empty()) pairs.emplace_back(*retired, *kept);
    for (const auto& [from, into] : pairs) labels.merge(from, into);
  }

  void guess(const core::to_speakers::Guess& request) {
    auto m = speakers();
    if (!m) {
      report(m.error().message());
      return;
    }
    if (!*m) return;
    auto voice = (*m)->guess(request.audio);
    if (!voice) {
      report(voice.error().message());
      return;
    }
    if (!*voice) return;
    auto label = labels.shown_label(**voice);
    if (!label) return;
    std::lock_guard lock(in.slot->mutex);
    in.slot->guess = std::pair{request.id, *label};
  }

  void differ(core::to_speakers::Voices& request) {
    if (in.clock->now() >= request.deadline) return;
    bool different = false;
    if (!request.head.empty() && !request.tail.empty()) {
      if (auto m = speakers(); m && *m) {
        different = (*m)->differ(request.head, request.tail).value_or(false);
      }
    }
    (void)request.answer.send(different);
  }

  void consent(const core::to_speakers::Consent& request) {
    if (request.voices) {
      enabled = true;
      return;
    }
    model.reset();
    enabled = false;
    labels.reset();
    {
      std::lock_guard lock(in.slot->mutex);
      in.slot->guess.reset();
    }
    kept_guess.reset();
  }

  // False when the thread must end.
  bool handle(core::ToSpeakers& request) {
    if (auto* l = std::get_if<core::to_speakers::LineAudio>(&request)) return line(*l);
    if (auto* g = std::get_if<core::to_speakers::Guess>(&request)) {
      kept_guess = std::move(*g);
    } else if (auto* d = std::get_if<core::to_speakers::Voices>(&request)) {
      differ(*d);
    } else if (auto* c = std::get_if<core::to_speakers::Consent>(&request)) {
      consent(*c);
    } else if (auto* m = std::get_if<core::to_speakers::Merge>(&request)) {
      merge(*m);
    }
    return true;
  }
};

}  // namespace

void run_voices(VoicesInputs inputs) {
  if (!inputs.slot) inputs.slot = std::make_shared<GuessSlot>();
  VoicesRun run(inputs);
  for (;;) {
    auto first = inputs.requests.recv_timeout(200ms, *inputs.clock);
    if (!first) {
      if (first.error() == base::RecvFailure::Disconnected) return;
      if (inputs.stop && inputs.stop->load()) return;
      continue;
    }
    if (!run.handle(*first)) return;
    while (auto next = inputs.requests.try_recv()) {
      if (!run.handle(*next)) return;
    }
    if (run.kept_guess) {
      auto g = std::move(*run.kept_guess);
      run.kept_guess.reset();
      run.guess(g);
    }
  }
}

}  // namespace lumra::engine::notes

namespace lumra::engine::notes {

std::expected<std::jthread, Error> start_voices(VoicesInputs inputs) {
  auto shared = std::make_shared<VoicesInputs>(std::move(inputs));
  auto thread = base::try_spawn("lumra-speakers", "speakers",
                                [shared](std::stop_token) { run_voices(std::move(*shared)); });
  if (!thread) {
    return std::unexpected(
        Error("failed to start the speaker thread: " + thread.error().message()));
  }
  return std::move(*thread);
}

}  // namespace lumra::engine::notes
