#include "shell/rules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace lumra::shell {
namespace {

using settings::Geometry;
using settings::Settings;

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

std::int64_t rounded(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::round(v);
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A position far beyond any screen: sums and differences of a few of these stay in range.
constexpr std::int64_t kFar = std::int64_t{1} << 40;

std::int64_t coord(double v) { return std::clamp<std::int64_t>(rounded(v), -kFar, kFar); }

std::uint32_t u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFLL));
}

std::int64_t right_of(const Geometry& g) { return std::int64_t{g.x} + g.width; }
std::int64_t bottom_of(const Geometry& g) { return std::int64_t{g.y} + g.height; }

}  // namespace

std::int32_t sat32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin32, kMax32));
}

std::int32_t sat_add(std::int32_t a, std::int64_t b) {
  // Both fit in 64 bits with room; only the result is clamped.
  b = std::clamp<std::int64_t>(b, -kFar, kFar);
  return sat32(std::int64_t{a} + b);
}

std::uint32_t scaled(double logical_px, double scale) { return u32(rounded(logical_px * scale)); }

std::int64_t logical(double physical_px, double scale) {
  if (!(scale > 0)) scale = 1;
  return rounded(physical_px / scale);
}

Rect edges(const platform::webview::Rect& r) {
  return Rect{r.position.x, r.position.y, sat_add(r.position.x, r.size.width),
              sat_add(r.position.y, r.size.height)};
}

std::uint32_t width(const Rect& r) { return u32(std::int64_t{r.right} - r.left); }
std::uint32_t height(const Rect& r) { return u32(std::int64_t{r.bottom} - r.top); }

// ---- the main window

std::string_view main_window(const Settings& s, bool one_on_one) {
  bool room = s.mode == "room" && (s.room_view || one_on_one);
  if (room && s.profile != "viewing" && s.profile != "talk") return kRoom;
  return kCaptions;
}

std::string_view other_main(std::string_view label) { return label == kRoom ? kCaptions : kRoom; }

bool page_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::string page_script(std::string_view page) {
  auto lit = [](std::string_view s) { return base::Json(std::string(s)).dump(); };
  // A phone's window on its way back to its first page keeps the page asked for, through
  // the page's own function, until that first page has loaded.
  return "if (window.lumraResetting && window.askForPage) askForPage(" + lit(page) +
         "); else location.hash = " + lit("#" + std::string(page)) + ";";
}

// ---- placement

bool mini(const Settings& s, bool one_on_one) {
  return s.caption_mini && s.profile != "viewing" && main_window(s, one_on_one) == kCaptions;
}

std::optional<Edge> bar(const Settings& s) {
  if (s.profile == "viewing" || s.caption_position == "bottom") return Edge::Bottom;
  if (s.caption_position == "top") return Edge::Top;
  return std::nullopt;
}

Placement placement(const Settings& s, bool one_on_one) {
  if (mini(s, one_on_one)) return Placement::Mini;
  if (s.profile == "viewing") return Placement::Band;
  if (s.caption_position == "bottom") return Placement::Bottom;
  if (s.caption_position == "top") return Placement::Top;
  return Placement::Floating;
}

std::uint32_t strip_height(std::uint32_t top_height) {
  return std::clamp(top_height, kBarMin, kBarMax);
}

bool dock_bottom(Placement p) { return p == Placement::Bottom; }

Rect strip_frame(const Rect& wa, double scale, std::uint32_t top_height, Edge edge) {
  std::int64_t h = scaled(strip_height(top_height), scale);
  if (edge == Edge::Top) return Rect{wa.left, wa.top, wa.right, sat_add(wa.top, h)};
  return Rect{wa.left, sat_add(wa.bottom, -h), wa.right, wa.bottom};
}

