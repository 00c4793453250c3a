#include "commands/runtime.hpp"

#include <memory>

#include "lumra/base/thread.hpp"

namespace lumra::commands {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(options) {
  std::lock_guard lk(mu_);
  for (std::size_t i = 0; i < options_.workers; ++i) (void)start_thread(async_, false);
}

Runtime::~Runtime() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    dropped.swap(async_.tasks);
    for (auto& t : blocking_.tasks) dropped.push_back(std::move(t));
    blocking_.tasks.clear();
  }
  cv_.notify_all();
  // Nothing starts a thread once stopping_ is set.
  threads_.reset();
  dropped.clear();  // the calls they carried answer as dropped
}

bool Runtime::start_thread(Queue& q, bool blocking) {
  // Pool threads that ended by themselves are joined here; they no longer need the lock.
  auto started = threads_->start(
      blocking ? "lumra-blocking" : "lumra-commands", blocking ? "a blocking command" : "a command",
      [this, &q, blocking](std::stop_token stop) { work(q, blocking, stop); });
  if (!started) return false;
  ++q.threads;
  return true;
}

void Runtime::work(Queue& q, bool blocking, std::stop_token stop) {
  std::unique_lock lk(mu_);
  for (;;) {
    ++q.idle;
    bool woke =
        cv_.wait_for(lk, stop, options_.idle, [&] { return stopping_ || !q.tasks.empty(); });
    --q.idle;
    if (stopping_ || stop.stop_requested()) break;
    if (!woke) {
      // An idle pool thread beyond the kept ones ends; the workers stay.
      if (blocking && q.threads > options_.kept_blocking) break;
      continue;
    }
    auto task = std::move(q.tasks.front());
    q.tasks.pop_front();
    lk.unlock();
    base::run_guarded("a command", task);
    task = nullptr;  // what it held goes before the next wait
    lk.lock();
  }
  --q.threads;
}

bool Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    async_.tasks.push_back(std::move(task));
  }
  cv_.notify_all();
  return true;
}

bool Runtime::spawn_blocking(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    blocking_.tasks.push_back(std::move(task));
    if (blocking_.idle < blocking_.tasks.size() && blocking_.threads < options_.most_blocking) {
      // A worker makes the thread, so the caller (often the window thread) never waits
      // for the system to start one.
      if (async_.threads > 0) {
        async_.tasks.push_front([this] { grow(); });
      } else {
        (void)start_thread(blocking_, true);
      }
    }
  }
  cv_.notify_all();
  return true;
}

void Runtime::grow() {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  // A thread that cannot start leaves the task to the threads there are.
  if (blocking_.idle < blocking_.tasks.size() && blocking_.threads < options_.most_blocking)
    (void)start_thread(blocking_, true);
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lk(mu_);
  return blocking_.threads;
}

}  // namespace lumra::commands
