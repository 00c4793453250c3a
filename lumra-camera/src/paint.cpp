#include "lumra/camera/paint.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::camera {
namespace {

constexpr double kFontPixels = 40;
constexpr double kKerning = -0.88;  // the caption font's tracking at this size

namespace text = base::text;

struct Unref {
  void operator()(PangoFontMap* p) const { g_object_unref(p); }
  void operator()(PangoContext* p) const { g_object_unref(p); }
  void operator()(PangoLayout* p) const { g_object_unref(p); }
  void operator()(PangoFont* p) const { g_object_unref(p); }
  void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
  void operator()(PangoAttrList* p) const { pango_attr_list_unref(p); }
  void operator()(FcConfig* p) const { FcConfigDestroy(p); }
  void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
  void operator()(cairo_t* p) const { cairo_destroy(p); }
};
template <class T>
using Own = std::unique_ptr<T, Unref>;

// The font as a plain font file: FreeType unpacks WOFF and WOFF2 as it opens them, and
// hands the unpacked whole back. Nothing when the bytes are no font.
struct FontFile {
  std::string family;
  std::vector<std::uint8_t> bytes;
};
std::optional<FontFile> unpack_font(std::span<const std::uint8_t> data) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
  std::optional<FontFile> out;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face) == 0) {
    FT_ULong length = 0;
    if (face->family_name && FT_IS_SFNT(face) &&
        FT_Load_Sfnt_Table(face, 0, 0, nullptr, &length) == 0 && length > 0) {
      FontFile file{face->family_name, std::vector<std::uint8_t>(length)};
      if (FT_Load_Sfnt_Table(face, 0, 0, file.bytes.data(), &length) == 0) out = std::move(file);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

// The font configuration that holds `file`, made the first time that font comes and kept
// with its font until the process ends: one per painter stayed behind in part each time
// (what Pango had matched in it kept its fonts alive), so every painter made kept more.
// Each painter makes only its own font map, which goes with it. A configuration is never
// changed once made, so painters on several threads may read it at once. Fontconfig
// holds a font's parts where the leak checker cannot follow, so what is kept here is made
// with the checker looking away. Null when the configuration or the font cannot be had.
FcConfig* caption_config(const FontFile& file) {
  struct Kept {
    std::size_t hash = 0;
    std::size_t size = 0;
    base::Fd fd;  // held while a font map may read the font by its path
    FcConfig* config = nullptr;
  };
  static std::mutex mu;
  static auto* const kept = new std::vector<Kept>();
  const std::size_t hash = std::hash<std::string_view>{}(
      {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()});
  std::lock_guard lock(mu);
  for (const Kept& k : *kept)
    if (k.hash == hash && k.size == file.bytes.size()) return k.config;
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler kept_for_the_process;
#endif
  base::Fd fd(memfd_create("lumra-caption-font", MFD_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  const auto* data = file.bytes.data();
  std::size_t left = file.bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n <= 0) return nullptr;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  Own<FcConfig> config(FcInitLoadConfigAndFonts());
  if (!config ||
      !FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(path.c_str())))
    return nullptr;
  kept->push_back(Kept{hash, file.bytes.size(), std::move(fd), config.release()});
  return kept->back().config;
}

// The ranges of `line` that its trailing white space takes, in Pango units.
int trailing_space(PangoLayoutLine* line, const char* all) {
  const std::string_view bytes(all + line->start_index, static_cast<std::size_t>(line->length));
  const std::size_t kept = text::trim_end(bytes).size();
  if (kept == bytes.size()) return 0;
  int* ranges = nullptr;
  int count = 0;
  pango_layout_line_get_x_ranges(line, line->start_index + static_cast<int>(kept),
                                 line->start_index + line->length, &ranges, &count);
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += ranges[2 * i + 1] - ranges[2 * i];
  g_free(ranges);
  return sum;
}

}  // namespace

struct Painter::State {
  Look look;
  bool variable = false;
  Own<PangoFontMap> map;
  Own<PangoContext> context;
  Own<PangoFontDescription> font;

  Own<PangoLayout> layout(std::string_view s) const {
    Own<PangoLayout> l(pango_layout_new(context.get()));
    pango_layout_set_font_description(l.get(), font.get());
    pango_layout_set_width(l.get(), static_cast<int>(kLineWidth * PANGO_SCALE));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    Own<PangoAttrList> attrs(pango_attr_list_new());
    if (variable) {
      pango_attr_list_insert(
          attrs.get(), pango_attr_letter_spacing_new(static_cast<int>(kKerning * PANGO_SCALE)));
    }
    pango_layout_set_attributes(l.get(), attrs.get());
    // Captions are outside text: Pango takes only valid UTF-8.
    if (text::is_valid_utf8(s)) {
      pango_layout_set_text(l.get(), s.data(), static_cast<int>(s.size()));
    } else {
      const std::string valid = text::make_valid_utf8(s);
      pango_layout_set_text(l.get(), valid.data(), static_cast<int>(valid.size()));
    }
    return l;
  }

  std::vector<Line> measure(PangoLayout* l, std::string_view s) const {
    std::vector<Line> out;
    if (s.empty()) return out;
    const char* all = pango_layout_get_text(l);
    for (GSList* it = pango_layout_get_lines_readonly(l); it; it = it->next) {
      auto* line = static_cast<PangoLayoutLine*>(it->data);
      PangoRectangle logical{};
      pango_layout_line_get_extents(line, nullptr, &logical);
      out.push_back(
          Line{static_cast<std::size_t>(line->start_index), static_cast<std::size_t>(line->length),
               double(logical.width - trailing_space(line, all)) / PANGO_SCALE,
               double(-logical.y) / PANGO_SCALE, double(logical.height + logical.y) / PANGO_SCALE});
    }
    return out;
  }

  // The caption font, in a font map of this painter's own over its configuration.
  bool use_caption_font(std::span<const std::uint8_t> bytes) {
    auto file = unpack_font(bytes);
    if (!file) return false;
    FcConfig* config = caption_config(*file);
    if (!config) return false;
    map.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
    if (!map) return false;
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map.get()), config);
    font.reset(pango_font_description_new());
    pango_font_description_set_family(font.get(), file->family.c_str());
    pango_font_description_set_weight(font.get(), PANGO_WEIGHT_SEMIBOLD);
    pango_font_description_set_variations(font.get(), "wght=600");
    variable = true;
    return true;
  }

  // The context, measuring as it paints (no hinting, so widths do not snap); false when
  // the font map gives no font for the description at all.
  bool finish() {
    context.reset(pango_font_map_create_context(map.get()));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    pango_font_description_set_absolute_size(font.get(), kFontPixels * PANGO_SCALE);
    Own<PangoFont> f(pango_font_map_load_font(map.get(), context.get(), font.get()));
    return f != nullptr;
  }
};

