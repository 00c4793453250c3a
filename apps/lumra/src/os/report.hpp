#pragma once

// The problem report: the machine, the settings that matter and what happened lately, as
// plain text the user sees in full before copying, saving or mailing it. Every value that
// comes from the user's data is reduced to a short code, a yes/no or a count. Also the
// ring of recent engine events and the value rule the crash report shares.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/platform/webview/app.hpp"
#include "os/app.hpp"
#include "settings/record.hpp"

namespace lumra::os::report {

inline constexpr std::string_view kSupportAddress = "support@lumra.app";
inline constexpr std::string_view kHelpPage = "https://lumra.app/help";
inline constexpr std::size_t kMostEntries = 40;
inline constexpr std::size_t kMostMailBody = 1800;

// A boolean, a number, or a string of 1 to 32 bytes of [A-Za-z0-9 ()+-.:_]; else nothing.
std::optional<std::string> token(const base::Json& value);
bool is_code(std::string_view text);

struct Entry {
  std::string line;
  std::optional<std::string> error;
  base::Instant at;
};

// The last 40 engine notices and state changes of this run.
class Recent {
 public:
  explicit Recent(const base::Clock& clock = base::real_clock()) : clock_(clock) {}
  void record(const base::Json& event);
  // "-12s notice recognition-slow took_ms=1850", oldest first.
  std::vector<std::string> lines() const;
  // The last distinct errors, newest first, at most 10.
  std::vector<std::string> errors() const;
  // For tests of a failed holder.
  base::Poisonable<std::deque<Entry>>& entries() { return entries_; }

 private:
  const base::Clock& clock_;
  mutable base::Poisonable<std::deque<Entry>> entries_;
};

// "12s", "1m05s", "2h05m".
std::string age_text(std::uint64_t seconds);

struct Facts {
  std::string version;
  std::string system;
  std::string arch;
  std::vector<std::string> gpus;
  std::string accelerator;
  std::vector<std::string> models;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> recent;
  std::vector<std::string> errors;
  std::uint64_t memory_gb = 0;
};

// The nineteen settings lines.
std::vector<std::pair<std::string, std::string>> settings_lines(const settings::Settings& s);
// The operating system's long name from os-release; "linux" when there is none.
std::string system_name(const std::filesystem::path& os_release = "/etc/os-release");
// The graphics devices under /sys/class/drm, as "driver (vendor:device)".
std::vector<std::string> graphics_devices(const std::filesystem::path& drm = "/sys/class/drm");
// Total memory in bytes; 0 when it cannot be read.
std::uint64_t total_memory();
// The installed model components of the catalogue, as "name (id)".
std::vector<std::string> installed_models(const std::filesystem::path& models_dir);

// Slow: call it on a worker.
Facts facts(const settings::Settings& s, const Recent& recent,
            const std::filesystem::path& models_dir);
std::string render(const Facts& f);
std::string encode(std::string_view text);
struct Mail {
  std::string link;
  bool fits = false;
};
Mail mailto(std::string_view address, std::string_view version, std::string_view text);

// --- the commands ---------------------------------------------------------------------

base::Json problem_report(const Facts& f);
[[nodiscard]] std::expected<void, Error> problem_report_copy(platform::webview::App& app,
                                                             const std::string& text);
[[nodiscard]] std::expected<void, Error> problem_report_save(const std::filesystem::path& path,
                                                             std::string_view text);
bool report_wanted(std::atomic<bool>& wanted);
// Sets the flag and has the settings window open the report.
void show_report(platform::webview::App& app, std::atomic<bool>& wanted, OpenWindow open);
void open_help(platform::webview::App& app);

}  // namespace lumra::os::report
