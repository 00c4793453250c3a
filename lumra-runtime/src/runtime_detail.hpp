#pragma once

// Internals of the process-wide state, open to the tests.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "lumra/runtime/runtime.hpp"

namespace lumra::runtime::detail {

// A slot filled once by the first successful build and never emptied. A failed build
// leaves it empty, so the next call builds again; concurrent first calls build once.
template <class T>
class BuildOnce {
 public:
  template <class Build>
  [[nodiscard]] std::expected<std::reference_wrapper<T>, Error> get(Build&& build) {
    if (T* v = value_.load(std::memory_order_acquire)) return std::ref(*v);
    std::lock_guard lock(init_);
    if (T* v = value_.load(std::memory_order_acquire)) return std::ref(*v);
    std::expected<std::unique_ptr<T>, Error> built = std::invoke(std::forward<Build>(build));
    if (!built) return std::unexpected(built.error());
    T* v = built->release();  // lives until the process ends
    value_.store(v, std::memory_order_release);
    return std::ref(*v);
  }

 private:
  std::atomic<T*> value_{nullptr};
  std::mutex init_;
};

// How many DirectML turn tickets were handed out so far.
std::uint64_t directml_tickets_taken();

}  // namespace lumra::runtime::detail
