#include "lumra/audio/capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "lumra/audio/app.hpp"
#include "lumra/audio/device.hpp"
#include "lumra/audio/frames.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/audio.hpp"

namespace lumra::audio {

namespace pa = platform::audio;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> voice_processing{false};

constexpr auto kWatchTick = 50ms;
constexpr auto kSlowOpen = 1500ms;
constexpr std::chrono::milliseconds kBackoff[] = {250ms, 500ms, 1000ms};
constexpr std::uint64_t kFillFloorMs = 200;
constexpr std::uint64_t kFrameMs = 32;
constexpr std::size_t kFramerRoom = 1024;

struct AppOpen {
  std::string name;
  bool capturing = false;
  bool permission_off = false;
  std::optional<pid_t> failed_pid;
};

struct Open {
  std::unique_ptr<pa::Stream> stream;
  std::unique_ptr<pa::AppStream> app_stream;
  std::string name;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::shared_ptr<Clock> clock;
  std::optional<std::string> default_id;
  std::optional<AppOpen> app;
};

// What a running source's data callback owns.
struct Feed {
  Feed(base::Sender<Frame> f, Framer fr, std::shared_ptr<Clock> c,
       std::shared_ptr<std::atomic<std::uint64_t>> d, std::uint16_t ch, std::uint32_t r)
      : frames(std::move(f)),
        framer(std::move(fr)),
        clock(std::move(c)),
        dropped(std::move(d)),
        channels(ch),
        rate(r) {}
  base::Sender<Frame> frames;
  Framer framer;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  std::uint16_t channels;
  std::uint32_t rate;
};

// Reports an open that hangs, which is how a pending permission prompt shows.
class SlowOpen {
 public:
  SlowOpen() = default;
  SlowOpen(SlowOpen&&) = default;
  SlowOpen& operator=(SlowOpen&&) = delete;
  ~SlowOpen() { stop(); }

  static SlowOpen watch(const base::Sender<Status>& status, bool system, const base::Clock& clock) {
    SlowOpen w;
    w.fired_ = std::make_shared<std::atomic<bool>>(false);
    // Without a watcher a slow open simply goes unreported.
    auto body = [status = status, system, &clock, fired = w.fired_](std::stop_token stop) mutable {
      if (clock.sleep_for(kSlowOpen, stop)) {
        (void)status.send(Status{Status::Permission{system, false}});
        fired->store(true);
      }
    };
    auto thread = base::try_spawn("lumra-audio-open", "audio open watcher", std::move(body), {});
    if (thread) w.thread_ = std::move(*thread);
    return w;
  }

  // True when the watcher fired.
  bool stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    return fired_ && fired_->load();
  }

 private:
  std::shared_ptr<std::atomic<bool>> fired_;
  std::jthread thread_;
};

class Supervisor {
 public:
  Supervisor(base::Sender<Frame> frames, base::Sender<Status> status, base::Sender<Control> control,
             CaptureOptions options, std::shared_ptr<std::atomic<std::uint64_t>> dropped,
             std::shared_ptr<pa::Host> host, const base::Clock& clock)
      : frames_(std::move(frames)),
        status_(std::move(status)),
        control_(std::move(control)),
        options_(std::move(options)),
        dropped_(std::move(dropped)),
        host_(std::move(host)),
        clock_(clock) {}

  void run(base::Receiver<Control>& control);

 private:
  enum class Reason { Failed, AppClosed, AppRunsAgain, AppRetry, DefaultChanged };

  bool system() const { return options_.source == Source::SystemAudio; }
  std::optional<std::string> wanted_app() const {
    if (!system() || !options_.app) return std::nullopt;
    std::string_view t = base::text::trim(*options_.app);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }

  void send(Status::Value v) { (void)status_.send(Status{std::move(v)}); }
  void tell(const std::string& text);
  bool wait(base::Receiver<Control>& control);
  [[nodiscard]] std::expected<Open, Error> open_whole();
  std::expected<Open, Error> open_app(const std::string& app);

  template <class T>
  [[nodiscard]] std::expected<std::unique_ptr<pa::Stream>, Error> build(
      const pa::Device& device, const pa::StreamConfig& config, std::shared_ptr<Feed> feed);
  pa::ErrorCallback error_callback() {
    return [control = control_](const pa::AudioError& e) mutable {
      if (e.kind == pa::AudioError::Kind::BufferXrun) return;
      (void)control.send(Control{Control::Failed{e.message}});
    };
  }