Geometry mini_place(const Rect& wa, double scale, const std::optional<Geometry>& remembered) {
  if (remembered) {
    const Geometry& g = *remembered;
    bool low = g.height <= scaled(kMiniMaxHeight, scale);
    bool inside =
        g.x >= wa.left && g.y >= wa.top && right_of(g) <= wa.right && bottom_of(g) <= wa.bottom;
    if (low && inside) return g;
  }
  std::uint32_t w = std::min(width(wa), scaled(460, scale));
  std::uint32_t h = std::min(height(wa), scaled(92, scale));
  std::int64_t margin = scaled(24, scale);
  Geometry g;
  g.width = w;
  g.height = h;
  g.x = sat32(std::max<std::int64_t>(wa.left, std::int64_t{wa.right} - w - margin));
  g.y = sat32(std::max<std::int64_t>(wa.top, std::int64_t{wa.bottom} - h - margin));
  return g;
}

bool place_visible(const Geometry& g, std::span<const Monitor> monitors) {
  for (const Monitor& m : monitors) {
    Rect wa = edges(m.work_area);
    if (g.y >= wa.top && std::int64_t{g.y} + 40 <= wa.bottom &&
        std::int64_t{g.x} + 120 <= wa.right && right_of(g) - 120 >= wa.left) {
      return true;
    }
  }
  return false;
}

Geometry fit(const Geometry& g, std::span<const Monitor> monitors) {
  if (monitors.empty()) return g;
  const Monitor* target = nullptr;
  std::uint64_t most = 0;
  for (const Monitor& m : monitors) {
    Rect wa = edges(m.work_area);
    std::int64_t w =
        std::min<std::int64_t>(right_of(g), wa.right) - std::max<std::int64_t>(g.x, wa.left);
    std::int64_t h =
        std::min<std::int64_t>(bottom_of(g), wa.bottom) - std::max<std::int64_t>(g.y, wa.top);
    std::uint64_t area = static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)) *
                         static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0));
    if (!target || area >= most) {
      target = &m;
      most = area;
    }
  }
  Rect wa = edges(target->work_area);
  Geometry out;
  out.width = std::min(g.width, width(wa));
  out.height = std::min(g.height, height(wa));
  std::int64_t x = std::min<std::int64_t>(g.x, std::int64_t{wa.right} - out.width);
  std::int64_t y = std::min<std::int64_t>(g.y, std::int64_t{wa.bottom} - out.height);
  out.x = sat32(std::max<std::int64_t>(x, wa.left));
  out.y = sat32(std::max<std::int64_t>(y, wa.top));
  return out;
}

bool on_top(const Settings& s, std::string_view label) {
  if (label != "captions" && label != "notes") return true;
  return s.profile == "viewing" ? s.viewing_on_top : s.caption_on_top;
}

// ---- geometry memory

bool strip_shaped(const Geometry& g, const Monitor& m) {
  return std::int64_t{g.width} + scaled(24, m.scale_factor) >= m.work_area.size.width &&
         g.height <= scaled(kBarMax, m.scale_factor);
}

std::optional<Geometry> floating_place_of(const Settings& s, const std::optional<std::string>& key,
                                          std::span<const Monitor> monitors) {
  std::optional<Geometry> candidate;
  if (key) {
    if (auto it = s.caption_windows.find(*key); it != s.caption_windows.end()) {
      candidate = it->second;
    }
  }
  if (!candidate) candidate = s.caption_window;
  if (!candidate) return std::nullopt;
  for (const Monitor& m : monitors) {
    if (strip_shaped(*candidate, m)) return std::nullopt;
  }
  return candidate;
}

std::optional<std::uint32_t> remembered_top_height(std::uint32_t inner_height, double scale) {
  std::int64_t h = logical(inner_height, scale);
  if (h > 384) return std::nullopt;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(h, kBarMin, kBarMax));
}

bool strip_out_of_place(const Rect& frame, Edge edge, Position inner, Size size) {
  auto off = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) > 24; };
  std::int64_t want_y =
      edge == Edge::Top ? frame.top : std::int64_t{frame.bottom} - std::int64_t{size.height};
  return off(inner.x, frame.left) || off(inner.y, want_y) || off(size.width, width(frame));
}

// ---- the caption band

std::vector<BandRect> finite_rects(std::span<const BandRect> rects) {
  std::vector<BandRect> out;
  for (const BandRect& r : rects) {
    if (std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
        std::isfinite(r.height)) {
      out.push_back(r);
    }
  }
  return out;
}

