#pragma once

// The ducker: the other applications' audio sessions it lowered, faded back to their
// levels in steps and kept in the state file "ducked.json", so that levels a crash left
// lowered can be restored at the next start. The platform's volume control is reached
// through a `Mixer` and time through a `Clock`. No platform here supplies either, so
// the program never makes a ducker.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"

namespace lumra::duck {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// One lowered session.
struct Lowered {
  std::string instance;    // the running audio session
  std::string identifier;  // the application owning it; survives its restart
  float before = 0;        // its level before lowering, 0 to 1
  float set = 0;           // the level it was lowered to
  bool operator==(const Lowered&) const = default;
};

// One session as the mixer lists it now.
struct Session {
  std::string instance;
  std::string identifier;
  float level = 0;
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  [[nodiscard]] virtual std::expected<std::vector<Session>, Error> sessions() = 0;
  [[nodiscard]] virtual std::expected<void, Error> set_session_level(std::string_view instance,
                                                                     float level) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void sleep(base::Duration d) = 0;
};

// One session to fade.
struct Fade {
  std::string instance;
  float from = 0;
  float to = 0;
};

struct DuckerOptions {
  std::optional<std::filesystem::path> state_file;  // "ducked.json"; none: nothing kept
  base::Duration fade_time{0};
  std::uint32_t steps = 1;  // 0 and 1 both make one step
  float default_level = 0.2f;
  std::shared_ptr<Mixer> mixer;
  std::shared_ptr<Clock> clock;
};

// The state file's text: a compact JSON array of {"instance", "identifier", "before",
// "set"}, numbers in the shortest form that reads back as the same 32-bit float, null
// for one that is not finite.
std::string state_text(std::span<const Lowered> list);

class Ducker {
 public:
  // `lowered`: the sessions lowered so far (by an earlier run, when read from its file).
  explicit Ducker(DuckerOptions options, std::vector<Lowered> lowered = {});
  // Restores what is still lowered.
  ~Ducker();
  Ducker(const Ducker&) = delete;
  Ducker& operator=(const Ducker&) = delete;

  bool is_lowered() const;
  // The level other audio goes down to: clamped to 0..1; the default for a value that
  // is not a number.
  void set_level(float level);
  float level() const;

  // Brings the sessions that nobody changed since back to their levels, forgets those
  // someone changed, keeps those whose application is not running, and rewrites the
  // state file. Holds the list's lock throughout, fade included.
  void restore();
  // Sets every session from `from` towards `to` in `steps` steps over `duration`,
  // exactly `to` at the last; the mixer's errors are ignored.
  void fade(std::span<const Fade> entries, base::Duration duration);
  // Writes the list to the state file, or removes the file for an empty list; failures
  // are not reported.
  void write(std::span<const Lowered> list) const;

 private:
  DuckerOptions options_;
  mutable std::mutex mu_;
  std::vector<Lowered> lowered_;
  std::atomic<float> level_;
};

}  // namespace lumra::duck
