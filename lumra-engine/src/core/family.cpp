#include "lumra/engine/core/family.hpp"
#include "lumra/base/error.hpp"

#include "lumra/asr/whisper.hpp"

namespace lumra::engine::core {

namespace {

class Standard final : public Families {
 public:
  [[nodiscard]] std::expected<RecognizerBox, asr::Error> load(
      Family family, const std::filesystem::path& folder, std::string_view language,
      const Accelerator& accelerator) override {
    switch (family) {
      case Family::Whisper: {
        LUMRA_TRY(loaded,
                  asr::Whisper::load_unsaturated(folder, language, accelerator, runtime::Cpu{}));
        return RecognizerBox(std::move(*loaded));
      }
      case Family::System:
        return std::unexpected(asr::Error::plain("this app has no system recognizer"));
      case Family::Parakeet:
      case Family::Nemotron:
        break;
    }
    return asr::family::load(family, folder, language, accelerator);
  }
  std::uint64_t gpu_memory_needed(Family family, const std::filesystem::path& folder) override {
    return family == Family::Whisper ? asr::Whisper::gpu_memory_needed(folder) : 0;
  }
  asr::Speed speed(Family family, const std::filesystem::path& folder,
                   const Accelerator& accelerator) override {
    if (family == Family::Whisper) return asr::Whisper::speed(folder, accelerator);
    return asr::Speed::RealTime;
  }
  bool parakeet_has_int8(const std::filesystem::path&) override { return false; }
  [[nodiscard]] std::expected<RecognizerBox, asr::Error> load_parakeet_int8(
      const std::filesystem::path& folder, const Accelerator& accelerator) override {
    return load(Family::Parakeet, folder, "en", accelerator);
  }
};

}  // namespace

std::shared_ptr<Families> standard_families() { return std::make_shared<Standard>(); }

std::expected<FirstLoad, asr::Error> load_first(Families& families, Family family,
                                                const std::filesystem::path& folder,
                                                std::string_view language,
                                                std::span<const Accelerator> accelerators) {
  std::optional<asr::Error> first;
  std::optional<asr::Error> last;
  for (const auto& accelerator : accelerators) {
    auto loaded = families.load(family, folder, language, accelerator);
    if (loaded) {
      auto checked = (*loaded)->check();
      if (checked) return FirstLoad{std::move(*loaded), accelerator, first};
      loaded = std::unexpected(checked.error());
    }
    if (!first) first = loaded.error();
    last = loaded.error();
  }
  if (!last) return std::unexpected(asr::Error::plain("no accelerator to load on"));
  return std::unexpected(*last);
}

}  // namespace lumra::engine::core
