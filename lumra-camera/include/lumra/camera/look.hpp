#pragma once

// The caption's colours and box opacity, from the caption settings; copied into the
// painter when the camera starts.

#include <array>
#include <cstdint>
#include <string_view>

namespace lumra::camera {

struct Look {
  float opacity = 0.9f;                                // the box's alpha
  std::array<std::uint8_t, 3> text{0xF3, 0xF5, 0xF8};  // red, green, blue; drawn opaque
  std::array<std::uint8_t, 3> box{0x0C, 0x0E, 0x13};

  // "white" and "yellow" paint an opaque black box; anything else takes `background`
  // within 0.5 … 1.0 (0.9 when it is not a finite number).
  static Look from_settings(std::string_view contrast, double background);

  bool operator==(const Look&) const = default;
};

}  // namespace lumra::camera
