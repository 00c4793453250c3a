#pragma once

// One running copy of the program per user: the first process holds a lock in the user's
// runtime folder and listens on a Unix socket beside it; a later start hands its
// arguments and working folder over through that socket and then ends. Only processes
// of the same user are heard.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumra/base/error.hpp"

namespace lumra::platform {

struct Launch {
  std::vector<std::string> args;  // the first is the program's path
  std::filesystem::path cwd;
  bool operator==(const Launch&) const = default;
};

// Called on the listening thread for every later start.
using LaunchHandler = std::function<void(Launch launch)>;

class SingleInstance {
 public:
  // Another process holds the lock and has taken `self`.
  struct HandedOver {};

  // The lock and socket live in `folder` (a folder of this user's, mode 0700); empty:
  // $XDG_RUNTIME_DIR, else "/tmp/<id>-<uid>". Fails when neither can be had or the
  // running process does not answer.
  [[nodiscard]] static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>,
                                     base::Error>
  claim(std::string_view id, const Launch& self, LaunchHandler handler,
        std::filesystem::path folder = {});

  // Stops listening and lets the lock go.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const;

  struct Inner;
  explicit SingleInstance(std::unique_ptr<Inner> inner);

 private:
  std::unique_ptr<Inner> inner_;
};

// The message a later start sends, and its reading; nothing for anything malformed.
std::string launch_message(const Launch& launch);
std::optional<Launch> read_launch(std::string_view message);

}  // namespace lumra::platform
