#pragma once

// A test whose world lives in the server namespace of a private network of its own: the
// sharing services' threads start there, and phones or listeners reach it from the client
// namespace.

#include <gtest/gtest.h>

#include <memory>

#include "lumra/testing/netns.hpp"

namespace lumra::commands::test {

class InRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
    room = std::make_unique<testing::NetRoom>();
    inside = std::make_unique<testing::InNamespace>(room->server_ns());
  }
  void TearDown() override {
    inside.reset();
    room.reset();
  }

  std::unique_ptr<testing::NetRoom> room;
  std::unique_ptr<testing::InNamespace> inside;
};

}  // namespace lumra::commands::test
