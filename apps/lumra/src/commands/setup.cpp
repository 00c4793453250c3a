// The setup window and the model, voice and device sections of the settings page.

#include "app/state.hpp"
#include "commands/groups.hpp"
#include "setup/about.hpp"

namespace lumra::commands {
namespace {

Answer install(Request& r) {
  setup::InstallRequest q;
  q.dir = r.bind.need<std::string>("dir");
  q.server = r.bind.need<std::string>("server");
  q.fallback = r.bind.need<bool>("fallback");
  q.korean = r.bind.need<bool>("korean");
  q.voices = r.bind.need<std::vector<std::string>>("voices");
  q.reuse = r.bind.need<std::vector<std::string>>("reuse");
  if (!r.bind) return r.bind.failure();
  return from_error(r.layer.installs().install(q));
}

constexpr Command kCommands[] = {
    {"licenses", Kind::Sync, [](Request&) { return ok(setup::about::licenses()); }},
    {"system_check", Kind::Sync,
     [](Request& r) {
       auto dir = r.bind.maybe<std::string>("dir");
       if (!r.bind) return r.bind.failure();
       return ok(r.layer.devices().system_check(dir));
     }},
    {"whisper_voices", Kind::Sync,
     [](Request& r) { return ok(r.layer.devices().whisper_voices()); }},
    {"voice_quality", Kind::Sync,
     [](Request& r) {
       auto quality = r.bind.need<std::string>("quality");
       if (!r.bind) return r.bind.failure();
       return from_error(r.layer.installs().voice_quality(quality));
     }},
    {"install_discard", Kind::Sync,
     [](Request& r) {
       auto dir = r.bind.need<std::string>("dir");
       if (!r.bind) return r.bind.failure();
       return from_error(r.layer.installs().install_discard(dir));
     }},
    {"install_cancel", Kind::Sync,
     [](Request& r) {
       r.layer.installs().install_cancel();
       return ok();
     }},
    {"install_speaker_model", Kind::Sync,
     [](Request& r) { return from_error(r.layer.installs().install_speaker_model()); }},
    {"install", Kind::Sync, install},
    {"models", Kind::Blocking,
     [](Request& r) {
       auto dir = r.bind.maybe<std::string>("dir");
       if (!r.bind) return r.bind.failure();
       return ok(r.layer.installs().models(dir));
     }},
    {"level_stop", Kind::Sync,
     [](Request& r) {
       r.layer.devices().level_stop();
       return ok();
     }},
    {"level_start", Kind::Sync,
     [](Request& r) {
       auto source = r.bind.need<std::string>("source");
       auto device = r.bind.need<std::string>("device");
       if (!r.bind) return r.bind.failure();
       r.layer.devices().level_start(source, device);
       return ok();
     }},
    {"audio_apps", Kind::Async,
     [](Request& r) {
       auto current = r.bind.maybe<std::string>("current");
       if (!r.bind) return r.bind.failure();
       return from_error(r.layer.devices().audio_apps(current));
     }},
    {"devices", Kind::Sync,
     [](Request& r) {
       auto source = r.bind.need<std::string>("source");
       if (!r.bind) return r.bind.failure();
       return from_error(r.layer.devices().devices(source));
     }},
    {"finish_setup", Kind::Async,
     [](Request& r) { return from_error(r.layer.devices().finish_setup()); }},
    {"setup_first_language", Kind::Sync,
     [](Request& r) { return ok(app::setup_first_language(r.h)); }},
    {"setup_wants_models", Kind::Sync, [](Request& r) { return ok(app::setup_wants_models(r.h)); }},
};

}  // namespace

std::span<const Command> setup_commands() { return kCommands; }

}  // namespace lumra::commands
