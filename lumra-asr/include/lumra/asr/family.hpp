#pragma once

// Recogniser families: which family serves a language, loading a family's recogniser
// from a model folder on the first accelerator that works (after its self-test), and
// the GPU memory and speed a family's model will need.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "lumra/asr/recognizer.hpp"
#include "lumra/runtime/runtime.hpp"

namespace lumra::asr {

enum class Family : std::uint8_t { Parakeet = 0, Whisper = 1, System = 2, Nemotron = 3 };

// "Parakeet", "Whisper", "System" or "Nemotron".
std::string_view debug_text(Family family);

namespace family {

// The operating system's recogniser for a language tag.
using SystemConstructor =
    std::function<std::expected<std::unique_ptr<Recognizer>, Error>(std::string_view tag)>;
// Fills the process-wide slot once; false when it was already filled.
bool set_system(SystemConstructor constructor);

// Whisper for Chinese, Japanese, Korean and Cantonese; Parakeet for every other tag.
Family for_language(std::string_view tag);

[[nodiscard]] std::expected<std::unique_ptr<Recognizer>, Error> load(
    Family family, const std::filesystem::path& folder, std::string_view tag,
    const runtime::Accelerator& accelerator);

struct Loaded {
  std::unique_ptr<Recognizer> recognizer;
  runtime::Accelerator accelerator;
  // The first failure on an earlier accelerator, to tell why that one was not used.
  std::optional<Error> earlier;
};

// Tries the accelerators in order and keeps the first whose recogniser loads and passes
// its check. Unusable model files end the search at once.
[[nodiscard]] std::expected<Loaded, Error> load_first(
    Family family, const std::filesystem::path& folder, std::string_view tag,
    std::span<const runtime::Accelerator> accelerators);

std::uint64_t gpu_memory_needed(Family family, const std::filesystem::path& folder);
Speed speed(Family family, const std::filesystem::path& folder,
            const runtime::Accelerator& accelerator);

}  // namespace family

}  // namespace lumra::asr
