#pragma once

// One multi-producer, single-consumer channel for every library: bounded (any
// capacity, 0 meaning a rendezvous) or unbounded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lumra/base/clock.hpp"

namespace lumra::base {

enum class SendFailure { Full, Disconnected };
enum class RecvFailure { Empty, Timeout, Disconnected };

// A value that could not be sent comes back to the caller.
template <class T>
struct [[nodiscard]] SendError {
  SendFailure kind;
  T value;
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::optional<std::size_t> cap) : capacity(cap) {}

  std::mutex mu;
  std::condition_variable readable;  // an item arrived, or the last sender left
  std::condition_variable writable;  // an item was taken, or the receiver left
  std::deque<T> queue;
  std::optional<std::size_t> capacity;  // nullopt: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::size_t waiting_receivers = 0;
  std::uint64_t pushed = 0;  // items ever queued
  std::uint64_t taken = 0;   // items ever taken

  bool rendezvous() const { return capacity && *capacity == 0; }
  bool full() const {
    if (!capacity) return false;
    // A rendezvous channel holds one item in flight while its sender waits.
    return queue.size() >= (rendezvous() ? 1 : *capacity);
  }
  bool disconnected_for_receiver() const { return senders == 0 && queue.empty(); }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded();

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      detach();
      state_ = o.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      detach();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Sending changes the channel, never the sender, so a shared const sender may send.
  // Waits for room; fails only when the receiver is gone.
  [[nodiscard]] std::expected<void, SendError<T>> send(T value) const {
    if (!state_) return disconnected(std::move(value));
    auto& s = *state_;
    std::unique_lock lk(s.mu);
    s.writable.wait(lk, [&] { return !s.receiver_alive || !s.full(); });
    if (!s.receiver_alive) return disconnected(std::move(value));
    s.queue.push_back(std::move(value));
    std::uint64_t mine = ++s.pushed;
    s.readable.notify_one();
    if (s.rendezvous()) {
      s.writable.wait(lk, [&] { return !s.receiver_alive || s.taken >= mine; });
      if (s.taken < mine && !s.queue.empty()) {
        auto gone = disconnected(std::move(s.queue.back()));
        s.queue.pop_back();
        return gone;
      }
    }
    return {};
  }

  // Never waits. A rendezvous channel accepts only while the receiver waits.
  [[nodiscard]] std::expected<void, SendError<T>> try_send(T value) const {
    if (!state_) return disconnected(std::move(value));
    auto& s = *state_;
    std::lock_guard lk(s.mu);
    if (!s.receiver_alive) return disconnected(std::move(value));
    bool room = s.rendezvous() ? (s.waiting_receivers > 0 && s.queue.empty()) : !s.full();
    if (!room) return std::unexpected(SendError<T>{SendFailure::Full, std::move(value)});
    s.queue.push_back(std::move(value));
    ++s.pushed;
    s.readable.notify_one();
    return {};
  }

  bool is_disconnected() const {
    if (!state_) return true;
    std::lock_guard lk(state_->mu);
    return !state_->receiver_alive;
  }

  std::size_t len() const {
    if (!state_) return 0;
    std::lock_guard lk(state_->mu);
    return state_->queue.size();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }

  [[nodiscard]] static std::expected<void, SendError<T>> disconnected(T v) {
    return std::unexpected(SendError<T>{SendFailure::Disconnected, std::move(v)});
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lk(state_->mu);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lk(state_->mu);
      if (--state_->senders == 0) state_->readable.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for an item; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    auto& s = *state_;
    std::unique_lock lk(s.mu);
    ++s.waiting_receivers;
    s.writable.notify_all();
    s.readable.wait(lk, [&] { return !s.queue.empty() || s.senders == 0; });
    --s.waiting_receivers;
    if (s.queue.empty()) return std::nullopt;
    return take(s);
  }

  [[nodiscard]] std::expected<T, RecvFailure> try_recv() {
    if (!state_) return std::unexpected(RecvFailure::Disconnected);
    auto& s = *state_;
    std::lock_guard lk(s.mu);
    if (!s.queue.empty()) return take(s);
    return std::unexpected(s.senders == 0 ? RecvFailure::Disconnected : RecvFailure::Empty);
  }

  // Waits at most `timeout` as measured by `clock`.
  [[nodiscard]] std::expected<T, RecvFailure> recv_timeout(Duration timeout,
                                                           const Clock& clock = real_clock()) {
    if (!state_) return std::unexpected(RecvFailure::Disconnected);
    auto& s = *state_;
    std::unique_lock lk(s.mu);
    ++s.waiting_receivers;
    s.writable.notify_all();
    Instant deadline = clock.now() + timeout;
    bool ready = clock.wait_until(lk, s.readable, deadline,
                                  [&] { return !s.queue.empty() || s.senders == 0; });
    --s.waiting_receivers;
    if (!s.queue.empty()) return take(s);
    if (ready || s.senders == 0) return std::unexpected(RecvFailure::Disconnected);
    return std::unexpected(RecvFailure::Timeout);
  }

  std::size_t len() const {
    if (!state_) return 0;
    std::lock_guard lk(state_->mu);
    return state_->queue.size();
  }

  // Ends the channel at once: sends fail from here on, and what was queued comes back here
  // instead of lingering until the last sender goes.
  std::deque<T> shut() {
    std::deque<T> out;
    if (!state_) return out;
    {
      std::lock_guard lk(state_->mu);
      out.swap(state_->queue);
      state_->taken += out.size();
      state_->receiver_alive = false;
      state_->writable.notify_all();
    }
    state_.reset();
    return out;
  }

  // Everything queued now, without waiting.
  std::deque<T> drain() {
    std::deque<T> out;
    if (!state_) return out;
    std::lock_guard lk(state_->mu);
    out.swap(state_->queue);
    state_->taken += out.size();
    state_->writable.notify_all();
    return out;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  static T take(detail::ChannelState<T>& s) {
    T v = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.taken;
    s.writable.notify_all();
    return v;
  }
  void close() {
    if (!state_) return;
    {
      std::lock_guard lk(state_->mu);
      state_->receiver_alive = false;
      state_->writable.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto s = std::make_shared<detail::ChannelState<T>>(std::nullopt);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace lumra::base
