#pragma once

// Outside libraries that keep a few blocks of their own for the process's life, where
// the leak checker cannot look and their frames carry no names to suppress them by.

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace lumra::testing {

// Runs `make` (which must run nothing of ours) with the leak checker looking away, as the
// program makes its own web views: a test's web view is made through this.
template <class F>
decltype(auto) unchecked_for_leaks(F&& make) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler outside;
#endif
  return std::forward<F>(make)();
}

}  // namespace lumra::testing
