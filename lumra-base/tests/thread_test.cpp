#include "lumra/base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::base {
namespace {

TEST(ThreadName, CutTo15BytesWithoutSplittingCharacters) {
  EXPECT_EQ(thread_name_cut("lumra-listen"), "lumra-listen");
  EXPECT_EQ(thread_name_cut("lumra-transcribe"), "lumra-transcrib");
  // "lumra-가나다" is 15 bytes; one more Hangul syllable must not be cut in half.
  EXPECT_EQ(thread_name_cut("lumra-가나다라"), "lumra-가나다");
  EXPECT_EQ(thread_name_cut("lumra-ab가나다"), "lumra-ab가나");
}

TEST(Spawn, NamesTheThreadAndReportsAnEscapedException) {
  auto [tx, rx] = unbounded<std::string>();
  {
    auto t = spawn(
        "lumra-translate-long", "translation",
        [](std::stop_token) {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          if (std::string(name) != "lumra-translate") throw std::logic_error(name);
          throw std::runtime_error("the model vanished");
        },
        [tx = tx](const std::string& text) mutable { (void)tx.send(text); });
  }
  EXPECT_EQ(rx.try_recv().value(), "internal error in translation: the model vanished");
}

TEST(Spawn, TryFormRunsAMoveOnlyBodyUntilStopped) {
  auto [tx, rx] = unbounded<int>();
  auto owned = std::make_unique<int>(7);
  auto t = try_spawn("lumra-worker", "worker",
                     [owned = std::move(owned), tx = tx](std::stop_token stop) mutable {
                       (void)tx.send(*owned);
                       while (!stop.stop_requested()) std::this_thread::yield();
                     });
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)).value(), 7);
  t->request_stop();
  t->join();
}

TEST(Crew, ItsEndStopsAndJoinsEveryThread) {
  std::atomic<int> finished{0};
  auto [tx, rx] = unbounded<int>();
  {
    Crew crew;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(crew.start("lumra-crew", "crew", [&, i, tx = tx](std::stop_token stop) mutable {
        (void)tx.send(i);
        // Far past the test's time-out: only the crew's end stops it.
        real_clock().sleep_for(std::chrono::hours(1), stop);
        ++finished;
      }));
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rx.recv_timeout(std::chrono::minutes(2)));
    EXPECT_EQ(crew.running(), 3u);
  }
  EXPECT_EQ(finished.load(), 3);
}

