#pragma once

namespace lumra::testing {

// The lowest port free_port gives.
inline constexpr int kLowestPort = 10000;

// The ports the system chooses from for a socket bound to no port of its own.
struct EphemeralPorts {
  int low, high;
};
EphemeralPorts ephemeral_ports();

// A TCP port on 127.0.0.1 that was free a moment ago, outside the ephemeral ports when it
// can be; throws when none can be had.
int free_port();

}  // namespace lumra::testing
