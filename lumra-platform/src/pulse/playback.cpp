#include "pulse/playback.hpp"

#include <algorithm>
#include <cstring>

namespace lumra::platform::audio::pulse {
namespace {

// The stream plays silence between captions, so a new caption waits behind about this
// much of it; the server's default (two seconds) would be heard as a delay, and much
// less would cost wake-ups while idle and risk gaps on a busy machine.
constexpr pa_usec_t kTargetUsec = 30000;

AudioError failure(Conn& conn) {
  int e = pa_context_errno(conn.ctx());
  return AudioError{kind_of(e, conn.good()), pa_strerror(e)};
}

class PulsePlayback final : public Stream {
 public:
  PulsePlayback(std::shared_ptr<Conn> conn, pa_stream* s, std::string sink, std::uint16_t channels,
                FillCallback fill, ErrorCallback error)
      : conn_(conn.get()),
        sink_(std::move(sink)),
        channels_(channels),
        fill_(std::move(fill)),
        error_(std::move(error)),
        s_(std::move(conn), s) {}

  [[nodiscard]] std::expected<void, AudioError> play() override {
    Conn::Locked lk(*conn_);
    pa_stream_set_state_callback(s_.get(), &PulsePlayback::on_state, this);
    pa_stream_set_write_callback(s_.get(), &PulsePlayback::on_write, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(kTargetUsec, pa_stream_get_sample_spec(s_.get())));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(s_.get(), sink_.c_str(), &attr, flags, nullptr, nullptr) < 0)
      return std::unexpected(failure(*conn_));
    auto st = conn_->await_stream(s_.get());
    if (st == PA_STREAM_READY) {
      running_ = true;
      return {};
    }
    if (PA_STREAM_IS_GOOD(st))
      return std::unexpected(other("the sound server did not start the stream"));
    return std::unexpected(failure(*conn_));
  }

 private:
  static void on_state(pa_stream* s, void* ud) {
    auto* self = static_cast<PulsePlayback*>(ud);
    self->conn_->signal();
    if (pa_stream_get_state(s) != PA_STREAM_FAILED || !self->running_ || self->reported_) return;
    self->reported_ = true;
    bool once = false;
    deliver(once, [&] { self->error_(failure(*self->conn_)); });
  }

  static void on_write(pa_stream* s, std::size_t nbytes, void* ud) {
    auto* self = static_cast<PulsePlayback*>(ud);
    const std::size_t frame = sizeof(float) * std::max<std::size_t>(self->channels_, 1);
    while (nbytes >= frame) {
      void* data = nullptr;
      std::size_t n = nbytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data || n < frame) break;
      n -= n % frame;
      std::span<float> buffer(static_cast<float*>(data), n / sizeof(float));
      bool filled = false;
      deliver(self->poisoned_, [&] {
        self->fill_(buffer, self->channels_);
        filled = true;
      });
      if (!filled) std::fill(buffer.begin(), buffer.end(), 0.0f);
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      nbytes -= std::min(nbytes, n);
    }
  }

  Conn* conn_;  // kept alive by s_
  std::string sink_;
  std::uint16_t channels_;
  FillCallback fill_;
  ErrorCallback error_;
  bool running_ = false;
  bool reported_ = false;
  bool poisoned_ = false;
  OwnedStream s_;  // last: released first, before what its callbacks use
};

}  // namespace

AudioError::Kind kind_of(int error, bool connection_good) {
  using K = AudioError::Kind;
  if (!connection_good) return K::StreamInvalidated;
  switch (error) {
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY:
      return K::DeviceNotAvailable;
    case PA_ERR_BUSY:
      return K::DeviceBusy;
    case PA_ERR_ACCESS:
      return K::Permission;
    case PA_ERR_INVALID:
      return K::InvalidInput;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED:
      return K::NotSupported;
    case PA_ERR_TOOLARGE:
      return K::ResourceLimit;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
      return K::HostUnavailable;
    default:
      return K::Backend;
  }
}

std::expected<std::unique_ptr<Stream>, AudioError> playback_stream(std::shared_ptr<Conn> conn,
                                                                   const std::string& sink,
                                                                   const StreamConfig& config,
                                                                   FillCallback fill,
                                                                   ErrorCallback error) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                      static_cast<std::uint8_t>(config.channels)};
  if (config.format != SampleFormat::F32 || config.channels > PA_CHANNELS_MAX ||
      !pa_sample_spec_valid(&spec))
    return std::unexpected(AudioError{AudioError::Kind::ConfigNotSupported, ""});
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  Conn::Locked lk(*conn);
  pa_stream* s = pa_stream_new(conn->ctx(), "Lumra speech", &spec, &map);
  if (!s) return std::unexpected(failure(*conn));
  return std::make_unique<PulsePlayback>(std::move(conn), s, sink, config.channels, std::move(fill),
                                         std::move(error));
}

}  // namespace lumra::platform::audio::pulse
