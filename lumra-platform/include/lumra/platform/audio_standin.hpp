#pragma once

// An in-process audio host whose devices, formats, deliveries and failures a test
// scripts. Deliveries run on the caller's thread, standing in for the library's
// real-time thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/platform/audio.hpp"

namespace lumra::platform::audio {

class StandinHost final : public Host, public std::enable_shared_from_this<StandinHost> {
 public:
  // Opens that are told to take a while sleep on `clock`.
  explicit StandinHost(const base::Clock& clock = base::real_clock());

  // --- scripting devices --------------------------------------------------------
  void add_device(Device d);  // replaces one with the same id
  void remove_device(const std::string& id);
  void set_default_input(std::optional<std::string> id);
  void set_default_output(std::optional<std::string> id);
  void fail_listing(std::optional<AudioError> e);
  // The next builds / plays fail with these (consumed one each).
  void fail_next_build(AudioError e);
  void fail_next_play(AudioError e);
  // Every stream build takes this long on the clock.
  void set_open_delay(base::Duration d);

  // --- driving streams ------------------------------------------------------------
  struct StreamInfo {
    std::string device_id;
    bool loopback = false;
    StreamConfig config;
    bool playing = false;
    bool output = false;
  };
  std::vector<StreamInfo> streams() const;
  std::size_t builds() const;
  // Delivers raw bytes (count = bytes ÷ sample size) to the newest playing stream,
  // in its format. False when none plays.
  bool deliver_bytes(std::span<const std::byte> bytes);
  template <class T>
  bool deliver(std::span<const T> samples) {
    return deliver_bytes(std::as_bytes(samples));
  }
  bool deliver_in(SampleFormat format, std::span<const std::byte> bytes);
  // Reports an error on the newest playing input stream.
  bool stream_error(AudioError e);
  // Has the newest playing output stream fill `buffer`, as the library's thread would;
  // false when none plays.
  bool pull(std::span<float> buffer);
  // Reports an error on the newest playing output stream.
  bool output_error(AudioError e);

  // --- scripting applications -------------------------------------------------------
  void add_app(RunningApp a);
  void remove_app(pid_t pid);
  void add_installed(std::string id, InstalledApp app);
  void set_own_pid(pid_t pid);
  // The next opens of an application's sound fail with this (sticky until cleared).
  void set_app_open_error(std::optional<AudioError> e);
  std::size_t app_opens() const;
  bool app_running_stream() const;
  bool app_deliver(std::span<const float> samples);
  // Ends the running application stream (once; later calls do nothing).
  bool app_end(std::optional<std::string> text);

  // --- Host ----------------------------------------------------------------------------
  [[nodiscard]] std::expected<std::vector<Device>, AudioError> devices() override;
  std::optional<Device> default_input() override;
  std::optional<Device> default_output() override;
  [[nodiscard]] std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(
      const Device& device, bool loopback, const StreamConfig& config, DataCallback data,
      ErrorCallback error) override;
  [[nodiscard]] std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream(
      const Device& device, const StreamConfig& config, FillCallback fill,
      ErrorCallback error) override;
  std::vector<RunningApp> running_apps() override;
  std::optional<InstalledApp> installed_app(std::string_view id) override;
  [[nodiscard]] std::expected<std::unique_ptr<AppStream>, AudioError> open_app(pid_t pid,
                                                                               AppSamples samples,
                                                                               AppEnd end) override;
  pid_t own_pid() const override;

 private:
  class FakeStream;
  class FakeAppStream;
  struct Live {
    StreamInfo info;
    DataCallback data;
    ErrorCallback error;
    FillCallback fill;
  };
  struct LiveApp {
    AppSamples samples;
    AppEnd end;
  };

  std::optional<Device> find_locked(const std::optional<std::string>& id) const;
  // The newest playing stream of the side; nullptr when none plays.
  Live* newest_locked(bool output);
  bool report(bool output, AudioError e);
  [[nodiscard]] std::expected<std::unique_ptr<Stream>, AudioError> add_stream(Live live);

  const base::Clock& clock_;
  mutable std::recursive_mutex mu_;
  std::vector<Device> devices_;
  std::optional<std::string> default_input_;
  std::optional<std::string> default_output_;
  std::optional<AudioError> listing_error_;
  std::vector<AudioError> build_errors_;
  std::vector<AudioError> play_errors_;
  base::Duration open_delay_{0};
  std::size_t builds_ = 0;
  std::map<int, Live> live_;
  int next_id_ = 0;

  std::vector<RunningApp> apps_;
  std::map<std::string, InstalledApp> installed_;
  pid_t own_pid_ = 1;
  std::optional<AudioError> app_error_;
  std::size_t app_opens_ = 0;
  std::map<int, LiveApp> live_apps_;
};

}  // namespace lumra::platform::audio