  base::Sender<Frame> frames_;
  base::Sender<Status> status_;
  base::Sender<Control> control_;
  CaptureOptions options_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
  std::shared_ptr<pa::Host> host_;
  const base::Clock& clock_;

  std::optional<std::string> last_told_;
  int attempt_ = 3;
};

void Supervisor::tell(const std::string& text) {
  if (last_told_ && *last_told_ == text) return;
  send(Status::Note{text});
  last_told_ = text;
}

bool Supervisor::wait(base::Receiver<Control>& control) {
  std::chrono::milliseconds wait = options_.check_every;
  if (attempt_ < 3) {
    wait = std::min(kBackoff[attempt_], options_.check_every);
    ++attempt_;
  }
  auto msg = control.recv_timeout(wait, clock_);
  if (msg && std::holds_alternative<Control::Stop>(msg->value)) return false;
  // A closed queue cannot happen while we hold a sender; treat it as an end anyway.
  if (!msg && msg.error() == base::RecvFailure::Disconnected) return false;
  return true;
}

template <class T>
std::expected<std::unique_ptr<pa::Stream>, Error> Supervisor::build(const pa::Device& device,
                                                                    const pa::StreamConfig& config,
                                                                    std::shared_ptr<Feed> feed) {
  auto data = [feed = std::move(feed), format = config.format](const pa::Samples& s) {
    if (s.format != format) return;  // cannot arise: the stream is built in the device's format
    feed->clock->delivered(chunk_ms(s.count, feed->channels, feed->rate));
    feed->framer.push(std::span<const T>(static_cast<const T*>(s.data), s.count), feed->frames,
                      *feed->dropped);
  };
  auto stream =
      host_->build_input_stream(device, system(), config, std::move(data), error_callback());
  if (!stream) return std::unexpected(Error::audio_system(stream.error().message));
  return std::move(*stream);
}

std::expected<Open, Error> Supervisor::open_whole() {
  if (options_.without_own && system()) return std::unexpected(Error::system_unsupported());
  LUMRA_TRY(dev, device::find(*host_, system(), options_.device));
  Open open;
  if (!options_.device) open.default_id = dev->id;
  open.name = device::name(*dev).value_or("");
  const auto& cfg = system() ? dev->output_config : dev->input_config;
  if (!cfg) return std::unexpected(Error::audio_system(cfg.error().message));
  auto resampler =
      cfg->channels == 0 ? std::nullopt : Resampler::make(cfg->sample_rate, kFrameRate);
  if (!resampler) return std::unexpected(Error::unsupported_rate(cfg->sample_rate));
  open.clock = std::make_shared<Clock>(clock_);
  auto feed =
      std::make_shared<Feed>(frames_, Framer(std::move(*resampler), kFramerRoom, cfg->channels),
                             open.clock, dropped_, cfg->channels, cfg->sample_rate);
  std::expected<std::unique_ptr<pa::Stream>, Error> stream;
  switch (cfg->format) {
    case pa::SampleFormat::I8:
      stream = build<std::int8_t>(*dev, *cfg, feed);
      break;
    case pa::SampleFormat::I16:
      stream = build<std::int16_t>(*dev, *cfg, feed);
      break;
    case pa::SampleFormat::I24:
      stream = build<I24>(*dev, *cfg, feed);
      break;
    case pa::SampleFormat::I32:
      stream = build<std::int32_t>(*dev, *cfg, feed);
      break;
    case pa::SampleFormat::U8:
      stream = build<std::uint8_t>(*dev, *cfg, feed);
      break;
    case pa::SampleFormat::U16:
      stream = build<std::uint16_t>(*dev, *cfg, feed);
      break;
    case pa::SampleFormat::F32:
      stream = build<float>(*dev, *cfg, feed);
      break;
    case pa::SampleFormat::F64:
      stream = build<double>(*dev, *cfg, feed);
      break;
    default:
      return std::unexpected(Error::unsupported_format(std::string(pa::format_name(cfg->format))));
  }
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played)
    return std::unexpected(Error::audio_system(played.error().message));
  open.stream = std::move(*stream);
  open.channels = cfg->channels;
  open.sample_rate = cfg->sample_rate;
  return open;
}

