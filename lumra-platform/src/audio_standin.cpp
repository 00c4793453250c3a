#include "lumra/platform/audio_standin.hpp"

#include <algorithm>
#include <cstring>

namespace lumra::platform::audio {

class StandinHost::FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<StandinHost> host, int id) : host_(std::move(host)), id_(id) {}
  ~FakeStream() override {
    std::lock_guard lk(host_->mu_);
    host_->live_.erase(id_);
  }
  [[nodiscard]] std::expected<void, AudioError> play() override {
    std::lock_guard lk(host_->mu_);
    if (!host_->play_errors_.empty()) {
      AudioError e = host_->play_errors_.front();
      host_->play_errors_.erase(host_->play_errors_.begin());
      return std::unexpected(e);
    }
    host_->live_.at(id_).info.playing = true;
    return {};
  }

 private:
  std::shared_ptr<StandinHost> host_;
  int id_;
};

class StandinHost::FakeAppStream final : public AppStream {
 public:
  FakeAppStream(std::shared_ptr<StandinHost> host, int id) : host_(std::move(host)), id_(id) {}
  ~FakeAppStream() override {
    std::lock_guard lk(host_->mu_);
    host_->live_apps_.erase(id_);
  }

 private:
  std::shared_ptr<StandinHost> host_;
  int id_;
};

StandinHost::StandinHost(const base::Clock& clock) : clock_(clock) {}

void StandinHost::add_device(Device d) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const Device& x) { return d.id && x.id == d.id; });
  if (it != devices_.end())
    *it = std::move(d);
  else
    devices_.push_back(std::move(d));
}

void StandinHost::remove_device(const std::string& id) {
  std::lock_guard lk(mu_);
  std::erase_if(devices_, [&](const Device& x) { return x.id == id; });
}

void StandinHost::set_default_input(std::optional<std::string> id) {
  std::lock_guard lk(mu_);
  default_input_ = std::move(id);
}

void StandinHost::set_default_output(std::optional<std::string> id) {
  std::lock_guard lk(mu_);
  default_output_ = std::move(id);
}

void StandinHost::fail_listing(std::optional<AudioError> e) {
  std::lock_guard lk(mu_);
  listing_error_ = std::move(e);
}

void StandinHost::fail_next_build(AudioError e) {
  std::lock_guard lk(mu_);
  build_errors_.push_back(std::move(e));
}

void StandinHost::fail_next_play(AudioError e) {
  std::lock_guard lk(mu_);
  play_errors_.push_back(std::move(e));
}

void StandinHost::set_open_delay(base::Duration d) {
  std::lock_guard lk(mu_);
  open_delay_ = d;
}

std::vector<StandinHost::StreamInfo> StandinHost::streams() const {
  std::lock_guard lk(mu_);
  std::vector<StreamInfo> out;
  for (const auto& [id, l] : live_) out.push_back(l.info);
  return out;
}

std::size_t StandinHost::builds() const {
  std::lock_guard lk(mu_);
  return builds_;
}

StandinHost::Live* StandinHost::newest_locked(bool output) {
  for (auto it = live_.rbegin(); it != live_.rend(); ++it)
    if (it->second.info.playing && it->second.info.output == output) return &it->second;
  return nullptr;
}

bool StandinHost::deliver_in(SampleFormat format, std::span<const std::byte> bytes) {
  std::lock_guard lk(mu_);
  Live* live = newest_locked(false);
  if (!live) return false;
  // Copied so the callback sees properly aligned samples, as a library gives them.
  std::vector<std::max_align_t> buf(bytes.size() / sizeof(std::max_align_t) + 1);
  // An empty span may carry no pointer at all, which memcpy must never be given.
  if (!bytes.empty()) std::memcpy(buf.data(), bytes.data(), bytes.size());
  live->data(Samples{buf.data(), bytes.size() / format_bytes(format), format});
  return true;
}

bool StandinHost::deliver_bytes(std::span<const std::byte> bytes) {
  std::optional<SampleFormat> format;
  {
    std::lock_guard lk(mu_);
    if (Live* live = newest_locked(false)) format = live->info.config.format;
  }
  return format && deliver_in(*format, bytes);
}

bool StandinHost::stream_error(AudioError e) { return report(false, std::move(e)); }

bool StandinHost::output_error(AudioError e) { return report(true, std::move(e)); }

bool StandinHost::report(bool output, AudioError e) {
  std::lock_guard lk(mu_);
  Live* live = newest_locked(output);
  if (!live) return false;
  live->error(e);
  return true;
}

bool StandinHost::pull(std::span<float> buffer) {
  std::lock_guard lk(mu_);
  Live* live = newest_locked(true);
  if (!live) return false;
  live->fill(buffer, live->info.config.channels);
  return true;
}

