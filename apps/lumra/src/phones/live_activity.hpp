#pragma once

// The lock-screen card of a phone: the newest caption while listening, what its status
// says, and when the card starts, changes and ends. The engine host's run thread would
// feed and tick one run per engine run; this platform has no lock-screen service, so it
// never makes one, and only the switch is kept from the setting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/json.hpp"

namespace lumra::phones::live_activity {

using base::Json;
using Instant = std::chrono::steady_clock::time_point;

// The setting `live_activity`; on at start.
void set_on(bool on);
bool on();
// Asks for the card in full again; each tick takes it.
void ask_again();

struct Labels {
  std::string listening = "Listening";
  std::string paused = "Paused";
  std::string warm = "Phone is warm";
};

struct Content {
  bool paused = false;
  bool warm = false;
  std::string first;   // the line's translation, or what was said
  std::string second;  // what was said, under a translation
  bool operator==(const Content&) const = default;
};

struct Message {
  enum class Do : std::uint8_t { Start, Update, End };
  Do what;
  Content content;  // Start and Update
  Json json(const Labels& labels) const;
};

// At most 200 characters: a longer text is "…" and its last 199.
std::string tail(std::string_view text);

// What a run reads of its surroundings.
struct Platform {
  std::function<void(const Json&)> send = [](const Json&) {};
  std::function<int()> heat = [] { return 0; };  // 0 … 3
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<bool()> on = live_activity::on;
  std::function<bool()> take_behind;
};

class Run {
 public:
  enum class State : std::uint8_t { Off, Listening, Paused };

  explicit Run(Labels labels = {}, Platform platform = {});

  void feed(const Json& event, bool mask);
  void tick();
  // The message due now, if any; records what it sends.
  std::optional<Message> step(Instant now, bool force);
  // The session finished: its card ends.
  void finish();

 private:
  std::optional<Content> current() const;
  void send(const std::optional<Message>& m);

  Labels labels_;
  Platform platform_;
  bool has_line_ = false;
  std::uint64_t last_id_ = 0;
  std::string first_, second_;
  struct Shown {
    Content content;
    Instant at;
  };
  std::optional<Shown> shown_;
  bool on_ = true;
  bool warm_ = false;
  bool ticked_ = false;
  State state_ = State::Off;
};

}  // namespace lumra::phones::live_activity
