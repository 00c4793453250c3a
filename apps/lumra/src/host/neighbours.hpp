#pragma once

// What the engine host needs of the rest of the application, one interface per area.
// Each base class here is that area's quiet answer (it does nothing, or the least the host
// can go on with); the application replaces an area by handing its own subclass in
// `Neighbours`. The features it shares with the commands (`features/`) are the program's
// objects. Every member may be called from any thread, the run threads included, and must
// never block on the window thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/meetings.hpp"
#include "features/own_voice.hpp"
#include "features/phones.hpp"
#include "features/session_context.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/engine.hpp"
#include "lumra/speech/whisper.hpp"
#include "settings/configs.hpp"
#include "settings/record.hpp"

namespace lumra::host {

using Json = base::Json;
using Error = base::Error;
using Flag = std::shared_ptr<std::atomic<bool>>;
using engine::core::Controls;
using engine::core::EngineConfig;
using engine::core::Event;
using engine::core::PairPack;
using settings::Settings;
using Lines = features::Lines;
// The features shared with the commands; the application hands the program's objects, and
// a missing one is made alone, with nothing around it.
using features::Meetings;
using features::OwnVoice;
using features::Phones;
using features::SessionContext;

// One step of a preview script: an engine event object and the wait before it plays.
struct Step {
  Json event;
  std::uint64_t delay_ms = 0;
  bool operator==(const Step&) const = default;
};
using Script = std::vector<Step>;

// --- the windows' channels (the application shell) ---------------------------------

class Emitter {
 public:
  virtual ~Emitter() = default;
  // To every window: "engine", "settings", "pause-asked". Failures are the shell's.
  virtual void emit(std::string_view channel, const Json& payload);
};

// --- the settings as the application state holds them --------------------------------

class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  // A copy; the defaults when the settings lock is poisoned.
  virtual Settings settings();
  // The settings file could not be read at start-up.
  virtual bool unreadable();
  // A change the application makes itself: refused (the current settings) while the file
  // is unreadable; otherwise merged, saved, emitted on "settings" and followed up.
  [[nodiscard]] virtual std::expected<Settings, Error> apply_own(const Json& patch);
  struct Cleared {
    Settings settings;  // a copy after clearing
    bool changed = false;
  };
  // Under the settings lock: clears `meeting_pinned`, `viewing_heard` and
  // `viewing_corrected`, saving the file when one was set and the file is readable.
  // None when the lock is poisoned (nothing cleared).
  virtual std::optional<Cleared> clear_meeting_keys();
};

// --- the end-of-meeting card window ----------------------------------------------------

struct EndCard {
  std::optional<Json> notes;
  Json marks;
  std::optional<Json> translation;
  Json languages;  // `pair_json` of the settings
  std::uint64_t started = 0;
  bool saving = false;
  bool ask = false;
  // Set when the run stopped waiting for the answer (it was retired meanwhile).
  Flag given_up;
};

class CardOpener {
 public:
  virtual ~CardOpener() = default;
  // Opens the card on the window thread and calls `shown` once, on any thread, with
  // whether it was shown. The caller waits without blocking that thread's joins.
  virtual void open(EndCard card, std::function<void(bool shown)> shown);
  // The meeting that began at `started` is being ended: a card of another meeting on view
  // must not pass for its card while its notes are made.
  virtual void making(std::uint64_t started);
  // That meeting ended without a card of its own.
  virtual void unmade(std::uint64_t started);
};

// --- sessions of the engine and the machine's permissions -----------------------------

class Session {
 public:
  // Stops the session's threads and joins them.
  virtual ~Session() = default;
  virtual base::Receiver<Event>& events() = 0;
  virtual Controls controls() const = 0;
  virtual void set_glossary(std::string text) = 0;
  virtual void set_team_glossary(std::string text) = 0;
};

