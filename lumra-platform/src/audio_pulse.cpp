// The PulseAudio host (PipeWire serves the same protocol). Devices are sources and
// sinks; a sink is recorded through its monitor source; one application's sound is
// a record stream on the monitor of that application's sink-input.

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/audio.hpp"

namespace lumra::platform::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kOpTimeout = 5s;
constexpr auto kConnectTimeout = 5s;
constexpr pa_usec_t kFragmentUsec = 20000;  // the server's default record latency is ~2 s
constexpr auto kAppWatch = 2s;

AudioError other(std::string text) { return AudioError{AudioError::Kind::Other, std::move(text)}; }

// One connection: a threaded main loop and a context. Streams keep it alive.
class Conn {
 public:
  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    if (!ml_) return;
    if (ctx_) {
      pa_threaded_mainloop_lock(ml_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      pa_threaded_mainloop_unlock(ml_);
    }
    pa_threaded_mainloop_stop(ml_);
    pa_threaded_mainloop_free(ml_);
  }

  [[nodiscard]] static std::expected<std::shared_ptr<Conn>, AudioError> connect() {
    auto c = std::make_shared<Conn>();
    c->ml_ = pa_threaded_mainloop_new();
    if (!c->ml_) return std::unexpected(other("cannot create the audio main loop"));
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lumra");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "lumra");
    c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->ml_), "Lumra", props);
    pa_proplist_free(props);
    if (!c->ctx_) return std::unexpected(other("cannot create the audio context"));
    pa_context_set_state_callback(
        c->ctx_,
        [](pa_context*, void* ml) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0);
        },
        c->ml_);
    if (pa_threaded_mainloop_start(c->ml_) < 0)
      return std::unexpected(other("cannot start the audio main loop"));
    Locked lk(*c);
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(c->error());
    c->wait_until(
        [&] {
          auto s = pa_context_get_state(c->ctx_);
          return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        kConnectTimeout);
    auto s = pa_context_get_state(c->ctx_);
    if (s == PA_CONTEXT_READY) return c;
    if (PA_CONTEXT_IS_GOOD(s)) return std::unexpected(other("the sound server did not answer"));
    return std::unexpected(c->error());
  }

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

std::optional<SampleFormat> map_format(pa_sample_format_t f, pa_sample_format_t& request) {
  switch (f) {
    case PA_SAMPLE_U8:
      request = PA_SAMPLE_U8;
      return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      request = PA_SAMPLE_S16NE;
      return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      request = PA_SAMPLE_FLOAT32NE;
      return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      request = PA_SAMPLE_S32NE;
      return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      request = PA_SAMPLE_S24_32NE;
      return SampleFormat::I24;
    default:
      return std::nullopt;
  }
}

pa_sample_format_t request_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I24:
      return PA_SAMPLE_S24_32NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

[[nodiscard]] std::expected<StreamConfig, AudioError> config_of(const pa_sample_spec& spec) {
  pa_sample_format_t request;
  auto f = map_format(spec.format, request);
  if (!f)
    return std::unexpected(
        other(std::string("unknown sample format ") + pa_sample_format_to_string(spec.format)));
  return StreamConfig{spec.channels, spec.rate, *f};
}

std::optional<std::string> text_of(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

Device from_sink(const pa_sink_info& i) {
  Device d;
  d.id = text_of(i.name);
  d.name = text_of(i.description);
  d.output = true;
  d.output_config = config_of(i.sample_spec);
  d.endpoint = i.monitor_source_name ? i.monitor_source_name : "";
  return d;
}

Device from_source(const pa_source_info& i) {
  Device d;
  d.id = text_of(i.name);
  d.name = text_of(i.description);
  d.input = true;
  d.input_config = config_of(i.sample_spec);
  d.endpoint = i.name ? i.name : "";
  return d;
}

struct SinkList {
  std::vector<Device> items;
  std::vector<std::uint32_t> indices;
  bool done = false;
  bool failed = false;
  Conn* conn;
};

struct SourceList {
  std::vector<Device> items;
  std::vector<bool> monitor;
  bool done = false;
  bool failed = false;
  Conn* conn;
};

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  auto* l = static_cast<SinkList*>(ud);
  if (eol) {
    l->failed = eol < 0;
    l->done = true;
    l->conn->signal();
    return;
  }
  l->items.push_back(from_sink(*i));
  l->indices.push_back(i->index);
}

