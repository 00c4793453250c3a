#pragma once

// The interrupted-meeting marker: "running.json" in the state folder names the mode of
// the meeting that is listening and the process running it. A crash leaves it behind,
// so the next start can offer to resume that meeting (only ever on the user's press).

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::meeting {

inline constexpr std::string_view kMarkerName = "running.json";

// "online", "in_person", "watching" or "talk"; other names are none.
bool known_mode(std::string_view mode);

// Whether a process with that id runs this program (the same executable).
bool runs_this_program(pid_t pid);

class Resume {
 public:
  using Alive = std::function<bool(pid_t)>;
  explicit Resume(Alive alive = runs_this_program, pid_t own = ::getpid());

  // At start-up, once: judges a marker left behind and remembers the folder.
  void begin(const std::filesystem::path& state_dir);
  // A run listens: writes the marker; the token is for `ended`.
  std::uint64_t listening(std::string_view mode);
  // That run is over: the marker goes unless a newer run wrote its own.
  void ended(std::uint64_t token);
  void quit();

  // The interrupted meeting's mode, until dismissed or a run listens.
  std::optional<std::string> interrupted() const;
  void dismiss();
  // `then` runs once, when the offer is dismissed; a run that listens first drops it.
  void after_dismiss(std::function<void()> then);

 private:
  void remove_marker() const;

  Alive alive_;
  pid_t own_;
  mutable std::mutex mutex_;  // guards found_ and after_dismiss_
  std::optional<std::string> found_;
  std::function<void()> after_dismiss_;
  std::optional<std::filesystem::path> dir_;  // set once by begin
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace lumra::meeting
