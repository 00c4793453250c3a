// Phone sharing, the lines a page missed, and the phone side's link to a computer, its
// recogniser model, self-check, packs and tier (fixed answers on the computer).

#include "commands/groups.hpp"
#include "phones/recognizer.hpp"

namespace lumra::commands {
namespace {

features::Phones& phones(Request& r) { return *features_of(r).phones; }

Json recognizer_state(Request& r, const Settings& s) {
  return phones::recognizer::state_json(s, phones::recognizer::status(),
                                        r.layer.session()->is_running());
}

Answer phone_model_download(Request& r) {
  auto cellular = r.bind.maybe<bool>("allowCellular");
  if (!r.bind) return r.bind.failure();
  if (cellular && *cellular != settings_of(r).phone_model_cellular) {
    auto saved = r.layer.apply_needed(Json{{"phone_model_cellular", *cellular}});
    if (!saved) return fail(saved.error());
  }
  const Settings s = settings_of(r);
  phones(r).recognizer_fetch(s, true);
  return ok(recognizer_state(r, s));
}

constexpr Command kCommands[] = {
    {"missed_lines", Kind::Sync,
     [](Request& r) {
       auto had = r.bind.maybe<std::uint64_t>("had");
       if (!r.bind) return r.bind.failure();
       Json lines = phones(r).missed_lines(had);
       r.layer.session()->trace(Json{{"kind", "catch-up"},
                                     {"had", had ? Json(*had) : Json(nullptr)},
                                     {"kept", lines.size()}});
       return ok(std::move(lines));
     }},
    {"phones_remove", Kind::Sync,
     [](Request& r) {
       auto number = r.bind.need<std::uint32_t>("number");
       if (!r.bind) return r.bind.failure();
       return ok(phones(r).remove(number));
     }},
    {"phones_copy_app_link", Kind::Sync,
     [](Request& r) {
       bool by_address = r.bind.need<bool>("byAddress");
       if (!r.bind) return r.bind.failure();
       return from(phones(r).copy_app_link(by_address));
     }},
    {"phones_status", Kind::Sync, [](Request& r) { return ok(phones(r).status()); }},
    {"phones_stop", Kind::Sync,
     [](Request& r) {
       phones(r).stop_and_announce();
       features_of(r).meetings->auto_listen_apply();
       return ok();
     }},
    {"phones_start", Kind::Sync,
     [](Request& r) {
       Json labels = r.bind.need<Json>("labels");
       if (!r.bind) return r.bind.failure();
       auto started = phones(r).start(labels);
       // Automatic listening stays off while phones share the captions.
       features_of(r).meetings->auto_listen_apply();
       return from(std::move(started));
     }},
    {"connection_status", Kind::Sync, [](Request& r) { return ok(phones(r).connection_status()); }},
    {"disconnect_computer", Kind::Sync,
     [](Request& r) {
       phones(r).disconnect();
       return ok();
     }},
    {"connect_computer", Kind::Sync,
     [](Request& r) {
       auto link = r.bind.need<std::string>("link");
       if (!r.bind) return r.bind.failure();
       return from(phones(r).connect(std::move(link)));
     }},
    {"scan_computer", Kind::Blocking,
     [](Request&) { return fail("no QR code scanner on this device"); }},
    {"phone_model_download", Kind::Blocking, phone_model_download},
    {"selfcheck_status", Kind::Sync,
     [](Request& r) {
       return ok(Json{{"running", false}, {"last", phones(r).selfcheck_last()}});
     }},
    {"selfcheck_run", Kind::Blocking, [](Request&) { return fail("not-offered"); }},
    {"phone_model_state", Kind::Blocking,
     [](Request& r) { return ok(recognizer_state(r, settings_of(r))); }},
    {"phone_auto_packs", Kind::Blocking,
     [](Request&) {
       return ok(Json{{"missing", Json::array()}, {"speech", Json::array()}});
     }},
    {"phone_download", Kind::Blocking,
     [](Request& r) {
       (void)r.bind.need<std::string>("what");
       if (!r.bind) return r.bind.failure();
       return fail("nothing to download on this device");
     }},
    {"refresh_phone_tier", Kind::Blocking, [](Request&) { return ok(); }},
};

}  // namespace

std::span<const Command> phone_commands() { return kCommands; }

}  // namespace lumra::commands
