#pragma once

// Typing assist over the application's own state: the selection tool's model, its windows,
// and speak-to-type with its engine beside my speech.

#include <memory>

#include "app/handle.hpp"
#include "myspeech/feature.hpp"
#include "typing/feature.hpp"

namespace lumra::app {

// Speak-to-type starts its engines the way `voice` starts my speech's.
std::shared_ptr<typing::Feature> typing_assist(Handle h,
                                               const std::shared_ptr<myspeech::Feature>& voice);

}  // namespace lumra::app