class Sessions {
 public:
  virtual ~Sessions() = default;
  // The engine proper.
  virtual std::unique_ptr<Session> start(EngineConfig config);
  struct Shortage {
    std::uint64_t free_mb = 0;
    std::uint64_t needed_mb = 0;
  };
  // None when the next configuration's models fit beside what is loaded.
  virtual std::optional<Shortage> room_to_switch(const EngineConfig& current,
                                                 const EngineConfig& next);
  // The system refused (or restricted) recording from the microphone.
  virtual bool microphone_refused();
};

// --- the window shell ------------------------------------------------------------------

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual bool window_exists(std::string_view label);
  // Rebuilds the tray menu and the menu bar.
  virtual void refresh();
  // Ends a caption sample on show.
  virtual void sample_cancel();
  // Forgets which window last asked to resume listening.
  virtual void modes_started();
  // The process-wide input level every session writes.
  virtual std::shared_ptr<std::atomic<std::uint32_t>> input_level();
  // Starts the level watcher; called once per process.
  virtual void watch_input_level();
};

// --- meeting context: glossary packs, term meanings, material --------------------------

class Context {
 public:
  virtual ~Context() = default;
  virtual void add_team_glossary(EngineConfig& config);
  virtual void session_packs_clear();
  virtual void session_packs_add(std::string_view pack);
  virtual void add_packs(EngineConfig& config, const std::vector<std::string>& packs);
  virtual void add_material(EngineConfig& config);
  virtual void material_meeting_ended();
};

// --- nearby sharing ---------------------------------------------------------------------

class Nearby {
 public:
  virtual ~Nearby() = default;
  virtual void feed(const Json& object);
  virtual void set_confirmation_input(bool on);
};

// --- reading aloud (speech synthesis) ---------------------------------------------------

struct Voice {
  std::string id;
  std::string name;
};

class Tally {
 public:
  virtual ~Tally() = default;
  // given, read, skipped, failed
  virtual std::array<std::uint64_t, 4> counts() const = 0;
};

class Cast {
 public:
  virtual ~Cast() = default;
  virtual Voice voice(std::uint32_t speaker) = 0;
  virtual Voice next(std::uint32_t speaker) = 0;
};

class OutputHold {
 public:
  virtual ~OutputHold() = default;
  // The device speech is held back from ("" when unnamed), or none.
  virtual std::optional<std::string> held() = 0;
  virtual void play_aloud() = 0;
};

// The cloud voice a configuration may carry.
using RemoteVoice = speech::RemoteVoice;

struct ReadAloud {
  settings::WhisperConfig config;
  std::shared_ptr<RemoteVoice> remote;
  bool lowers_audio = false;  // never on this platform
  // Told on the service's thread of a caption that failed inside it.
  std::function<void(const std::string& text)> on_failure{};
};
// None: off; a text: refused ("dub-unsupported", "whisper-same-device"); else the config.
using WhisperRequest = std::optional<std::expected<ReadAloud, std::string>>;

// The reading-aloud service of one run; dropping it ends its thread.
class Whisper {
 public:
  virtual ~Whisper() = default;
  virtual void say_by(std::string text, std::string language,
                      std::optional<std::uint32_t> speaker) = 0;
  // Once: the language whose voice stopped working.
  virtual std::optional<std::string> lost_voice() = 0;
  virtual std::shared_ptr<Tally> tally() const = 0;
  virtual std::shared_ptr<Cast> cast() const = 0;        // none without a cast
  virtual std::shared_ptr<OutputHold> hold() const = 0;  // none without a hold
};

struct SpeechError {
  enum class Kind : std::uint8_t { NoVoice, NoDevice, DeviceFailed, Other };
  Kind kind = Kind::Other;
  std::string text;      // the display text
  std::string language;  // NoVoice
  bool busy = false;     // DeviceFailed: another application holds the device
};

class Speech {
 public:
  virtual ~Speech() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<Whisper>, SpeechError> start(
      const ReadAloud& request);
  // A voice on this computer speaks the configuration's language.
  virtual bool reads_locally(const ReadAloud& request);
  // A stock voice that setup can install speaks the language.
  virtual bool has_voice(std::string_view language);
};

