#pragma once

// The meetings feature over the application's own state.

#include <memory>

#include "app/handle.hpp"
#include "meeting/feature/meetings.hpp"

namespace lumra::app {

std::shared_ptr<meeting::Meetings> make_meetings(Handle h);

}  // namespace lumra::app
