#pragma once

// Silences the microphone while the application itself speaks, and for a short tail
// after it, so that its own voice is not captioned as the user's.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "lumra/engine/core/neighbours.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/core/time.hpp"

namespace lumra::engine::listen {

class HushGuard;

// A shared handle: clones share one record.
class Hush {
 public:
  static constexpr std::chrono::milliseconds kTail{400};

  explicit Hush(core::ClockRef clock = core::real_clock_ref());
  // The handle behind a session configuration's record, when it is one of ours.
  static std::optional<Hush> of(const std::shared_ptr<core::Hush>& record);
  std::shared_ptr<core::Hush> record() const;

  [[nodiscard]] HushGuard hold() const;
  // Zeroes every sample when the input is hushed now; says whether it was.
  bool silence(std::vector<core::Frame>& frames) const;

 private:
  friend class HushGuard;
  struct Inner;
  explicit Hush(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// One hold; dropping it ends the hold and starts the tail.
class [[nodiscard]] HushGuard {
 public:
  HushGuard(HushGuard&& other) noexcept;
  HushGuard& operator=(HushGuard&& other) noexcept;
  HushGuard(const HushGuard&) = delete;
  HushGuard& operator=(const HushGuard&) = delete;
  ~HushGuard();

 private:
  friend class Hush;
  HushGuard(Hush hush, std::chrono::milliseconds tail) : hush_(std::move(hush)), tail_(tail) {}
  void end();
  std::optional<Hush> hush_;
  std::chrono::milliseconds tail_;
};

}  // namespace lumra::engine::listen
