#include "lumra/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixture_models.hpp"
#include "lumra/runtime/cpu_session.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "runtime_detail.hpp"

namespace lumra::runtime {
namespace {

using testing::TempDir;

TEST(Accelerator, TextsAndKinds) {
  struct Case {
    Accelerator accelerator;
    const char* display;
    const char* debug;
    bool gpu;
  };
  const Case cases[] = {
      {Cpu{}, "CPU", "Cpu", false},
      {Cuda{1}, "CUDA (GPU 1)", "Cuda { device: 1 }", true},
      {Cuda{-3}, "CUDA (GPU -3)", "Cuda { device: -3 }", true},
      {DirectMl{}, "DirectML", "DirectMl { device: None }", true},
      {DirectMl{2}, "DirectML (GPU 2)", "DirectMl { device: Some(2) }", true},
      {DirectMl{-1}, "DirectML (GPU -1)", "DirectMl { device: Some(-1) }", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_text(c.accelerator), c.display);
    EXPECT_EQ(debug_text(c.accelerator), c.debug);
    EXPECT_EQ(is_gpu(c.accelerator), c.gpu) << c.debug;
  }
}

TEST(Accelerator, FallbacksEndOnTheCpu) {
  EXPECT_EQ(fallbacks(Cpu{}), std::vector<Accelerator>{Cpu{}});
  EXPECT_EQ(fallbacks(Cuda{0}), (std::vector<Accelerator>{Cuda{0}, Cpu{}}));
  EXPECT_EQ(fallbacks(DirectMl{}), (std::vector<Accelerator>{DirectMl{}, Cpu{}}));
  EXPECT_EQ(fallbacks(DirectMl{4}), (std::vector<Accelerator>{DirectMl{4}, Cpu{}}));
}

TEST(Threads, CpuCountFromHardwareCappedAtFour) {
  EXPECT_EQ(cpu_intra_op_threads(std::nullopt, 1), 1u);
  EXPECT_EQ(cpu_intra_op_threads(std::nullopt, 2), 2u);
  EXPECT_EQ(cpu_intra_op_threads(std::nullopt, 4), 4u);
  EXPECT_EQ(cpu_intra_op_threads(std::nullopt, 16), 4u);
  EXPECT_EQ(cpu_intra_op_threads(std::nullopt, std::nullopt), 2u);
  // An override applies as given, also above the cap.
  EXPECT_EQ(cpu_intra_op_threads(8, 2), 8u);
  EXPECT_EQ(cpu_intra_op_threads(8, std::nullopt), 8u);
  EXPECT_EQ(cpu_intra_op_threads(1, 16), 1u);
}

TEST(Threads, SessionCountsPerKind) {
  const std::size_t cpu = cpu_intra_op_threads(std::nullopt, available_threads());
  EXPECT_EQ(session_threads(Cpu{}), (ThreadCounts{cpu, 1}));
  EXPECT_EQ(session_threads(Cuda{0}), (ThreadCounts{2, 1}));
  EXPECT_EQ(session_threads(DirectMl{}), (ThreadCounts{2, 1}));
  EXPECT_EQ(small_cpu_session_threads(), (ThreadCounts{1, 1}));
}

TEST(Threads, OverrideAppliesInsideTheWorkOnlyAndIsRestored) {
  const ThreadCounts before = session_threads(Cpu{});
  int result = with_cpu_threads(8, [&] {
    EXPECT_EQ(cpu_threads(), 8u);
    EXPECT_EQ(session_threads(Cpu{}), (ThreadCounts{8, 1}));
    EXPECT_EQ(small_cpu_session_threads(), (ThreadCounts{1, 1}));
    EXPECT_EQ(session_threads(Cuda{1}), (ThreadCounts{2, 1}));
    // Another thread keeps its own setting.
    std::thread([] { EXPECT_EQ(cpu_threads(), std::nullopt); }).join();
    // Nested overrides restore in reverse order.
    with_cpu_threads(3, [] { EXPECT_EQ(session_threads(Cpu{}).intra_op, 3u); });
    EXPECT_EQ(session_threads(Cpu{}).intra_op, 8u);
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(cpu_threads(), std::nullopt);
  EXPECT_EQ(session_threads(Cpu{}), before);

  EXPECT_THROW(with_cpu_threads(8, []() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(cpu_threads(), std::nullopt);
  EXPECT_EQ(session_threads(Cpu{}), before);
}

TEST(Environment, OneEnvironmentForConcurrentFirstCalls) {
  std::array<Ort::Env*, 2> seen{};
  std::thread a([&] { seen[0] = &environment().value().get(); });
  std::thread b([&] { seen[1] = &environment().value().get(); });
  a.join();
  b.join();
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(&environment().value().get(), seen[0]);
}

TEST(Environment, SlotBuildsOnceAndRetriesAfterAFailure) {
  detail::BuildOnce<int> slot;
  std::atomic<int> builds = 0;
  auto failing = [&]() -> std::expected<std::unique_ptr<int>, Error> {
    ++builds;
    return std::unexpected(Error("no environment"));
  };
  auto ok = [&]() -> std::expected<std::unique_ptr<int>, Error> {
    ++builds;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::make_unique<int>(7);
  };
  auto first = slot.get(failing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "no environment");
  EXPECT_FALSE(slot.get(failing));
  EXPECT_EQ(builds, 2);

  std::vector<int*> got(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = &slot.get(ok)->get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds, 3);
  for (int* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(*got[0], 7);
  EXPECT_EQ(slot.get(failing)->get(), 7);  // filled: no further build
  EXPECT_EQ(builds, 3);
  delete got[0];  // a slot never frees what it holds; this one dies with the test
}

TEST(Session, GpuKindsAreRefused) {
  ASSERT_TRUE(environment());
  auto cuda = session(Cuda{1});
  ASSERT_FALSE(cuda);
  EXPECT_EQ(cuda.error().message(), "this build has no CUDA support");
  auto dml = session(DirectMl{});
  ASSERT_FALSE(dml);
  EXPECT_EQ(dml.error().message(), "this build has no DirectML support");
  EXPECT_FALSE(session(DirectMl{0}));
}

// Runs the test's add_one model over four numbers.
std::expected<std::vector<float>, Error> add_one(Ort::Session& model, std::array<float, 4> x) {
  std::array<std::int64_t, 2> shape{1, 4};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  auto input = Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), shape.data(), 2);
  const char* in_names[] = {"x"};
  const char* out_names[] = {"y"};
  auto out =
      ort_try([&] { return model.Run(Ort::RunOptions{}, in_names, &input, 1, out_names, 1); });
  if (!out) return std::unexpected(out.error());
  const float* y = (*out)[0].GetTensorData<float>();
  return std::vector<float>(y, y + 4);
}

TEST(Session, CpuOptionsDoNotSpinAndRunAModel) {
  TempDir dir;
  const auto path = testing::make_model(dir, "add_one.onnx", "add_one");
  for (int kind = 0; kind < 2; ++kind) {
    auto options = kind == 0 ? session(Cpu{}) : small_cpu_session();
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->GetConfigEntry("session.intra_op.allow_spinning"), "0");
    auto from_file = commit_file(*options, path);
    ASSERT_TRUE(from_file) << from_file.error().message();
    const auto bytes = testing::file_bytes(path);
    auto from_bytes = commit_bytes(*options, bytes);
    ASSERT_TRUE(from_bytes) << from_bytes.error().message();

    const auto y = add_one(*from_bytes, {1, 2, 3, 4});
    ASSERT_TRUE(y) << y.error().message();
    EXPECT_EQ(*y, (std::vector<float>{2, 3, 4, 5}));
  }
}

// The runtime writes its usage-report files when its first environment is made, so this
// holds in a process of its own, as each test runs here; the runtime's opt-out is set as
// the process loads, not by the test.
TEST(Environment, MakingItAndRunningAModelLeaveNoFileBehind) {
  TempDir dir;
  const auto path = testing::make_model(dir, "add_one.onnx", "add_one");
  TempDir tmp("lumra-tmp");
  TempDir home("lumra-home");
  const lumra::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const lumra::testing::ScopedEnv home_dir("HOME", home.path().c_str());
  const lumra::testing::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  {
    auto options = session(Cpu{});
    ASSERT_TRUE(options) << options.error().message();
    auto model = commit_file(*options, path);
    ASSERT_TRUE(model) << model.error().message();
    const auto y = add_one(*model, {1, 2, 3, 4});
    ASSERT_TRUE(y) << y.error().message();
  }
  for (const TempDir* d : {&tmp, &home}) {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d->path()))
      left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << d->path();
  }
}

// The names of this process's threads, one per thread.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(Session, ThePoolThreadsAreOursAndJoinedWithTheirSession) {
  TempDir dir;
  const auto path = testing::make_model(dir, "add_one.onnx", "add_one");
  const auto pool_threads = [] { return std::ranges::count(thread_names(), "lumra-ort"); };
  ASSERT_EQ(pool_threads(), 0);
  {
    auto options = cpu_session({.intra_op = 3, .inter_op = 1});
    ASSERT_TRUE(options) << options.error().message();
    auto session = commit_file(*options, path);
    ASSERT_TRUE(session) << session.error().message();
    // The pool has one thread fewer than its count: the caller's thread works too.
    EXPECT_EQ(pool_threads(), 2);
  }
  EXPECT_EQ(pool_threads(), 0);
}

TEST(Session, CommitErrorsAreValues) {
  auto options = session(Cpu{});
  ASSERT_TRUE(options);
  TempDir dir;
  EXPECT_FALSE(commit_file(*options, dir / "missing.onnx"));
  const std::vector<std::uint8_t> junk = {0x12, 0x05, 0x61};
  auto bad = commit_bytes(*options, junk);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message().empty());
}

