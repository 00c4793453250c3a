// The PulseAudio host (PipeWire serves the same protocol). Devices are sources and
// sinks; a sink is recorded through its monitor source and played into by name; one
// application's sound is a record stream on the monitor of that application's
// sink-input. The pieces live under pulse/: the connection, the device lists, the record
// and playback streams, the applications.

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/platform/audio.hpp"
#include "pulse/apps.hpp"
#include "pulse/conn.hpp"
#include "pulse/devices.hpp"
#include "pulse/playback.hpp"
#include "pulse/streams.hpp"

namespace lumra::platform::audio {
namespace {

class PulseHost final : public Host {
 public:
  [[nodiscard]] std::expected<std::vector<Device>, AudioError> devices() override {
    LUMRA_TRY(c, conn());
    return pulse::list_devices(**c);
  }

  std::optional<Device> default_input() override { return default_device(false); }
  std::optional<Device> default_output() override { return default_device(true); }

  [[nodiscard]] std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(
      const Device& device, bool loopback, const StreamConfig& config, DataCallback data,
      ErrorCallback error) override {
    (void)loopback;  // a sink's endpoint already is its monitor source
    LUMRA_TRY(c, conn());
    return pulse::record_stream(*c, device.endpoint, config, std::move(data), std::move(error));
  }

  [[nodiscard]] std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream(
      const Device& device, const StreamConfig& config, FillCallback fill,
      ErrorCallback error) override {
    if (!device.output || !device.id)
      return std::unexpected(AudioError{AudioError::Kind::InvalidInput, "not an output device"});
    LUMRA_TRY(c, conn());
    return pulse::playback_stream(*c, *device.id, config, std::move(fill), std::move(error));
  }

  std::vector<RunningApp> running_apps() override {
    auto inputs = sink_inputs();
    if (!inputs) return {};
    auto apps = pulse::running_apps(*inputs);
    seen_.remember(apps);
    return apps;
  }

  std::optional<InstalledApp> installed_app(std::string_view id) override {
    return pulse::installed_app(id, seen_.find(id));
  }

  [[nodiscard]] std::expected<std::unique_ptr<AppStream>, AudioError> open_app(
      pid_t pid, AppSamples samples, AppEnd end) override {
    const AudioError gone{AudioError::Kind::Other, "the app is no longer running"};
    LUMRA_TRY(inputs, sink_inputs());
    const pulse::SinkInput* target = nullptr;
    for (const auto& si : *inputs)
      if (si.pid == pid) {
        target = &si;
        break;
      }
    if (!target) return std::unexpected(gone);
    LUMRA_TRY(c, conn());
    LUMRA_TRY(monitor, pulse::sink_monitor(**c, target->sink));
    if (!*monitor) return std::unexpected(gone);
    return pulse::app_stream(*c, target->index, **monitor, pid, std::move(samples), std::move(end));
  }

  pid_t own_pid() const override { return ::getpid(); }

 private:
  [[nodiscard]] std::expected<std::shared_ptr<pulse::Conn>, AudioError> conn() {
    std::lock_guard lk(mu_);
    if (conn_ && conn_->good_locked()) return conn_;
    conn_.reset();
    LUMRA_TRY(c, pulse::Conn::connect());
    conn_ = *c;
    return conn_;
  }

  std::optional<Device> default_device(bool output) {
    auto c = conn();
    if (!c) return std::nullopt;
    return pulse::default_device(**c, output);
  }

  [[nodiscard]] std::expected<std::vector<pulse::SinkInput>, AudioError> sink_inputs() {
    LUMRA_TRY(c, conn());
    return pulse::sink_inputs(**c);
  }

  std::mutex mu_;
  std::shared_ptr<pulse::Conn> conn_;
  pulse::SeenApps seen_;
};

}  // namespace

std::shared_ptr<Host> make_pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace lumra::platform::audio
