// The commands that read and change the settings and open the other windows.

#include "app/state.hpp"
#include "app/windows.hpp"
#include "commands/groups.hpp"
#include "lumra/platform/facts.hpp"
#include "os/update.hpp"
#include "privacy/improve.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"
#include "settings/answers.hpp"

namespace lumra::commands {
namespace {

Answer get_settings(Request& r) {
  app::AppState& st = r.layer.state();
  const privacy::Policy policy = privacy::Policy::current();
  settings::Facts f;
  f.listening = r.layer.session()->is_running();
  f.screens = r.layer.shell()->screens();
  f.path = st.settings_file;
  f.gpu_recognition = settings::gpu_recognition_possible();
  f.server_build = r.layer.installs().server_choice().build;
  if (auto marker = st.unreadable_settings.lock()) f.error = **marker;
  f.updates = os::update::configured(
      Json{{"endpoints", r.h.config->updater.endpoints}, {"pubkey", r.h.config->updater.pubkey}});
  f.policy = policy.for_pages();
  f.switches = policy.for_settings();
  f.usage_offered = privacy::service::server().has_value();
  f.camera_support = features_of(r).own_voice->camera_support();
  f.system_theme = app::windows_of(r.h)->appearance_system(r.h);
  f.models_dir = r.layer.models_dir();
  f.platform = platform::facts().platform;
  f.app_capture = platform::facts().app_capture;
  f.version = r.h.config->version.text;
  return ok(settings::get_settings(st.settings(), f));
}

Answer save_settings(Request& r) {
  Json patch = r.bind.need<Json>("patch");
  if (!r.bind) return r.bind.failure();
  auto writer = r.layer.writer();
  auto done =
      settings::save_settings(writer, patch, [] { return privacy::improve::contributor_id(); });
  if (!done) return fail(done.error().message());
  return ok(std::move(*done));
}

Answer pin_other_language(Request& r) {
  auto language = r.bind.need<std::string>("language");
  if (!r.bind) return r.bind.failure();
  auto patch = settings::pin(settings_of(r), language);
  if (!patch) return fail("no pack from " + language + " for this meeting");
  auto done = r.layer.apply_needed(*patch);
  if (!done) return fail(done.error());
  return ok();
}

Answer correct_video_language(Request& r) {
  auto patch = settings::correction(settings_of(r));
  if (!patch) return ok();
  auto done = r.layer.apply_needed(*patch);
  if (!done) return fail(done.error());
  return ok();
}

Answer open_window(Request& r) {
  auto label = r.bind.need<std::string>("label");
  auto page = r.bind.maybe<std::string>("page");
  if (!r.bind) return r.bind.failure();
  return from_error(app::open_window(r.h, label, page));
}

constexpr Command kCommands[] = {
    {"other_language_pins", Kind::Sync,
     [](Request& r) { return ok(Json(settings::pin_choices(settings_of(r)))); }},
    {"pin_other_language", Kind::Sync, pin_other_language},
    {"correct_video_language", Kind::Sync, correct_video_language},
    {"save_settings", Kind::Sync, save_settings},
    {"get_settings", Kind::Sync, get_settings},
    {"phrase_language", Kind::Sync,
     [](Request& r) { return ok(settings::phrase_language(settings_of(r))); }},
    {"open_setup_models", Kind::Async,
     [](Request& r) { return from_error(app::open_setup_models(r.h)); }},
    {"open_window", Kind::Async, open_window},
};

}  // namespace

std::span<const Command> settings_commands() { return kCommands; }

}  // namespace lumra::commands
