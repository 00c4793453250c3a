#include "lumra/testing/korean_voice.hpp"

#include "lumra/testing/fixtures.hpp"

namespace lumra::testing {

std::filesystem::path make_korean_voice(const std::filesystem::path& folder,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> all = {"folder", folder.string()};
  all.insert(all.end(), args.begin(), args.end());
  run_python(fixtures_dir() / "korean_models.py", all);
  return folder;
}

std::filesystem::path make_quantised_model(const std::filesystem::path& file,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> all = {"nbits", file.string()};
  all.insert(all.end(), args.begin(), args.end());
  run_python(fixtures_dir() / "korean_models.py", all);
  return file;
}

}  // namespace lumra::testing