void StandinHost::add_app(RunningApp a) {
  std::lock_guard lk(mu_);
  apps_.push_back(std::move(a));
}

void StandinHost::remove_app(pid_t pid) {
  std::lock_guard lk(mu_);
  std::erase_if(apps_, [&](const RunningApp& a) { return a.pid == pid; });
}

void StandinHost::add_installed(std::string id, InstalledApp app) {
  std::lock_guard lk(mu_);
  installed_[std::move(id)] = std::move(app);
}

void StandinHost::set_own_pid(pid_t pid) {
  std::lock_guard lk(mu_);
  own_pid_ = pid;
}

void StandinHost::set_app_open_error(std::optional<AudioError> e) {
  std::lock_guard lk(mu_);
  app_error_ = std::move(e);
}

std::size_t StandinHost::app_opens() const {
  std::lock_guard lk(mu_);
  return app_opens_;
}

bool StandinHost::app_running_stream() const {
  std::lock_guard lk(mu_);
  return !live_apps_.empty();
}

bool StandinHost::app_deliver(std::span<const float> samples) {
  std::lock_guard lk(mu_);
  if (live_apps_.empty()) return false;
  live_apps_.rbegin()->second.samples(samples);
  return true;
}

bool StandinHost::app_end(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  if (live_apps_.empty()) return false;
  auto& end = live_apps_.rbegin()->second.end;
  if (!end) return false;
  auto once = std::move(end);
  end = nullptr;
  once(std::move(text));
  return true;
}

std::expected<std::vector<Device>, AudioError> StandinHost::devices() {
  std::lock_guard lk(mu_);
  if (listing_error_) return std::unexpected(*listing_error_);
  return devices_;
}

std::optional<Device> StandinHost::find_locked(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  for (const auto& d : devices_)
    if (d.id == id) return d;
  return std::nullopt;
}

std::optional<Device> StandinHost::default_input() {
  std::lock_guard lk(mu_);
  return find_locked(default_input_);
}

std::optional<Device> StandinHost::default_output() {
  std::lock_guard lk(mu_);
  return find_locked(default_output_);
}

std::expected<std::unique_ptr<Stream>, AudioError> StandinHost::build_input_stream(
    const Device& device, bool loopback, const StreamConfig& config, DataCallback data,
    ErrorCallback error) {
  return add_stream(Live{StreamInfo{device.id.value_or(""), loopback, config, false, false},
                         std::move(data), std::move(error), nullptr});
}

std::expected<std::unique_ptr<Stream>, AudioError> StandinHost::build_output_stream(
    const Device& device, const StreamConfig& config, FillCallback fill, ErrorCallback error) {
  return add_stream(Live{StreamInfo{device.id.value_or(""), false, config, false, true}, nullptr,
                         std::move(error), std::move(fill)});
}

std::expected<std::unique_ptr<Stream>, AudioError> StandinHost::add_stream(Live live) {
  base::Duration delay;
  {
    std::lock_guard lk(mu_);
    ++builds_;
    delay = open_delay_;
  }
  if (delay > base::Duration::zero()) clock_.sleep_for(delay);
  std::lock_guard lk(mu_);
  if (!build_errors_.empty()) {
    AudioError e = build_errors_.front();
    build_errors_.erase(build_errors_.begin());
    return std::unexpected(e);
  }
  int id = next_id_++;
  live_[id] = std::move(live);
  return std::make_unique<FakeStream>(shared_from_this(), id);
}

std::vector<RunningApp> StandinHost::running_apps() {
  std::lock_guard lk(mu_);
  return apps_;
}

std::optional<InstalledApp> StandinHost::installed_app(std::string_view id) {
  std::lock_guard lk(mu_);
  auto it = installed_.find(std::string(id));
  if (it == installed_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::unique_ptr<AppStream>, AudioError> StandinHost::open_app(pid_t pid,
                                                                            AppSamples samples,
                                                                            AppEnd end) {
  base::Duration delay;
  {
    std::lock_guard lk(mu_);
    ++app_opens_;
    delay = open_delay_;
  }
  if (delay > base::Duration::zero()) clock_.sleep_for(delay);
  std::lock_guard lk(mu_);
  if (app_error_) return std::unexpected(*app_error_);
  bool running =
      std::any_of(apps_.begin(), apps_.end(), [&](const auto& a) { return a.pid == pid; });
  if (!running)
    return std::unexpected(AudioError{AudioError::Kind::Other, "the app is no longer running"});
  int id = next_id_++;
  live_apps_[id] = LiveApp{std::move(samples), std::move(end)};
  return std::make_unique<FakeAppStream>(shared_from_this(), id);
}

pid_t StandinHost::own_pid() const {
  std::lock_guard lk(mu_);
  return own_pid_;
}

}  // namespace lumra::platform::audio
