#pragma once

// Automatic listening: with `auto_listen` on, a speech watcher hears the session's input
// without recognising anything; when someone starts talking the captions window comes up
// and listening starts, and after the set minutes of quiet listening stops. A thread
// turns the watcher's reports into those actions and keeps the tray's line current.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lumra/engine/listen/watcher.hpp"
#include "settings/record.hpp"

namespace lumra::meeting {

namespace watch = engine::listen::watcher;

// The watcher's activity for `auto_stop_minutes` (0 counts as 1, at most 60).
watch::Activity auto_listen_activity(std::uint32_t minutes);
// The minutes the tray line names.
std::uint32_t auto_stop_minutes(std::uint32_t minutes);

class AutoListen {
 public:
  // What automatic listening asks of the program; each is looked up when called.
  struct Surroundings {
    std::function<std::optional<settings::Settings>()> settings;
    std::function<bool()> running;  // the engine host runs a session
    std::function<bool()> has_run;  // ... or still holds one
    std::function<bool()> paused;   // the user paused listening
    std::function<bool()> phones_on;
    // The opener of the session's input, or why there is none.
    std::function<std::expected<watch::Opener, std::string>(const settings::Settings&)> input;
    watch::ListenerMaker listener = watch::loop_listener();
    // Brings up the captions window, whose page then starts listening (any thread).
    std::function<void()> show_captions;
    // Both run on the main thread.
    std::function<void()> stop_listening;
    std::function<void()> refresh;
  };
  enum Status : int { Off = 0, Waiting = 1, Listening = 2, Held = 3, NoInput = 4, MicDenied = 5 };

  explicit AutoListen(Surroundings around);
  ~AutoListen();
  AutoListen(const AutoListen&) = delete;
  AutoListen& operator=(const AutoListen&) = delete;

  // (Re)starts the watcher from the settings now, or leaves it off.
  void apply();
  // Stops the watcher and its thread; may wait up to the thread's 250 ms.
  void halt();
  // A session started: the watcher counts it as active.
  void started();
  // The user stopped the session: the watcher waits for this sound to end.
  void stopped();
  int status();
  bool watching();

 private:
  struct Run {
    watch::WatchControls controls;
    std::shared_ptr<std::atomic<bool>> stop;
    std::jthread thread;
  };
  void loop(watch::Watcher watcher, std::shared_ptr<std::atomic<bool>> stop);
  void refresh() const;

  Surroundings around_;
  std::shared_ptr<std::atomic<bool>> no_input_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> mic_denied_{false};
  std::mutex mu_;  // guards run_
  std::optional<Run> run_;
};

}  // namespace lumra::meeting