std::expected<Open, Error> Supervisor::open_app(const std::string& app) {
  AppOpen record;
  if (auto found = app_mac::resolve(*host_, app)) {
    auto clock = std::make_shared<Clock>(clock_);
    auto feed = std::make_shared<Feed>(
        frames_, Framer(*Resampler::make(pa::kAppSoundRate, kFrameRate), kFramerRoom, 1), clock,
        dropped_, 1, pa::kAppSoundRate);
    pa::AppSamples samples = [feed](std::span<const float> s) {
      feed->clock->delivered(s.size() * 1000 / pa::kAppSoundRate);
      feed->framer.push(s, feed->frames, *feed->dropped);
    };
    pa::AppEnd end = [control = control_](std::optional<std::string> text) mutable {
      if (text)
        (void)control.send(Control{Control::Failed{std::move(*text)}});
      else
        (void)control.send(Control{Control::AppClosed{}});
    };
    auto stream = app_mac::open(*host_, found->pid, std::move(samples), std::move(end));
    if (stream) {
      Open open;
      open.app_stream = std::move(*stream);
      open.name = found->name;
      open.channels = 1;
      open.sample_rate = pa::kAppSoundRate;
      open.clock = std::move(clock);
      open.app = AppOpen{found->name, true, false, std::nullopt};
      return open;
    }
    record = {found->name, false, stream.error().kind() == Error::Kind::AppSoundPermission,
              found->pid};
  } else {
    record = {app::installed(*host_, app).name, false, false, std::nullopt};
  }
  auto whole = open_whole();
  if (whole) whole->app = std::move(record);
  return whole;
}

void Supervisor::run(base::Receiver<Control>& control) {
  bool last_capturing = true;
  const auto check_every = std::chrono::duration_cast<base::Duration>(options_.check_every);
  const auto check_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(options_.check_every.count(), 0));
  while (true) {
    SlowOpen watcher = SlowOpen::watch(status_, system(), clock_);
    auto app = wanted_app();
    std::expected<Open, Error> opened = app ? open_app(*app) : open_whole();
    if (watcher.stop()) last_told_.reset();
    if (!opened) {
      tell(opened.error().message());
      if (!wait(control)) return;
      continue;
    }
    auto open = std::make_unique<Open>(std::move(*opened));
    last_told_.reset();
    base::Instant app_check = clock_.now();
    base::Instant default_check = app_check;
    std::uint64_t fill = 0;
    if (open->app && open->app->capturing != last_capturing) {
      send(Status::AppSound{open->app->name, open->app->capturing, open->app->permission_off});
      last_capturing = open->app->capturing;
    }
    send(Status::Opened{open->name, open->channels, open->sample_rate});

    Reason reason = Reason::Failed;
    std::string failed_text;
    while (true) {
      auto msg = control.recv_timeout(kWatchTick, clock_);
      if (msg) {
        if (std::holds_alternative<Control::Stop>(msg->value)) return;
        if (auto* f = std::get_if<Control::Failed>(&msg->value)) {
          reason = Reason::Failed;
          failed_text = std::move(f->text);
        } else {
          reason = Reason::AppClosed;
        }
        break;
      }
      if (msg.error() == base::RecvFailure::Disconnected) return;

      if (app && open->app && !open->app->capturing && clock_.now() - app_check >= check_every) {
        app_check = clock_.now();
        auto found = app_mac::resolve(*host_, *app);
        if (found && found->pid != open->app->failed_pid) {
          reason = Reason::AppRunsAgain;
          break;
        }
        // A process whose sound failed to open for another reason than the permission
        // (its stream vanished, a slow server) is tried again, as a failed device is.
        if (found && !open->app->permission_off) {
          reason = Reason::AppRetry;
          break;
        }
      }

      const Clock& src = *open->clock;
      std::uint64_t now = src.elapsed_ms();
      std::uint64_t last = src.last_ms();
      std::uint64_t gap = now > last ? now - last : 0;
      std::uint64_t limit = std::max<std::uint64_t>(2 * src.longest_chunk_ms(), kFillFloorMs);
      if (gap >= limit) {
        std::uint64_t start = std::max(fill, last);
        std::uint64_t n = now > start ? (now - start) / kFrameMs : 0;
        for (std::uint64_t i = 0; i < n; ++i)
          offer_frame(frames_, Frame(kFrameSamples, 0.0f), *dropped_);
        fill = start + kFrameMs * n;
      }

      if (open->default_id && clock_.now() - default_check >= check_every) {
        default_check = clock_.now();
        auto def = system() ? host_->default_output() : host_->default_input();
        if (def && def->id && *def->id != *open->default_id) {
          reason = Reason::DefaultChanged;
          break;
        }
      }
    }

    if (open->clock->elapsed_ms() >= check_ms) attempt_ = 0;
    open.reset();
    for (auto& m : control.drain())
      if (std::holds_alternative<Control::Stop>(m.value)) return;
    switch (reason) {
      case Reason::DefaultChanged:
        send(Status::Note{"the default device changed"});
        break;
      case Reason::AppClosed:
        send(Status::Note{"the app closed"});
        break;
      case Reason::AppRunsAgain:
        send(Status::Note{"the app runs again", true});
        break;
      case Reason::AppRetry:
        break;
      case Reason::Failed:
        tell(failed_text);
        if (!wait(control)) return;
        break;
    }
  }
}

}  // namespace

