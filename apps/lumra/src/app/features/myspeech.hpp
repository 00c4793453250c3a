#pragma once

// My speech, the own voice and the camera over the application's own state.

#include <memory>

#include "app/handle.hpp"
#include "features/typing.hpp"
#include "myspeech/feature.hpp"

namespace lumra::app {

// `typing` is speak-to-type once it is made, which my speech asks to make room.
std::shared_ptr<myspeech::Feature> own_voice(
    Handle h, std::shared_ptr<std::weak_ptr<features::Typing>> typing);

}  // namespace lumra::app
