#include "meeting/feature/meetings.hpp"

#include <algorithm>

#include "meeting/notice.hpp"
#include "privacy/network.hpp"
#include "privacy/personal.hpp"
#include "privacy/policy.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"

namespace lumra::meeting {
namespace {

std::optional<std::uint32_t> policy_days() {
  auto days = privacy::Policy::current().notes_keep_days;
  if (days && *days == 0) days.reset();
  return days;
}

bool has(std::span<const std::string> changed, std::string_view key) {
  return std::find(changed.begin(), changed.end(), key) != changed.end();
}

// A feature with nothing around it: no settings, no windows, no clipboard.
class Nowhere final : public Meetings::Surroundings {
 public:
  void emit(const std::string&, const Json&) override {}
  std::optional<features::Settings> settings() override { return std::nullopt; }
  Path notes_dir(const features::Settings&) override { return {}; }
  bool nearby() override { return false; }
  bool own_voice() override { return false; }
  std::pair<Json, Json> packs(const features::Settings&) override { return {}; }
  features::Outcome<> copy(const std::string&) override { return std::unexpected("no clipboard"); }
  Path models_dir(const features::Settings&) override { return "models"; }
};

class NoListening final : public AutoListen::Surroundings {
 public:
  std::optional<settings::Settings> settings() override { return std::nullopt; }
  bool running() override { return false; }
  bool has_run() override { return false; }
  bool paused() override { return false; }
  bool phones_on() override { return false; }
  std::expected<watch::Opener, std::string> input(const settings::Settings&) override {
    return std::unexpected("");
  }
  void show_captions() override {}
  void stop_listening() override {}
  void refresh() override {}
};

// The coach beside no engine and no window, its model's configuration from the settings.
class Coach final : public rehearsal::Rehearsal::Surroundings {
 public:
  explicit Coach(std::shared_ptr<Meetings::Surroundings> around) : around_(std::move(around)) {}
  std::expected<rehearsal::EngineConfig, rehearsal::Code> config() override {
    auto s = around_->settings();
    if (!s) return std::unexpected("models-missing");
    return rehearsal_config(*s);
  }
  bool meeting_on() override { return false; }
  bool engine_exists() override { return false; }
  bool fits(const rehearsal::EngineConfig&) override { return false; }
  void emit(const std::string&, const Json&) override {}

 private:
  std::shared_ptr<Meetings::Surroundings> around_;
};

// The saved notes' news, to every window.
class Telling final : public SavedNotes::Surroundings {
 public:
  explicit Telling(std::shared_ptr<Meetings::Surroundings> around) : around_(std::move(around)) {}
  void saving(const Json& status) override { around_->emit("notes-saving", status); }
  void marks(const Json& marks) override { around_->emit("marks", marks); }

