#pragma once

// The privacy services' one error type. Answers that a page reads as a code or a text
// stay strings.

#include <string>

#include "lumra/base/error.hpp"

namespace lumra::privacy {

using Error = base::Error;

// An error's sentence, for callers whose failures are still text:
//   LUMRA_TRY(saved, save(map), text_of);
template <class E>
std::string text_of(const E& e) {
  return e.message();
}

}  // namespace lumra::privacy
