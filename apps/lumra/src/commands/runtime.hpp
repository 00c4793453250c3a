#pragma once

// Where the asynchronous commands run: a few worker threads for tasks that must not hold
// the window thread, and a pool that grows on demand for work that blocks (files, child
// processes, the network, waits for the engine). Idle pool threads beyond a few end after
// a while, so a call seldom waits for a thread to be made.
// Destroying the runtime stops taking tasks, drops those not begun and joins every thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lumra/base/thread.hpp"

namespace lumra::commands {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 2;
    std::size_t most_blocking = 64;
    std::size_t kept_blocking = 2;  // pool threads that stay when idle
    std::chrono::milliseconds idle = std::chrono::seconds(10);
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // False once the runtime is stopping (the task is dropped).
  [[nodiscard]] bool spawn(std::function<void()> task);
  [[nodiscard]] bool spawn_blocking(std::function<void()> task);

  // Threads alive now, for tests.
  std::size_t blocking_threads() const;

 private:
  struct Queue {
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;
    std::size_t threads = 0;
  };
  void work(Queue& q, bool blocking, std::stop_token stop);
  [[nodiscard]] bool start_thread(Queue& q, bool blocking);
  void grow();

  Options options_;
  // Guards the two queues and stopping_; cv_ waits on it.
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool stopping_ = false;
  Queue async_;
  Queue blocking_;
  // Ended (and joined) at the runtime's end, before the tasks it dropped answer.
  std::unique_ptr<base::Crew> threads_ = std::make_unique<base::Crew>();
};

}  // namespace lumra::commands
