#pragma once

// What a session reports on its one event queue: events, the session state and the
// closed list of notices, each with the kind or code text the host writes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumra/runtime/runtime.hpp"

namespace lumra::engine::core {

struct SessionState {
  enum class Kind : std::uint8_t { Loading, Listening, Waiting, Permission, Paused, Failed };
  Kind kind = Kind::Loading;
  // "what" of Loading, "device" of Listening, "reason" of Waiting, "error" of Failed.
  std::string text;
  std::uint8_t source = 0;  // Permission: 0 "mic", 1 "system"
  std::uint8_t denied = 0;  // Permission

  static SessionState loading(std::string what) { return {Kind::Loading, std::move(what)}; }
  static SessionState listening(std::string device) { return {Kind::Listening, std::move(device)}; }
  static SessionState waiting(std::string reason) { return {Kind::Waiting, std::move(reason)}; }
  static SessionState permission(std::uint8_t source, std::uint8_t denied) {
    return {Kind::Permission, {}, source, denied};
  }
  static SessionState paused() { return {Kind::Paused, {}}; }
  static SessionState failed(std::string error) { return {Kind::Failed, std::move(error)}; }
  bool operator==(const SessionState&) const = default;
};

// "loading", "listening", "waiting", "permission", "paused", "failed".
std::string_view state_text(SessionState::Kind kind);

// Why in-process translation is not used.
struct Fallback {
  enum class Reason : std::uint8_t {
    NotBuilt,
    CannotLoad,
    GpuChosen,
    InAppOff,
    LumraModel,
    StoppedAnswering,
    CrashedLastTime
  };
  std::string detail;
  bool base_model = false;
  Reason reason = Reason::NotBuilt;
  bool operator==(const Fallback&) const = default;
};
// "not-built", "cannot-load", "gpu-chosen", "in-app-off", "lumra-model",
// "stopped-answering", "crashed-last-time".
std::string_view reason_text(Fallback::Reason reason);

namespace notice {
using runtime::Accelerator;
struct AcceleratorUnavailable {
  Accelerator wanted;
  Accelerator used;
  bool on_cpu = false;
  std::string error;
  bool operator==(const AcceleratorUnavailable&) const = default;
};
struct RecognitionOn {
  Accelerator accelerator;
  bool operator==(const RecognitionOn&) const = default;
};
struct RecognitionSlow {
  bool too_slow = false;
  bool operator==(const RecognitionSlow&) const = default;
};
struct RecognitionOnCpu {
  std::uint64_t free_mb = 0;
  std::uint64_t needed_mb = 0;
  bool operator==(const RecognitionOnCpu&) const = default;
};
struct SpeakersUnavailable {
  std::string reason;
  bool operator==(const SpeakersUnavailable&) const = default;
};
struct SeparationOff {
  std::string error;
  bool slow = false;
  bool operator==(const SeparationOff&) const = default;
};
struct RecognitionSkipped {
  std::string error;
  bool operator==(const RecognitionSkipped&) const = default;
};
struct RecognitionInCloud {
  bool operator==(const RecognitionInCloud&) const = default;
};
struct RecognitionOnDevice {
  std::string reason;
  bool operator==(const RecognitionOnDevice&) const = default;
};
struct RecognitionReloaded {
  std::string error;
  bool operator==(const RecognitionReloaded&) const = default;
};
struct RecognizerReplaced {
  std::string error;
  bool operator==(const RecognizerReplaced&) const = default;
};
struct AudioDropped {
  std::uint64_t frames = 0;
  bool operator==(const AudioDropped&) const = default;
};
struct NotesLoading {
  bool operator==(const NotesLoading&) const = default;
};
struct NotesReady {
  bool operator==(const NotesReady&) const = default;
};
struct NotesUnavailable {
  std::string reason;
  bool operator==(const NotesUnavailable&) const = default;
};
struct TranslationWarming {
  bool operator==(const TranslationWarming&) const = default;
};
struct TranslationReady {
  std::optional<std::string> device, backend, model;
  std::optional<Fallback> fallback;
  bool operator==(const TranslationReady&) const = default;
};
struct TranslationRestarting {
  std::string reason;
  bool operator==(const TranslationRestarting&) const = default;
};
struct TranslationRestored {
  bool operator==(const TranslationRestored&) const = default;
};
struct TranslationUnavailable {
  std::string error;
  bool operator==(const TranslationUnavailable&) const = default;
};
struct CloudUnavailable {
  std::string reason;
  bool operator==(const CloudUnavailable&) const = default;
};
struct CloudUnreachable {
  bool operator==(const CloudUnreachable&) const = default;
};
struct CloudFallback {
  std::string why;
  std::string error;
  std::uint64_t took_ms = 0;
  std::uint32_t fallbacks = 0;
  bool operator==(const CloudFallback&) const = default;
};
struct CloudRestored {
  bool operator==(const CloudRestored&) const = default;
};
struct PackOn {
  std::string id;
  bool operator==(const PackOn&) const = default;
};
struct LanguageDetected {
  std::string language;
  bool operator==(const LanguageDetected&) const = default;
};
// Why the other side is not heard: the two room reasons carry the free and the needed
// megabytes, a failure its error text.
struct Unheard {
  enum class Why : std::uint8_t { NotInstalled, NoRoom, NoCpuFiles, OnCpu, Failed };
  Why why = Why::NotInstalled;
  std::uint64_t free_mb = 0;
  std::uint64_t needed_mb = 0;
  std::string error;
  static Unheard of(Why why) { return {why, 0, 0, {}}; }
  static Unheard short_of(Why why, std::uint64_t free_mb, std::uint64_t needed_mb) {
    return {why, free_mb, needed_mb, {}};
  }
  static Unheard failed(std::string error) { return {Why::Failed, 0, 0, std::move(error)}; }
  bool operator==(const Unheard&) const = default;
};
struct ReverseUnheard {
  std::string language;
  Unheard reason;
  bool operator==(const ReverseUnheard&) const = default;
};
struct OtherLanguage {
  std::string language;
  bool operator==(const OtherLanguage&) const = default;
};
struct TranslationSpeed {
  std::uint8_t tier = 0;
  std::uint32_t tokens_per_second = 0;
  bool operator==(const TranslationSpeed&) const = default;
};
struct FallingBehind {
  bool drafts_off = false;
  bool operator==(const FallingBehind&) const = default;
};
struct CaughtUp {
  bool operator==(const CaughtUp&) const = default;
};
struct DraftsBack {
  bool operator==(const DraftsBack&) const = default;
};
struct AppAudio {
  std::string app;
  bool alone = false;
  bool denied = false;
  bool operator==(const AppAudio&) const = default;
};
struct OwnPlayback {
  bool unheard = false;
  bool operator==(const OwnPlayback&) const = default;
};
struct NoSound {
  std::uint32_t seconds = 0;
  bool silent = false;
  bool operator==(const NoSound&) const = default;
};
}  // namespace notice

// In declaration order: the index is the notice's number.
using Notice = std::variant<
    notice::AcceleratorUnavailable, notice::RecognitionOn, notice::RecognitionSlow,
    notice::RecognitionOnCpu, notice::SpeakersUnavailable, notice::SeparationOff,
    notice::RecognitionSkipped, notice::RecognitionInCloud, notice::RecognitionOnDevice,
    notice::RecognitionReloaded, notice::RecognizerReplaced, notice::AudioDropped,
    notice::NotesLoading, notice::NotesReady, notice::NotesUnavailable, notice::TranslationWarming,
    notice::TranslationReady, notice::TranslationRestarting, notice::TranslationRestored,
    notice::TranslationUnavailable, notice::CloudUnavailable, notice::CloudUnreachable,
    notice::CloudFallback, notice::CloudRestored, notice::PackOn, notice::LanguageDetected,
    notice::ReverseUnheard, notice::OtherLanguage, notice::TranslationSpeed, notice::FallingBehind,
    notice::CaughtUp, notice::DraftsBack, notice::AppAudio, notice::OwnPlayback, notice::NoSound>;

// The code the host shows under "notice", such as "recognition-on".
std::string_view code(const Notice& notice);

struct Speaker {
  bool known = false;
  std::uint32_t label = 0;
  bool operator==(const Speaker&) const = default;
};

// A glossary name heard in a line whose translation lacks its rendering.
struct GlossaryMiss {
  std::string name;
  std::string expected;
  bool operator==(const GlossaryMiss&) const = default;
};

// A jargon term of a line: as said, as shown in the translation.
struct JargonHit {
  std::string term;
  std::optional<std::string> said, shown;
  bool operator==(const JargonHit&) const = default;
};

// A meeting phrase whose words say less, or something else, than it means.
struct NuanceNote {
  std::string phrase;
  std::string note;
  bool operator==(const NuanceNote&) const = default;
};

// The translated line of the translation side; its marks stay with that side.
struct Line {
  std::uint64_t id = 0;
  std::string source;
  std::string target;
  std::string language;
  Speaker speaker;
  std::string via;
  // The translation side's marks: the target language, why there is no translation,
  // the number guard's texts, the unsure words, the latency in seconds.
  std::string target_language;
  std::optional<std::string> error;
  std::vector<std::string> numbers;
  std::vector<std::string> unsure;
  std::vector<GlossaryMiss> misses;
  std::vector<JargonHit> jargon;
  std::optional<NuanceNote> nuance;
  float latency = 0;
  bool untranslated = false;
  bool negation_flipped = false;
  bool brief = false;
  bool overlapping = false;
  bool operator==(const Line&) const = default;
};

// The live meeting notes, with the line ids each item rests on.
struct NoteSummary {
  std::string text;
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  bool operator==(const NoteSummary&) const = default;
};

struct Topic {
  std::string title;
  std::uint64_t line = 0;
  bool operator==(const Topic&) const = default;
};

struct Decision {
  std::string text;
  std::vector<std::uint64_t> lines;
  std::optional<std::size_t> topic;
  bool operator==(const Decision&) const = default;
};

struct Action {
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  std::vector<std::uint64_t> lines;
  std::optional<std::size_t> topic;
  bool operator==(const Action&) const = default;
};

struct Notes {
  std::optional<NoteSummary> summary;
  std::vector<Topic> topics;
  std::vector<Decision> decisions;
  std::vector<Action> actions;
  bool operator==(const Notes&) const = default;
};

struct SlideLine {
  std::string text;
  std::optional<std::string> translation;
  bool settled = false;  // translated, rejected or given up
  bool operator==(const SlideLine&) const = default;
};

using TextPair = std::pair<std::string, std::string>;

namespace event {
struct State {
  SessionState state;
};
struct Partial {
  std::uint64_t id = 0;
  std::string source;
  std::string tail;
  Speaker speaker;
  std::vector<std::string> lang;
};
struct Draft {
  std::uint64_t id = 0;
  std::string source;
  std::string target;
  Speaker speaker;
  std::vector<std::string> lang;
  std::uint64_t masked = 0;
  std::string masked_unit;
  std::optional<std::uint64_t> delay_ms;
};
struct Line {
  core::Line line;
};
// One audience translation of a line; `text` is the line's source when `untranslated`.
struct Also {
  std::uint64_t id = 0;
  std::string lang;
  std::string text;
  std::vector<std::string> numbers;
  std::optional<std::string> error;
  bool untranslated = false;
  bool operator==(const Also&) const = default;
};
struct SpeakerName {
  std::uint32_t speaker = 0;
  std::string name;
  std::uint64_t line = 0;  // the line that gave the name
};
struct Labelled {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> lines;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
};
struct Discard {
  std::uint64_t id = 0;
};
struct Heard {
  std::uint64_t id = 0;
  double from = 0;
  double to = 0;
  bool guessed = false;
};
struct Music {};
struct NameCalled {
  std::uint64_t line = 0;
  std::string name;
  bool addressed = false;
};
struct Recall {
  std::optional<std::string> summary;
  std::optional<std::uint64_t> first_line, last_line;
  bool withheld = false;
  std::vector<std::string> unsupported;
  std::optional<std::string> withheld_summary;
};
struct Answer {
  std::uint64_t id = 0;
  std::string question;
  std::string outcome;
  std::optional<std::string> text;
  std::vector<std::uint64_t> lines;
  std::vector<std::string> quotes;
  std::vector<std::string> unsupported;
  std::optional<std::string> withheld_answer;
};
struct Notes {
  core::Notes notes;
};
struct FinalNotes {
  core::Notes notes;
};
// A finishing session's last lines are out: it heard its speech in hand to the end and has
// nothing more to say of it (the final notes, when asked for, come after).
struct Finished {};
struct NotesTranslated {
  std::string language;
  std::string from;
  std::vector<TextPair> texts;
  bool complete = false;
  bool operator==(const NotesTranslated&) const = default;
};
struct Slide {
  std::string language;
  std::string from;
  std::vector<SlideLine> lines;
  bool complete = false;
  bool operator==(const Slide&) const = default;
};
struct Reply {
  std::string written;
  std::optional<std::string> source;
  std::optional<std::string> error;
};
struct NotRetranslated {
  std::uint64_t id = 0;
  std::string why;
  std::optional<std::string> error;
};
struct Notice {
  core::Notice notice;
};
struct Gate {
  std::uint32_t to_gate_ms = 0, waited_ms = 0, sent_ms = 0, requests = 0;
  std::uint16_t own_finals = 0, own_drafts = 0, own_notes = 0, other_finals = 0, other_drafts = 0,
                other_notes = 0;
};
struct Timing {
  std::uint64_t id = 0;
  std::uint32_t handed_ms = 0;
  std::uint32_t queued_ms = 0;
  std::optional<Gate> gate;
};
}  // namespace event

// In declaration order: the index is the event's number.
using Event = std::variant<event::State, event::Partial, event::Draft, event::Line, event::Also,
                           event::SpeakerName, event::Labelled, event::Discard, event::Heard,
                           event::Music, event::NameCalled, event::Recall, event::Answer,
                           event::Notes, event::FinalNotes, event::NotesTranslated, event::Slide,
                           event::Reply, event::NotRetranslated, event::Notice, event::Timing,
                           event::Finished>;

// The "kind" text: "state", "partial", ...; the final notes are "notes" as well.
std::string_view kind(const Event& event);

inline Event state_event(SessionState state) { return event::State{std::move(state)}; }
inline Event notice_event(Notice notice) { return event::Notice{std::move(notice)}; }

}  // namespace lumra::engine::core
