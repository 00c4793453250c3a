#pragma once

// The OS services' one error type (the base helpers' sentence, as in privacy). Answers
// that a page reads as a code or a text stay strings.

#include "privacy/error.hpp"

namespace lumra::os {

using Error = base::Error;
using privacy::text_of;

}  // namespace lumra::os
