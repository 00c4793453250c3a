#include <gtest/gtest.h>

#include <cmath>

#include "lumra/base/library.hpp"

namespace lumra::base {
namespace {

TEST(SharedLibrary, AFunctionIsTakenFromTheLibraryOrItsDependencies) {
  auto m = Library::open("libm.so.6");
  ASSERT_TRUE(m) << m.error().message();
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(m->take(cosine, "cos"));
  EXPECT_EQ(cosine(0.5), std::cos(0.5));
  // libm depends on libc: what it brings is found through it.
  std::size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(m->take(length, "strlen"));
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, WhatIsMissingIsNamedAndLeavesTheSlotAlone) {
  auto gone = Library::open("liblumra-not-installed.so.7");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find("liblumra-not-installed.so.7"), std::string::npos)
      << gone.error().message();

  auto m = Library::open("libm.so.6");
  ASSERT_TRUE(m);
  double (*slot)(double) = nullptr;
  auto taken = m->take(slot, "lumra_no_such_function");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().message().find("lumra_no_such_function"), std::string::npos)
      << taken.error().message();
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace lumra::base
