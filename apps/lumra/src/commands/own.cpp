// The commands whose work lies in the command layer itself: the full local data reset,
// the microphone permission, the system's speech settings, and the three that only the
// phone version has anything to do for.

#include "commands/files.hpp"
#include "commands/groups.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/folders.hpp"
#include "meeting/library.hpp"
#include "setup/about.hpp"
#include "setup/mic_permission.hpp"

namespace lumra::commands {
namespace {

// What the reset stops and deletes, through the features that own it.
class Leaving final : public setup::about::Leaving {
 public:
  explicit Leaving(Request& r) : r_(r) {}
  void stop_sharing() override { r_.layer.stop_sharing(); }
  void stop_run() override { r_.layer.session()->stop(); }
  void end_meeting() override {
    features_of(r_).meetings->saving_end();
    features_of(r_).meetings->ended_clear();
    r_.layer.viewing()->subtitles_end();
  }
  Path notes_dir() override { return commands::notes_dir(r_); }
  void delete_subtitles(const Path& notes) override { r_.layer.viewing()->delete_all(notes); }
  void delete_notes(const Path& notes, bool default_folder) override {
    meeting::delete_all(notes, default_folder);
  }
  void clear_browsing_data() override { (void)r_.h.ui->clear_web_data(); }
  Path settings_file() override { return r_.layer.state().settings_file; }
  void delete_own_voice(const Path&) override { (void)features_of(r_).own_voice->delete_voice(); }
  void exit(int code) override { r_.h.ui->exit(code); }

 private:
  Request& r_;
};

Answer delete_local_data(Request& r) {
  bool models = r.bind.need<bool>("models");
  if (!r.bind) return r.bind.failure();
  // The models folder comes from the settings, which a page can set: models are only
  // deleted from a folder that can hold nothing else of the user's or the system's.
  const Settings s = settings_of(r);
  if (models && !base::text::trim(s.models_dir).empty() &&
      !files::deletable_models_folder(Path(s.models_dir))) {
    models = false;
  }
  Leaving leaving(r);
  setup::about::delete_local_data(r.layer.setup_app(), leaving, models);
  return ok();
}

Answer microphone_allowed(Request&) {
  switch (setup::MicPermission().authorization()) {
    case setup::MicAuthorization::Authorized:
      return ok(true);
    case setup::MicAuthorization::Denied:
    case setup::MicAuthorization::Restricted:
      return ok(false);
    case setup::MicAuthorization::NotDetermined:
      break;
  }
  return ok(nullptr);
}

Answer open_speech_settings(Request&) {
  // The system voices here are eSpeak NG's, which have no settings page to open.
  return fail("the system's speech settings cannot be opened on this computer");
}

constexpr Command kCommands[] = {
    {"haptic", Kind::Sync, [](Request&) { return ok(); }},
    {"open_keyboard_settings", Kind::Sync,
     [](Request&) { return fail("the Lumra keyboard is on phones only"); }},
    {"delete_local_data", Kind::Async, delete_local_data},
    {"microphone_allowed", Kind::Sync, microphone_allowed},
    {"open_speech_settings", Kind::Sync, open_speech_settings},
    {"start_broadcast", Kind::Async, [](Request&) { return ok("unknown"); }},
};

}  // namespace

std::span<const Command> own_commands() { return kCommands; }

}  // namespace lumra::commands
