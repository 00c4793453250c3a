#include "lumra/asr/family.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lumra/asr/nemotron.hpp"
#include "lumra/asr/parakeet.hpp"
#include "lumra/asr/whisper.hpp"

namespace lumra::asr {

namespace fs = std::filesystem;

std::string_view debug_text(Family family) {
  switch (family) {
    case Family::Parakeet:
      return "Parakeet";
    case Family::Whisper:
      return "Whisper";
    case Family::System:
      return "System";
    case Family::Nemotron:
      return "Nemotron";
  }
  return "Family";
}

namespace family {

namespace {

// Set at most once and never cleared, so readers need no lock once they see it.
std::atomic<const SystemConstructor*> g_system{nullptr};

template <class R>
[[nodiscard]] std::expected<std::unique_ptr<Recognizer>, Error> boxed(
    std::expected<std::unique_ptr<R>, Error> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::unique_ptr<Recognizer>(std::move(*r));
}

}  // namespace

bool set_system(SystemConstructor constructor) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (g_system.load(std::memory_order_acquire)) return false;
  g_system.store(new SystemConstructor(std::move(constructor)), std::memory_order_release);
  return true;
}

Family for_language(std::string_view tag) {
  const std::string primary = primary_subtag(tag);
  if (primary == "zh" || primary == "ja" || primary == "ko" || primary == "yue") {
    return Family::Whisper;
  }
  return Family::Parakeet;
}

std::expected<std::unique_ptr<Recognizer>, Error> load(Family family, const fs::path& folder,
                                                       std::string_view tag,
                                                       const runtime::Accelerator& accelerator) {
  switch (family) {
    case Family::Parakeet:
      return boxed(
          Parakeet::load_files(folder, accelerator, parakeet::kEncoder, parakeet::kDecoder));
    case Family::Whisper:
      return boxed(Whisper::load_unsaturated(folder, tag, accelerator, accelerator));
    case Family::Nemotron:
      return boxed(Nemotron::load(folder, tag, accelerator));
    case Family::System:
      break;
  }
  if (const SystemConstructor* system = g_system.load(std::memory_order_acquire)) {
    return (*system)(tag);
  }
  return std::unexpected(Error::model("this app has no system recognizer"));
}

std::expected<Loaded, Error> load_first(Family family, const fs::path& folder, std::string_view tag,
                                        std::span<const runtime::Accelerator> accelerators) {
  std::vector<Error> errors;
  for (const runtime::Accelerator& accelerator : accelerators) {
    std::expected<std::unique_ptr<Recognizer>, Error> attempt;
    {
      const auto guard = runtime::directml_load(accelerator);
      attempt = load(family, folder, tag, accelerator);
      if (attempt) {
        if (auto checked = (*attempt)->check(); !checked)
          attempt = std::unexpected(checked.error());
      }
    }
    if (attempt) {
      Loaded out{std::move(*attempt), accelerator, std::nullopt};
      if (!errors.empty()) out.earlier = std::move(errors.front());
      return out;
    }
    if (attempt.error().model_unusable()) return std::unexpected(std::move(attempt.error()));
    errors.push_back(std::move(attempt.error()));
  }
  if (errors.empty()) return std::unexpected(Error::model("no accelerator to load on"));
  return std::unexpected(std::move(errors.back()));
}

std::uint64_t gpu_memory_needed(Family family, const fs::path& folder) {
  switch (family) {
    case Family::Parakeet:
      return Parakeet::gpu_memory_needed(folder);
    case Family::Whisper:
      return Whisper::gpu_memory_needed(folder);
    case Family::Nemotron:
      return Nemotron::gpu_memory_needed(folder);
    case Family::System:
      break;
  }
  return 0;
}

Speed speed(Family family, const fs::path& folder, const runtime::Accelerator& accelerator) {
  switch (family) {
    case Family::Whisper:
      return Whisper::speed(folder, accelerator);
    case Family::Nemotron:
      return runtime::is_gpu(accelerator) ? Speed::RealTime : Speed::Limited;
    case Family::Parakeet:
    case Family::System:
      break;
  }
  return Speed::RealTime;
}

}  // namespace family

}  // namespace lumra::asr
