#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lumra/testing/process.hpp"

namespace {

struct Printed {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

Printed parse(const std::string& out) {
  Printed p;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    auto line = out.substr(start, end - start);
    if (line.starts_with("arg:")) p.args.push_back(line.substr(4));
    if (line.starts_with("env:")) p.env.push_back(line.substr(4));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return p;
}

// Runs the probe with exactly this argument list (possibly empty) and environment.
Printed run_exactly(std::vector<std::string> args, std::vector<std::string> env) {
  lumra::testing::RunOptions options;
  options.program = LUMRA_REEXEC_PROBE;
  options.env = std::move(env);
  options.exact_env = true;
  const auto run = lumra::testing::run(args, options);
  EXPECT_TRUE(run.ok()) << run.err;
  return parse(run.out);
}

TEST(LargeCache, ReExecutesWithTheSameArgumentsAndTheVariableSet) {
  auto printed = run_exactly({"zero", "one", "", "three words", "\xff\xfe"}, {"KEEP=me"});
  EXPECT_EQ(printed.args, (std::vector<std::string>{"zero", "one", "", "three words", "\xff\xfe"}));
  EXPECT_EQ(printed.env, (std::vector<std::string>{"KEEP=me", "MallocLargeCache=0"}));
}

TEST(LargeCache, AnyValueEvenEmptyMeansNoReExecution) {
  auto printed = run_exactly({"zero"}, {"MallocLargeCache="});
  EXPECT_EQ(printed.env, std::vector<std::string>{"MallocLargeCache="});
  lumra::testing::RunOptions options;
  options.env = {"MallocLargeCache=1"};
  auto run = lumra::testing::run({LUMRA_REEXEC_PROBE, "x"}, options);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(parse(run.out).args, (std::vector<std::string>{LUMRA_REEXEC_PROBE, "x"}));
}

TEST(LargeCache, WithoutArgumentZeroTheProgramPathStandsForIt) {
  auto printed = run_exactly({}, {});
  ASSERT_EQ(printed.args.size(), 1u);
  char real[4096] = {};
  ASSERT_NE(realpath(LUMRA_REEXEC_PROBE, real), nullptr);
  EXPECT_EQ(printed.args[0], real);
  EXPECT_EQ(printed.env, std::vector<std::string>{"MallocLargeCache=0"});
}

TEST(LargeCache, RandomArgumentBytesComeBackUnchanged) {
  std::mt19937 random(21);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> args = {"probe"};
    int count = static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      std::string arg;
      int length = static_cast<int>(random() % 12);
      for (int j = 0; j < length; ++j) {
        char c = static_cast<char>(1 + random() % 255);
        arg.push_back(c == '\n' ? 'n' : c);  // lines separate the probe's output
      }
      args.push_back(arg);
    }
    EXPECT_EQ(run_exactly(args, {}).args, args) << "round " << round;
  }
}

}  // namespace
