#include "setup/devices.hpp"

#include <algorithm>
#include <cmath>

#include "lumra/audio/app.hpp"
#include "lumra/audio/device.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/audio.hpp"
#include "lumra/speech/play.hpp"
#include "lumra/speech/voices.hpp"
#include "os/system.hpp"
#include "settings/queries.hpp"
#include "setup/app_icon.hpp"
#include "setup/words.hpp"

namespace lumra::setup {

namespace {

Json icon_or_null(const std::optional<std::string>& path) {
  if (!path) return nullptr;
  auto url = app_icon::data_url(*path);
  return url ? Json(*url) : Json(nullptr);
}

// The capture's notes that a reopen follows at once; every other note tells a failure.
bool reopening(std::string_view note) {
  return note == "the default device changed" || note == "the app closed" ||
         note == "the app runs again";
}

Json device_list(const std::vector<audio::DeviceInfo>& list) {
  Json out = Json::array();
  for (const auto& d : list) out.push_back({{"name", d.name}, {"is_default", d.is_default}});
  return out;
}

}  // namespace

Json permission_level(std::string_view source, bool denied) {
  return Json{{"level", 0}, {"permission", std::string(source)}, {"denied", denied}};
}

double level_of(double peak) {
  const double db = 20.0 * std::log10(std::max(peak, 0.000001));
  return std::clamp((db + 50.0) / 50.0, 0.0, 1.0);
}

void with_saved(Json& apps, const std::optional<std::string>& current,
                platform::audio::Host& host) {
  if (!current) return;
  const std::string id(base::text::trim(*current));
  if (id.empty()) return;
  for (const Json& a : apps)
    if (ascii_iequal(a["exe"].get<std::string>(), id)) return;
  const audio::app::Installed installed = audio::app::installed(host, id);
  apps.push_back({{"name", installed.name},
                  {"exe", id},
                  {"playing", nullptr},
                  {"icon", icon_or_null(installed.path)},
                  {"missing", true}});
}

Devices::Devices(App& app, Installs& installs) : Devices(app, installs, Options{}) {}

Devices::Devices(App& app, Installs& installs, Options options)
    : app_(app),
      installs_(installs),
      host_(std::move(options.host)),
      clock_(options.clock ? *options.clock : base::real_clock()),
      mic_(options.mic ? std::move(options.mic) : std::make_shared<const MicPermission>()) {}

Devices::~Devices() {
  level_stop();
  meters_.join_all();
}

// Commands and the meter thread both ask for it: made once, never replaced after.
std::shared_ptr<platform::audio::Host> Devices::shared_host() {
  std::call_once(host_made_, [this] {
    if (!host_) host_ = platform::audio::default_host();
  });
  return host_;
}

platform::audio::Host& Devices::host() { return *shared_host(); }

std::expected<Json, Error> Devices::devices(const std::string& source) {
  if (source == "output") {
    // Reading aloud plays on the process's audio host, so its devices are that host's.
    auto names = speech::output_devices();
    if (!names) return std::unexpected(Error(names.error().message()));
    const auto fallback = speech::default_output();
    Json out = Json::array();
    for (const std::string& name : *names)
      out.push_back({{"name", name}, {"is_default", fallback && *fallback == name}});
    return out;
  }
  auto list = audio::device::devices(host(), source != "mic");
  if (!list) return std::unexpected(Error(list.error().message()));
  return device_list(*list);
}

std::expected<Json, Error> Devices::audio_apps(const std::optional<std::string>& current) {
  Json out = Json::array();
  for (const audio::AppInfo& a : audio::app::apps(host()))
    out.push_back({{"name", a.name},
                   {"exe", a.id},
                   {"playing", a.playing ? Json(*a.playing) : Json(nullptr)},
                   {"icon", icon_or_null(a.path)},
                   {"missing", false}});
  with_saved(out, current, host());
  return out;
}

void Devices::level_start(const std::string& source, const std::string& device) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(level_mu_);
    if (level_stop_) level_stop_->store(true);
    level_stop_ = stop;
  }
  // The meter before this one ends within a read; it may be emitting.
  meters_.join_all();
  const bool mic = source == "mic";
  std::optional<std::string> named;
  if (!blank(device)) named = device;
  std::lock_guard lk(level_mu_);
  if (level_stop_ != stop) return;  // stopped, or another start came meanwhile
  auto started =
      meters_.start("lumra-level", "input level",
                    [this, mic, named, stop](std::stop_token) { meter(mic, named, stop); });
  if (!started) app_.emit("level", Json{{"level", 0}, {"error", true}});
}

