#pragma once

// Sends on a queue whose receiver may be gone; such a message is dropped.

#include <utility>

#include "lumra/base/channel.hpp"

namespace lumra::engine::core {

template <class T, class V>
void post(const base::Sender<T>& to, V&& value) {
  (void)to.send(T(std::forward<V>(value)));
}

}  // namespace lumra::engine::core
