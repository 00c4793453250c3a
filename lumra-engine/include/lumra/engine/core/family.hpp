#pragma once

// Recogniser families and the loader behind them. Loading goes through `Families` so
// that a session can be run on scripted recognisers, and so that the accelerator paths
// this build cannot take (GPU sessions are refused) stay reachable in tests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumra/asr/family.hpp"
#include "lumra/asr/recognizer.hpp"
#include "lumra/runtime/runtime.hpp"

namespace lumra::engine::core {

using runtime::Accelerator;
using RecognizerBox = std::unique_ptr<asr::Recognizer>;

// The recognition library's families and its choice of one for a language.
using asr::debug_text;
using asr::Family;
using asr::family::for_language;

// Equality of accelerators as kept and pooled recognisers compare them.
inline bool same_accelerator(const Accelerator& a, const Accelerator& b) { return a == b; }
inline bool is_cpu(const Accelerator& a) { return std::holds_alternative<runtime::Cpu>(a); }

class Families {
 public:
  virtual ~Families() = default;
  // One recogniser on exactly that accelerator.
  [[nodiscard]] virtual std::expected<RecognizerBox, asr::Error> load(
      Family family, const std::filesystem::path& folder, std::string_view language,
      const Accelerator& accelerator) = 0;
  // Accelerator memory in bytes the family's model in the folder needs; 0 when unknown.
  virtual std::uint64_t gpu_memory_needed(Family family, const std::filesystem::path& folder) = 0;
  virtual asr::Speed speed(Family family, const std::filesystem::path& folder,
                           const Accelerator& accelerator) = 0;
  virtual bool parakeet_has_int8(const std::filesystem::path& folder) = 0;
  [[nodiscard]] virtual std::expected<RecognizerBox, asr::Error> load_parakeet_int8(
      const std::filesystem::path& folder, const Accelerator& accelerator) = 0;
};

// The families of this build: Whisper through the recognition library; the system
// family has no recogniser here.
std::shared_ptr<Families> standard_families();

struct FirstLoad {
  RecognizerBox recognizer;
  Accelerator accelerator;
  std::optional<asr::Error> first_failure;  // none when the first accelerator served
};

// Tries each accelerator in order, checking each loaded recogniser once; the last
// error when all fail.
[[nodiscard]] std::expected<FirstLoad, asr::Error> load_first(
    Families& families, Family family, const std::filesystem::path& folder,
    std::string_view language, std::span<const Accelerator> accelerators);

}  // namespace lumra::engine::core
