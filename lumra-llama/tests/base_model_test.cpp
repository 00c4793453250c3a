#include "lumra/llama/base_model.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace lumra::llama {
namespace {

TEST(BaseModel, NestedMarksAndUnwinding) {
  EXPECT_FALSE(wants_base_model());
  int result = on_base_model([] {
    EXPECT_TRUE(wants_base_model());
    on_base_model([] { EXPECT_TRUE(wants_base_model()); });
    EXPECT_TRUE(wants_base_model());
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(wants_base_model());

  EXPECT_THROW(on_base_model([]() -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  EXPECT_FALSE(wants_base_model());

  // Per thread: a mark here is not seen there.
  on_base_model([] {
    bool other = true;
    std::thread([&] { other = wants_base_model(); }).join();
    EXPECT_FALSE(other);
  });
}

}  // namespace
}  // namespace lumra::llama
