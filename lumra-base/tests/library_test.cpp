#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lumra/base/library.hpp"

// Declared, never defined: no library has it.
extern "C" double lumra_library_test_missing(double);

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

// A table of functions filled from several libraries, each name from the first that has
// it; one missing name fails the whole table and is named.
#define LUMRA_TEST_FUNCTIONS(X) X(cos) X(strlen)
LUMRA_LIBRARY_TABLE(Table, LUMRA_TEST_FUNCTIONS)
#define LUMRA_TEST_MISSING(X) X(cos) X(lumra_library_test_missing)
LUMRA_LIBRARY_TABLE(Missing, LUMRA_TEST_MISSING)

TEST(SharedLibrary, ATableTakesEachFunctionFromTheFirstLibraryThatHasIt) {
  auto m = Library::open("libm.so.6");
  auto c = Library::open("libc.so.6");
  ASSERT_TRUE(m && c);
  auto table = Table::from({&*c, &*m});
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->cos(0.25), std::cos(0.25));
  EXPECT_EQ(table->strlen("three"), 5u);

  auto missing = Missing::from({&*m, &*c});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("lumra_library_test_missing"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace lumra::base
