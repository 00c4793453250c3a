#pragma once

// Whether a receive failed because every sender left.

namespace lumra::engine::core {

template <class Failure>
bool gone(Failure failure) {
  return failure == Failure::Disconnected;
}

}  // namespace lumra::engine::core
