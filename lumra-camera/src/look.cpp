#include "lumra/camera/look.hpp"

#include <algorithm>
#include <cmath>

namespace lumra::camera {

Look Look::from_settings(std::string_view contrast, double background) {
  if (contrast == "white") return Look{1.0f, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}};
  if (contrast == "yellow") return Look{1.0f, {0xFF, 0xE1, 0x4D}, {0x00, 0x00, 0x00}};
  Look look;
  if (std::isfinite(background))
    look.opacity = static_cast<float>(std::clamp(background, 0.5, 1.0));
  return look;
}

}  // namespace lumra::camera
