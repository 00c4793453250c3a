// The global shortcut table, the problem report, the crash report of the last run, the
// help page and updates.

#include "app/neighbours.hpp"
#include "app/state.hpp"
#include "app/windows.hpp"
#include "commands/files.hpp"
#include "commands/groups.hpp"
#include "lumra/base/thread.hpp"
#include "os/crash.hpp"
#include "os/report.hpp"

namespace lumra::commands {
namespace {

// The machine facts; empty ones when gathering them failed.
os::report::Facts facts(Request& r) {
  os::report::Facts f;
  auto failed = base::run_guarded("the problem report", [&] {
    f = os::report::facts(settings_of(r), r.layer.state().recent_events, r.layer.models_dir());
  });
  if (failed) return {};
  return f;
}

os::OpenWindow opener(Handle h) {
  return [h](const std::string& label) -> Done<> {
    LUMRA_TRY(w, app::open(h, label));
    return {};
  };
}

Answer shortcut_set(Request& r) {
  auto action = r.bind.need<std::string>("action");
  auto keys = r.bind.need<std::string>("keys");
  if (!r.bind) return r.bind.failure();
  return from(r.layer.shortcuts().shortcut_set(action, keys));
}

Answer shortcut_reset(Request& r) {
  auto action = r.bind.maybe<std::string>("action");
  if (!r.bind) return r.bind.failure();
  return from(r.layer.shortcuts().shortcut_reset(action));
}

Answer problem_report_save(Request& r) {
  auto path = r.bind.need<std::string>("path");
  auto text = r.bind.need<std::string>("text");
  if (!r.bind) return r.bind.failure();
  if (files::extension_of(path) != "txt") return fail("not a text file");
  if (!files::chosen_or_own(path)) return fail("this file was not chosen in a file dialog");
  return from_error(os::report::problem_report_save(path, text));
}

Answer update_check(Request& r) {
  auto found = app::updates(r.h).check();
  if (!found) return fail(found.error());
  return ok(*found ? Json(**found) : Json(nullptr));
}

Answer update_install(Request& r) {
  auto done = app::updates(r.h).update_install();
  if (!done) return fail(done.error());
  return ok();
}

constexpr Command kCommands[] = {
    {"shortcut_reset", Kind::Sync, shortcut_reset},
    {"shortcut_set", Kind::Sync, shortcut_set},
    {"shortcuts_pause", Kind::Sync,
     [](Request& r) {
       bool paused = r.bind.need<bool>("paused");
       if (!r.bind) return r.bind.failure();
       r.layer.shortcuts().shortcuts_pause(paused);
       return ok();
     }},
    {"shortcuts_status", Kind::Sync, [](Request& r) { return ok(r.layer.shortcuts().status()); }},
    {"crash_report_discard", Kind::Sync,
     [](Request&) {
       os::crash::crash_report_discard();
       return ok();
     }},
    {"crash_report_send", Kind::Blocking,
     [](Request&) { return from(os::crash::crash_report_send()); }},
    {"crash_report", Kind::Blocking,
     [](Request& r) {
       return ok(os::crash::crash_report(
           [&r]() -> std::optional<os::report::Facts> { return facts(r); }));
     }},
    {"crash_wanted", Kind::Sync, [](Request&) { return ok(os::crash::crash_wanted()); }},
    {"open_help", Kind::Sync,
     [](Request& r) {
       os::report::open_help(*r.h.ui);
       return ok();
     }},
    {"report_wanted", Kind::Sync,
     [](Request& r) { return ok(os::report::report_wanted(r.layer.state().report_wanted)); }},
    {"problem_report_copy", Kind::Sync,
     [](Request& r) {
       auto text = r.bind.need<std::string>("text");
       if (!r.bind) return r.bind.failure();
       return from_error(os::report::problem_report_copy(*r.h.ui, text));
     }},
    {"problem_report_save", Kind::Sync, problem_report_save},
    {"problem_report", Kind::Blocking,
     [](Request& r) { return ok(os::report::problem_report(facts(r))); }},
    // The download and the check wait on the network for as long as it takes, on the pool:
    // the runtime's two workers are threads, not an event loop, and one held by a download
    // would be lost to every other asynchronous command (and to the pool's growth).
    {"update_install", Kind::Blocking, update_install},
    {"update_check", Kind::Blocking, update_check},
    {"update_status", Kind::Sync,
     [](Request& r) {
       auto status = app::updates(r.h).update_status();
       return ok(status ? Json(*status) : Json(nullptr));
     }},
    {"report_open", Kind::Sync,
     [](Request& r) {
       os::report::show_report(*r.h.ui, r.layer.state().report_wanted, opener(r.h));
       return ok();
     }},
};

}  // namespace

std::span<const Command> os_commands() { return kCommands; }

}  // namespace lumra::commands