void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
  auto* l = static_cast<SourceList*>(ud);
  if (eol) {
    l->failed = eol < 0;
    l->done = true;
    l->conn->signal();
    return;
  }
  l->items.push_back(from_source(*i));
  l->monitor.push_back(i->monitor_of_sink != PA_INVALID_INDEX);
}

struct ServerInfo {
  std::string default_sink;
  std::string default_source;
  bool done = false;
  Conn* conn;
};

struct SinkInput {
  std::uint32_t index;
  std::uint32_t sink;
  pid_t pid;
  std::string binary;
  std::string name;
};

struct SinkInputList {
  std::vector<SinkInput> items;
  bool done = false;
  Conn* conn;
};

pid_t parse_pid(const char* s) {
  if (!s || !*s) return -1;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || *end || v < 0 || v > INT_MAX) return -1;
  return static_cast<pid_t>(v);
}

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
  conn.wait_until(
      [&] {
        auto st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      kOpTimeout);
  auto st = pa_stream_get_state(s);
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
      : conn_(std::move(conn)),
        s_(s),
        endpoint_(std::move(endpoint)),
        format_(format),
        data_(std::move(data)),
        error_(std::move(error)) {
    scratch_.reserve(16384);
  }

  ~PulseStream() override {
    Conn::Locked lk(*conn_);
    pa_stream_set_read_callback(s_, nullptr, nullptr);
    pa_stream_set_state_callback(s_, nullptr, nullptr);
    pa_stream_set_overflow_callback(s_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
    pa_stream_unref(s_);
  }

  std::expected<void, AudioError> play() override {
    Conn::Locked lk(*conn_);
    pa_stream_set_state_callback(s_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(s_, &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(s_, &PulseStream::on_overflow, this);
    auto ok = connect_record(*conn_, s_, endpoint_.empty() ? nullptr : endpoint_.c_str());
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
        deliver(self->poisoned_, [&] {
          self->data_(Samples{self->scratch_.data(), count, self->format_});
        });
      }
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<Conn> conn_;
  pa_stream* s_;
  std::string endpoint_;
  SampleFormat format_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<std::uint64_t> scratch_;
  bool running_ = false;
  bool reported_ = false;
  bool poisoned_ = false;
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
      : conn_(std::move(conn)), s_(s), samples_(std::move(samples)), end_(std::move(end)) {
    scratch_.reserve(8192);
  }

  ~PulseAppStream() override {
    end_->disarm();
    stop_ = base::Sender<bool>();
    {
      Conn::Locked lk(*conn_);
      pa_stream_set_read_callback(s_, nullptr, nullptr);
      pa_stream_set_state_callback(s_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
      pa_stream_unref(s_);
    }
    if (watcher_.joinable()) watcher_.join();
  }

  std::expected<void, AudioError> start(std::uint32_t sink_input, const std::string& monitor) {
    Conn::Locked lk(*conn_);
    if (pa_stream_set_monitor_stream(s_, sink_input) < 0) return std::unexpected(conn_->error());
    pa_stream_set_state_callback(s_, &PulseAppStream::on_state, this);
    pa_stream_set_read_callback(s_, &PulseAppStream::on_read, this);
    auto ok = connect_record(*conn_, s_, monitor.c_str());
    if (ok) running_ = true;
    return ok;
  }

  void watch(pid_t pid) {
    auto [tx, rx] = base::unbounded<bool>();
    stop_ = std::move(tx);
    try {
      watcher_ = std::thread([rx = std::move(rx), end = end_, pid]() mutable {
        base::name_this_thread("lumra-app-sound");
        base::run_guarded("app sound watcher", [&] {
          while (true) {
            auto got = rx.recv_timeout(kAppWatch);
            if (got || got.error() != base::RecvFailure::Timeout) return;
            if (pid < 0 || (::kill(pid, 0) != 0 && errno != EPERM)) {
              end->end(std::nullopt);
              return;
            }
          }
        });
      });
    } catch (const std::system_error&) {
      // The stream runs without its watcher; a vanished sink-input still ends it.
    }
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
        std::size_t count = n / sizeof(float);
        if (self->scratch_.size() < count) self->scratch_.resize(count);
        std::memcpy(self->scratch_.data(), data, n);
        deliver(self->poisoned_,
                [&] { self->samples_(std::span<const float>(self->scratch_.data(), count)); });
      }
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<Conn> conn_;
  pa_stream* s_;
  AppSamples samples_;
  std::shared_ptr<EndOnce> end_;
  std::vector<float> scratch_;
  bool running_ = false;
  bool poisoned_ = false;
  base::Sender<bool> stop_;
  std::thread watcher_;
};

std::optional<std::string> desktop_name(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  bool entry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      entry = line == "[Desktop Entry]";
      continue;
    }
    if (entry && line.rfind("Name=", 0) == 0) return line.substr(5);
  }
  return std::nullopt;
}

// The non-empty parts of a colon-separated list such as PATH.
std::vector<std::string> split_path_list(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t colon = list.find(':', at);
    if (colon == std::string::npos) colon = list.size();
    if (colon > at) out.push_back(list.substr(at, colon - at));
    at = colon + 1;
  }
  return out;
}

class PulseHost final : public Host {
 public:
  std::expected<std::vector<Device>, AudioError> devices() override {
    LUMRA_TRY(c, conn());
    Conn& k = **c;
    Conn::Locked lk(k);
    SinkList sinks{{}, {}, false, false, &k};
    LUMRA_TRY(ok, k.run_op(sinks.done, [&] {
      return pa_context_get_sink_info_list(k.ctx(), on_sink, &sinks);
    }));
    SourceList sources{{}, {}, false, false, &k};
    ok = k.run_op(sources.done,
                  [&] { return pa_context_get_source_info_list(k.ctx(), on_source, &sources); });
    if (!ok) return std::unexpected(ok.error());
    std::vector<Device> out = std::move(sinks.items);
    for (std::size_t i = 0; i < sources.items.size(); ++i)
      if (!sources.monitor[i]) out.push_back(std::move(sources.items[i]));
    return out;
  }

  std::optional<Device> default_input() override { return default_device(false); }
  std::optional<Device> default_output() override { return default_device(true); }

  std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(
      const Device& device, bool loopback, const StreamConfig& config, DataCallback data,
      ErrorCallback error) override {
    (void)loopback;  // a sink's endpoint already is its monitor source
    LUMRA_TRY(c, conn());
    pa_sample_spec spec{request_format(config.format), config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (spec.format == PA_SAMPLE_INVALID || config.channels > PA_CHANNELS_MAX ||
        !pa_sample_spec_valid(&spec))
      return std::unexpected(other("invalid sample format"));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    Conn::Locked lk(**c);
    pa_stream* s = pa_stream_new((*c)->ctx(), "Lumra capture", &spec, &map);
    if (!s) return std::unexpected((*c)->error());
    return std::make_unique<PulseStream>(*c, s, device.endpoint, config.format, std::move(data),
                                         std::move(error));
  }

  std::vector<RunningApp> running_apps() override {
    std::vector<RunningApp> out;
    auto inputs = sink_inputs();
    if (!inputs) return out;
    for (const auto& si : *inputs) {
      if (si.pid < 0) continue;
      bool seen = false;
      for (const auto& o : out) seen = seen || o.pid == si.pid;
      if (seen) continue;
      RunningApp a;
      a.name = si.name;
      a.id = si.binary;
      a.pid = si.pid;
      std::error_code ec;
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(si.pid) + "/exe", ec);
      if (!ec) a.path = exe.string();
      out.push_back(std::move(a));
    }
    return out;
  }

  std::optional<InstalledApp> installed_app(std::string_view id) override {
    std::string name(base::text::trim(id));
    // The identifier comes from outside: only a plain file name may become a path.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return std::nullopt;
    std::vector<std::filesystem::path> dirs;
    const char* home = std::getenv("HOME");
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d)
      dirs.emplace_back(d);
    else if (home && *home)
      dirs.emplace_back(std::filesystem::path(home) / ".local/share");
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
    for (const std::string& d : split_path_list(list)) dirs.emplace_back(d);
    for (const auto& d : dirs) {
      auto file = d / "applications" / (name + ".desktop");
      if (auto shown = desktop_name(file)) return InstalledApp{*shown, file.string()};
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (const std::string& dir : split_path_list(p)) {
      auto file = std::filesystem::path(dir) / name;
      if (::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file))
        return InstalledApp{name, file.string()};
    }
    return std::nullopt;
  }

  std::expected<std::unique_ptr<AppStream>, AppError> open_app(pid_t pid, AppSamples samples,
                                                               AppEnd end) override {
    auto inputs = sink_inputs();
    if (!inputs) return std::unexpected(AppError{false, inputs.error().message});
    const SinkInput* target = nullptr;
    for (const auto& si : *inputs)
      if (si.pid == pid) {
        target = &si;
        break;
      }
    if (!target) return std::unexpected(AppError{false, "the app is no longer running"});
    auto c = conn();
    if (!c) return std::unexpected(AppError{false, c.error().message});
    Conn& k = **c;
    std::string monitor;
    {
      Conn::Locked lk(k);
      SinkList sinks{{}, {}, false, false, &k};
      auto ok = k.run_op(sinks.done, [&] {
        return pa_context_get_sink_info_by_index(k.ctx(), target->sink, on_sink, &sinks);
      });
      if (!ok) return std::unexpected(AppError{false, ok.error().message});
      if (sinks.items.empty())
        return std::unexpected(AppError{false, "the app is no longer running"});
      monitor = sinks.items.front().endpoint;
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kAppSoundRate, 1};
    pa_stream* s;
    {
      Conn::Locked lk(k);
      s = pa_stream_new(k.ctx(), "Lumra app sound", &spec, nullptr);
      if (!s) return std::unexpected(AppError{false, k.error().message});
    }
    auto once = std::make_shared<EndOnce>(std::move(end));
    auto stream = std::make_unique<PulseAppStream>(*c, s, std::move(samples), once);
    if (auto ok = stream->start(target->index, monitor); !ok)
      return std::unexpected(AppError{false, ok.error().message});
    stream->watch(pid);
    return stream;
  }

  pid_t own_pid() const override { return ::getpid(); }

 private:
  [[nodiscard]] std::expected<std::shared_ptr<Conn>, AudioError> conn() {
    std::lock_guard lk(mu_);
    if (conn_ && conn_->good_locked()) return conn_;
    conn_.reset();
    LUMRA_TRY(c, Conn::connect());
    conn_ = *c;
    return conn_;
  }

  std::optional<Device> default_device(bool output) {
    auto c = conn();
    if (!c) return std::nullopt;
    Conn& k = **c;
    Conn::Locked lk(k);
    ServerInfo info;
    info.conn = &k;
    auto ok = k.run_op(info.done, [&] {
      return pa_context_get_server_info(
          k.ctx(),
          [](pa_context*, const pa_server_info* i, void* ud) {
            auto* r = static_cast<ServerInfo*>(ud);
            if (i) {
              r->default_sink = i->default_sink_name ? i->default_sink_name : "";
              r->default_source = i->default_source_name ? i->default_source_name : "";
            }
            r->done = true;
            r->conn->signal();
          },
          &info);
    });
    if (!ok) return std::nullopt;
    const std::string& name = output ? info.default_sink : info.default_source;
    if (name.empty()) return std::nullopt;
    if (output) {
      SinkList sinks{{}, {}, false, false, &k};
      if (!k.run_op(sinks.done,
                    [&] {
                      return pa_context_get_sink_info_by_name(k.ctx(), name.c_str(), on_sink,
                                                              &sinks);
                    }) ||
          sinks.items.empty())
        return std::nullopt;
      return std::move(sinks.items.front());
    }
    SourceList sources{{}, {}, false, false, &k};
    if (!k.run_op(sources.done,
                  [&] {
                    return pa_context_get_source_info_by_name(k.ctx(), name.c_str(), on_source,
                                                              &sources);
                  }) ||
        sources.items.empty())
      return std::nullopt;
    return std::move(sources.items.front());
  }

  [[nodiscard]] std::expected<std::vector<SinkInput>, AudioError> sink_inputs() {
    LUMRA_TRY(c, conn());
    Conn& k = **c;
    Conn::Locked lk(k);
    SinkInputList list;
    list.conn = &k;
    auto ok = k.run_op(list.done, [&] {
      return pa_context_get_sink_input_info_list(
          k.ctx(),
          [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
            auto* l = static_cast<SinkInputList*>(ud);
            if (eol) {
              l->done = true;
              l->conn->signal();
              return;
            }
            const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            // An application's own identifier wins; else its program's file name.
            const char* id = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_ID);
            if (!id || !*id) id = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            const char* name = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME);
            l->items.push_back(
                SinkInput{i->index, i->sink, parse_pid(pid), id ? id : "", name ? name : ""});
          },
          &list);
    });
    if (!ok) return std::unexpected(ok.error());
    return std::move(list.items);
  }

  std::mutex mu_;
  std::shared_ptr<Conn> conn_;
};

}  // namespace

std::shared_ptr<Host> make_pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace lumra::platform::audio
