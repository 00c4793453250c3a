#pragma once

// The command groups, each in a file of its own, and what their bodies share.

#include <chrono>
#include <span>

#include "commands/layer.hpp"

namespace lumra::commands {

std::span<const Command> own_commands();
std::span<const Command> session_commands();
std::span<const Command> settings_commands();
std::span<const Command> notes_commands();
std::span<const Command> context_commands();
std::span<const Command> os_commands();
std::span<const Command> phone_commands();
std::span<const Command> nearby_commands();
std::span<const Command> voice_commands();
std::span<const Command> typing_commands();
std::span<const Command> setup_commands();
std::span<const Command> privacy_commands();
std::span<const Command> viewing_commands();
std::span<const Command> shell_commands();

// A copy of the current settings.
inline Settings settings_of(Request& r) { return r.layer.state().settings(); }
// The features the commands share with the engine host.
inline const features::Features& features_of(Request& r) { return r.layer.state().features; }
// The saved-notes folder, where meetings' notes and subtitle sessions are kept.
inline Path notes_dir(Request& r) { return app::notes_dir(settings_of(r)); }

// A failure's sentence as the page's answer.
inline Answer fail(const base::Error& e) { return fail(e.message()); }

// A feature's outcome as the answer.
inline Answer from(const Result<>& done) {
  if (!done) return fail(done.error());
  return ok();
}
template <class T>
Answer from(const Result<T>& done) {
  if (!done) return fail(done.error());
  return ok(Json(*done));
}
template <class T>
Answer from_error(const Done<T>& done) {
  if (!done) return fail(done.error());
  if constexpr (std::is_void_v<T>) {
    return ok();
  } else {
    return ok(Json(*done));
  }
}

// Waits while the engine host is starting a run, checking every 20 ms for at most 30 s;
// then whether a meeting runs. Blocking.
bool meeting_after_start(Request& r);

// Preview mode is on.
bool preview_on();

// A preview's scripted answer reaches every window as an "engine" event 1.5 s later, as a
// model's would; at once when no thread can wait for it.
void answer_later(Request& r, Json answer);

}  // namespace lumra::commands
