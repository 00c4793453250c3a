#include "nearby/lan/peers.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace lumra::nearby::lan {
namespace {

using namespace std::chrono_literals;

IpAddress addr(int n) {
  return IpAddress::v4(
      Ipv4{{10, 0, static_cast<std::uint8_t>(n / 256), static_cast<std::uint8_t>(n % 256)}});
}

const base::Instant t0{std::chrono::seconds(1000)};

TEST(Peers, TenAtOnceThenOverRateUntilAThirdOfASecondRefills) {
  Peers p(10, 3, 4);
  std::vector<Admission> got;
  for (int i = 0; i < 11; ++i) {
    got.push_back(p.admit(addr(1), t0));
    p.release(addr(1));
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), Admission::Admitted), 10);
  EXPECT_EQ(got.back(), Admission::OverRate);
  EXPECT_EQ(p.admit(addr(1), t0 + 333ms), Admission::OverRate);  // not yet a whole token
  p.release(addr(1));
  EXPECT_EQ(p.admit(addr(1), t0 + 334ms), Admission::Admitted);
}

TEST(Peers, FourOpenAtMostAndOverRateCountsAsOpen) {
  Peers p(10, 3, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.admit(addr(1), t0), Admission::Admitted);
  EXPECT_EQ(p.admit(addr(1), t0), Admission::Refused);
  EXPECT_EQ(p.open(addr(1)), 4u);  // the refusal recorded nothing
  p.release(addr(1));
  EXPECT_EQ(p.admit(addr(1), t0), Admission::Admitted);

  Peers slow(1, 3, 4);
  EXPECT_EQ(slow.admit(addr(2), t0), Admission::Admitted);
  EXPECT_EQ(slow.admit(addr(2), t0), Admission::OverRate);
  EXPECT_EQ(slow.admit(addr(2), t0), Admission::OverRate);
  EXPECT_EQ(slow.admit(addr(2), t0), Admission::OverRate);
  EXPECT_EQ(slow.admit(addr(2), t0), Admission::Refused);
}

TEST(Peers, AFullTableEvictsOnlyIdleFullBuckets) {
  Peers p(10, 3, 4);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(p.admit(addr(i), t0), Admission::Admitted);
    p.release(addr(i));
  }
  // Buckets at 9 of 10 are not full yet: nobody may go.
  EXPECT_EQ(p.admit(addr(100), t0 + 100ms), Admission::Refused);
  EXPECT_EQ(p.size(), 64u);
  EXPECT_EQ(p.admit(addr(100), t0 + 3400ms), Admission::Admitted);
  EXPECT_EQ(p.size(), 1u);

  Peers busy(10, 3, 4);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(busy.admit(addr(i), t0), Admission::Admitted);
  EXPECT_EQ(busy.admit(addr(100), t0 + 10s), Admission::Refused);
  EXPECT_EQ(busy.admit(addr(5), t0 + 10s), Admission::Admitted);  // known ones are served
}

TEST(Peers, ReleasesNeverGoBelowZeroAndTimeNeverRunsBack) {
  Peers p(2, 3, 4);
  p.release(addr(7));  // unknown: nothing
  EXPECT_EQ(p.size(), 0u);
  EXPECT_EQ(p.admit(addr(7), t0), Admission::Admitted);
  p.release(addr(7));
  p.release(addr(7));
  EXPECT_EQ(p.open(addr(7)), 0u);
  EXPECT_EQ(p.admit(addr(7), t0), Admission::Admitted);
  p.release(addr(7));
  // An earlier time point refills nothing.
  EXPECT_EQ(p.admit(addr(7), t0 - 10s), Admission::OverRate);
}

TEST(Peers, Ipv6AndIpv4AreDifferentPeers) {
  Peers p(1, 3, 4);
  IpAddress six;
  six.bytes[15] = 1;
  EXPECT_EQ(p.admit(addr(1), t0), Admission::Admitted);
  EXPECT_EQ(p.admit(six, t0), Admission::Admitted);
  EXPECT_EQ(six.text(), "::1");
  EXPECT_EQ(addr(258).text(), "10.0.1.2");
}

}  // namespace
}  // namespace lumra::nearby::lan
