#pragma once

// The one place that binds each shared feature to its class.

#include "app/handle.hpp"
#include "features/features.hpp"

namespace lumra::app {

features::Features make_features(Handle h);

}  // namespace lumra::app
