// One captioned 1280 × 720 frame made from a 1920 × 1080 webcam picture: the camera's
// compose with a fresh caption strip (the frame after the words changed) and with the
// cached strip (every other frame), against a bare Cairo and Pango program that scales
// the same picture, fills the same box and lays out the same text in the same font, the
// work a painter written straight on those libraries does per frame; and the frame's
// conversion for the loopback device. Then the frames per second the feed sustains into
// the in-process sink, its caption changing every 250 ms.

#include <fmt/format.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "lumra/camera/feed.hpp"
#include "lumra/camera/frame.hpp"
#include "lumra/camera/paint.hpp"

namespace {

using namespace lumra::camera;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFrames = 300;
constexpr const char* kText =
    "So the second quarter closed eleven percent above the plan, and the team would like to "
    "thank everyone who helped with the launch in March";

Image picture() {
  Image out{std::vector<std::uint8_t>(1920u * 1080 * 4), 1920, 1080};
  for (std::uint32_t y = 0; y < 1080; ++y)
    for (std::uint32_t x = 0; x < 1920; ++x) {
      std::uint8_t* p = out.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y), p[3] = 255;
    }
  return out;
}

struct Figures {
  double median_ms, p99_ms;
};
template <class F>
Figures time_it(F&& work) {
  std::vector<double> ms;
  for (int i = 0; i < kFrames; ++i) {
    const auto t0 = Clock::now();
    work(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[static_cast<std::size_t>(ms.size() * 0.99)]};
}

// The bare program: one Cairo surface per frame, the picture scaled by nearest sample,
// a rounded box and the Pango layout of the caption.
void bare_frame(const Image& src, PangoFontDescription* font, const std::string& text,
                std::vector<std::uint8_t>& out) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720);
  cairo_t* cr = cairo_create(surface);
  cairo_surface_t* in = cairo_image_surface_create_for_data(
      const_cast<std::uint8_t*>(src.bytes.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(src.width),
      static_cast<int>(src.height), static_cast<int>(src.width * 4));
  cairo_save(cr);
  cairo_scale(cr, 1280.0 / src.width, 720.0 / src.height);
  cairo_set_source_surface(cr, in, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, 1032 * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  const double bx = 640 - w / 2.0 - 28, by = 680 - h - 36, bw = w + 56, bh = h + 36, r = 16;
  cairo_new_sub_path(cr);
  cairo_arc(cr, bx + bw - r, by + r, r, -G_PI / 2, 0);
  cairo_arc(cr, bx + bw - r, by + bh - r, r, 0, G_PI / 2);
  cairo_arc(cr, bx + r, by + bh - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, bx + r, by + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.9);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 640 - 516, by + 18);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(surface);
  std::memcpy(out.data(), cairo_image_surface_get_data(surface), out.size());
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(in);
  cairo_surface_destroy(surface);
}

}  // namespace

int main() {
  const Image webcam = picture();
  auto painter = Painter::make(Look::from_settings("auto", 0.9), std::nullopt);
  if (!painter) {
    fmt::print(stderr, "camera bench: {}\n", painter.error().message());
    return 1;
  }
  // Two lines of the caption, as both sides show them.
  const std::string text = tail_that_fits(kText, *painter);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, 40 * PANGO_SCALE);
  std::vector<std::uint8_t> bare_out(1280u * 720 * 4);
  // Each side paints a different text every frame, so no layout cache helps either.
  auto varied = [&](int i) { return text + " " + std::to_string(i); };

  bare_frame(webcam, font, varied(-1), bare_out);
  const Figures bare = time_it([&](int i) { bare_frame(webcam, font, varied(i), bare_out); });
  const Figures fresh = time_it([&](int i) {
    auto strip = painter->paint(varied(i));
    Image frame = compose(webcam, strip ? &*strip : nullptr, kStripRow);
    if (frame.bytes[0] == 1) std::abort();
  });
  const auto cached_strip = painter->paint(text);
  const Figures cached = time_it([&](int) {
    Image frame = compose(webcam, &*cached_strip, kStripRow);
    if (frame.bytes[0] == 1) std::abort();
  });
  const Image frame = compose(webcam, &*cached_strip, kStripRow);
  const Figures yuyv = time_it([&](int) {
    if (to_yuyv(frame).size() != 1280u * 720 * 2) std::abort();
  });
  pango_font_description_free(font);

  fmt::print(
      "one 1280 x 720 frame from a 1920 x 1080 picture with a two-line caption, {} frames;\n"
      "baseline = a bare Cairo + Pango program painting the same text on the same picture\n",
      kFrames);
  auto row = [&](const char* label, const Figures& f) {
    fmt::print(
        "{:<44} median {:7.3f} ms, 99th pct {:7.3f} ms (bare {:7.3f}, {:7.3f}; ratio {:5.2f})\n",
        label, f.median_ms, f.p99_ms, bare.median_ms, bare.p99_ms,
        bare.median_ms > 0 ? f.median_ms / bare.median_ms : 0.0);
  };
  row("compose + paint (the caption changed)", fresh);
  row("compose with the cached strip (other frames)", cached);
  fmt::print("{:<44} median {:7.3f} ms, 99th pct {:7.3f} ms\n",
             "the frame as 4:2:2 for the loopback device", yuyv.median_ms, yuyv.p99_ms);

  // The feed at its pace, read as a meeting application would.
  auto sink = std::make_shared<FrameSink>(2);
  sink->set_watched(true);
  FeedOptions options;
  options.sink = FrameSink::opener(sink);
  options.open_webcam =
      [&](const std::optional<std::string>&) -> std::expected<std::unique_ptr<Webcam>, Error> {
    return std::unexpected(Error("none"));
  };
  auto feed = Feed::start(std::move(options));
  if (!feed) {
    fmt::print(stderr, "camera bench: {}\n", feed.error().message());
    return 1;
  }
  std::atomic<bool> reading{true};
  std::size_t got = 0;
  std::thread reader([&] {
    while (reading) {
      if (sink->take())
        ++got;
      else
        std::this_thread::sleep_for(1ms);
    }
  });
  while (sink->sent() == 0) std::this_thread::sleep_for(5ms);
  const std::size_t sent0 = sink->sent();
  const auto t0 = Clock::now();
  for (int i = 0; i < 20; ++i) {
    (*feed)->set_caption(varied(i));
    std::this_thread::sleep_for(250ms);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::size_t sent = sink->sent() - sent0;
  reading = false;
  reader.join();
  feed->reset();
  fmt::print(
      "feed into the in-process sink: {:.1f} frames per second over {:.1f} s (target 30), "
      "{} read, {} dropped\n",
      sent / seconds, seconds, got, sink->dropped());
  return 0;
}
