#include "webview/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumra::platform::webview::geometry {

std::uint32_t physical(double logical, double scale) {
  double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
}

Position centred(const Rect& area, Size size) {
  auto half = [](std::int64_t room, std::uint32_t used) {
    std::int64_t d = room - static_cast<std::int64_t>(used);
    return d > 0 ? d / 2 : 0;
  };
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return Position{clamp(area.position.x + half(area.size.width, size.width)),
                  clamp(area.position.y + half(area.size.height, size.height))};
}

bool contains(const Rect& r, Position p) {
  std::int64_t x0 = r.position.x, y0 = r.position.y;
  return p.x >= x0 && p.y >= y0 && p.x < x0 + r.size.width && p.y < y0 + r.size.height;
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Position p) {
  for (const Monitor& m : monitors) {
    if (contains(m.frame, p)) return m;
  }
  return std::nullopt;
}

std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const Rect& r) {
  if (monitors.empty()) return std::nullopt;
  auto overlap = [&](const Rect& a) {
    std::int64_t x0 = std::max<std::int64_t>(a.position.x, r.position.x);
    std::int64_t y0 = std::max<std::int64_t>(a.position.y, r.position.y);
    std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.position.x} + a.size.width,
                                             std::int64_t{r.position.x} + r.size.width);
    std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.position.y} + a.size.height,
                                             std::int64_t{r.position.y} + r.size.height);
    return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
  };
  const Monitor* best = &monitors.front();
  std::int64_t most = 0;
  for (const Monitor& m : monitors) {
    if (std::int64_t o = overlap(m.frame); o > most) {
      most = o;
      best = &m;
    }
  }
  return *best;
}

bool edge_known(std::string_view edge) {
  for (std::string_view e :
       {"North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest"}) {
    if (edge == e) return true;
  }
  return false;
}

}  // namespace lumra::platform::webview::geometry
