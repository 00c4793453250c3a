#include "lumra/platform/facts.hpp"

#include <gtest/gtest.h>

namespace lumra::platform {
namespace {

TEST(Facts, MachineFactsTellTheTruthAndTestsCanInjectOthers) {
  Facts real = facts();
  EXPECT_EQ(real.platform, "linux");
  EXPECT_EQ(real.platform_arch, "linux-" + real.arch);
  EXPECT_EQ(real.llama_build, "cpu");
  {
    ScopedFacts mac(macos_facts());
    EXPECT_EQ(facts().platform_arch, "macos-aarch64");
    EXPECT_EQ(facts().llama_build, "metal");
    {
      Facts other = real;
      other.platform = "x";
      ScopedFacts nested(other);
      EXPECT_EQ(facts().platform, "x");
    }
    EXPECT_EQ(facts().platform, "macos");
  }
  EXPECT_EQ(facts(), real);
}

}  // namespace
}  // namespace lumra::platform
