#pragma once

// The caption the camera shows: its words joined by single spaces, and when they last
// changed. A caption shows while the whole seconds since that change are at most 6.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"

namespace lumra::camera {

inline constexpr std::chrono::seconds kCaptionLife{6};

// The words of `text` joined by single spaces.
std::string normalise_caption(std::string_view text);

struct Caption {
  std::string text;                    // normalised; empty when cleared
  std::optional<base::Instant> stamp;  // when the text last changed

  // Restamps only when the normalised text differs (or was never stamped), so setting
  // the same words again does not make them live longer.
  void set(std::string_view raw, base::Instant now);
  void clear();
  // The text to show at `now`, or nothing.
  std::optional<std::string> showing(base::Instant now) const;
};

}  // namespace lumra::camera
