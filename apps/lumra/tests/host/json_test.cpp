#include <gtest/gtest.h>

#include "host/json.hpp"

namespace lumra::host {
namespace {

TEST(Json, Placeholder) { EXPECT_EQ(held_json()["device"], ""); }

}  // namespace
}  // namespace lumra::host
