#pragma once

// Speak-to-type: while the user holds the shortcut (or between two presses) a dictation
// engine of its own hears and translates them; on release the text waits as a preview
// until Enter puts it into the application that was in front at the press. Tab changes
// the tone, Escape cancels, and for a few seconds afterwards takes the text back.
//
// One controller thread owns the dictation; every caller hands it a command. The engine
// is the my-speech session's, reached through `Dictation` below.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/translate/translator/tone.hpp"
#include "typing/insert.hpp"

namespace lumra::typing {

using Tone = translate::translator::Tone;

// Why an engine could not start: the settings' code for what is missing with {"error"},
// or "no-room" with {"free_mb", "needed_mb"}.
struct Refusal {
  std::string code;
  base::Json detail = base::Json::object();
};

// Where a run's engine sends what it hears: the window event objects of my speech
// ("state", "line", "draft", "partial", "discard", "notice", "not-retranslated"), then
// once that it ended.
struct EngineSink {
  std::function<void(base::Json event)> event;
  std::function<void()> ended;
};

// One started dictation engine. Dropping it stops the engine and waits for its thread.
class DictationRun {
 public:
  virtual ~DictationRun() = default;
  // Asks the engine to stop without waiting.
  virtual void stop() = 0;
  virtual bool ended() = 0;
  // Sets the engine's tone and rewrites the lines `redo` (they come back as "line" events
  // with their ids); false while the engine has not started far enough to take it.
  virtual bool set_tone(Tone tone, const std::vector<std::uint64_t>& redo) = 0;
};

// What speak-to-type needs of the my-speech session.
class Dictation {
 public:
  virtual ~Dictation() = default;
  // Starts an engine with the speak-to-type configuration for `language` in `tone`,
  // after the engine host let go of its end card's engine, and after checking that it
  // fits beside a running live session or my speech.
  [[nodiscard]] virtual std::expected<std::unique_ptr<DictationRun>, Refusal> start(
      const std::string& language, Tone tone, EngineSink sink) = 0;
};

// The settings speak-to-type reads at every press.
struct SpeakSettings {
  bool on = false;
  bool toggle = false;
  std::string language = "en";
  Tone tone = Tone::Polite;
  Method method = Method::Auto;
  bool protect = false;  // the window is kept out of screen captures
  std::string keys{};    // the shortcut as the settings write it
};

struct Command {
  enum class Kind { Press, Release, Escape, Enter, Tab, Act, MakeRoom, EngineEvent, EngineEnded };
  Kind kind = Kind::Press;
  std::string action{};  // Act
  base::Json event{};    // EngineEvent
  std::uint64_t run = 0;
};

enum class Phase { Idle, Listening, Finishing, Preview };

// The last view shown, for the page when it opens.
struct ViewSlot {
  std::mutex mu;  // guards view
  base::Json view;
};

// The front every caller talks to: starts the controller thread on first use.
class SpeakToType {
 public:
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    virtual SpeakSettings settings() = 0;
    virtual Dictation* dictation() = 0;
    virtual Target focused() = 0;
    virtual std::expected<bool, InsertError> insert(const Target& target, const std::string& text,
                                                    Method method) = 0;
    // After insert answered Unsure: the part of the text that may have come out wrong.
    virtual std::string unsure_part() { return {}; }
    // After insert answered Held: the part of the text that was not typed.
    virtual std::string untyped_part() { return {}; }
    virtual std::expected<void, InsertError> undo(const Target& target) = 0;
    // Makes the typing window when there is none (placed, protected as asked), then sends
    // it the view.
    virtual void show(const base::Json& view, bool protect) = 0;
    virtual void close_window() = 0;
    // Takes ("Escape", "Enter", "Tab") as a global shortcut, or gives it back.
    virtual void grab_key(const std::string& key, bool on) = 0;
    virtual void save_tone(Tone tone) = 0;
    virtual const base::Clock& clock() { return base::real_clock(); }
  };
  explicit SpeakToType(std::shared_ptr<Surroundings> around) : around_(std::move(around)) {}
  ~SpeakToType();
  SpeakToType(const SpeakToType&) = delete;
  SpeakToType& operator=(const SpeakToType&) = delete;

  void send(Command c);
  // Only once the controller runs: a starting meeting needs no warm engine stopped.
  void make_room();
  base::Json view();
  // A global shortcut event: Escape, Enter and Tab while taken, and the speak-to-type
  // shortcut `speak_keys`; true when it was one of them.
  bool on_key(const std::string& keys, bool pressed, const std::string& speak_keys);

 private:
  std::shared_ptr<Surroundings> around_;
  std::shared_ptr<ViewSlot> view_ = std::make_shared<ViewSlot>();
  std::mutex mu_;  // guards sender_
  std::optional<base::Sender<Command>> sender_;
  std::jthread thread_;
};

class Controller {
 public:
  Controller(std::shared_ptr<SpeakToType::Surroundings> around, base::Sender<Command> commands,
             std::shared_ptr<ViewSlot> view);

  void handle(Command c);
  // The timers; at least every 100 ms.
  void tick();
  Phase phase() const { return phase_; }
  std::uint64_t runs() const { return runs_; }

 private:
  struct Line {
    std::uint64_t id;
    std::string text;
  };
  struct Session {
    std::vector<Line> lines;
    std::vector<std::uint64_t> pending;
    std::optional<std::string> loading_note;
    std::optional<Line> draft;
    std::optional<base::Instant> released_at, last_change, pending_since;
    std::string separator = " ";

    std::string text() const;
    void reset();
    void leave_pending(std::uint64_t id);
  };
  struct Run {
    std::string key;
    std::unique_ptr<DictationRun> engine;
  };

  base::Instant now() const { return around_->clock().now(); }
  void press();
  void release();
  void escape();
  void insert();
  void take_back();
  void switch_tone();
  void apply(const base::Json& event);
  void ensure_engine(const SpeakSettings& s);
  void stop_engine();
  void drop_run();
  void fail(const std::string& code, const base::Json& detail);
  void to_idle();
  void publish();
  void show(base::Json view, std::chrono::milliseconds duration);
  void sync_keys();

  std::shared_ptr<SpeakToType::Surroundings> around_;
  base::Sender<Command> commands_;
  std::shared_ptr<ViewSlot> view_;
  Session session_;
  bool listening_ = false;
  bool slow_ = false;
  Phase phase_ = Phase::Idle;
  std::optional<Run> run_;
  std::vector<std::unique_ptr<DictationRun>> dropped_;  // stopping; gone once ended
  std::uint64_t run_id_ = 0;
  std::uint64_t runs_ = 0;
  Target target_;
  std::optional<std::pair<base::Instant, Target>> undo_window_;
  std::optional<base::Instant> preview_until_, engine_idle_until_, hide_at_;
  bool keys_[3] = {false, false, false};  // Escape, Enter, Tab taken
  bool toggle_ = false;
  Tone tone_ = Tone::Polite;
};

// Where the card window goes: centred, its bottom half a window height above the bottom
// of the monitor.
struct CardPlace {
  std::int32_t x = 0, y = 0;
  bool operator==(const CardPlace&) const = default;
};
CardPlace place_card(std::int32_t mx, std::int32_t my, std::uint32_t mw, std::uint32_t mh,
                     std::uint32_t ww, std::uint32_t wh);

}  // namespace lumra::typing
