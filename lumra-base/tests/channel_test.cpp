#include "lumra/base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace lumra::base {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducersDeliverEverythingOnceThenDisconnect) {
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
    auto [tx, rx] = bounded<int>(cap);
    constexpr int kProducers = 6, kEach = 300;
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([tx = tx, p]() mutable {
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(p * kEach + i).has_value());
      });
    }
    tx = Sender<int>();  // the test's own sender leaves
    std::set<int> got;
    while (auto v = rx.recv()) EXPECT_TRUE(got.insert(*v).second) << "duplicate " << *v;
    EXPECT_EQ(got.size(), std::size_t{kProducers * kEach}) << "capacity " << cap;
  }
}

TEST(Channel, UnboundedNeverFullAndKeepsOrder) {
  auto [tx, rx] = unbounded<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i).has_value());
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.try_recv().value(), i);
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Empty);
}

TEST(Channel, TrySendReportsFullAndHandsTheValueBack) {
  auto [tx, rx] = bounded<std::string>(1);
  ASSERT_TRUE(tx.try_send("a").has_value());
  auto r = tx.try_send("b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SendFailure::Full);
  EXPECT_EQ(r.error().value, "b");
  EXPECT_EQ(rx.recv().value(), "a");
  EXPECT_TRUE(tx.try_send("c").has_value());
}

TEST(Channel, RendezvousTrySendNeedsAWaitingReceiver) {
  auto [tx, rx] = bounded<int>(0);
  EXPECT_EQ(tx.try_send(1).error().kind, SendFailure::Full);
  std::jthread receiver([&rx] { EXPECT_EQ(rx.recv().value(), 2); });
  // Keep trying until the receiver is inside recv.
  bool sent = false;
  for (int i = 0; i < 5000 && !sent; ++i) {
    sent = tx.try_send(2).has_value();
    if (!sent) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(sent);
}

TEST(Channel, ClosedReceiverDisconnectsSendersAndWakesBlockedSend) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  std::atomic<bool> failed{false};
  std::jthread blocked([&, tx = tx]() mutable {
    auto r = tx.send(2);  // waits: the queue is full
    failed = !r.has_value() && r.error().kind == SendFailure::Disconnected && r.error().value == 2;
  });
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(rx); }
  blocked.join();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(tx.is_disconnected());
  EXPECT_EQ(tx.try_send(3).error().kind, SendFailure::Disconnected);
}

TEST(Channel, ReceiverDrainsQueueBeforeSeeingDisconnect) {
  auto [tx, rx] = bounded<int>(3);
  ASSERT_TRUE(tx.send(7).has_value());
  ASSERT_TRUE(tx.send(8).has_value());
  tx = Sender<int>();
  EXPECT_EQ(rx.recv_timeout(1s).value(), 7);
  EXPECT_EQ(rx.try_recv().value(), 8);
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Disconnected);
  EXPECT_EQ(rx.recv_timeout(1s).error(), RecvFailure::Disconnected);
  EXPECT_FALSE(rx.recv().has_value());
}

// Shut, the channel hands back what was queued at once, though a sender lives on, and
// takes nothing more.
TEST(Channel, ShutHandsBackWhatWasQueuedAndRefusesMore) {
  auto [tx, rx] = unbounded<std::shared_ptr<int>>();
  auto item = std::make_shared<int>(7);
  std::weak_ptr<int> watch = item;
  ASSERT_TRUE(tx.send(std::move(item)).has_value());
  auto left = rx.shut();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(*left.front(), 7);
  left.clear();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(tx.is_disconnected());
  EXPECT_EQ(tx.try_send(std::make_shared<int>(8)).error().kind, SendFailure::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Disconnected);
  EXPECT_TRUE(rx.shut().empty());
}

TEST(Channel, RecvTimeoutFollowsTheManualClock) {
  ManualClock clock;
  auto [tx, rx] = bounded<int>(2);
  std::atomic<int> outcome{-1};
  std::jthread waiter([&] {
    auto r = rx.recv_timeout(std::chrono::seconds(10), clock);
    outcome = r.has_value() ? 100 : static_cast<int>(r.error());
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(9s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(outcome.load(), -1) << "returned before its deadline";
  clock.advance(1s);
  waiter.join();
  EXPECT_EQ(outcome.load(), static_cast<int>(RecvFailure::Timeout));

  // An item that arrives in time is delivered, whatever the manual time.
  std::jthread late([&] {
    auto r = rx.recv_timeout(std::chrono::seconds(1), clock);
    outcome = r.has_value() ? *r : -2;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ASSERT_TRUE(tx.send(42).has_value());
  late.join();
  EXPECT_EQ(outcome.load(), 42);
}

}  // namespace
}  // namespace lumra::base
