#pragma once

// The streaming clients' WebSocket connections.

#include <chrono>

#include "lumra/platform/net/ws.hpp"

namespace lumra::cloud::ws {

using platform::net::ws::Conn;
using platform::net::ws::ConnectError;
using platform::net::ws::Deadline;
using platform::net::ws::Options;
using platform::net::ws::Read;
using platform::net::ws::Target;
using platform::net::ws::target_of;

// The close message goes out at once; the reply is not waited for.
inline constexpr std::chrono::milliseconds kCloseWait{20};

}  // namespace lumra::cloud::ws
