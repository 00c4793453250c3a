#pragma once

// The one place that binds each shared feature: the built ones' classes, and for those
// not built yet their stand-ins. A feature that lands replaces its stand-in's line here.

#include "app/handle.hpp"
#include "features/features.hpp"

namespace lumra::app {

features::Features make_features(Handle h);

}  // namespace lumra::app
