#include "pulse/streams.hpp"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/thread.hpp"
#include "pulse/devices.hpp"

namespace lumra::platform::audio::pulse {
namespace {

using namespace std::chrono_literals;

// The server's own record latency is about 2 s. A delivery every 40 ms keeps well ahead of
// the listener's 32 ms frames with half the wake-ups that 20 ms costs in every meeting.
constexpr pa_usec_t kFragmentUsec = 40000;
constexpr auto kAppWatch = 2s;

// With the lock held: connects a record stream to `source` (the default when null)
// and waits until it runs or fails.
[[nodiscard]] std::expected<void, AudioError> connect_record(Conn& conn, pa_stream* s,
                                                             const char* source) {
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  attr.fragsize =
      static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, pa_stream_get_sample_spec(s)));
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(s, source, &attr, flags) < 0) return std::unexpected(conn.error());
  auto st = conn.await_stream(s);
  if (st == PA_STREAM_READY) return {};
  if (PA_STREAM_IS_GOOD(st))
    return std::unexpected(other("the sound server did not start the stream"));
  return std::unexpected(conn.error());
}

// A record stream; the callbacks run on the main loop's thread.
class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Conn> conn, pa_stream* s, std::string endpoint, SampleFormat format,
              DataCallback data, ErrorCallback error)
      : conn_(conn.get()),
        endpoint_(std::move(endpoint)),
        format_(format),
        data_(std::move(data)),
        error_(std::move(error)),
        s_(std::move(conn), s) {
    scratch_.reserve(16384);
  }

  [[nodiscard]] std::expected<void, AudioError> play() override {
    Conn::Locked lk(*conn_);
    pa_stream_set_state_callback(s_.get(), &PulseStream::on_state, this);
    pa_stream_set_read_callback(s_.get(), &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(s_.get(), &PulseStream::on_overflow, this);
    auto ok = connect_record(*conn_, s_.get(), endpoint_.empty() ? nullptr : endpoint_.c_str());
    if (ok) running_ = true;
    return ok;
  }

 private:
  static void on_state(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    self->conn_->signal();
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && self->running_ && !self->reported_) {
      self->reported_ = true;
      bool once = false;
      deliver(once, [&] { self->error_(self->conn_->error()); });
    }
  }

  static void on_overflow(pa_stream*, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    bool once = false;
    deliver(once, [&] {
      self->error_(AudioError{AudioError::Kind::BufferXrun, "buffer overrun"});
    });
  }

  static void on_read(pa_stream* s, std::size_t, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    const std::size_t width = format_bytes(self->format_);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
      if (data) {
        // The copy may allocate, so it runs under the guard too.
        deliver(self->poisoned_, [&] {
          // Copied into an aligned buffer of our own: the server's memory blocks carry
          // no alignment promise.
          std::size_t words = (n + 7) / 8;
          if (self->scratch_.size() < words) self->scratch_.resize(words);
          std::memcpy(self->scratch_.data(), data, n);
          std::size_t count = n / width;
          if (self->format_ == SampleFormat::I24) {
            auto* w = reinterpret_cast<std::int32_t*>(self->scratch_.data());
            for (std::size_t k = 0; k < count; ++k)
              w[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(w[k]) << 8) >> 8;
          }
          self->data_(Samples{self->scratch_.data(), count, self->format_});
        });
      } else {
        // A hole: recorded audio the server lost, told as an overrun is.
        bool once = false;
        deliver(once, [&] {
          self->error_(AudioError{AudioError::Kind::BufferXrun, "a hole in the recorded stream"});
        });
      }
      pa_stream_drop(s);
    }
  }

  Conn* conn_;  // kept alive by s_
  std::string endpoint_;
  SampleFormat format_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<std::uint64_t> scratch_;
  bool running_ = false;
  bool reported_ = false;
  bool poisoned_ = false;
  OwnedStream s_;  // last: released first, before what its callbacks use
};

// Reports the end of an application's stream at most once.
class EndOnce {
 public:
  explicit EndOnce(AppEnd end) : end_(std::move(end)) {}
  void end(std::optional<std::string> text) {
    AppEnd f;
    {
      std::lock_guard lk(mu_);
      f = std::move(end_);
      end_ = nullptr;
    }
    bool once = false;
    if (f) deliver(once, [&] { f(std::move(text)); });
  }
  void disarm() {
    std::lock_guard lk(mu_);
    end_ = nullptr;
  }

 private:
  std::mutex mu_;
  AppEnd end_;
};

class PulseAppStream final : public AppStream {
 public:
  PulseAppStream(std::shared_ptr<Conn> conn, pa_stream* s, AppSamples samples,
                 std::shared_ptr<EndOnce> end)
      : conn_(conn.get()),
        samples_(std::move(samples)),
        end_(std::move(end)),
        s_(std::move(conn), s) {
    scratch_.reserve(8192);
  }

