#pragma once

// Scripted Parakeet model folders written by fixtures/parakeet_models.py.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::asr::parakeet::testing {

// Ids: 0 " the", 1 " cat", 2 "s", 3 "<unk>", 4 " sat", 5 "<blk>".
inline constexpr const char* kVocab = "▁the 0\n▁cat 1\ns 2\n<unk> 3\n▁sat 4\n<blk> 5\n";
inline constexpr int kBlank = 5;

// Writes the models of `spec` (see the generator) and the vocabulary into `folder`.
inline void make_folder(const std::filesystem::path& folder, nlohmann::json spec,
                        const std::string& vocab = kVocab) {
  std::filesystem::create_directories(folder);
  if (!spec.contains("vocab")) spec["vocab"] = 6;
  if (!spec.contains("blank")) spec["blank"] = kBlank;
  spec["out"] = folder.string();
  const auto spec_path = folder / "spec.json";
  lumra::testing::write_file(spec_path, spec.dump());
  lumra::testing::run_python(
      std::filesystem::path(LUMRA_TEST_SOURCE_DIR) / "tests/fixtures/parakeet_models.py",
      {"folder", spec_path.string()});
  lumra::testing::write_file(folder / "vocab.txt", vocab);
}

}  // namespace lumra::asr::parakeet::testing