TEST(Crew, ThreadsThatEndedAreJoinedAtTheNextStart) {
  Crew crew;
  auto [tx, rx] = unbounded<int>();
  ASSERT_TRUE(
      crew.start("lumra-crew", "crew", [tx = tx](std::stop_token) mutable { (void)tx.send(1); }));
  ASSERT_TRUE(rx.recv_timeout(std::chrono::minutes(2)));
  for (int i = 0; i < 2000 && crew.running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(crew.running(), 0u);
  ASSERT_TRUE(crew.start("lumra-crew", "crew", [](std::stop_token stop) {
    real_clock().sleep_for(std::chrono::hours(1), stop);
  }));
  EXPECT_EQ(crew.running(), 1u);
  crew.request_stop();
  for (int i = 0; i < 2000 && crew.running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(crew.running(), 0u);
}

// Whether a thread of this process has that name (the kernel keeps its first 15 bytes).
bool thread_named(const std::string& name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    if (std::getline(comm, seen) && seen == name) return true;
  }
  return false;
}

TEST(Crew, AThreadHoldingTheLastShareOfItsOwnCrewEndsCleanly) {
  auto [tx, rx] = unbounded<int>();
  {
    auto crew = std::make_shared<Crew>();
    std::weak_ptr<Crew> seen = crew;
    auto [go_tx, go_rx] = unbounded<int>();
    ASSERT_TRUE(crew->start("lumra-lastshare", "crew",
                            [held = crew, go = std::move(go_rx), tx = tx](std::stop_token) mutable {
                              (void)go.recv_timeout(std::chrono::minutes(2));
                              (void)tx.send(1);
                            }));
    crew.reset();
    EXPECT_FALSE(seen.expired());
    (void)go_tx.send(1);
  }
  EXPECT_TRUE(rx.recv_timeout(std::chrono::minutes(2)));
  // Its send comes before its last steps, which end the crew: it is joined once it has
  // ended, not by the process's end, which finds it still running one time in a few.
  EXPECT_TRUE(lumra::testing::eventually([] { return !thread_named("lumra-lastshare"); }));
  join_ended_threads();
}

TEST(Crew, AThreadThatEndedItsOwnCrewIsJoinedWithTheLeftovers) {
  std::atomic<bool> handed{false}, gone{false};
  // Lets go of the crew, then takes a while over its last steps.
  struct Last {
    std::shared_ptr<Crew> crew;
    std::atomic<bool>* handed;
    std::atomic<bool>* gone;
    Last(std::shared_ptr<Crew> c, std::atomic<bool>* h, std::atomic<bool>* g)
        : crew(std::move(c)), handed(h), gone(g) {}
    Last(Last&& o) noexcept : crew(std::move(o.crew)), handed(o.handed), gone(o.gone) {}
    ~Last() {
      if (!crew) return;
      crew.reset();
      handed->store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gone->store(true);
    }
  };
  auto crew = std::make_shared<Crew>();
  ASSERT_TRUE(
      crew->start("lumra-crew", "crew", [last = Last(crew, &handed, &gone)](std::stop_token) {}));
  crew.reset();
  for (int i = 0; i < 120000 && !handed.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(handed.load());
  join_ended_threads();
  EXPECT_TRUE(gone.load()) << "joined, not only handed over";
}

TEST(Crew, ThreadsThatEndedInALiveCrewAreJoinedOnAsking) {
  // Takes a while over its last steps, after its body has ended.
  struct Slow {
    std::atomic<bool>* gone;
    explicit Slow(std::atomic<bool>* g) : gone(g) {}
    Slow(Slow&& o) noexcept : gone(std::exchange(o.gone, nullptr)) {}
    ~Slow() {
      if (!gone) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gone->store(true);
    }
  };
  std::atomic<bool> gone{false};
  Crew crew;
  ASSERT_TRUE(crew.start("lumra-crew", "crew", [slow = Slow(&gone)](std::stop_token) {}));
  for (int i = 0; i < 120000 && crew.running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(crew.running(), 0u);
  join_ended_threads();
  EXPECT_TRUE(gone.load()) << "joined, not only ended";
}

TEST(Crew, JoiningAllStopsEveryThreadAndTakesNewOnesAfter) {
  Crew crew;
  std::atomic<int> finished{0};
  auto [tx, rx] = unbounded<int>();
  auto sleeper = [&, tx = tx](std::stop_token stop) mutable {
    (void)tx.send(1);
    real_clock().sleep_for(std::chrono::hours(1), stop);
    ++finished;
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(crew.start("lumra-crew", "crew", sleeper));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(rx.recv_timeout(std::chrono::minutes(2)));
  crew.join_all();
  EXPECT_EQ(finished.load(), 2) << "both were joined before it returned";
  EXPECT_EQ(crew.running(), 0u);

  // A member that joins its own crew is not waited for by itself.
  ASSERT_TRUE(crew.start("lumra-crew", "crew", sleeper));
  ASSERT_TRUE(rx.recv_timeout(std::chrono::minutes(2)));
  ASSERT_TRUE(crew.start("lumra-crew", "crew", [&crew, &finished](std::stop_token) {
    crew.join_all();
    ++finished;
  }));
  crew.join_all();
  EXPECT_EQ(finished.load(), 4);
}

TEST(Crew, AJoinWaitsForTheThreadsAnotherJoinIsStillJoining) {
  // A member's join takes both threads and waits for the first, which ignores the stop
  // until it is let go; a join from outside meanwhile finds the crew empty and must still
  // wait for both.
  Crew crew;
  std::atomic<bool> let_go{false};
  std::atomic<int> finished{0};
  ASSERT_TRUE(crew.start("lumra-crew", "crew", [&](std::stop_token) {
    while (!let_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++finished;
  }));
  ASSERT_TRUE(crew.start("lumra-crew", "crew", [&](std::stop_token) {
    crew.join_all();
    ++finished;
  }));
  // Let go on every way out, or the crew's end would wait for ever.
  struct LetGo {
    std::atomic<bool>& flag;
    ~LetGo() { flag = true; }
  } on_exit{let_go};
  ASSERT_TRUE(lumra::testing::eventually([&] { return crew.running() == 0; }))
      << "the member's join took both";
  std::jthread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    let_go = true;
  });
  crew.join_all();
  EXPECT_EQ(finished.load(), 2);
}

TEST(Crew, AThreadIsAMemberBeforeItsBodyRuns) {
  // An end that the body brings about at once (the owner told, the crew destroyed) must
  // find the thread: a body sees itself counted from its first step.
  Crew crew;
  auto [tx, rx] = unbounded<std::size_t>();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(crew.start("lumra-crew", "crew", [&crew, tx = tx](std::stop_token) mutable {
      (void)tx.send(crew.running());
    }));
  }
  for (int i = 0; i < 50; ++i) {
    auto seen = rx.recv_timeout(std::chrono::minutes(2));
    ASSERT_TRUE(seen);
    EXPECT_GE(*seen, 1u);
  }
  crew.join_all();
}

TEST(Crew, AnEndABodyBringsAboutJoinsItAndTheThreadItStartsOnItsWayOut) {
  // As a link's end does: the body tells the owner, who drops the crew at once, and then
  // hands its last step to another thread of the same crew.
  for (int round = 0; round < 20; ++round) {
    auto crew = std::make_unique<Crew>();
    auto [told_tx, told_rx] = unbounded<int>();
    std::atomic<bool> first_done{false}, second_done{false};
    std::thread starter([&, told_tx = told_tx]() mutable {
      (void)crew->start("lumra-leave", "crew", [&, told_tx](std::stop_token) mutable {
        (void)told_tx.send(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)crew->start("lumra-stop", "crew", [&](std::stop_token) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          second_done.store(true);
        });
        first_done.store(true);
      });
    });
    ASSERT_TRUE(told_rx.recv_timeout(std::chrono::minutes(2)));
    Crew* raw = crew.get();
    // The crew's end waits for the start under way and for every member.
    delete raw;
    crew.release();
    starter.join();
    EXPECT_TRUE(first_done.load());
    EXPECT_TRUE(second_done.load());
  }
}

// The process's end, in a child of the test: crews that are never destroyed, as the
// program's own are not, with threads that have not ended when the exit comes. The child
// is this test run again in a process of its own (so that no other test's threads are
// there); it writes where the test reads, the folder the test names in the environment.
class ProcessEnd : public ::testing::Test {
 protected:
  static constexpr const char* kDir = "LUMRA_THREAD_END_DIR";
  ProcessEnd() {
    if (const char* given = std::getenv(kDir)) {
      dir = given;
    } else {
      own.emplace("lumra-thread-end");
      dir = own->path();
    }
    told.emplace(kDir, dir.c_str());
  }
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Notes that the thread got this far; the file is read after the child is gone.
  static void note(const std::filesystem::path& file) { std::ofstream(file) << "done"; }
  std::optional<lumra::testing::TempDir> own;
  std::filesystem::path dir;
  std::optional<lumra::testing::ScopedEnv> told;
};
TEST_F(ProcessEnd, StopsAndJoinsEveryThreadStillRunning) {
  const auto waited = dir / "waited", busy = dir / "busy";
  EXPECT_EXIT(
      {
        ::alarm(120);  // a hang ends the child, which then fails the test
        auto* crew = new Crew;
        // One waits for its stop; the other is still at work and never looks at it. Both
        // take a while over what they do last, which the end must wait for.
        // Its last nap reads the real clock after the process's statics have gone.
        auto started = crew->start("lumra-waits", "waiting", [waited](std::stop_token stop) {
          (void)real_clock().sleep_for(std::chrono::hours(1), stop);
          real_clock().sleep_for(std::chrono::milliseconds(200));
          note(waited);
        });
        auto other = crew->start("lumra-busy", "working", [busy](std::stop_token) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          note(busy);
        });
        std::exit(started && other ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(waited)) << "the waiting thread was not joined";
  EXPECT_TRUE(std::filesystem::exists(busy)) << "the busy thread was not joined";
}

TEST_F(ProcessEnd, AThreadThatNeverEndsDoesNotHoldTheExitUp) {
  const auto waited = dir / "waited";
  EXPECT_EXIT(
      {
        ::alarm(120);
        int never[2];
        if (::pipe(never) != 0) std::exit(3);
        auto* crew = new Crew;
        // Blocked for good, deaf to its stop: nothing is ever written to the pipe.
        auto stuck = crew->start("lumra-stuck", "stuck", [fd = never[0]](std::stop_token) {
          char c;
          (void)!::read(fd, &c, 1);
        });
        auto started = crew->start("lumra-waits", "waiting", [waited](std::stop_token stop) {
          (void)real_clock().sleep_for(std::chrono::hours(1), stop);
          note(waited);
        });
        std::exit(stuck && started ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(waited)) << "the others are joined all the same";
}

TEST(RunOnThread, GivesTheStackAskedForAndWaitsForTheBody) {
  constexpr std::size_t kStack = 24 * 1024 * 1024;
  std::size_t seen = 0;
  std::string name;
  auto ran = run_on_thread("lumra-big-stack-thread", "a big job", kStack, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  });
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_GE(seen, kStack);
  EXPECT_EQ(name, "lumra-big-stack");

  std::string report;
  ran = run_on_thread(
      "lumra-big", "a big job", kStack, [] { throw std::runtime_error("too deep"); },
      [&](const std::string& text) { report = text; });
  ASSERT_TRUE(ran.has_value()) << "an escaped exception is the body's failure, not the start's";
  EXPECT_EQ(report, "internal error in a big job: too deep");

  ran = run_on_thread("lumra-big", "a big job", 1, [] {});
  EXPECT_FALSE(ran.has_value()) << "a stack below the system's least is refused";
}

TEST(RunGuarded, ReportsNonStandardExceptionsAndNothingOnSuccess) {
  EXPECT_EQ(run_guarded("x", [] {}), std::nullopt);
  EXPECT_EQ(run_guarded("audio", [] { throw 42; }), "internal error in audio: unknown error");
  EXPECT_EQ(run_guarded("audio", [] { throw std::string("boom"); }),
            "internal error in audio: boom");
}

TEST(Poisonable, ExceptionThroughAHeldGuardPoisonsAndCanBeTakenOver) {
  Poisonable<int> value(1);
  { **value.lock() = 2; }
  EXPECT_FALSE(value.is_poisoned());
  try {
    auto g = value.lock();
    **g = 3;
    throw std::runtime_error("fail inside");
  } catch (...) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(*again.error().guard, 3);  // the value is still there to take over
}

}  // namespace
}  // namespace lumra::base

namespace lumra::base {
namespace {

TEST(PanicHook, GuardsRunItFirstWithThePlaceOfAPanic) {
  std::vector<std::string> seen;
  PanicHook previous = set_panic_hook([&](const PanicLocation& where) {
    seen.push_back(
        fmt::format("{}:{}", std::filesystem::path(where.file).filename().string(), where.line));
  });
  const auto line = std::source_location::current().line() + 1;
  auto text = run_guarded("part", [] { throw Panic("broken"); });
  EXPECT_EQ(text, "internal error in part: broken");
  (void)run_guarded("part", [] { throw std::runtime_error("plain"); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], fmt::format("thread_test.cpp:{}", line));
  EXPECT_EQ(seen[1], ":0");
  // A hook that throws does not stop the guard.
  set_panic_hook([](const PanicLocation&) { throw 1; });
  EXPECT_TRUE(run_guarded("part", [] { throw 2; }));
  set_panic_hook(std::move(previous));
}

}  // namespace
}  // namespace lumra::base
