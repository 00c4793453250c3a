#pragma once

// Connected mode: this device captions through a computer's application. Its microphone
// goes to the computer as one of the computer's phones, and its windows show the
// computer's captions instead of its own; while the computer is out of reach the device's
// own session takes over. The switch between the two, the link microphone, the events to
// the windows and what the commands ask.
//
// Locks: the connection's own (only to take, read or store the running link, never with
// another), then a link's inner lock (held while an update is applied), then its audio
// sink's (only to copy the sender out or fill it).

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/base/thread.hpp"
#include "phones/link.hpp"

namespace lumra::phones {

using base::Json;

// The microphone of a link: frames of 512 samples at 16 kHz, each waited for up to a limit.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // None when nothing came within `wait`.
  virtual std::optional<std::vector<float>> frame(std::chrono::milliseconds wait) = 0;
};

// The default input through the capture layer, with a queue of about 10 s.
std::unique_ptr<FrameSource> default_microphone();

enum class LeaveReason : std::uint8_t { Disconnect, StopListening, Replace };

struct Step {
  enum class Kind : std::uint8_t { Emit, Hold, Microphone, Leave };
  Kind kind;
  Json object;      // Emit
  bool on = false;  // Hold, Microphone
  bool operator==(const Step&) const = default;
};

// Whose captions are shown.
class Switch {
 public:
  enum class State : std::uint8_t { Connecting, Connected, Dropped };

  Json status() const;
  static Json notice(const std::string& pc, std::string_view code);
  std::vector<Step> through();
  // Leaves the state as it was.
  std::vector<Step> fall_back();

  std::optional<std::uint64_t> open_line;
  std::string pc;
  State state = State::Connecting;
};

struct Inner;

class Connection {
 public:
  // What connected mode needs of the rest of the program, each asked when needed. What is
  // not overridden finds no session, no windows and no microphone.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    // The language the user reads: the target of the current pair.
    virtual std::string reading_language() { return "en"; }
    // An event to every window ("connection", "engine").
    virtual void emit(const std::string& /*event*/, const Json& /*payload*/) {}
    virtual bool session_running() { return false; }
    // Asks the main loop to start the device's own meeting.
    virtual void start_meeting() {}
    // The engine host's connected flag.
    virtual void set_connected(bool /*on*/) {}
    // The user's own pause of listening.
    virtual bool user_paused() { return false; }
    // A meeting held open without a running session.
    virtual bool meeting_held() { return false; }
    // Pauses or resumes the running session's input.
    virtual void pause_session(bool /*on*/) {}
    // The system's default microphone; none when capture cannot start.
    virtual std::unique_ptr<FrameSource> microphone() { return nullptr; }
  };

  explicit Connection(std::shared_ptr<Surroundings> device = std::make_shared<Surroundings>());
  // Ends a link still running, without a word to the windows.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "not-a-link" when the text is no usable link; the current link then stays.
  [[nodiscard]] std::expected<void, std::string> connect(std::string_view text);
  // A link already read (tests reach a computer on the loopback address this way).
  [[nodiscard]] std::expected<void, std::string> connect(link::Target target);
  void leave(LeaveReason reason);
  // The status object; none when not linked.
  std::optional<Json> status();

  // One update of the link whose state is `inner` (the link's threads call it).
  void apply(const std::shared_ptr<base::Poisonable<Inner>>& inner, link::Update update);

 private:
  struct Running {
    std::unique_ptr<link::Link> link;
    std::shared_ptr<base::Poisonable<Inner>> inner;
  };
  void carry_out(const std::vector<Step>& steps, Inner& inner, bool& leave);

  std::shared_ptr<Surroundings> device_;
  std::mutex mutex_;  // guards running_
  std::optional<Running> running_;
  // Leaves after an ended link and the stops of old links; the last member, so they end
  // before the rest goes.
  base::Crew crew_;
};

// The link microphone: its thread sends frames to the link until closed (dropped).
class Microphone {
 public:
  using Sink = std::shared_ptr<base::Poisonable<std::optional<base::Sender<link::Block>>>>;
  [[nodiscard]] static std::expected<std::unique_ptr<Microphone>, base::Error> open(
      std::shared_ptr<Connection::Surroundings> device, Sink sink);
  ~Microphone();

 private:
  Microphone() = default;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread_;
};

struct Inner {
  Switch change;
  Microphone::Sink sink =
      std::make_shared<base::Poisonable<std::optional<base::Sender<link::Block>>>>();
  std::unique_ptr<Microphone> microphone;
  bool left = false;
};

}  // namespace lumra::phones
