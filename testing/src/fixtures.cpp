#include "lumra/testing/fixtures.hpp"

#include <stdexcept>

#include "lumra/testing/process.hpp"

namespace lumra::testing {

std::filesystem::path python3() { return LUMRA_TESTING_PYTHON3; }

std::filesystem::path fixtures_dir() { return LUMRA_TESTING_FIXTURES_DIR; }

void run_python(const std::filesystem::path& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {python3().string(), script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env = {"PYTHONPATH=" + fixtures_dir().string(), "PYTHONDONTWRITEBYTECODE=1"};
  options.timeout = std::chrono::minutes(5);
  RunResult result = run(argv, options);
  if (!result.ok()) {
    throw std::runtime_error(script.filename().string() + " failed" +
                             (result.timed_out ? " (timed out)" : "") + ": " + result.err);
  }
}

std::filesystem::path make_model(const TempDir& dir, const std::string& file,
                                 const std::string& kind, const std::vector<std::string>& args) {
  const std::filesystem::path out = dir / file;
  std::vector<std::string> all = {kind, out.string()};
  all.insert(all.end(), args.begin(), args.end());
  run_python(fixtures_dir() / "onnx_models.py", all);
  return out;
}

}  // namespace lumra::testing
