#pragma once

// The diagnosis trace: one line per engine object appended to the file named by
// LUMRA_TRACE (an absolute path): milliseconds since 1970, a space, the object reduced
// to a fixed list of keys as compact JSON. Spoken and translated texts never reach it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/engine/core/time.hpp"

namespace lumra::host {

using Json = base::Json;

// LUMRA_TRACE when it is set to an absolute path.
std::optional<std::filesystem::path> trace_file();

// The object as the trace keeps it: allowed keys only, "error" reduced.
Json trace_filtered(const Json& value);
// Milliseconds since 1970-01-01 UTC; 0 before that date.
std::uint64_t epoch_ms(base::WallTime at);

class Tracer {
 public:
  // Off: writes nothing.
  Tracer() = default;
  // Appends to `path` (created 0666 before the umask); off when it cannot be opened.
  explicit Tracer(const std::filesystem::path& path,
                  engine::core::ClockRef clock = engine::core::real_clock_ref());
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // The process's tracer, opened from LUMRA_TRACE at first use.
  static std::shared_ptr<Tracer> process();

  bool on() const { return fd_ >= 0; }
  void trace(const Json& value);
  // {"kind": "catch-up", "had": had or null, "kept": kept}
  void catch_up(std::optional<std::uint64_t> had, std::uint64_t kept);

 private:
  int fd_ = -1;
  engine::core::ClockRef clock_ = engine::core::real_clock_ref();
  base::Poisonable<std::monostate> lock_;
};

}  // namespace lumra::host
