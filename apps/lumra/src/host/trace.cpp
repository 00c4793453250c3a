#include "host/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "lumra/base/text.hpp"

namespace lumra::host {
namespace {

constexpr std::array<std::string_view, 35> kAllowed = {
    "kind",    "recognizer",  "id",         "state",       "what",
    "notice",  "code",        "lang",       "lang_unsure", "languages",
    "masked",  "masked_unit", "drafts_off", "unheard",     "tokens_per_second",
    "latency", "delay_ms",    "handed_ms",  "queued_ms",   "gate",
    "backend", "accelerator", "tier",       "offer_cloud", "level",
    "paused",  "via",         "why",        "took_ms",     "fallbacks",
    "run",     "had",         "kept",       "alone",       "denied"};
constexpr std::size_t kErrorChars = 300;

bool allowed(std::string_view key) {
  for (auto k : kAllowed)
    if (k == key) return true;
  return false;
}

bool string_member(const Json& j, const char* key, std::string_view value = {}) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  return value.empty() || it->get_ref<const std::string&>() == value;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the line is lost; later lines are still tried
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::filesystem::path> trace_file() {
  const char* v = std::getenv("LUMRA_TRACE");
  if (!v || *v != '/') return std::nullopt;
  return std::filesystem::path(v);
}

Json trace_filtered(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  // A recogniser that failed to start names no spoken words; every other error may.
  bool failed_start = string_member(value, "state", "failed") &&
                      string_member(value, "recognizer") && string_member(value, "error");
  for (const auto& [key, v] : value.items()) {
    if (allowed(key)) {
      out[key] = v;
    } else if (key == "error" && !v.is_null()) {
      if (failed_start)
        out[key] = std::string(base::text::cut_chars(v.get_ref<const std::string&>(), kErrorChars));
      else
        out[key] = true;
    }
  }
  return out;
}

std::uint64_t epoch_ms(base::WallTime at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Tracer::Tracer(const std::filesystem::path& path, engine::core::ClockRef clock)
    : clock_(std::move(clock)) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

Tracer::~Tracer() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<Tracer> Tracer::process() {
  // Decided once: later changes of LUMRA_TRACE have no effect.
  static const std::shared_ptr<Tracer> tracer = [] {
    auto path = trace_file();
    return path ? std::make_shared<Tracer>(*path) : std::make_shared<Tracer>();
  }();
  return tracer;
}

void Tracer::trace(const Json& value) {
  if (fd_ < 0) return;
  try {
    auto guard = lock_.lock();
    if (!guard) return;  // a writer failed while writing
    std::string line = std::to_string(epoch_ms(clock_->wall_now()));
    line += ' ';
    line += base::dump_json(trace_filtered(value));
    line += '\n';
    write_all(fd_, line);
  } catch (...) {
    // Tracing never fails towards its caller.
  }
}

void Tracer::catch_up(std::optional<std::uint64_t> had, std::uint64_t kept) {
  trace({{"kind", "catch-up"}, {"had", had ? Json(*had) : Json(nullptr)}, {"kept", kept}});
}

}  // namespace lumra::host
