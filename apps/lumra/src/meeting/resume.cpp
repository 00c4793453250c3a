#include "meeting/resume.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/json.hpp"

namespace lumra::meeting {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLargestMarker = 4096;

std::optional<fs::path> exe_of(const std::string& proc) {
  std::error_code ec;
  fs::path target = fs::read_symlink(proc + "/exe", ec);
  if (ec) return std::nullopt;
  return target;
}

struct Marker {
  std::string mode;
  pid_t pid = 0;
};

std::optional<Marker> parse_marker(std::string_view text) {
  auto j = base::parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto mode = j->find("mode");
  auto pid = j->find("pid");
  if (mode == j->end() || !mode->is_string() || pid == j->end() || !pid->is_number_unsigned() ||
      pid->get<std::uint64_t>() > 0xFFFF'FFFFu)
    return std::nullopt;
  return Marker{mode->get<std::string>(), static_cast<pid_t>(pid->get<std::uint64_t>())};
}

}  // namespace

bool known_mode(std::string_view mode) {
  return mode == "online" || mode == "in_person" || mode == "watching" || mode == "talk";
}

bool runs_this_program(pid_t pid) {
  if (pid <= 0) return false;
  auto theirs = exe_of(fmt::format("/proc/{}", pid));
  auto mine = exe_of("/proc/self");
  return theirs && mine && *theirs == *mine;
}

Resume::Resume(Alive alive, pid_t own) : alive_(std::move(alive)), own_(own) {}

void Resume::begin(const fs::path& state_dir) {
  const fs::path file = state_dir / kMarkerName;
  std::optional<std::string> found;
  auto text = base::read_regular_file(file, kLargestMarker);
  if (text && *text) {
    auto marker = parse_marker(**text);
    std::error_code ec;
    if (!marker) {
      fs::remove(file, ec);
    } else if (marker->pid == own_ || !alive_(marker->pid)) {
      fs::remove(file, ec);
      if (known_mode(marker->mode)) found = marker->mode;
    }
    // Otherwise a running instance owns the marker: it stays.
  } else if (!text) {
    // Unreadable (a folder, a device, too large): never offered, removed when it can be.
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) fs::remove(file, ec);
  }
  std::lock_guard lock(mutex_);
  found_ = std::move(found);
  if (!dir_) dir_ = state_dir;
}

std::uint64_t Resume::listening(std::string_view mode) {
  std::optional<fs::path> dir;
  {
    std::lock_guard lock(mutex_);
    found_.reset();
    after_dismiss_ = nullptr;
    dir = dir_;
  }
  const std::uint64_t token = ++written_;
  if (dir) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    const std::string text = base::dump_json(
        base::OrderedJson{{"mode", std::string(mode)}, {"pid", static_cast<std::uint32_t>(own_)}});
    (void)base::rewrite_in_place(*dir / kMarkerName, text);
  }
  return token;
}

void Resume::remove_marker() const {
  std::optional<fs::path> dir;
  {
    std::lock_guard lock(mutex_);
    dir = dir_;
  }
  std::error_code ec;
  if (dir) fs::remove(*dir / kMarkerName, ec);
}

void Resume::ended(std::uint64_t token) {
  if (token == written_.load()) remove_marker();
}

void Resume::quit() { remove_marker(); }

std::optional<std::string> Resume::interrupted() const {
  std::lock_guard lock(mutex_);
  return found_;
}

void Resume::dismiss() {
  std::function<void()> then;
  {
    std::lock_guard lock(mutex_);
    if (found_) then = std::move(after_dismiss_);
    after_dismiss_ = nullptr;
    found_.reset();
  }
  if (then) then();
}

void Resume::after_dismiss(std::function<void()> then) {
  std::lock_guard lock(mutex_);
  after_dismiss_ = std::move(then);
}

}  // namespace lumra::meeting
