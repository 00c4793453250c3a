#pragma once

namespace lumra::testing {

// A TCP port on 127.0.0.1 that was free a moment ago; throws when none can be had.
int free_port();

}  // namespace lumra::testing
