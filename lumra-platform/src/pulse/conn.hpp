#pragma once

// One connection to the sound server (PulseAudio, or PipeWire speaking its protocol),
// and what every PulseAudio object of ours shares: the owning handle of a stream and
// the guarded call of a user callback.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "lumra/platform/audio.hpp"

namespace lumra::platform::audio::pulse {

inline constexpr std::chrono::milliseconds kOpTimeout = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(5);

AudioError other(std::string text);

// A threaded main loop and a context. Streams keep it alive.
class Conn {
 public:
  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  [[nodiscard]] static std::expected<std::shared_ptr<Conn>, AudioError> connect();

  class Locked {
   public:
    explicit Locked(Conn& c) : ml_(c.ml_) { pa_threaded_mainloop_lock(ml_); }
    ~Locked() { pa_threaded_mainloop_unlock(ml_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* ml_;
  };

  pa_context* ctx() const { return ctx_; }
  pa_threaded_mainloop* ml() const { return ml_; }

  // With the lock held.
  bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); }
  bool good_locked() {
    Locked lk(*this);
    return good();
  }
  AudioError error() const { return other(pa_strerror(pa_context_errno(ctx_))); }
  void signal() { pa_threaded_mainloop_signal(ml_, 0); }

  // With the lock held: waits for `done` or the limit, waking on every signal.
  template <class F>
  bool wait_until(F done, std::chrono::milliseconds limit) {
    struct Timer {
      bool fired = false;
      pa_threaded_mainloop* ml;
    } timer{false, ml_};
    pa_time_event* te = pa_context_rttime_new(
        ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * 1000,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
          auto* t = static_cast<Timer*>(ud);
          t->fired = true;
          pa_threaded_mainloop_signal(t->ml, 0);
        },
        &timer);
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(ml_);
    if (te) pa_threaded_mainloop_get_api(ml_)->time_free(te);
    return done();
  }

  // With the lock held: waits until a stream just connected runs or fails; its state then
  // (still connecting when the server did not answer in time).
  pa_stream_state_t await_stream(pa_stream* s) {
    wait_until(
        [&] {
          auto st = pa_stream_get_state(s);
          return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        kOpTimeout);
    return pa_stream_get_state(s);
  }

  // With the lock held: runs one introspection operation to its end.
  template <class Start>
  [[nodiscard]] std::expected<void, AudioError> run_op(bool& done, Start start) {
    pa_operation* op = start();
    if (!op) return std::unexpected(error());
    wait_until([&] { return done || !good(); }, kOpTimeout);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (done) return {};
    if (!good()) return std::unexpected(error());
    return std::unexpected(other("the sound server did not answer"));
  }

 private:
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
};

// One stream of a connection, released on destruction under the main loop's lock: its
// callbacks are cleared first, so none runs once the destructor has returned.
class OwnedStream {
 public:
  OwnedStream(std::shared_ptr<Conn> conn, pa_stream* stream)
      : conn_(std::move(conn)), stream_(stream) {}
  ~OwnedStream();
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;

  pa_stream* get() const { return stream_; }
  Conn& conn() const { return *conn_; }

 private:
  std::shared_ptr<Conn> conn_;
  pa_stream* stream_;
};

// Runs a user callback inside the library's C callback, where nothing may unwind. A
// callback that threw once is not called again: its state may be half-updated.
template <class F>
void deliver(bool& poisoned, F&& call) {
  if (poisoned) return;
  try {
    call();
  } catch (...) {
    poisoned = true;
  }
}

}  // namespace lumra::platform::audio::pulse
