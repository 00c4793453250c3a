#pragma once

// Phone sharing over the application's own state.

#include <memory>

#include "app/handle.hpp"
#include "phones/feature.hpp"

namespace lumra::app {

std::shared_ptr<phones::Feature> make_phones(Handle h);

}  // namespace lumra::app
