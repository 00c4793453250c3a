#pragma once

// Scripted Whisper model folders written by fixtures/whisper_models.py, and the ids of
// their vocabulary.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::asr::whisper::testing {

// Ids of the scripted vocabulary.
inline constexpr std::uint64_t kText = 256;  // the first of the extra texts
inline constexpr std::uint64_t kEnd = 300;
inline constexpr std::uint64_t kStart = 301;
inline constexpr std::uint64_t kEn = 302;
inline constexpr std::uint64_t kZh = 303;
inline constexpr std::uint64_t kKo = 304;
inline constexpr std::uint64_t kJa = 305;
inline constexpr std::uint64_t kHaw = 306;
inline constexpr std::uint64_t kTranscribe = 309;
inline constexpr std::uint64_t kPrevious = 311;
inline constexpr std::uint64_t kTimestamp = 320;

inline std::uint64_t ts(double seconds) {
  return kTimestamp + static_cast<std::uint64_t>(seconds * 50 + 0.5);
}

using lumra::testing::TempDir;

// Runs fixtures/whisper_models.py, which builds on the shared ONNX generators.
inline void run_generator(const std::vector<std::string>& args) {
  lumra::testing::run_python(
      std::string(LUMRA_TEST_SOURCE_DIR) + "/tests/fixtures/whisper_models.py", args);
}

// What the decoder says: logit rows by position and by the last input id.
class Script {
 public:
  // The ids wanted at consecutive positions from `first` on, each with `logit`.
  Script& say(std::size_t first, const std::vector<std::uint64_t>& ids, float logit = 10.0f) {
    for (std::size_t k = 0; k < ids.size(); ++k) at(first + k, ids[k], logit);
    return *this;
  }
  Script& at(std::size_t position, std::uint64_t id, float logit = 10.0f) {
    positions_.push_back({position, id, logit});
    return *this;
  }
  Script& after(std::uint64_t last, std::uint64_t id, float logit = 10.0f) {
    ids_.push_back({last, id, logit});
    return *this;
  }
  // Added when the encoder output has `count` positions.
  Script& heard(std::size_t count, std::uint64_t id, float logit = 10.0f) {
    frames_.push_back({count, id, logit});
    return *this;
  }
  // A NaN logit for `id` at `position`.
  Script& nan(std::size_t position, std::uint64_t id) {
    nans_.push_back({position, id});
    return *this;
  }
  nlohmann::json json() const {
    return {{"positions", positions_}, {"ids", ids_}, {"frames", frames_}, {"nan", nans_}};
  }

 private:
  std::vector<std::tuple<std::size_t, std::uint64_t, float>> positions_;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, float>> ids_;
  std::vector<std::tuple<std::size_t, std::uint64_t, float>> frames_;
  std::vector<std::pair<std::size_t, std::uint64_t>> nans_;
};

// A model folder in a temporary folder of its own.
class Folder {
 public:
  explicit Folder(nlohmann::json spec = nlohmann::json::object()) {
    spec["out"] = (dir_.path() / "model").string();
    const auto spec_path = dir_.path() / "spec.json";
    lumra::testing::write_file(spec_path, spec.dump());
    run_generator({"folder", spec_path.string()});
  }
  std::filesystem::path path() const { return dir_.path() / "model"; }

 private:
  TempDir dir_;
};

}  // namespace lumra::asr::whisper::testing
