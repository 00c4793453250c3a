#pragma once

// Where a session's recognisers come from, in order: the warm keeper, the shared
// Whisper pool, the other side's kept slot, and only then the disk.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "lumra/engine/core/error.hpp"
#include "lumra/engine/core/services.hpp"

namespace lumra::engine::core {

// Held for every load of a session's main recognisers and every warm preparation.
std::mutex& recognizer_loads();

// Each loading text is told once per listening run.
class Told {
 public:
  void tell(const EventSender& events, const std::string& text);

 private:
  std::mutex mutex_;
  std::vector<std::string> told_;
};

struct KeptAs {
  warm::Key main;
  std::optional<warm::Key> fallback;
  Accelerator accelerator;
  std::optional<Notice> notice;
};

struct Recognizers {
  RecognizerBox main;
  RecognizerBox fallback;
  std::vector<std::string> hints;
  std::optional<KeptAs> kept;
  bool parakeet = false;

  // One accelerator, no fallback list and no notices.
  [[nodiscard]] static std::expected<Recognizers, Error> load_whole(
      const EngineConfig& config, const Services& services, const Accelerator& accelerator,
      std::optional<Accelerator> fallback_accelerator);
  std::optional<warm::Kept> into_kept() &&;
};

struct LoadedSet {
  Recognizers recognizers;
  Accelerator accelerator;
};
struct LoadedMain {
  Recognizers recognizers;
  Accelerator accelerator;
  std::optional<EngineConfig> replacement;
};

namespace load_result {
struct Failed {
  Error error;
};
struct Stopped {};
struct Loaded {
  Recognizers recognizers;
  OtherSide other_side;
  std::optional<EngineConfig> replacement;
};
}  // namespace load_result
using LoadResult = std::variant<load_result::Failed, load_result::Stopped, load_result::Loaded>;

[[nodiscard]] LoadResult load(const EngineConfig& config,
                              const std::shared_ptr<const Services>& services,
                              const EventSender& events, const TranslatorSender& to_translator,
                              const Flag& stop, Told& told,
                              std::optional<ExpectedWhisper> expected);
[[nodiscard]] std::expected<LoadedMain, Error> load_main_recognizers(const EngineConfig& config,
                                                                     const Services& services,
                                                                     const EventSender& events);
[[nodiscard]] std::expected<LoadedSet, Error> load_recognizers(const EngineConfig& config,
                                                               const Services& services,
                                                               const EventSender& events,
                                                               const std::optional<Warm>& keeper);
[[nodiscard]] std::expected<std::pair<RecognizerBox, Accelerator>, Error> load_recognizer(
    const Services& services, Family family, const std::filesystem::path& folder,
    const std::string& language, const Accelerator& accelerator, const EventSender& events);
RecognizerBox offer_whisper(const EngineConfig& config, RecognizerBox recognizer,
                            const Accelerator& accelerator);
std::optional<EngineConfig> standby(const EngineConfig& config);
bool loads_apart(const EngineConfig& config);

// The fallback's family and folder, when one applies to a Parakeet main recogniser.
std::optional<std::pair<Family, std::filesystem::path>> fallback_for(const EngineConfig& config);

}  // namespace lumra::engine::core
