#include "phones/missed.hpp"

#include <gtest/gtest.h>

namespace lumra::phones {
namespace {

TEST(Missed, KeepsTheRunsLinesByIdAndStampsThem) {
  Missed missed;
  std::uint64_t run = missed.begin();
  for (const auto& id : {base::Json(-1), base::Json(1.5), base::Json("3")}) {
    base::Json e{{"kind", "line"}, {"id", id}};
    missed.record(run, e);
    EXPECT_FALSE(e.contains("run")) << id;
  }
  base::Json partial{{"kind", "partial"}, {"id", 1}};
  missed.record(run, partial);
  EXPECT_FALSE(partial.contains("run"));
  for (std::uint64_t id = 501; id >= 1; --id) {
    base::Json e{{"kind", "line"}, {"id", id}, {"text", "v1"}};
    missed.record(run, e);
    EXPECT_EQ(e["run"], run);
  }
  base::Json again{{"kind", "line"}, {"id", 2}, {"text", "v2"}};
  missed.record(run, again);
  auto lines = missed.lines();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines[0]["id"], 2) << "the smallest id went first";
  EXPECT_EQ(lines[0]["text"], "v2") << "kept once, in its latest form";
  EXPECT_EQ(lines[499]["id"], 501);

  std::uint64_t next = missed.begin();
  EXPECT_TRUE(missed.lines().empty());
  base::Json stale{{"kind", "line"}, {"id", 9}};
  missed.record(run, stale);
  EXPECT_EQ(stale["run"], run) << "stamped, but not kept for a replaced run";
  EXPECT_TRUE(missed.lines().empty());
  base::Json fresh{{"kind", "line"}, {"id", 9}};
  missed.record(next, fresh);
  EXPECT_EQ(missed.lines().size(), 1u);
}

}  // namespace
}  // namespace lumra::phones