bool over_handle(Position pointer, Position window, double scale,
                 std::span<const BandRect> handles) {
  double lx = (double(pointer.x) - double(window.x)) / scale;
  double ly = (double(pointer.y) - double(window.y)) / scale;
  for (const BandRect& h : handles) {
    if (lx >= h.x - 6 && lx <= h.x + h.width + 6 && ly >= h.y - 6 && ly <= h.y + h.height + 6) {
      return true;
    }
  }
  return false;
}

std::vector<ScreenKey> layout_key(std::span<const Monitor> monitors) {
  std::vector<ScreenKey> out;
  for (const Monitor& m : monitors) {
    out.push_back({m.name, edges(m.frame), std::bit_cast<std::uint64_t>(m.scale_factor)});
  }
  return out;
}

bool same_monitor(const Monitor& a, const Monitor& b) {
  return a.name == b.name && a.frame.position == b.frame.position;
}

std::optional<Monitor> band_monitor(std::span<const Monitor> monitors,
                                    const std::optional<Monitor>& current,
                                    const std::optional<Monitor>& primary,
                                    std::string_view viewing_monitor) {
  if (monitors.empty()) return primary;
  auto in_list = [&](const std::optional<Monitor>& m) -> std::optional<Monitor> {
    if (!m) return std::nullopt;
    for (const Monitor& x : monitors) {
      if (same_monitor(x, *m)) return x;
    }
    return std::nullopt;
  };
  auto cur = in_list(current);
  auto prim = in_list(primary);
  if (!viewing_monitor.empty()) {
    for (const Monitor& m : monitors) {
      if (m.name == viewing_monitor) return m;
    }
    if (prim) return prim;
    if (cur) return cur;
    return monitors.front();
  }
  if (cur) return cur;
  if (prim) return prim;
  return monitors.front();
}

base::Json screens_json(std::span<const Monitor> monitors, const std::optional<Monitor>& primary) {
  base::Json out = base::Json::array();
  std::uint64_t n = 0;
  for (const Monitor& m : monitors) {
    out.push_back({{"name", m.name.empty() ? base::Json(nullptr) : base::Json(m.name)},
                   {"number", ++n},
                   {"width", m.frame.size.width},
                   {"height", m.frame.size.height},
                   {"primary", primary && primary->name == m.name}});
  }
  return out;
}

// ---- the notes window

bool notes_protected(const Settings& s) {
  return s.hide_from_screen_capture || s.profile == "viewing" || s.screen_terms ||
         s.slide_translation;
}

bool notes_above(const Settings& s) {
  return s.profile == "viewing" || s.caption_position == "bottom";
}

Geometry notes_dock(const Rect& strip, const Rect& wa, double scale, bool above) {
  std::int64_t w_max = scaled(340, scale);
  std::int64_t h_max = scaled(460, scale);
  std::int64_t h_min = scaled(200, scale);
  std::int64_t w = std::clamp<std::int64_t>(std::int64_t{strip.right} - strip.left, 0, w_max);
  Geometry g;
  g.width = static_cast<std::uint32_t>(w);
  g.x = sat32(std::int64_t{strip.right} - w);
  if (above) {
    std::int64_t room = std::min<std::int64_t>(std::int64_t{strip.top} - wa.top, h_max);
    std::int64_t h = std::max(h_min, room);
    g.height = u32(h);
    g.y = sat32(std::int64_t{strip.top} - h);
  } else {
    std::int64_t room = std::min<std::int64_t>(std::int64_t{wa.bottom} - strip.bottom, h_max);
    g.height = u32(std::max(h_min, room));
    g.y = strip.bottom;
  }
  return g;
}

// ---- room for a menu

std::uint32_t menu_growth(double height_px, double scale) {
  if (!std::isfinite(height_px)) height_px = 0;
  return scaled(std::clamp(height_px, 0.0, kMenuMost), scale);
}

