#include "lumra/numguard/numguard.hpp"

#include <gtest/gtest.h>

#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/ko.hpp"

namespace lumra::numguard {
namespace {

TEST(Check, Smoke) {
  lang::en::English en;
  lang::ko::Korean ko;
  EXPECT_TRUE(check("I have 15 apples", "사과가 15개 있어요", en, ko).empty());
}

}  // namespace
}  // namespace lumra::numguard