  // The stream is released (s_) before the watcher is joined (watcher_).
  ~PulseAppStream() override {
    end_->disarm();
    watcher_.request_stop();
  }

  std::expected<void, AudioError> start(std::uint32_t sink_input, const std::string& monitor) {
    Conn::Locked lk(*conn_);
    if (pa_stream_set_monitor_stream(s_.get(), sink_input) < 0)
      return std::unexpected(conn_->error());
    pa_stream_set_state_callback(s_.get(), &PulseAppStream::on_state, this);
    pa_stream_set_read_callback(s_.get(), &PulseAppStream::on_read, this);
    auto ok = connect_record(*conn_, s_.get(), monitor.c_str());
    if (ok) running_ = true;
    return ok;
  }

  void watch(pid_t pid) {
    // Without its watcher the stream still runs; a vanished sink-input still ends it.
    auto thread = base::try_spawn("lumra-app-sound", "app sound watcher",
                                  [end = end_, pid](std::stop_token stop) {
                                    while (base::real_clock().sleep_for(kAppWatch, stop)) {
                                      if (pid < 0 || (::kill(pid, 0) != 0 && errno != EPERM)) {
                                        end->end(std::nullopt);
                                        return;
                                      }
                                    }
                                  },
                                  {});
    if (thread) watcher_ = std::move(*thread);
  }

 private:
  static void on_state(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseAppStream*>(ud);
    self->conn_->signal();
    if (pa_stream_get_state(s) != PA_STREAM_FAILED || !self->running_) return;
    // The server kills a monitor stream when its sink-input goes away: the
    // application stopped playing or quit. A dead connection is a real failure.
    if (self->conn_->good())
      self->end_->end(std::nullopt);
    else
      self->end_->end(std::string(pa_strerror(pa_context_errno(self->conn_->ctx()))));
  }

  static void on_read(pa_stream* s, std::size_t, void* ud) {
    auto* self = static_cast<PulseAppStream*>(ud);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
      if (data && n % sizeof(float) == 0) {
        // The copy may allocate, so it runs under the guard too.
        deliver(self->poisoned_, [&] {
          std::size_t count = n / sizeof(float);
          if (self->scratch_.size() < count) self->scratch_.resize(count);
          std::memcpy(self->scratch_.data(), data, n);
          self->samples_(std::span<const float>(self->scratch_.data(), count));
        });
      }
      pa_stream_drop(s);
    }
  }

  Conn* conn_;  // kept alive by s_
  AppSamples samples_;
  std::shared_ptr<EndOnce> end_;
  std::vector<float> scratch_;
  bool running_ = false;
  bool poisoned_ = false;
  std::jthread watcher_;
  OwnedStream s_;  // last: released first, before what its callbacks use
};

}  // namespace

std::expected<std::unique_ptr<Stream>, AudioError> record_stream(std::shared_ptr<Conn> conn,
                                                                 const std::string& endpoint,
                                                                 const StreamConfig& config,
                                                                 DataCallback data,
                                                                 ErrorCallback error) {
  pa_sample_spec spec{request_format(config.format), config.sample_rate,
                      static_cast<std::uint8_t>(config.channels)};
  if (spec.format == PA_SAMPLE_INVALID || config.channels > PA_CHANNELS_MAX ||
      !pa_sample_spec_valid(&spec))
    return std::unexpected(other("invalid sample format"));
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  Conn::Locked lk(*conn);
  pa_stream* s = pa_stream_new(conn->ctx(), "Lumra capture", &spec, &map);
  if (!s) return std::unexpected(conn->error());
  return std::make_unique<PulseStream>(std::move(conn), s, endpoint, config.format, std::move(data),
                                       std::move(error));
}

std::expected<std::unique_ptr<AppStream>, AudioError> app_stream(std::shared_ptr<Conn> conn,
                                                                 std::uint32_t sink_input,
                                                                 const std::string& monitor,
                                                                 pid_t pid, AppSamples samples,
                                                                 AppEnd end) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kAppSoundRate, 1};
  pa_stream* s;
  {
    Conn::Locked lk(*conn);
    s = pa_stream_new(conn->ctx(), "Lumra app sound", &spec, nullptr);
    if (!s) return std::unexpected(conn->error());
  }
  auto once = std::make_shared<EndOnce>(std::move(end));
  auto stream = std::make_unique<PulseAppStream>(std::move(conn), s, std::move(samples), once);
  LUMRA_TRY(started, stream->start(sink_input, monitor));
  stream->watch(pid);
  return stream;
}

}  // namespace lumra::platform::audio::pulse