std::string_view grow_side(std::optional<Edge> edge, std::int64_t above,
                           std::optional<std::int64_t> below, std::uint32_t growth) {
  if (edge == Edge::Bottom) return "above";
  if (edge == Edge::Top) return "below";
  if (!below || *below >= above || *below >= std::int64_t{growth}) return "below";
  return "above";
}

// ---- floating windows in front

std::string_view front_name(Front f) {
  switch (f) {
    case Front::Ordinary:
      return "Ordinary";
    case Front::Floating:
      return "Floating";
    case Front::Other:
      return "Other";
  }
  return "Other";
}

Settle settle(std::span<const Front> answers) {
  for (Front f : answers) {
    if (f == Front::Ordinary) return {true, std::nullopt};
    if (f == Front::Floating) return {true, Front::Floating};
  }
  if (answers.size() >= 3) return {true, Front::Other};
  return {false, std::nullopt};
}

FrontStep front_step(platform::webview::WindowEvent::Kind kind, bool focused,
                     bool configured_floating, bool giving_way) {
  using Kind = platform::webview::WindowEvent::Kind;
  if (kind == Kind::Focused && focused && !configured_floating) return FrontStep::GiveWay;
  bool settles = (kind == Kind::Focused && !focused) || kind == Kind::Destroyed ||
                 (kind == Kind::Focused && focused && configured_floating);
  if (settles && giving_way) return FrontStep::Settle;
  return FrontStep::Nothing;
}

Choice take_choice(Front front, bool on) {
  if (!on) return Choice::Normal;
  return front == Front::Ordinary ? Choice::GiveWay : Choice::Raise;
}

std::string float_again_reason(Front found, std::string_view window_class) {
  return "front " + std::string(front_name(found)) + ", class " + std::string(window_class);
}

// ---- modes

std::span<const Mode> modes() {
  static constexpr Mode kModes[] = {
      {"online", "meeting", "online", "system"},
      {"in_person", "meeting", "room", "mic"},
      {"watching", "viewing", std::nullopt, std::nullopt},
      {"talk", "talk", std::nullopt, "mic"},
  };
  return kModes;
}

