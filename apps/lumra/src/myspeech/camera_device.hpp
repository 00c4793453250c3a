#pragma once

// The camera of a Linux desktop: captions painted over the webcam's picture into the
// v4l2loopback device named "Lumra Camera".

#include <memory>

#include "myspeech/camera.hpp"

namespace lumra::myspeech::camera {

std::shared_ptr<Device> loopback();

}  // namespace lumra::myspeech::camera
