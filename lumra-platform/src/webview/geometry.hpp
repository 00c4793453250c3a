#pragma once

// Pixel arithmetic both implementations share.

#include <string_view>
#include <vector>

#include "lumra/platform/webview/app.hpp"

namespace lumra::platform::webview::geometry {

// Logical to physical pixels: rounded, halves away from zero, kept within 32 bits.
std::uint32_t physical(double logical, double scale);

// The top-left corner that centres `size` in `area`; a window larger than the area
// sits at its top-left corner.
Position centred(const Rect& area, Size size);

bool contains(const Rect& r, Position p);

// The monitor whose frame holds `p`.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Position p);

// The monitor that overlaps `r` most; the first (primary) one when none overlaps.
std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const Rect& r);

// "North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest".
bool edge_known(std::string_view edge);

// Window events with the one field each kind carries.
inline WindowEvent event(WindowEvent::Kind k) {
  WindowEvent e;
  e.kind = k;
  return e;
}
inline WindowEvent focus_event(bool focused) {
  WindowEvent e = event(WindowEvent::Kind::Focused);
  e.focused = focused;
  return e;
}
inline WindowEvent moved_event(Position p) {
  WindowEvent e = event(WindowEvent::Kind::Moved);
  e.position = p;
  return e;
}
inline WindowEvent resized_event(Size s) {
  WindowEvent e = event(WindowEvent::Kind::Resized);
  e.size = s;
  return e;
}
inline WindowEvent scale_event(double scale) {
  WindowEvent e = event(WindowEvent::Kind::ScaleFactorChanged);
  e.scale_factor = scale;
  return e;
}

}  // namespace lumra::platform::webview::geometry
