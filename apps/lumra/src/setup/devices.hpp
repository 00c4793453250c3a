#pragma once

// The small services of the setup and settings windows around the installation: the
// devices and the applications whose sound can be captioned, a live input-level meter,
// the system check, the voices that read translations aloud, and the commands that carry
// the first-run flow.

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lumra/audio/capture.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/base/thread.hpp"
#include "setup/app.hpp"
#include "setup/installs.hpp"
#include "setup/mic_permission.hpp"

namespace lumra::platform::audio {
class Host;
}

namespace lumra::setup {

// The "level" payload of a permission report.
Json permission_level(std::string_view source, bool denied);
// The meter's reading of a peak frame RMS: −50 dBFS and below read 0, full scale 1.
double level_of(double peak_rms);
// Appends the saved application when it is not listed (identifiers compared without
// ASCII case), marked missing.
void with_saved(Json& apps, const std::optional<std::string>& current, platform::audio::Host& host);

class Devices {
 public:
  struct Options {
    std::shared_ptr<platform::audio::Host> host;  // null: the process's audio host
    const base::Clock* clock = nullptr;           // null: the real clock
    std::shared_ptr<const MicPermission> mic;     // null: this system's answer
  };

  Devices(App& app, Installs& installs);
  Devices(App& app, Installs& installs, Options options);
  // Stops the meter and waits for it.
  ~Devices();
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  // "output": reading aloud's devices; "mic": input devices; else the computer's sound.
  [[nodiscard]] std::expected<Json, Error> devices(const std::string& source);
  [[nodiscard]] std::expected<Json, Error> audio_apps(const std::optional<std::string>& current);
  void level_start(const std::string& source, const std::string& device);
  void level_stop();
  Json system_check(const std::optional<std::string>& dir);
  Json whisper_voices();
  [[nodiscard]] std::expected<void, Error> finish_setup();
  // Each answers true once after it was set, then false.
  bool setup_first_language();
  bool setup_wants_models();
  [[nodiscard]] std::expected<void, Error> open_setup_models();

  // Set at start when no settings file existed and the defaults were loaded.
  std::atomic<bool> first_language{false};

 private:
  platform::audio::Host& host();
  std::shared_ptr<platform::audio::Host> shared_host();
  void meter(bool mic, std::optional<std::string> device, std::shared_ptr<std::atomic<bool>> stop);

  App& app_;
  Installs& installs_;
  std::once_flag host_made_;
  std::shared_ptr<platform::audio::Host> host_;
  const base::Clock& clock_;
  const std::shared_ptr<const MicPermission> mic_;
  std::atomic<bool> models_sheet_{false};

  // Guards level_stop_; a meter is joined with it released.
  std::mutex level_mu_;
  std::shared_ptr<std::atomic<bool>> level_stop_;
  // One meter at a time: the one before is joined before the next starts.
  base::Crew meters_;
};

}  // namespace lumra::setup
