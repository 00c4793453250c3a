#pragma once

// Requests that are not translations (questions, notes, summaries, coaching) run on
// the base model, without the language adapter. The mark is per thread, and it is the
// translator's own, so a request the translator marks reaches every backend marked.

#include <utility>

namespace lumra::llama {

// The calling thread's mark; false until set.
bool wants_base_model();
// Sets the calling thread's mark and answers what it was.
bool set_base_model(bool on);

// Puts the mark back as it was when it goes, also when a request unwinds.
class Restore {
 public:
  explicit Restore(bool saved) : saved_(saved) {}
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
  ~Restore() { set_base_model(saved_); }

 private:
  bool saved_;
};

// Runs `request` with the calling thread marked, and answers its result.
template <class F>
decltype(auto) on_base_model(F&& request) {
  Restore restore(set_base_model(true));
  return std::forward<F>(request)();
}

}  // namespace lumra::llama
