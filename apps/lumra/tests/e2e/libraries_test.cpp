// Libraries a feature opens when it is first used are not linked into the program:
// everything linked is loaded and resolved before the first window at every start.

#include <gtest/gtest.h>

#include <string>

#include "lumra/testing/process.hpp"

namespace lumra::e2e {
namespace {

TEST(Libraries, WhatAFeatureOpensOnFirstUseIsNotLoadedAtTheStart) {
  testing::RunOptions o;
  o.env = {"LD_DEBUG=files"};
  auto r = testing::run({LUMRA_PROGRAM, "--version"}, o);
  ASSERT_TRUE(r.ok()) << r.err;
  // The loader names every library it maps; the web view's shows the list is read.
  ASSERT_NE(r.err.find("file=libwebkit2gtk-4.1.so"), std::string::npos) << r.err.substr(0, 2000);
  for (const char* lazy :
       {"libcurl.so", "libavformat.so", "libavcodec.so", "libswresample.so", "libtesseract.so",
        "liblept.so", "libayatana-appindicator3.so", "libarchive.so"})
    EXPECT_EQ(r.err.find(std::string("file=") + lazy), std::string::npos) << lazy;
}

}  // namespace
}  // namespace lumra::e2e
