// Whether the engine host holds a meeting, which a settings change asks before it ends the
// meeting's notes and subtitles itself.

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace lumra::host {
namespace {

using namespace test;

TEST(Holds, AMeetingIsHeldFromItsFirstRunThroughARestartUntilItsLastRunEnds) {
  Rig r;
  EXPECT_FALSE(r.host->holds_meeting());
  r.host->start_run(config(), std::nullopt, false, false, false);
  EXPECT_TRUE(r.host->holds_meeting());
  ASSERT_TRUE(eventually([&] { return r.w.sessions->engine(0) != nullptr; }));

  // Between the two runs of a restart no run is stored, yet the meeting goes on.
  r.host->add_restart();
  r.host->stop();
  EXPECT_TRUE(r.host->holds_meeting());
  r.host->start_run(config(), std::nullopt, false, false, true);
  r.host->restart_done();
  EXPECT_TRUE(r.host->holds_meeting());
  std::shared_ptr<FakeEngine> second;
  ASSERT_TRUE(eventually([&] { return (second = r.w.sessions->engine(1)) != nullptr; }));

  // A run whose session ended by itself holds nothing, though it is still stored.
  second->close();
  EXPECT_TRUE(eventually([&] { return !r.host->holds_meeting(); }));
  r.host->stop();
  EXPECT_FALSE(r.host->holds_meeting());
}

}  // namespace
}  // namespace lumra::host
