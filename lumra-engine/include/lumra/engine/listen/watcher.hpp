#pragma once

// The speech watcher of automatic listening: hears an input on its own thread and
// tells its owner when someone starts speaking and when the input has been quiet for
// long enough. It never recognises anything.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "lumra/base/channel.hpp"
#include "lumra/engine/core/time.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/vad/listener.hpp"

namespace lumra::engine::listen::watcher {

enum class Told : std::uint8_t { Started, Stopped };

namespace report {
struct Opened {
  std::string source;
  bool operator==(const Opened&) const = default;
};
struct Problem {
  std::string text;
  bool operator==(const Problem&) const = default;
};
struct Speech {
  bool operator==(const Speech&) const = default;
};
struct Quiet {
  bool operator==(const Quiet&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
}  // namespace report
using Watch = std::variant<report::Opened, report::Problem, report::Speech, report::Quiet,
                           report::Failed>;

struct Activity {
  std::uint32_t voice_ms = 1500;
  std::uint32_t window_ms = 4000;
  std::uint32_t quiet_ms = 60000;
};

// Opens the input each time the watcher needs it.
using Opener = std::function<std::expected<SourceBox, Error>()>;
using ListenerMaker = std::function<std::expected<vad::Listener, Error>()>;
// The listener the listening loop makes, without its turn model.
ListenerMaker loop_listener();

using Phase = std::shared_ptr<std::atomic<std::uint8_t>>;

class WatchControls {
 public:
  bool started() const;
  bool stopped() const;
  std::uint8_t phase() const;

 private:
  friend class Watcher;
  WatchControls(base::Sender<Told> to, Phase phase) : to_(std::move(to)), phase_(std::move(phase)) {}
  base::Sender<Told> to_;
  Phase phase_;
};

class Watcher {
 public:
  // Phase 0 watches for speech, 1 is active, 2 waits for quiet after a stop by hand.
  static Watcher start_at(Opener input, Activity activity, std::uint8_t phase,
                          ListenerMaker listener = loop_listener(),
                          core::ClockRef clock = core::real_clock_ref());
  Watcher(Watcher&&) noexcept = default;
  Watcher& operator=(Watcher&&) noexcept = default;
  ~Watcher();

  std::uint8_t phase() const;
  WatchControls controls() const;
  base::Receiver<Watch>& reports() { return reports_; }

 private:
  Watcher() = default;
  base::Receiver<Watch> reports_;
  base::Sender<Told> to_;
  std::shared_ptr<std::atomic<bool>> stop_;
  Phase phase_;
  std::jthread thread_;
};

}  // namespace lumra::engine::listen::watcher
