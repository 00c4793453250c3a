#pragma once

// A mutex-guarded value that is marked poisoned when an exception unwinds through a
// held guard, for the places that give a poisoned lock a behaviour of its own.

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace lumra::base {

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          lock_(std::move(o.lock_)),
          exceptions_(o.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner), lock_(owner->mu_), exceptions_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Holds the guard anyway, so a caller may take the value over.
  struct Poisoned {
    Guard guard;
  };

  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}

  [[nodiscard]] std::expected<Guard, Poisoned> lock() {
    Guard g(this);
    if (poisoned_) return std::unexpected(Poisoned{std::move(g)});
    return g;
  }

  // Takes the lock whether poisoned or not.
  Guard lock_anyway() { return Guard(this); }

  bool is_poisoned() const {
    std::lock_guard lk(mu_);
    return poisoned_;
  }
  void clear_poison() {
    std::lock_guard lk(mu_);
    poisoned_ = false;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace lumra::base
