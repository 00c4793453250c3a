#pragma once

// Automatic listening: with `auto_listen` on, a speech watcher hears the session's input
// without recognising anything; when someone starts talking the captions window comes up
// and listening starts, and after the set minutes of quiet listening stops. A thread
// turns the watcher's reports into those actions and keeps the tray's line current.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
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
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    virtual std::optional<settings::Settings> settings() = 0;
    virtual bool running() = 0;  // the engine host runs a session
    virtual bool has_run() = 0;  // ... or still holds one
    virtual bool paused() = 0;   // the user paused listening
    virtual bool phones_on() = 0;
    // The opener of the session's input, or why there is none.
    virtual std::expected<watch::Opener, std::string> input(const settings::Settings& s) = 0;
    // Brings up the captions window, whose page then starts listening (any thread).
    virtual void show_captions() = 0;
    // Both run on the main thread.
    virtual void stop_listening() = 0;
    virtual void refresh() = 0;
  };
  enum Status : int { Off = 0, Waiting = 1, Listening = 2, Held = 3, NoInput = 4, MicDenied = 5 };

  explicit AutoListen(std::shared_ptr<Surroundings> around);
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

  std::shared_ptr<Surroundings> around_;
  std::shared_ptr<std::atomic<bool>> no_input_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> mic_denied_{false};
  std::mutex mu_;  // guards run_
  std::optional<Run> run_;
};

}  // namespace lumra::meeting
