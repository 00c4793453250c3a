#include "lumra/testing/speech.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {
namespace {

// The loudest sample of `seconds` of `wav` from `from`, between 0 and 1.
double loudest(const std::filesystem::path& wav, double from, double seconds) {
  auto r = run(
      {"sox", wav.string(), "-n", "trim", std::to_string(from), std::to_string(seconds), "stat"});
  std::smatch m;
  const std::regex amplitude(R"(Maximum amplitude:\s+([0-9.]+))");
  EXPECT_TRUE(std::regex_search(r.err, m, amplitude)) << r.err;
  return m.empty() ? -1 : std::stod(m[1]);
}

TEST(Spoken, EachSentenceEndsWhereItsVoiceStopsAndItsPauseIsQuiet) {
  TempDir dir;
  const auto said = spoken(dir.path(), {"We need more time.", "See you tomorrow."}, 0.5, 1.5);
  ASSERT_EQ(said.ends.size(), 2u);
  EXPECT_GT(said.ends[0], 0.5 + 0.3);
  EXPECT_GT(said.ends[1], said.ends[0] + 1.5 + 0.3);
  EXPECT_GT(loudest(said.wav, said.ends[0] - 0.15, 0.1), 0.01) << "no voice just before the end";
  EXPECT_LT(loudest(said.wav, said.ends[0] + 0.02, 1.45), 0.005) << "the pause is not quiet";
  EXPECT_LT(loudest(said.wav, 0, 0.45), 0.005) << "the lead is not quiet";
  auto length = run({"soxi", "-D", said.wav.string()});
  ASSERT_EQ(length.exit_code, 0) << length.err;
  EXPECT_NEAR(std::stod(length.out), said.ends[1] + 1.5, 0.01);
}

}  // namespace
}  // namespace lumra::testing
