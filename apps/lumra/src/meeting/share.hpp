#pragma once

// Handing a saved meeting to the desktop: there is no sharing picker here, so the
// prepared file goes to an e-mail draft (xdg-email) where one can be made, else its
// folder opens in the file browser (xdg-open).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/thread.hpp"

namespace lumra::meeting {

struct ShareTools {
  std::optional<std::filesystem::path> email;   // xdg-email
  std::optional<std::filesystem::path> opener;  // xdg-open
  bool any() const { return email || opener; }
};

// The tools found on PATH.
ShareTools share_tools();

// The program and its arguments that hand the file over; none without a tool.
std::optional<std::vector<std::string>> share_command(const ShareTools& tools,
                                                      const std::filesystem::path& file,
                                                      std::string_view title);

// Starts the command (its own process group, standard streams on /dev/null) and reaps it
// on a thread of its own: the caller does not wait for the mail program to close, nor
// does the sharer's end (a program still open is left running).
class Sharer {
 public:
  [[nodiscard]] std::expected<void, std::string> hand_over(const std::vector<std::string>& argv);

 private:
  base::Crew crew_;
};

}  // namespace lumra::meeting