std::string Error::message() const {
  switch (kind_) {
    case Kind::SystemUnsupported:
      return "system audio capture is not supported on this platform";
    case Kind::NoDevice:
      return "no audio device found";
    case Kind::NoMatchingDevice:
      return fmt::format("no audio device matching \"{}\"", text_);
    case Kind::UnsupportedRate:
      return fmt::format("unsupported device sample rate {} Hz", rate_);
    case Kind::UnsupportedFormat:
      return fmt::format("unsupported device sample format {}", text_);
    case Kind::AudioSystem:
      return fmt::format("audio system error: {}", text_);
    case Kind::AppSoundFailed:
      return fmt::format("app sound: {}", text_);
    case Kind::AppSoundPermission:
      return "app sound: the screen and system audio recording permission is off";
    case Kind::ThreadStart:
      return "failed to start the audio thread";
  }
  return {};
}

std::expected<Capture, Error> Capture::start(CaptureOptions options) {
  return start(std::move(options), CaptureEnvironment{});
}

std::expected<Capture, Error> Capture::start(CaptureOptions options, CaptureEnvironment env) {
  if (options.without_own && options.source == Source::SystemAudio)
    return std::unexpected(Error::system_unsupported());
  auto [frame_tx, frame_rx] = base::bounded<Frame>(std::max<std::size_t>(options.capacity, 1));
  auto [status_tx, status_rx] = base::unbounded<Status>();
  auto [control_tx, control_rx] = base::unbounded<Control>();
  Capture cap;
  cap.dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto host = env.host ? env.host : pa::default_host();
  const base::Clock& clock = env.clock ? *env.clock : base::real_clock();
  auto sup = std::make_unique<Supervisor>(std::move(frame_tx), std::move(status_tx), control_tx,
                                          std::move(options), cap.dropped_, std::move(host), clock);
  auto body = [sup = std::move(sup), rx = std::move(control_rx)](std::stop_token) mutable {
    // Dropping the supervisor closes the frame and status queues for the handle, also
    // when it failed.
    const std::unique_ptr<Supervisor> owned = std::move(sup);
    owned->run(rx);
  };
  LUMRA_TRY(thread, base::try_spawn("lumra-audio", "audio capture", std::move(body)),
            [](const base::Error&) { return Error::thread_start(); });
  cap.thread_ = std::move(*thread);
  cap.frames = std::move(frame_rx);
  cap.status = std::move(status_rx);
  cap.control_ = std::move(control_tx);
  return cap;
}

Capture::Capture(Capture&& o) noexcept
    : frames(std::move(o.frames)),
      status(std::move(o.status)),
      control_(std::move(o.control_)),
      dropped_(std::move(o.dropped_)),
      thread_(std::move(o.thread_)) {}

Capture& Capture::operator=(Capture&& o) noexcept {
  if (this != &o) {
    stop();
    frames = std::move(o.frames);
    status = std::move(o.status);
    control_ = std::move(o.control_);
    dropped_ = std::move(o.dropped_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

Capture::~Capture() { stop(); }

void Capture::stop() {
  if (!thread_.joinable()) return;
  (void)control_.send(Control{Control::Stop{}});
  thread_.join();
}

std::uint64_t Capture::dropped_frames() const {
  return dropped_ ? dropped_->load(std::memory_order_relaxed) : 0;
}

void set_mic_processing(bool on) { voice_processing.store(on, std::memory_order_relaxed); }
bool mic_processing() { return voice_processing.load(std::memory_order_relaxed); }

}  // namespace lumra::audio
