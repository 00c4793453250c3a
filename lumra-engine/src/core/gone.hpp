#pragma once

// Whether a receive failed because every sender left.

namespace lumra::engine::core {

template <class Failure>
bool gone(Failure failure) {
  return failure == Failure::kDisconnected;
}

}  // namespace lumra::engine::core
