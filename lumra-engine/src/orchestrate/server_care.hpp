#pragma once

// The translator's arrival and the server's health inside the translation thread: the
// translator taken over with the thread's memory and warmed up, the server checked,
// restarted on a worker of the thread and put back, and one plain line translated
// under that failure policy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "translation_state.hpp"

namespace lumra::engine::orchestrate::translation {

class ServerCare {
 public:
  explicit ServerCare(ThreadState& state) : s_(state) {}

  void take_over(std::unique_ptr<Translator> t);
  void ready();
  void measure_speed();
  void restart(std::string reason);
  void unavailable(std::string text);
  void poll_restart();
  // One plain line through the local server, with its drafts and the failure policy.
  [[nodiscard]] Outcome translate_plain(const Pending& p, std::optional<tr::Draft> prepared,
                                        bool drafts, std::string shown);
  [[nodiscard]] std::expected<tr::Translation, tr::Error> attempt(
      const Pending& p, const std::optional<tr::Draft>& prepared, bool drafts, std::string shown);

 private:
  ThreadState& s_;
};

}  // namespace lumra::engine::orchestrate::translation
