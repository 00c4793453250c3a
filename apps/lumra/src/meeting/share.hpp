#pragma once

// Handing a saved meeting to the desktop: there is no sharing picker here, so the
// prepared file goes to an e-mail draft (xdg-email) where one can be made, else its
// folder opens in the file browser (xdg-open).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/thread.hpp"

namespace lumra::meeting {

struct ShareTools {
  std::optional<std::filesystem::path> email;   // xdg-email
  std::optional<std::filesystem::path> opener;  // xdg-open
  bool any() const { return email || opener; }
};

// The tools found on PATH.
ShareTools share_tools();

// The programs with their arguments that may hand the file over, in the order to try
// them: the e-mail draft, then the file's folder; none without a tool.
std::vector<std::vector<std::string>> share_commands(const ShareTools& tools,
                                                     const std::filesystem::path& file,
                                                     std::string_view title);

struct ShareError {
  // Every program said the desktop has nothing set up for it (no mail program, no file
  // manager), or there was no program to ask.
  bool nothing_set_up = false;
  std::string text;
};

// Starts each command in turn (its own process group, standard streams on /dev/null)
// until one takes the file: it ends well, or is still running after `kSettle`, as a
// tool does that waits for the mail program it opened. A command that ends with a
// failure passes the file to the next. What is left running is reaped on a thread of its
// own; the sharer's end does not wait for it.
class Sharer {
 public:
  // Time enough for a tool to find that nothing on the desktop takes the file.
  static constexpr std::chrono::seconds kSettle{10};

  explicit Sharer(const base::Clock& clock = base::real_clock()) : clock_(clock) {}

  [[nodiscard]] std::expected<void, ShareError> hand_over(
      const std::vector<std::vector<std::string>>& commands);

 private:
  const base::Clock& clock_;
  base::Crew crew_;
};

}  // namespace lumra::meeting
