#include "lumra/engine/listen/hush.hpp"

#include <algorithm>
#include <mutex>

namespace lumra::engine::listen {

struct Hush::Inner : core::Hush {
  explicit Inner(core::ClockRef c) : clock(std::move(c)) {}
  core::ClockRef clock;
  std::mutex mutex;
  std::uint64_t holds = 0;
  std::optional<base::Instant> until;
};

Hush::Hush(core::ClockRef clock) : inner_(std::make_shared<Inner>(std::move(clock))) {}

std::optional<Hush> Hush::of(const std::shared_ptr<core::Hush>& record) {
  auto inner = std::dynamic_pointer_cast<Inner>(record);
  if (!inner) return std::nullopt;
  return Hush(std::move(inner));
}

std::shared_ptr<core::Hush> Hush::record() const { return inner_; }

HushGuard Hush::hold() const {
  {
    std::lock_guard lock(inner_->mutex);
    ++inner_->holds;
  }
  return HushGuard(*this, kTail);
}

bool Hush::silence(std::vector<core::Frame>& frames) const {
  auto now = inner_->clock->now();
  bool hushed = false;
  {
    std::lock_guard lock(inner_->mutex);
    hushed = inner_->holds > 0 || (inner_->until && now < *inner_->until);
  }
  if (hushed)
    for (auto& frame : frames) std::ranges::fill(frame, 0.0f);
  return hushed;
}

HushGuard::HushGuard(HushGuard&& other) noexcept
    : hush_(std::exchange(other.hush_, std::nullopt)), tail_(other.tail_) {}

HushGuard& HushGuard::operator=(HushGuard&& other) noexcept {
  if (this != &other) {
    end();
    hush_ = std::exchange(other.hush_, std::nullopt);
    tail_ = other.tail_;
  }
  return *this;
}

HushGuard::~HushGuard() { end(); }

void HushGuard::end() {
  if (!hush_) return;
  auto& inner = *hush_->inner_;
  auto end = inner.clock->now() + tail_;
  {
    std::lock_guard lock(inner.mutex);
    if (inner.holds > 0) --inner.holds;
    if (!inner.until || *inner.until < end) inner.until = end;
  }
  hush_.reset();
}

}  // namespace lumra::engine::listen