// --- media viewing: subtitles and the screen reader -------------------------------------

struct ScreenConfig {
  std::string language = "en-US";
  base::Duration period = std::chrono::seconds(5);
};

// A running screen reader; dropping it stops and joins its thread.
class ScreenReader {
 public:
  virtual ~ScreenReader() = default;
};

class Viewing {
 public:
  virtual ~Viewing() = default;
  virtual void subtitles_begin(std::uint64_t started);
  // `viewing`: as the session that made the object had it.
  virtual void subtitles_feed(const Json& object, bool viewing);
  virtual void subtitles_end();
  virtual void add_duck(ReadAloud& request, const Settings& settings);
  // Captions of a media file are being made.
  virtual bool file_captions_busy();
  // Calls `handler` on the reader's thread with each screen text that differs from the
  // last one it passed on.
  [[nodiscard]] virtual std::expected<std::unique_ptr<ScreenReader>, Error> start_screen_reader(
      const ScreenConfig& config, std::function<void(const std::string& text)> handler);
};

// --- problem report, crash records ---------------------------------------------------

class Reports {
 public:
  virtual ~Reports() = default;
  virtual void recent_record(const Json& object);
  virtual void crash_noted(const Json& object);
};

// --- privacy: masking, usage counts, the administrator's policy ------------------------

class Privacy {
 public:
  virtual ~Privacy() = default;
  // A copy with personal data of its texts masked; none when `on` is false.
  virtual std::optional<Json> masked(const Json& object, bool on);
  virtual bool usage_on();
  virtual void usage_noted(const Json& object);
  virtual void usage_flush();
  virtual settings::Policy policy();
  // Removes the cloud parts when the policy keeps the application offline or off the cloud.
  virtual void restrict(EngineConfig& config, WhisperRequest& whisper);
};

// --- setup: preview mode and the models folder -----------------------------------------

class Setup {
 public:
  virtual ~Setup() = default;
  virtual bool preview_enabled();
  // The preview script for these settings; `id_base` (a multiple of 100) is added to its
  // line ids.
  virtual Script script_for(const Settings& settings, std::uint64_t id_base);
  // The script's first "notes" object when its summary's "last_line" is an integer not
  // above `last_line`.
  virtual std::optional<Json> final_notes(const Script& script, std::uint64_t last_line);
  virtual std::filesystem::path models_dir(const Settings& settings);
  // The build of the local translation server this machine uses.
  virtual std::string server_build();
};

// Every area the engine host reaches.
struct Neighbours {
  std::shared_ptr<Emitter> emitter;
  std::shared_ptr<SettingsSource> settings;
  std::shared_ptr<CardOpener> card;
  std::shared_ptr<Sessions> sessions;
  std::shared_ptr<WindowShell> shell;
  std::shared_ptr<Meetings> meetings;
  std::shared_ptr<Context> context;
  std::shared_ptr<SessionContext> session_context;
  std::shared_ptr<Phones> phones;
  std::shared_ptr<Nearby> nearby;
  std::shared_ptr<OwnVoice> own_voice;
  std::shared_ptr<Speech> speech;
  std::shared_ptr<Viewing> viewing;
  std::shared_ptr<Reports> reports;
  std::shared_ptr<Privacy> privacy;
  std::shared_ptr<Setup> setup;
  // What a run hands to a thread of its own, outliving the run: the application's.
  std::shared_ptr<base::Crew> errands;
};

// The program's areas, every one given: a missing one is an error that names it, so that
// a gap shows at start rather than as a quiet answer.
[[nodiscard]] std::expected<std::shared_ptr<const Neighbours>, Error> complete(
    Neighbours neighbours);
// For tests, which give the areas they watch: a missing one gets its quiet answer, or a
// feature made alone.
std::shared_ptr<const Neighbours> with_quiet(Neighbours neighbours);
inline std::shared_ptr<const Neighbours> quiet_neighbours() { return with_quiet({}); }

}  // namespace lumra::host