Painter::Painter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Painter::Painter(Painter&&) noexcept = default;
Painter& Painter::operator=(Painter&&) noexcept = default;
Painter::~Painter() = default;

bool Painter::variable_font() const { return state_->variable; }

std::expected<Painter, Error> Painter::make(
    const Look& look, std::optional<std::span<const std::uint8_t>> font_bytes) {
  if (font_bytes) {
    auto s = std::make_unique<State>();
    s->look = look;
    if (s->use_caption_font(*font_bytes) && s->finish()) return Painter(std::move(s));
  }
  auto s = std::make_unique<State>();
  s->look = look;
  s->map.reset(pango_cairo_font_map_new());
  if (!s->map) return std::unexpected(Error("no font"));
  s->font.reset(pango_font_description_from_string("Sans Bold"));
  if (!s->finish()) return std::unexpected(Error("no font"));
  return Painter(std::move(s));
}

std::vector<Line> Painter::lines(std::string_view s) const {
  if (s.empty()) return {};
  auto l = state_->layout(s);
  return state_->measure(l.get(), s);
}

std::expected<Image, Error> Painter::paint(std::string_view caption) const {
  const std::string tail = tail_that_fits(caption, *this);
  Own<cairo_surface_t> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameWidth, kStripHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(Error("no bitmap"));
  Own<cairo_t> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected(Error("no bitmap"));

  if (!tail.empty()) {
    auto layout = state_->layout(tail);
    const auto lines = state_->measure(layout.get(), tail);
    const double n = static_cast<double>(lines.size());
    double widest = 0;
    for (const Line& line : lines) widest = std::max(widest, line.width);
    // Measured upwards from the strip's bottom edge, as the look is drawn; Cairo's rows
    // run downwards.
    auto down = [](double up) { return kStripHeight - up; };
    const double box_height = n * kLinePitch + 36;
    const double x = 640 - widest / 2 - 28, y = down(40 + box_height), w = widest + 56;
    const double r = 16;
    cairo_new_sub_path(cr.get());
    cairo_arc(cr.get(), x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr.get(), x + w - r, y + box_height - r, r, 0, G_PI / 2);
    cairo_arc(cr.get(), x + r, y + box_height - r, r, G_PI / 2, G_PI);
    cairo_arc(cr.get(), x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr.get());
    const Look& look = state_->look;
    cairo_set_source_rgba(cr.get(), look.box[0] / 255.0, look.box[1] / 255.0, look.box[2] / 255.0,
                          look.opacity);
    cairo_fill(cr.get());

    cairo_set_source_rgba(cr.get(), look.text[0] / 255.0, look.text[1] / 255.0,
                          look.text[2] / 255.0, 1.0);
    const double top = n * kLinePitch + 58;
    int i = 0;
    for (GSList* it = pango_layout_get_lines_readonly(layout.get()); it; it = it->next, ++i) {
      const Line& line = lines[static_cast<std::size_t>(i)];
      const double baseline =
          top - i * kLinePitch - (kLinePitch - (line.ascent + line.descent)) / 2 - line.ascent;
      cairo_move_to(cr.get(), 640 - line.width / 2, down(baseline));
      pango_cairo_show_layout_line(cr.get(), static_cast<PangoLayoutLine*>(it->data));
    }
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (!data || stride < static_cast<int>(kFrameWidth * 4))
    return std::unexpected(Error("no bitmap data"));
  Image strip{std::vector<std::uint8_t>(std::size_t{kFrameWidth} * 4 * kStripHeight), kFrameWidth,
              kStripHeight};
  for (std::uint32_t row = 0; row < kStripHeight; ++row)
    std::memcpy(strip.pixel(0, row), data + std::size_t(row) * stride, kFrameWidth * 4);
  return strip;
}

std::string tail_that_fits(std::string_view s, const Painter& painter) {
  auto fits = [&](std::string_view t) { return painter.lines(t).size() <= 2; };
  if (fits(s)) return std::string(s);
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  bool after_space = false;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const bool space = text::is_white_space(text::next_char(s, pos));
    if (at > 0 && !space && after_space) starts.push_back(at);
    after_space = space;
  }
  std::size_t lo = 0, hi = starts.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (!fits(s.substr(starts[mid])))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < starts.size()) return std::string(s.substr(starts[lo]));
  std::size_t last = 0;
  pos = 0;
  while (pos < s.size())
    if (text::is_white_space(text::next_char(s, pos))) last = pos;
  return std::string(s.substr(last));
}

}  // namespace lumra::camera