TEST(RunOptions, OnlyCudaShrinksItsArena) {
  EXPECT_TRUE(encoder_run_entries(Cpu{}).empty());
  EXPECT_TRUE(encoder_run_entries(DirectMl{1}).empty());
  EXPECT_EQ(encoder_run_entries(Cuda{3}),
            (std::vector<ConfigEntry>{{"memory.enable_memory_arena_shrinkage", "gpu:3"}}));
  EXPECT_TRUE(encoder_run_options(Cpu{}));
  EXPECT_TRUE(encoder_run_options(Cuda{3}));
}

TEST(DirectMl, OtherKindsNeverWait) {
  auto held = directml_load(DirectMl{});
  ASSERT_TRUE(held);
  EXPECT_FALSE(directml_load(Cpu{}));
  EXPECT_FALSE(directml_load(Cuda{0}));
  auto turn = directml_turn(DirectMl{});
  ASSERT_TRUE(turn);
  // Would deadlock if the CPU or CUDA asked for a ticket while the turn is held.
  EXPECT_FALSE(directml_turn(Cpu{}));
  EXPECT_FALSE(directml_turn(Cuda{0}));
}

TEST(DirectMl, LoadsRunOneAtATime) {
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto load = directml_load(DirectMl{});
        int now = ++inside;
        most = std::max(most.load(), now);
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
}

TEST(DirectMl, TurnsFollowTicketOrder) {
  std::vector<int> order;
  std::mutex order_mu;
  std::vector<std::thread> threads;
  {
    auto first = directml_turn(DirectMl{});
    ASSERT_TRUE(first);
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t before = detail::directml_tickets_taken();
      threads.emplace_back([&, i] {
        auto turn = directml_turn(DirectMl{});
        std::lock_guard lock(order_mu);
        order.push_back(i);
      });
      // Start the next thread only once this one holds its ticket.
      EXPECT_TRUE(lumra::testing::eventually(
          [&] { return detail::directml_tickets_taken() != before; }));
    }
    std::lock_guard lock(order_mu);
    EXPECT_TRUE(order.empty());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace lumra::runtime
