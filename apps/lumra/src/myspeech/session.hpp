#pragma once

// My speech: the user's own speech recognised and translated by an engine run of its
// own, shown in the speak and room windows, read aloud, and painted into the virtual
// camera. One run at a time; the windows that watch it are joined by label, and the
// meeting's captions may keep a quiet "my words" run beside a meeting.
//
// Callable from any thread. Speak-to-type and other features start and stop it through
// `join` + `start_for`, `leave` and `stop`, and read its lines on the "my-speech" event.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/engine.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/engine/listen/hush.hpp"
#include "myspeech/camera.hpp"
#include "myspeech/events.hpp"
#include "myspeech/speaker.hpp"
#include "settings/record.hpp"

namespace lumra::myspeech {

using engine::core::EngineConfig;
using settings::Settings;

struct ScriptStep {
  Json event;
  std::uint64_t delay_ms = 0;
};

class MySpeech {
 public:
  // What my speech needs of the program, each asked when needed.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    virtual void emit_to(const std::string& label, const std::string& event,
                         const Json& payload) = 0;
    virtual Settings settings() = 0;
    virtual bool preview() = 0;
    // The engine host's meeting run.
    virtual bool meeting_running() = 0;
    virtual bool meeting_starting() = 0;
    // The end card's session and the warm recognisers let go, for memory.
    virtual void release(bool meeting_running) = 0;
    virtual std::expected<void, engine::core::NoRoomAlongside> room(const EngineConfig& config) = 0;
    // The microphone permission is denied or restricted.
    virtual bool microphone_denied() = 0;
    // Speak-to-type lets its warm engine go.
    virtual void make_room_for_typing() = 0;
    virtual void restrict(EngineConfig& config) = 0;
    // The reading plan for the settings.
    virtual std::expected<Plan, std::string> plan(const Settings& s) = 0;
    virtual std::unique_ptr<engine::core::Engine> start_engine(EngineConfig config) = 0;
    virtual std::vector<ScriptStep> script() = 0;
    virtual std::shared_ptr<Speaker::Surroundings> voices() { return real_voices(); }
    // How long a run waits for a starting meeting.
    virtual std::chrono::milliseconds meeting_wait() { return std::chrono::milliseconds{30'000}; }
  };
  MySpeech(std::shared_ptr<Surroundings> around, std::shared_ptr<Camera> camera);
  ~MySpeech();
  MySpeech(const MySpeech&) = delete;
  MySpeech& operator=(const MySpeech&) = delete;

  // --- the windows
  // The calling window joins, then a run starts, catches the window up, or is refused.
  void start_for(const std::string& label);
  bool join(const std::string& label);
  void leave(const std::string& label);
  bool is_running();
  void stop();
  void replay(const std::string& label);
  void start_reader();
  void forget_voice();
  bool reads_in_own_voice();
  void set_paused(bool on) { paused_->store(on); }
  bool paused() const { return paused_->load(); }

  // --- the meeting
  void follow_meeting(bool on);
  void make_room_for_meeting(const EngineConfig& meeting);
  // The meeting's run shares the one microphone with my speech.
  void complete(EngineConfig& meeting) const;
  bool reply_heard(const PairPack& heard) { return reply_.heard(heard); }

  // The refusal "state" "failed" with `code` and the members of `extra`.
  void refuse(const std::string& code, const Json& extra);
  // Every "my-speech" value of a run goes through here.
  void emit(const Json& value);
  std::vector<std::string> viewers();
  Reply& reply() { return reply_; }
  // How it starts engines, for speak-to-type's run beside it.
  const std::shared_ptr<Surroundings>& surroundings() const { return around_; }

 private:
  struct Run {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };
  // `follows`: the run keeps its pair in step with the reply pair.
  void start(EngineConfig config, bool follows);
  void start_preview();
  void words();
  void spawn(std::function<void(std::stop_token)> body);
  void run(EngineConfig config, bool follows, std::stop_token stop);
  void play_script(std::stop_token stop);
  bool after_meeting_start(std::stop_token stop);
  void tell(const Json& value);
  void set_microphone(const std::set<std::string>& viewers);
  std::optional<EngineConfig> words_config(const Settings& s);

  std::shared_ptr<Surroundings> around_;
  std::shared_ptr<Camera> camera_;
  engine::core::SharedMicrophone microphone_ = engine::core::SharedMicrophone::make();
  engine::listen::Hush hush_;
  Reply reply_;
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> words_run_{false};

  std::mutex viewers_mutex_;  // guards viewers_
  std::set<std::string> viewers_;
  std::mutex last_mutex_;  // guards last_state_ and last_voice_
  std::optional<Json> last_state_;
  std::optional<Json> last_voice_;
  std::mutex speaker_mutex_;  // guards speaker_
  std::optional<Speaker> speaker_;
  // Guards run_; held across a start, so that starts come one at a time.
  std::mutex run_mutex_;
  std::optional<Run> run_;
  // The speakers' threads, which outlive their handles but not my speech.
  base::Crew voices_;
};

}  // namespace lumra::myspeech