void Devices::level_stop() {
  std::lock_guard lk(level_mu_);
  if (level_stop_) level_stop_->store(true);
  level_stop_.reset();
}

void Devices::meter(bool mic, std::optional<std::string> device,
                    std::shared_ptr<std::atomic<bool>> stop) {
  if (mic && mic_->refused()) {
    app_.emit("level", permission_level("mic", true));
    return;
  }
  audio::CaptureOptions options;
  options.device = std::move(device);
  options.source = mic ? audio::Source::Microphone : audio::Source::SystemAudio;
  auto capture = audio::Capture::start(std::move(options), {shared_host(), &clock_});
  if (!capture) {
    app_.emit("level", Json{{"level", 0}, {"error", true}});
    return;
  }
  // Readings only while the source is open: one that is missing or failed reads as an
  // error, once, never as silence.
  bool open = false;
  bool told = false;
  double peak = 0;
  base::Instant last = clock_.now();
  while (!stop->load()) {
    while (auto status = capture->status.try_recv()) {
      if (std::holds_alternative<audio::Status::Opened>(status->value)) {
        open = true;
        told = false;
        last = clock_.now();
        app_.emit("level", Json{{"level", 0}, {"permission", nullptr}});
      } else if (auto* p = std::get_if<audio::Status::Permission>(&status->value)) {
        app_.emit("level", permission_level(p->system ? "system" : "mic", p->denied));
      } else if (auto* n = std::get_if<audio::Status::Note>(&status->value);
                 n && !reopening(n->text)) {
        open = false;
        if (!told) app_.emit("level", Json{{"level", 0}, {"error", true}});
        told = true;
      }
    }
    auto frame = capture->frames.recv_timeout(std::chrono::milliseconds(100), clock_);
    if (frame) {
      double sum = 0;
      for (float s : *frame) sum += double(s) * s;
      peak = std::max(peak, std::sqrt(sum / double(std::max<std::size_t>(frame->size(), 1))));
    } else if (frame.error() == base::RecvFailure::Disconnected) {
      break;
    }
    if (open && clock_.now() - last >= std::chrono::milliseconds(50)) {
      app_.emit("level", Json{{"level", level_of(peak)}});
      peak = 0;
      last = clock_.now();
    }
  }
}

Json Devices::system_check(const std::optional<std::string>& dir) {
  Json warnings = Json::array();
  for (const auto& w : os::system::warnings(os::system::facts(installs_.models_dir(dir))))
    warnings.push_back(w.to_json());
  return Json{{"warnings", std::move(warnings)}};
}

Json Devices::whisper_voices() {
  const settings::Settings s = app_.settings();
  const auto pair = settings::pair(s);
  const std::string language = settings::same_language(s) ? pair.source : pair.target;
  std::optional<Path> stock;
  const Path models = installs_.models_dir(std::nullopt);
  const auto catalogue = installs_.catalogue();
  for (const Component& c : catalogue->components()) {
    if (c.role != Role::VoiceModel) continue;
    if (auto at = c.locate(models)) {
      stock = *at;
      break;
    }
  }
  Json voices = Json::array();
  for (const speech::Voice& v : speech::voice_list(language, stock))
    voices.push_back(speech::to_json(v));
  auto chosen = s.whisper_voices.find(language);
  return Json{{"language", language},
              {"chosen", chosen != s.whisper_voices.end() ? Json(chosen->second) : Json(nullptr)},
              {"voices", std::move(voices)}};
}

std::expected<void, Error> Devices::finish_setup() {
  if (app_.window_exists("captions") || app_.window_exists("room")) {
    LUMRA_TRY(shown, app_.open_main());
  } else {
    LUMRA_TRY(opened, app_.open_window("start"));
  }
  app_.fetch_phone_recognizer(app_.settings());
  if (app_.window_exists("setup")) app_.close_window("setup");
  return {};
}

bool Devices::setup_first_language() { return first_language.exchange(false); }

bool Devices::setup_wants_models() { return models_sheet_.exchange(false); }

std::expected<void, Error> Devices::open_setup_models() {
  if (app_.window_exists("setup"))
    app_.emit("setup-models", nullptr);
  else
    models_sheet_.store(true);
  return app_.open_window("setup");
}

}  // namespace lumra::setup