 private:
  std::shared_ptr<Meetings::Surroundings> around_;
};

std::shared_ptr<Meetings::Surroundings> or_nowhere(std::shared_ptr<Meetings::Surroundings> around) {
  if (around) return around;
  return std::make_shared<Nowhere>();
}

void strip_cloud(rehearsal::EngineConfig& c) {
  c.cloud.reset();
  c.cloud_recognition.reset();
}

}  // namespace

std::expected<rehearsal::EngineConfig, rehearsal::Code> rehearsal_config(
    const features::Settings& settings) {
  auto c = settings::selection_config(settings);
  if (!c) return std::unexpected("models-missing");
  strip_cloud(*c);
  privacy::Policy::current().restrict(*c);
  strip_cloud(*c);
  return std::move(*c);
}

Meetings::Meetings() : Meetings(nullptr) {}

Meetings::Meetings(std::shared_ptr<Surroundings> around) : Meetings(std::move(around), Parts{}) {}

Meetings::Meetings(std::shared_ptr<Surroundings> around, Parts parts)
    : around_(or_nowhere(std::move(around))),
      notes_(std::make_shared<Telling>(around_)),
      resume_(runs_this_program),
      phrase_voice_(phrases::PhraseVoice::make(std::move(parts.phrase_voice), parts.phrase_idle)),
      auto_listen_(parts.auto_listen ? std::move(parts.auto_listen)
                                     : std::make_shared<NoListening>()),
      rehearsal_(parts.rehearsal ? std::move(parts.rehearsal) : std::make_shared<Coach>(around_),
                 rehearsal::shared_model(), *parts.rehearsal_clock) {}

void Meetings::emit(const std::string& event, const Json& payload) const {
  around_->emit(event, payload);
}

Json Meetings::saving_status() { return notes_.status(); }

features::Outcome<> Meetings::saving_set(const Path& dir, bool on, bool transcript,
                                         std::optional<std::string> bilingual) {
  return notes_.set(dir, on, transcript, bilingual.has_value());
}

std::optional<std::string> Meetings::bilingual_language(const features::Settings& s) {
  if (settings::viewing(s)) return std::nullopt;
  if (s.caption_language == "same" && !settings::talk(s)) return std::nullopt;
  auto reverse = settings::pair(s).reverse();
  if (!reverse) return std::nullopt;
  return reverse->target;
}

// The saving's settings went off: its error reaches the windows through the saving hook.
void Meetings::saving_end() { (void)notes_.end(); }

Json Meetings::marks() { return notes_.marks(); }
features::Outcome<Json> Meetings::mark_moment(std::optional<std::uint64_t> id) {
  return notes_.mark_moment(id);
}
Json Meetings::label_moment(std::uint64_t id, std::string label) {
  return notes_.label_moment(id, label);
}
Json Meetings::unmark_moment(std::uint64_t id) { return notes_.unmark_moment(id); }

Json Meetings::ended_card() {
  auto card = ended_.get();
  return card ? std::move(*card) : Json(nullptr);
}
void Meetings::ended_clear() { ended_.set(std::nullopt); }

bool Meetings::masking() const {
  auto s = around_->settings();
  return s && s->mask_personal;
}

bool Meetings::ended_store(const std::optional<Json>& notes, const Json& kept,
                           const std::optional<Json>& translation, std::uint64_t started,
                           bool saved, bool ask, const Json& pair) {
  const std::size_t lines = notes_.line_count();
  auto made = card(notes, kept, translation, started, saved, lines, now_ms());
  if (!made) {
    // A sample card gives way to a meeting with nothing to show.
    if (ended_.clear_sample()) emit("ended-card", nullptr);
    return false;
  }
  if (masking()) {
    for (const char* key : {"notes", "translation", "marks"})
      privacy::personal::mask_value((*made)[key]);
  }
  (*made)["made"] = notes_.made();
  (*made)["pair"] = pair;
  (*made)["lines"] = lines;
  (*made)["ask"] = ask;
  (*made)["ask_minutes"] = kAskMinutes;
  ended_.set(std::move(made));
  return true;
}

bool Meetings::ended_making(std::uint64_t started) {
  const std::size_t lines = notes_.line_count();
  // A meeting with nothing to show gets no card, and the one on view stays.
  if (!card(std::nullopt, notes_.kept_marks(), std::nullopt, started, false, lines, 0))
    return false;
  return ended_.making(started, now_ms());
}

bool Meetings::ended_unmade(std::uint64_t started) { return ended_.unmade(started); }

void Meetings::show_sample_card(const Json& notes, const Json& pair) {
  constexpr std::uint64_t kSampleLength = 1'500'000;  // 25 minutes
  const std::uint64_t now = now_ms();
  auto made = card(notes, Json::array(), std::nullopt,
                   now > kSampleLength ? now - kSampleLength : 0, false, 0, now);
  if (!made) return;
  if (masking()) privacy::personal::mask_value((*made)["notes"]);
  (*made)["ask"] = true;
  (*made)["sample"] = true;
  (*made)["ask_minutes"] = kAskMinutes;
  (*made)["made"] = notes_.made();
  (*made)["pair"] = pair;
  (*made)["lines"] = notes_.line_count();
  ended_.set(std::move(made));
}

bool Meetings::ended_sample() {
  auto stored = ended_.get();
  return stored && stored->value("sample", false) == true;
}

std::optional<std::string> Meetings::interrupted() { return resume_.interrupted(); }
void Meetings::interrupted_dismiss() { resume_.dismiss(); }
void Meetings::after_interrupted_dismissed(std::function<void()> then) {
  resume_.after_dismiss(std::move(then));
}

features::Outcome<std::string> Meetings::tell_participants(std::optional<bool> saving) {
  auto s = around_->settings();
  if (!s) s.emplace();
  const auto facts =
      notice::facts(*s, privacy::network::leaving(*s, privacy::Policy::current()),
                    around_->nearby(), around_->own_voice(), saving, notes_.status());
  auto [chosen, english] = around_->packs(*s);
  std::string text =
      notice::text(notice::sentences(facts), chosen, english, facts.saving.has_value());
  auto copied = around_->copy(text);
  emit("participant-notice", copied.has_value());
  if (!copied) return std::unexpected(copied.error());
  return text;
}

features::Outcome<> Meetings::say_phrase(const features::Settings& settings, std::string phrase) {
  const Path models = around_->models_dir(settings);
  auto config = phrases::voice(settings, models);
  if (!config) return std::unexpected(config.error().code());
  if (auto said = phrase_voice_->say(*config, phrase); !said)
    return std::unexpected(said.error().code());
  return {};
}
std::expected<Json, Json> Meetings::rehearsal_start(std::uint64_t id, std::string scenario,
                                                    std::string language) {
  return rehearsal_.start(id, scenario, language);
}
std::expected<Json, Json> Meetings::rehearsal_answer(std::uint64_t id, std::string answer) {
  return rehearsal_.answer(id, answer);
}

void Meetings::settings_changed(std::span<const std::string> changed) {
  const bool mask = has(changed, "mask_personal");
  const bool keep = has(changed, "notes_dir") || has(changed, "notes_keep");
  if (!mask && !keep) return;
  auto s = around_->settings();
  if (!s) return;
  if (mask) notes_.set_mask(s->mask_personal);
  if (keep) expire();
}

void Meetings::expire() {
  auto s = around_->settings();
  if (!s) return;
  auto gone =
      expire_now(around_->notes_dir(*s), settings::notes_keep_days(*s), policy_days(), notes_);
  if (gone) emit("notes-expired", *gone);
}

void Meetings::resume_begin(const Path& folder) { resume_.begin(folder); }
void Meetings::resume_quit() { resume_.quit(); }

void Meetings::keep_expiring() {
  auto s = around_->settings();
  if (s) remove_leftovers(around_->notes_dir(*s));
  // Without its thread the notes are still expired when the settings change.
  (void)expiry_.start([this] { expire(); });
}

void Meetings::notes_begin(std::uint64_t started, const features::PairPack& pair) {
  notes_.begin(started, pair.target);
}

void Meetings::notes_feed(const Json& object, bool viewing) {
  auto s = around_->settings();
  SavedNotes::Taking taking{viewing, false};
  if (s) taking.mask = s->mask_personal;
  notes_.feed(object, taking);
}

// A failed last write keeps the record; the saving hook has shown its error.
void Meetings::notes_end() { (void)notes_.end(); }

bool Meetings::notes_saving_on() { return notes_.saving_on(); }
std::optional<Json> Meetings::notes_translation_for(const Json& notes) {
  return notes_.translation_for(notes);
}
Json Meetings::kept_marks() { return notes_.kept_marks(); }
features::Lines Meetings::notes_lines() { return notes_.line_values(); }

void Meetings::close_ask(std::uint64_t started) {
  if (ended_.close_ask(started)) emit("ended-ask", Json{{"open", false}});
}

std::uint64_t Meetings::resume_listening(std::string_view mode) { return resume_.listening(mode); }
void Meetings::resume_ended(std::uint64_t token) { resume_.ended(token); }

}  // namespace lumra::meeting
