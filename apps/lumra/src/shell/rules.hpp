#pragma once

// The window shell's rules as pure functions of the settings, the screens and the
// pointer: which window is the main one, where the captions window goes in each of its
// five placements, which remembered place still serves, where the band's handles catch
// the mouse, where the notes window docks, how far the window grows for a menu, when the
// floating windows give way and float again, the modes' patches, the level's steps and
// the snap board's edges. Pixels are physical unless a name says logical; sums and
// differences saturate at the 32-bit limits and roundings go halves away from zero.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/platform/webview/app.hpp"
#include "settings/record.hpp"

namespace lumra::shell {

using Monitor = platform::webview::Monitor;
using Position = platform::webview::Position;
using Size = platform::webview::Size;

// A rectangle by its edges (right and bottom are one past the last pixel).
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

enum class Edge : std::uint8_t { Top, Bottom };

// --- pixel arithmetic
std::int32_t sat32(std::int64_t v);
std::int32_t sat_add(std::int32_t a, std::int64_t b);
// round(logical × scale), within 32 bits (negative and NaN give 0).
std::uint32_t scaled(double logical, double scale);
// round(physical ÷ scale), halves away from zero; a scale of 0 or less counts as 1.
std::int64_t logical(double physical, double scale);
Rect edges(const platform::webview::Rect& r);
// Width and height, 0 where the rectangle is inverted.
std::uint32_t width(const Rect& r);
std::uint32_t height(const Rect& r);

// --- which window is the main one
inline constexpr std::string_view kCaptions = "captions";
inline constexpr std::string_view kRoom = "room";

// "room" in a room meeting with the room view or a one-on-one (not while viewing or
// presenting), else "captions".
std::string_view main_window(const settings::Settings& s, bool one_on_one);
std::string_view other_main(std::string_view label);

// A page name of 1 to 64 ASCII letters, digits, "-" and "_".
bool page_name_ok(std::string_view name);
// The script that points an open window at a section of its page.
std::string page_script(std::string_view page);

// --- placement of the captions window
inline constexpr std::uint32_t kStripMinWidth = 380;
inline constexpr std::uint32_t kBarMin = 84;
inline constexpr std::uint32_t kBarMax = 360;
inline constexpr std::uint32_t kMiniMaxHeight = 240;

enum class Placement : std::uint8_t { Mini, Band, Bottom, Top, Floating };

bool mini(const settings::Settings& s, bool one_on_one);
std::optional<Edge> bar(const settings::Settings& s);
// Mini is tried before the band and the strips.
Placement placement(const settings::Settings& s, bool one_on_one);
// `top_height` kept within 84 … 360 logical pixels.
std::uint32_t strip_height(std::uint32_t top_height);
// The page's "dock-bottom" class: a bottom strip only.
bool dock_bottom(Placement p);

// The strip (or band) along an edge of a work area.
Rect strip_frame(const Rect& work_area, double scale, std::uint32_t top_height, Edge edge);
// A remembered mini window when it is low enough and wholly inside the work area, else
// 460 × 92 logical, 24 from the work area's bottom-right corner.
settings::Geometry mini_place(const Rect& work_area, double scale,
                              const std::optional<settings::Geometry>& remembered);
// At least a 120-pixel stretch of the place's top 40 pixels lies in some work area.
bool place_visible(const settings::Geometry& place, std::span<const Monitor> monitors);
// The remembered place sized and moved into the work area it overlaps most (the later
// monitor on a tie); unchanged without monitors.
settings::Geometry fit(const settings::Geometry& place, std::span<const Monitor> monitors);
// Whether a captions or notes window stays in front; other labels always do.
bool on_top(const settings::Settings& s, std::string_view label);

// --- geometry memory
// As wide as the work area less 24 logical pixels and no higher than 360: a strip.
bool strip_shaped(const settings::Geometry& g, const Monitor& m);
// The remembered floating place under `key` (else the last one), unless strip-shaped on
// some monitor.
std::optional<settings::Geometry> floating_place_of(const settings::Settings& s,
                                                    const std::optional<std::string>& key,
                                                    std::span<const Monitor> monitors);
// The `top_height` a strip of this inner height stores: none when taller than 384
// logical pixels, else the height within 84 … 360.
std::optional<std::uint32_t> remembered_top_height(std::uint32_t inner_height, double scale);
// A strip is out of its place when it moved or shrank more than 24 pixels from where
// the layout puts it.
bool strip_out_of_place(const Rect& frame, Edge edge, Position inner, Size size);

// --- the caption band
struct BandRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const BandRect&) const = default;
};
// Rectangles with a value that is not finite are left out.
std::vector<BandRect> finite_rects(std::span<const BandRect> rects);
// The pointer within 6 CSS pixels of a handle.
bool over_handle(Position pointer, Position window, double scale,
                 std::span<const BandRect> handles);
