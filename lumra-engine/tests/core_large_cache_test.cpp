#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/testing/process.hpp"

namespace {

struct Printed {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string mapped;  // "1", "0", or "-" where a sanitizer owns the allocator
};

Printed parse(const std::string& out) {
  Printed p;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    auto line = out.substr(start, end - start);
    if (line.starts_with("arg:")) p.args.push_back(line.substr(4));
    if (line.starts_with("env:")) p.env.push_back(line.substr(4));
    if (line.starts_with("mapped:")) p.mapped = line.substr(7);
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return p;
}

// Runs the probe with exactly this argument list and environment.
Printed run_exactly(std::vector<std::string> args, std::vector<std::string> env) {
  lumra::testing::RunOptions options;
  options.program = LUMRA_LARGE_CACHE_PROBE;
  options.env = std::move(env);
  options.exact_env = true;
  const auto run = lumra::testing::run(args, options);
  EXPECT_TRUE(run.ok()) << run.err;
  return parse(run.out);
}

TEST(LargeCache, TurnedOffInPlaceAndMarkedForWhatTheProcessStarts) {
  const std::vector<std::string> args = {"zero", "one", "", "three words", "\xff\xfe"};
  auto printed = run_exactly(args, {"KEEP=me"});
  EXPECT_EQ(printed.args, args);
  EXPECT_EQ(printed.env, (std::vector<std::string>{"KEEP=me", "MallocLargeCache=0"}));
  if (printed.mapped != "-") {
    EXPECT_EQ(printed.mapped, "1") << "a freed large block raised the allocator's threshold";
  }
}

TEST(LargeCache, AnyValueEvenEmptyLeavesTheProcessAsItIs) {
  for (const std::string value : {"MallocLargeCache=", "MallocLargeCache=1"}) {
    auto printed = run_exactly({"zero"}, {value});
    EXPECT_EQ(printed.env, std::vector<std::string>{value});
    EXPECT_EQ(printed.args, std::vector<std::string>{"zero"});
    if (printed.mapped != "-") {
      EXPECT_EQ(printed.mapped, "0") << value;
    }
  }
}

}  // namespace
