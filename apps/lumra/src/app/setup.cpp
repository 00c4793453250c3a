#include "app/setup.hpp"

#include <algorithm>
#include <system_error>

#include "app/state.hpp"
#include "app/windows.hpp"
#include "host/json.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/platform/folders.hpp"
#include "settings/credentials.hpp"
#include "settings/file.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"

namespace lumra::app {
namespace {

namespace fs = std::filesystem;

std::optional<Path> local_state() {
  return settings::local_state_dir(settings::named_config(), platform::data_dir());
}

// The settings file's writer with the key store it writes to, kept together.
std::shared_ptr<settings::SettingsFile> settings_store(const Path& file) {
  struct Both {
    Both(const Path& path, std::unique_ptr<settings::CredentialStore> k)
        : keys(std::move(k)), file(path, *keys) {}
    std::unique_ptr<settings::CredentialStore> keys;
    settings::SettingsFile file;
  };
  Path folder = file.has_parent_path() ? file.parent_path() : Path(".");
  auto both = std::make_shared<Both>(file, settings::open_credentials(folder));
  return std::shared_ptr<settings::SettingsFile>(both, &both->file);
}

}  // namespace

std::string first_window(bool setup_done, bool preview, bool named, const Settings& s,
                         bool one_on_one) {
  if (!setup_done) return "setup";
  if (!preview && !named) return "start";
  if (s.mode == "room" && (one_on_one || s.room_view) && s.profile != "talk" &&
      s.profile != "viewing") {
    return "room";
  }
  return "captions";
}

std::chrono::seconds keep_time(std::uint32_t minutes) {
  return std::chrono::seconds(std::min<std::uint32_t>(minutes, 60) * 60);
}

std::expected<void, Error> setup(Handle h) {
  const auto sys = system_of(h);
  const auto win = windows_of(h);
  const auto parts = parts_of(h);
  sys->migrate(h);
  features::Features features = parts->make_features(h);
  const std::optional<Path> local = local_state();
  if (local) {
    if (!parts->preview_enabled()) features.meetings->resume_begin(*local);
    sys->crash_install(*local, h.config->version.text);
  }
  // The sharing folder is this instance's own.
  platform::remove_private_temp_dir("lumra-share");

  LUMRA_TRY(path, settings::config_path());
  std::error_code ec;
  const bool file_absent = !fs::exists(*path, ec) || ec;
  auto store = settings_store(*path);
  auto loaded = store->load(settings::system_locale());
  std::optional<std::string> read_error;
  if (!loaded) read_error = loaded.error().message();
  Settings s = loaded ? std::move(*loaded) : Settings{};
  sys->policy_apply(s);
  if (!s.prepare_at_open) s.prepare_at_open = sys->prepares_by_default();

  const bool setup_done = parts->preview_enabled() || (!read_error && settings::ready(s));
  StartUp start;
  start.waits_for_speech = settings::named_config() && !parts->preview_enabled() && !read_error &&
                           s.auto_listen && settings::ready(s);
  start.fresh_start = !read_error && file_absent;
  start.settings_file = *path;
  start.settings = std::move(s);
  start.unreadable = read_error;
  start.store = std::move(store);
  start.features = std::move(features);
  LUMRA_TRY(engine_host, parts->make_host(h, start.features));
  start.engine_host = std::move(*engine_host);
  auto state = std::make_shared<AppState>(std::move(start));
  h.states->manage(state, "AppState");

  state->features.own_voice->at_start();
  sys->set_mic_processing(state->settings().mic_processing == "voice");
  sys->set_live_activity(state->settings().live_activity);

  std::string label =
      first_window(setup_done, parts->preview_enabled(), settings::named_config().has_value(),
                   state->settings(), win->one_on_one(h));
  if (auto w = open(h, label); !w) {
    if (w.error().message().find("0x8007139F") != std::string::npos) sys->end_profile_taken();
    return std::unexpected(w.error());
  }
  for (const std::string& l : parts->preview_windows()) {
    if (l == "ended") {
      state->features.meetings->show_sample_card(setup::preview::ended_notes(),
                                                 host::pair_json(state->settings()));
    }
    LUMRA_TRY(shown, open(h, l));
  }
  // What dead runs left in the temporary folder goes once the first window is up: the
  // folder can hold thousands of entries.
  platform::sweep_stale_temp_dirs();
  LUMRA_TRY(tray, win->tray(h));
  win->menu_bar(h);
  if (!parts->preview_enabled()) state->features.meetings->auto_listen_apply();
  win->shortcuts(h);
  parts->dub_recover(h);
  if (sys->update_checks_at_start(h)) sys->update_check_at_startup(h);
  state->features.meetings->keep_expiring();
  if (setup_done) {
    parts->fetch_speaker_model(h);
    state->features.phones->recognizer_fetch(state->settings(), false);
  }

  state->features.phones->keep_renewing();
  sys->llama_register();
  bool ended_in_model = false;
  if (auto folder = local_state()) {
    Path marker = *folder / "in-app-translation.running";
    fs::create_directories(marker.parent_path(), ec);
    if (sys->watch_crashes(marker)) {
      base::diag("translation",
                 "the last run ended inside llama.cpp; the separate server translates");
      ended_in_model = true;
    }
  }
  if (auto folder = local_state()) sys->usage_install(*folder, h);
  if (sys->crash_begin(ended_in_model) && setup_done && !parts->preview_enabled()) {
    // The start window's offer of the cut-off meeting comes first: the report's question
    // would cover it. It is asked once the offer is put aside; a meeting started instead
    // leaves it waiting for the next start.
    if (label == "start" && state->features.meetings->interrupted()) {
      state->features.meetings->after_interrupted_dismissed([sys, h] { sys->crash_show(h); });
    } else {
      sys->crash_show(h);
    }
  }

  state->engine_host->warm_on_change(parts->warm_notice(h));
  state->engine_host->warm_set_keep(keep_time(state->settings().keep_warm_minutes));
  if (state->settings().prepare_at_open != false) parts->prepare(h);
  parts->drive_run(h);
  return {};
}

}  // namespace lumra::app
