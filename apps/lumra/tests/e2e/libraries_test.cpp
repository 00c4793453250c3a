// Libraries a feature opens when it is first used are not linked into the program:
// everything linked is loaded and resolved before the first window at every start.

#include <gtest/gtest.h>

#include <string>

#include "lumra/testing/process.hpp"

namespace lumra::e2e {
namespace {

TEST(Libraries, WhatAFeatureOpensOnFirstUseIsNotLoadedAtTheStart) {
  testing::RunOptions o;
  // The loader lists what it maps at the start and runs nothing (what ldd does).
  o.env = {"LD_TRACE_LOADED_OBJECTS=1"};
  auto r = testing::run({LUMRA_PROGRAM}, o);
  ASSERT_TRUE(r.ok()) << r.err;
  ASSERT_NE(r.out.find("libwebkit2gtk-4.1.so"), std::string::npos) << r.out;
  for (const char* lazy : {"libcurl.so", "libavformat.so", "libavcodec.so", "libswresample.so",
                           "libtesseract.so", "liblept.so", "libayatana-appindicator3.so",
                           "libarchive.so", "libllama.so", "libggml.so", "libggml-base.so"})
    EXPECT_EQ(r.out.find(lazy), std::string::npos) << lazy;
}

}  // namespace
}  // namespace lumra::e2e
