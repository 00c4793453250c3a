#pragma once

// Sends on a queue whose receiver may be gone; such a message is dropped. Sending does
// not change the sender itself, so a shared const sender may send.

#include <utility>

#include "lumra/base/channel.hpp"

namespace lumra::engine::core {

template <class T, class V>
void post(const base::Sender<T>& to, V&& value) {
  (void)const_cast<base::Sender<T>&>(to).send(T(std::forward<V>(value)));
}

}  // namespace lumra::engine::core
