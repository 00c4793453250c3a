#include "lumra/testing/korean_voice.hpp"

#include "lumra/testing/fixtures.hpp"

namespace lumra::testing {
namespace {

std::filesystem::path run_models(const std::string& command, const std::filesystem::path& out,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> all = {command, out.string()};
  all.insert(all.end(), args.begin(), args.end());
  run_python(fixtures_dir() / "korean_models.py", all);
  return out;
}

}  // namespace

std::filesystem::path make_korean_voice(const std::filesystem::path& folder,
                                        const std::vector<std::string>& args) {
  return run_models("folder", folder, args);
}

std::filesystem::path make_quantised_model(const std::filesystem::path& file,
                                           const std::vector<std::string>& args) {
  return run_models("nbits", file, args);
}

}  // namespace lumra::testing
