#pragma once

// The per-thread mark of requests that are not translations, which backends answer with
// the base model instead of the pair's language adapter. This is the one mark: the model
// library's backends read it too.

#include <utility>

namespace lumra::translate::translator {

// The calling thread's mark; false until set.
bool wants_base_model();
// Sets the calling thread's mark and answers what it was.
bool set_base_model(bool on);

// Sets the calling thread's mark and puts the previous value back when it ends, also
// when the request throws.
class Restore {
 public:
  explicit Restore(bool on);
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
  ~Restore();

 private:
  bool previous_;
};

// Runs the request with the mark set and gives its result.
template <class Request>
decltype(auto) on_base_model(Request&& request) {
  Restore restore(true);
  return std::forward<Request>(request)();
}

}  // namespace lumra::translate::translator