const Mode* find_mode(std::string_view name) {
  for (const Mode& m : modes()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string_view mode_of(const Settings& s) {
  if (s.profile == "talk") return "talk";
  if (s.profile == "viewing") return "watching";
  if (s.mode == "room") return "in_person";
  return "online";
}

std::string_view mode_label_id(const Settings& s, bool one_on_one) {
  if (s.profile == "talk") return "talk";
  if (s.profile == "viewing") return "watching";
  if (s.mode == "room" || one_on_one) return "in_person";
  return "online";
}

std::pair<base::Json, bool> mode_patch(const Mode& m, const Settings& s, bool no_microphone) {
  base::Json patch = {{"profile", std::string(m.profile)}};
  if (m.mode) patch["mode"] = std::string(*m.mode);
  bool notice = false;
  if (m.source && s.source != *m.source) {
    if (*m.source == "mic" && no_microphone) {
      notice = true;
    } else {
      patch["source"] = std::string(*m.source);
      // The chosen device is forgotten; the record keeps "none" as the empty text.
      patch["device"] = "";
    }
  }
  return {patch, notice};
}

// ---- look

Glass glass(const Settings& s, bool one_on_one) {
  if (mini(s, one_on_one) || s.profile == "viewing") return {0, 0, false};
  if (s.caption_position == "top") return {20, 3, true};
  if (s.caption_position == "bottom") return {20, 12, true};
  return {24, 15, true};
}

// ---- the input level

double quantise_level(double level) {
  if (std::isnan(level)) return level;
  level = std::clamp(level, 0.0, 1.0);
  // A whole number of twentieths reads back as its shortest decimal (0.35, not 0.35000…3).
  return std::round(level / 0.05) / 20.0;
}

bool level_changed(double quantised, double last_sent) {
  if (std::isnan(quantised)) return false;
  return !(std::fabs(quantised - last_sent) < 0.025);
}

double flat_level_step(double quantised, double shown) {
  static constexpr std::array<long, 4> kSteps{0, 7, 14, 20};  // in twentieths
  if (std::isnan(quantised)) return quantised;
  const long level = std::lround(quantised * 20);
  const long from = std::lround(shown * 20);
  auto at = std::ranges::min_element(kSteps, {}, [&](long s) { return std::labs(s - from); });
  // A twentieth past the middle between two steps: twice the level against their sum, ±2.
  while (at + 1 != kSteps.end() && 2 * level >= *at + at[1] + 2) ++at;
  while (at != kSteps.begin() && 2 * level <= at[-1] + *at - 2) --at;
  return static_cast<double>(*at) / 20.0;
}

// ---- the snap board

bool snaps(const Settings& s, bool one_on_one) {
  if (!s.caption_snap || s.profile == "viewing") return false;
  bool room_view = s.mode == "room" && (one_on_one || s.room_view);
  if (room_view && s.profile != "talk") return false;
  if (mini(s, one_on_one)) return false;
  return s.caption_position != "top" && s.caption_position != "bottom";
}

std::optional<Edge> snap_edge(double py, const Rect& screen, Position window_pos, Size window_size,
                              double scale) {
  double d = static_cast<double>(scaled(24, scale));
  double top = screen.top;
  double bottom = screen.bottom;
  double win_top = window_pos.y;
  double win_bottom = double(window_pos.y) + double(window_size.height);
  bool top_edge = py - top < d || top - win_top > d;
  bool bottom_edge = py >= bottom - d || win_bottom - bottom > d;
  if (top_edge && bottom_edge) {
    return std::fabs(py - top) >= std::fabs(bottom - py) ? Edge::Bottom : Edge::Top;
  }
  if (top_edge) return Edge::Top;
  if (bottom_edge) return Edge::Bottom;
  return std::nullopt;
}

Rect board_rect(const Rect& wa, double scale, std::uint32_t top_height, Edge edge) {
  return strip_frame(wa, scale, top_height, edge);
}

Geometry undock_place(double pointer_x, double pointer_y, const Rect& area, Size size,
                      double across, double down, double scale) {
  Geometry g;
  g.width = std::min(size.width, width(area));
  g.height = std::min(size.height, height(area));
  if (!std::isfinite(across)) across = 0;
  if (!std::isfinite(down)) down = 0;
  std::int64_t x = coord(pointer_x) - coord(std::clamp(across, 0.0, 1.0) * g.width);
  std::int64_t dy = std::min<std::int64_t>(coord(down * scale), std::int64_t{g.height} - 1);
  std::int64_t y = coord(pointer_y) - (dy < 0 ? 0 : dy);
  x = std::max<std::int64_t>(std::min<std::int64_t>(x, std::int64_t{area.right} - g.width),
                             area.left);
  y = std::max<std::int64_t>(std::min<std::int64_t>(y, std::int64_t{area.bottom} - g.height),
                             area.top);
  g.x = sat32(x);
  g.y = sat32(y);
  return g;
}

// ---- tray and menus

std::vector<std::string_view> tray_entries(bool update_pending, bool status_line) {
  static constexpr std::string_view kOrder[] = {"update",   "-",    "toggle", "pause",     "auto",
                                                "-",        "mode", "-",      "my-speech", "saved",
                                                "settings", "-",    "help"};
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < std::size(kOrder); ++i) {
    if ((i == 0 || i == 1) && !update_pending) continue;
    if (kOrder[i] == "auto" && !status_line) continue;
    out.push_back(kOrder[i]);
  }
  out.push_back("-");
  out.push_back("quit");
  return out;
}

std::optional<std::string_view> auto_line_key(int status) {
  switch (status) {
    case 1:
      return "tray.auto.waiting";
    case 2:
      return "tray.auto.listening";
    case 3:
      return "tray.auto.held";
    case 4:
      return "tray.auto.no_input";
    case 5:
      return "tray.auto.mic_denied";
    default:
      return std::nullopt;
  }
}

std::uint32_t shown_minutes(std::uint32_t minutes) {
  return std::clamp<std::uint32_t>(minutes, 1, 60);
}

}  // namespace lumra::shell
