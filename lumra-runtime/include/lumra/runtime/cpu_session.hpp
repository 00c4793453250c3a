#pragma once

#include "lumra/runtime/runtime.hpp"

namespace lumra::runtime {

// Session options for a CPU model with the thread counts given, no spinning; the
// runtime's pool threads are started and joined by ours.
[[nodiscard]] std::expected<Ort::SessionOptions, Error> cpu_session(ThreadCounts threads);

}  // namespace lumra::runtime