// The screens' signature: name, whole frame and scale's bits, in order.
struct ScreenKey {
  std::string name;
  Rect frame;
  std::uint64_t scale_bits = 0;
  bool operator==(const ScreenKey&) const = default;
};
std::vector<ScreenKey> layout_key(std::span<const Monitor> monitors);
// The band's screen: the chosen one, else (unplugged) the primary, the current, the
// first; with none chosen the current, the primary, the first.
std::optional<Monitor> band_monitor(std::span<const Monitor> monitors,
                                    const std::optional<Monitor>& current,
                                    const std::optional<Monitor>& primary,
                                    std::string_view viewing_monitor);
bool same_monitor(const Monitor& a, const Monitor& b);
base::Json screens_json(std::span<const Monitor> monitors, const std::optional<Monitor>& primary);

// --- the notes window beside a strip
// Left out of screen captures while anything private may show.
bool notes_protected(const settings::Settings& s);
// Above a bottom strip or the band, below anything else.
bool notes_above(const settings::Settings& s);
// 340 × 460 logical (at least 200 high), flush with the strip's right edge.
settings::Geometry notes_dock(const Rect& strip, const Rect& work_area, double scale, bool above);

// --- room for a menu
inline constexpr double kMenuMost = 960;
// The growth in physical pixels: `height` within 0 … 960 logical (not finite: 0).
std::uint32_t menu_growth(double height, double scale);
// "above" or "below" for a window with this room on either side.
std::string_view grow_side(std::optional<Edge> edge, std::int64_t above,
                           std::optional<std::int64_t> below, std::uint32_t growth);

// --- floating windows in front
enum class Front : std::uint8_t { Ordinary, Floating, Other };
std::string_view front_name(Front f);
// The settle thread's answers so far (one to three): done without `go_on` keeps the
// windows giving way; not done asks for one more answer 150 ms later.
struct Settle {
  bool done = false;           // the thread ends here
  std::optional<Front> go_on;  // float again, carrying this answer
};
Settle settle(std::span<const Front> answers);
// What a window event does: give way to the window, start a settle, or nothing.
enum class FrontStep : std::uint8_t { Nothing, GiveWay, Settle };
FrontStep front_step(platform::webview::WindowEvent::Kind kind, bool focused,
                     bool configured_floating, bool giving_way);
// What a changed on-top setting does.
enum class Choice : std::uint8_t { Raise, Normal, GiveWay };
Choice take_choice(Front front, bool on);
std::string float_again_reason(Front found, std::string_view window_class);

// --- modes
struct Mode {
  std::string_view name;
  std::string_view profile;
  std::optional<std::string_view> mode;    // written `mode`
  std::optional<std::string_view> source;  // wanted `source`
};
std::span<const Mode> modes();
const Mode* find_mode(std::string_view name);
std::string_view mode_of(const settings::Settings& s);
// The mode's name as the tray shows it ("modes.{id}.name"): a one-on-one is in person.
std::string_view mode_label_id(const settings::Settings& s, bool one_on_one);
// The patch of a switch, and whether the "no-microphone" notice is due.
std::pair<base::Json, bool> mode_patch(const Mode& m, const settings::Settings& s,
                                       bool no_microphone);

// --- look
struct Glass {
  double radius = 0;
  std::uint32_t corners = 0;  // 1, 2: minimum-y corners; 4, 8: maximum-y corners
  bool clips = false;
};
Glass glass(const settings::Settings& s, bool one_on_one);

// --- the input level
// Clamped to 0 … 1 and rounded to the nearest 0.05.
double quantise_level(double level);
// Sent when it moved by at least 0.025 from the last one sent (never NaN).
bool level_changed(double quantised, double last_sent);
// Where the views draw without compositing: the step of 0, 0.35, 0.7 and 1 that a quantised
// level shows, coming from the step `shown`. The level leaves a step only once it is a
// twentieth past the middle towards the next, so that a level hovering there keeps its step.
double flat_level_step(double quantised, double shown);

// --- the snap board
bool snaps(const settings::Settings& s, bool one_on_one);
// The edge the drag is near: the pointer within 24 logical pixels of the screen's top or
// bottom, or the window past it by more; the nearer one when both.
std::optional<Edge> snap_edge(double pointer_y, const Rect& screen, Position window_pos,
                              Size window_size, double scale);
// The strip the board outlines in the work area.
Rect board_rect(const Rect& work_area, double scale, std::uint32_t top_height, Edge edge);
// Where an undocked strip floats: under the pointer holding the same point.
settings::Geometry undock_place(double pointer_x, double pointer_y, const Rect& area, Size size,
                                double across, double down, double scale);

// --- tray and menus
std::vector<std::string_view> tray_entries(bool update_pending, bool status_line);
// The text key of automatic listening's status line; none for 0 and unknown statuses.
std::optional<std::string_view> auto_line_key(int status);
// `auto_stop_minutes` as the line shows it: 0 as 1, above 60 as 60.
std::uint32_t shown_minutes(std::uint32_t minutes);

}  // namespace lumra::shell
