#pragma once

// The short-lived threads of the window shell (the remembering thread, the give-way and
// settle steps, the sample's timers, the snap board's follow) and its two watchers, all
// owned here: stopping the crew asks each to stop and joins it, so none outlives the
// shell. Threads that ended are reaped as new ones start.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace lumra::shell {

class Crew {
 public:
  Crew() = default;
  ~Crew() { stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // A named thread whose body runs guarded; false when the system refused a thread or
  // the crew was stopped.
  bool start(std::string name, std::string part, std::function<void(std::stop_token)> body);
  // Asks every thread to stop and joins them; later starts are refused.
  void stop();
  // Threads whose bodies have not returned yet.
  int running() const;

 private:
  struct One {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mu_;
  std::list<One> ones_;
  bool stopped_ = false;
};

}  // namespace lumra::shell
