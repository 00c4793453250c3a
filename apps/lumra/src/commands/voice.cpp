// Own speech into a meeting, the consented copy of the user's own voice, and the virtual
// camera that shows captions.

#include <ctime>

#include <fmt/format.h>

#include "commands/files.hpp"
#include "commands/groups.hpp"
#include "lumra/platform/folders.hpp"
#include "setup/catalogue.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kConsentVersion = 1;

features::OwnVoice& own(Request& r) { return *features_of(r).own_voice; }

const setup::Component* own_voice_component() {
  return setup::Manifest::embedded().role(setup::Role::OwnVoice);
}
bool model_installed(Request& r) {
  const setup::Component* c = own_voice_component();
  return c && c->locate(r.layer.models_dir()).has_value();
}
// The download size; none when the catalogue has no own-voice component.
std::optional<std::uint64_t> model_size() {
  const setup::Component* c = own_voice_component();
  if (!c) return std::nullopt;
  return c->size();
}

bool consent_current(const Settings& s) {
  return s.voice_consent && s.voice_consent->version == kConsentVersion;
}

Json status(Request& r) {
  const Settings s = settings_of(r);
  std::error_code ec;
  auto size = model_size();
  return Json{{"supported", true},
              {"consent", !s.voice_consent     ? "none"
                          : consent_current(s) ? "current"
                                               : "outdated"},
              {"voice", fs::exists(files::own_voice_file(platform::data_dir()), ec)},
              {"model", model_installed(r)},
              {"size", size ? Json(*size) : Json(nullptr)},
              {"recording", own(r).recording()},
              {"expired", s.my_voice_expired},
              {"version", kConsentVersion}};
}

// "2026-01-02T03:04:05Z" for that second of UTC; a clock before 1970 counts as 1970.
std::string utc_now(Request& r) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(r.h.clock->wall_now().time_since_epoch())
          .count();
  std::time_t t = secs < 0 ? 0 : static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Answer my_voice_agree(Request& r) {
  Json consent = {{"version", kConsentVersion}, {"agreed_at", utc_now(r)}};
  auto saved = r.layer.apply_needed(Json{{"voice_consent", consent}});
  if (!saved) return fail(saved.error());
  own(r).restart_reader();
  return ok(status(r));
}

// The consent is withdrawn whatever happens to the file, so that a voice file that went
// missing (or cannot be removed) never keeps the user from taking their consent back.
Answer my_voice_delete(Request& r) {
  own(r).record_cancel();
  own(r).forget_voice();
  auto removed = own(r).delete_voice();
  auto saved = r.layer.apply_needed(Json{{"voice_consent", nullptr}});
  if (!saved) return fail(saved.error());
  if (!removed) return fail(removed.error());
  return ok(status(r));
}

Answer my_voice_install(Request& r) {
  if (!consent_current(settings_of(r))) return fail("consent");
  const setup::Component* c = setup::Manifest::embedded().role(setup::Role::OwnVoice);
  if (!c) return fail("no model");
  return from_error(r.layer.installs().install_one(*c, "my-voice-install"));
}

Answer my_voice_record_start(Request& r) {
  if (!consent_current(settings_of(r))) return fail("consent");
  if (!model_installed(r)) return fail("model");
  if (own(r).recording()) return fail("recording");
  return from(own(r).record_start());
}

Answer my_speech_speak(Request& r) {
  bool on = r.bind.need<bool>("on");
  if (!r.bind) return r.bind.failure();
  auto saved = r.layer.apply_needed(Json{{"my_speech_speak", on}});
  if (!saved) return fail(saved.error());
  own(r).restart_reader();
  return ok();
}

Answer camera(Request& r, const char* what) { return ok(own(r).camera(what)); }

constexpr Command kCommands[] = {
    {"camera_off", Kind::Blocking, [](Request& r) { return camera(r, "off"); }},
    {"camera_on", Kind::Async, [](Request& r) { return camera(r, "on"); }},
    {"camera_set_up", Kind::Blocking, [](Request& r) { return camera(r, "set_up"); }},
    {"camera_status", Kind::Blocking, [](Request& r) { return camera(r, "status"); }},
    {"my_speech_speak", Kind::Sync, my_speech_speak},
    {"my_voice_record_cancel", Kind::Sync,
     [](Request& r) {
       own(r).record_cancel();
       return ok();
     }},
    {"my_voice_record_stop", Kind::Sync, [](Request& r) { return from(own(r).record_stop()); }},
    {"my_voice_record_start", Kind::Sync, my_voice_record_start},
    {"my_voice_install", Kind::Sync, my_voice_install},
    {"my_voice_seen_expired", Kind::Sync,
     [](Request& r) {
       auto saved = r.layer.apply_needed(Json{{"my_voice_expired", false}});
       if (!saved) return fail(saved.error());
       return ok();
     }},
    {"my_voice_delete", Kind::Sync, my_voice_delete},
    {"my_voice_agree", Kind::Sync, my_voice_agree},
    {"my_voice_status", Kind::Sync, [](Request& r) { return ok(status(r)); }},
    {"my_speech_stop", Kind::Async,
     [](Request& r) {
       own(r).speech_stop(r.window);
       return ok();
     }},
    {"my_speech_start", Kind::Async,
     [](Request& r) {
       own(r).speech_start(r.window);
       return ok();
     }},
};

}  // namespace

std::span<const Command> voice_commands() { return kCommands; }

}  // namespace lumra::commands
