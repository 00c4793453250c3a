#pragma once

// The crash recorder: every run keeps a record of itself while it lives; a run that
// ended without quitting, an internal error, a crash inside the in-process model or a
// restarted translation server leaves one crash record ("crash-report.json") for the
// user to read and, if they choose, send. Records hold the kind, the version, where in
// the source an internal error happened, and checked event lines: never captions,
// names, paths or audio.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/platform/webview/app.hpp"
#include "os/app.hpp"
#include "os/report.hpp"

namespace lumra::os::crash {

enum class Kind : std::uint8_t { Panic, InAppTranslation, UnexpectedExit, TranslationServer };
std::string_view kind_name(Kind k);
std::optional<Kind> kind_of(std::string_view name);

struct Run {
  std::string version;
  std::vector<std::string> events;
  bool operator==(const Run&) const = default;
  std::string to_text() const;
  static std::optional<Run> from_text(std::string_view text);
};

struct Crash {
  Kind kind = Kind::Panic;
  std::string version;
  std::optional<std::string> location;
  std::vector<std::string> events;
  bool operator==(const Crash&) const = default;
  std::string to_text() const;
  static std::optional<Crash> from_text(std::string_view text);
};

inline constexpr std::string_view kRecordFile = "crash-report.json";
inline constexpr std::size_t kMostEvents = 40;

bool safe_line(std::string_view line);
// "core/src/parser:12:5", or "(unknown):12:5" when the path cannot be told safely.
std::string location(std::string_view file, std::uint32_t line, std::uint32_t column);
Crash checked(Crash c);
std::filesystem::path run_file(const std::filesystem::path& dir, std::uint32_t pid);
void write_run(const std::filesystem::path& dir, std::uint32_t pid, const Run& run);
std::optional<Crash> pending(const std::filesystem::path& dir);
void keep(const std::filesystem::path& dir, const Crash& c);
// That process runs and is this application; true when the process table cannot be read.
bool alive(std::uint32_t pid, const std::filesystem::path& proc = "/proc");

// Once per process: the crash folder and the version; installs the panic hook.
void install(const std::filesystem::path& dir, std::string_view version);
// Turns the previous run's traces into a record and starts this run's; answers whether
// a record waits.
bool begin(bool in_app_translation_crashed);
void noted(const base::Json& event, const report::Recent& recent);
void end();
// Asks the settings window to open the crash report.
void show(platform::webview::App& app, OpenWindow open);

// --- the crash sheet --------------------------------------------------------------------

std::string render(const Crash& c, const report::Facts& f);
bool crash_wanted();
// Null when no record waits; `gather` gives the machine facts (none: empty facts).
base::Json crash_report(const std::function<std::optional<report::Facts>()>& gather);
// Blocking: sends exactly the text last shown; "no-report", "no-server" or the service's code.
[[nodiscard]] std::expected<void, std::string> crash_report_send();
void crash_report_discard();

}  // namespace lumra::os::crash
