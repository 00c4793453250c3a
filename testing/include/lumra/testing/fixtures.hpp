#pragma once

// Generated test models and data. The Python generators live in testing/fixtures/
// and import one another as modules (that folder is on their PYTHONPATH).

#include <filesystem>
#include <string>
#include <vector>

#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {

std::filesystem::path python3();
std::filesystem::path fixtures_dir();

// Runs a Python script with the given arguments; throws with its error output when
// it fails.
void run_python(const std::filesystem::path& script, const std::vector<std::string>& args);

// Writes `file` in `dir` with a builder of onnx_models.py; each arg is "key=<json>".
std::filesystem::path make_model(const TempDir& dir, const std::string& file,
                                 const std::string& kind,
                                 const std::vector<std::string>& args = {});

}  // namespace lumra::testing
