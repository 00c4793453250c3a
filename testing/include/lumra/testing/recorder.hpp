#pragma once

// What recording fakes were asked, in order, by name; safe to note from any thread.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace lumra::testing {

class Recorder {
 public:
  void add(std::string what) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(what));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }
  bool has(const std::string& what) const {
    std::lock_guard lk(mu_);
    return std::find(calls_.begin(), calls_.end(), what) != calls_.end();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace lumra::testing
