#include "lumra/screen/screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "lumra/base/text.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/xvfb.hpp"

// Last: Xlib's macros (None, Bool) would change the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <pango/pangocairo.h>

namespace lumra::screen {
namespace {

using namespace std::chrono_literals;
using lumra::testing::eventually;

TEST(ScreenLanguage, TagsPickASupportedLanguage) {
  // A primary part alone ("ZH") is matched without regard to case too.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"EN-us", "en-US"},      {"zh-Hans-CN", "zh-Hans"}, {"pt-PT", "pt-BR"},    {"en_GB", "en-US"},
      {"yue", "yue-Hans"},     {"vi-VT", "vi-VT"},        {"ars-sa", "ars-SA"},  {"ko", "ko-KR"},
      {"nl-NL", std::nullopt}, {"", std::nullopt},        {"-US", std::nullopt}, {"ZH", "zh-Hans"},
      {"AR", "ar-SA"},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(pick(tag), want) << tag;
}

TEST(ScreenLanguage, OnlyLanguagesWhoseDataIsInstalledAreRead) {
  for (const char* tag : {"en-US", "es-ES", "ko-KR", "ja-JP", "zh-Hans-CN"}) {
    auto ocr = Ocr::make(tag);
    ASSERT_TRUE(ocr) << tag << ": " << ocr.error().message();
    EXPECT_EQ(ocr->language(), pick(tag));
  }
  for (const char* tag : {"nl-NL", "ar-SA"}) {
    auto ocr = Ocr::make(tag);
    ASSERT_FALSE(ocr) << tag;
    EXPECT_EQ(ocr.error().message(),
              std::string("the system's text recognition does not read ") + tag);
  }
}

TEST(ScreenBmp, PacksRowsFromTheBottomWithAlphaOpaque) {
  const std::uint8_t one[] = {10, 20, 30, 0};
  auto single = bmp(1, 1, one);
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 58u);
  EXPECT_EQ(single->substr(0, 2), "BM");
  EXPECT_EQ(single->substr(54), std::string("\x1e\x14\x0a\xff", 4));
  auto u32 = [&](const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
  };
  EXPECT_EQ(u32(*single, 2), 58u);
  EXPECT_EQ(u32(*single, 10), 54u);
  EXPECT_EQ(u32(*single, 14), 40u);
  EXPECT_EQ(u32(*single, 34), 4u);
  EXPECT_EQ(u32(*single, 38), 2835u);

  // Top row red, bottom row blue: blue is written first.
  const std::uint8_t two[] = {255, 0, 0, 255, 0, 0, 255, 255};
  auto tall = bmp(1, 2, two);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->substr(54), std::string("\xff\x00\x00\xff\x00\x00\xff\xff", 8));
  // Only whole rows that are there.
  auto short_of_rows = bmp(2, 3, std::span(two, 8));
  ASSERT_TRUE(short_of_rows);
  EXPECT_EQ(short_of_rows->size(), 54u + 8u);
  EXPECT_EQ(u32(*short_of_rows, 2), 54u + 24u);

  EXPECT_FALSE(bmp(1ull << 31, 1, {}));
  EXPECT_FALSE(bmp(1, 1ull << 31, {}));
  // Refused by the side alone, though no pixel would be written.
  EXPECT_FALSE(bmp(1ull << 31, 0, {}));
  EXPECT_FALSE(bmp(0, 1ull << 31, {}));
  EXPECT_FALSE(bmp(32768, 32768, {}));
  EXPECT_TRUE(bmp(0, 0, {}));
}

TEST(ScreenBmp, AnImageTooLargeIsARecognitionError) {
  auto ocr = Ocr::make("en-US");
  ASSERT_TRUE(ocr);
  auto read = ocr->read_rgba(40000, 40000, {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "text recognition: image too large");
  EXPECT_FALSE(ocr->read_image("not an image"));
}

// Readings that repeat, fail and empty out, as the screen shows them.
TEST(ScreenReading, EachNewTextIsPassedOnOnce) {
  const std::vector<std::expected<std::string, Error>> script = {
      "",          "slide one",
      "slide one", std::unexpected(Error(Error::Kind::ScreenCapture, "no display")),
      "slide one", "slide two",
      "",
  };
  std::mutex mu;
  std::vector<std::string> told;
  std::atomic<std::size_t> reads{0};
  ScreenConfig config;
  config.period = 5ms;
  {
    auto reader = ScreenReader::start_with(
        config,
        [&]() -> std::expected<std::string, Error> {
          const auto i = reads++;
          return script[std::min(i, script.size() - 1)];
        },
        [&](const std::string& text) {
          std::lock_guard lk(mu);
          told.push_back(text);
        });
    ASSERT_TRUE(reader);
    ASSERT_TRUE(eventually([&] { return reads > script.size() + 3; }));
  }
  const auto after = reads.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reads, after) << "the reader went on after it was dropped";
  EXPECT_EQ(told, (std::vector<std::string>{"slide one", "slide two", ""}));
}

TEST(ScreenReading, ADropEndsAReaderWithinItsNap) {
  ScreenConfig config;
  config.period = std::chrono::hours(1);
  std::atomic<int> reads{0};
  auto reader = ScreenReader::start_with(
      config, [&]() -> std::expected<std::string, Error> { return std::to_string(++reads); },
      [](const std::string&) {});
  ASSERT_TRUE(reader);
  ASSERT_TRUE(eventually([&] { return reads == 1; }));
  reader = ScreenReader::start_with(
      config, []() -> std::expected<std::string, Error> { return "other"; },
      [](const std::string&) {});
  { auto gone = std::move(reader); }
  EXPECT_EQ(reads, 1);
}

// A full-screen window of its own on the private display, painted as `paint` draws.
class Shown {
 public:
  template <class Paint>
  Shown(int x, int y, int width, int height, Paint&& paint) : d_(XOpenDisplay(nullptr)) {
    EXPECT_TRUE(d_);
    if (!d_) return;
    const int screen = DefaultScreen(d_);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    paint(cr, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Pixmap pixmap = XCreatePixmap(d_, RootWindow(d_, screen), width, height, 24);
    XImage* image = XCreateImage(d_, DefaultVisual(d_, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                                 width, height, 32, cairo_image_surface_get_stride(surface));
    GC gc = XCreateGC(d_, pixmap, 0, nullptr);
    XPutImage(d_, pixmap, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;  // cairo's
    XDestroyImage(image);
    XFreeGC(d_, gc);
    cairo_surface_destroy(surface);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = pixmap;
    window_ = XCreateWindow(d_, RootWindow(d_, screen), x, y, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
    XMapRaised(d_, window_);
    XFreePixmap(d_, pixmap);
    XSync(d_, False);
  }
  ~Shown() {
    if (!d_) return;
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  Display* display() const { return d_; }

 private:
  Display* d_;
  Window window_ = 0;
};

void fill(cairo_t* cr, double r, double g, double b, int x, int y, int w, int h) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

TEST(ScreenCapture, ThePrimaryMonitorAsRedGreenBlueAlphaRowsFromTheTop) {
  testing::XDisplay display(640, 480);
  Shown shown(0, 0, 640, 480, [](cairo_t* cr, int w, int h) {
    fill(cr, 1, 0, 0, 0, 0, w, h / 2);
    fill(cr, 0, 0, 1, 0, h / 2, w, h - h / 2);
  });
  auto image = capture_primary();
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_EQ(image->width, 640u);
  ASSERT_EQ(image->height, 480u);
  ASSERT_EQ(image->rgba.size(), 640u * 480u * 4u);
  auto at = [&](int x, int y) {
    const auto* p = image->rgba.data() + (static_cast<std::size_t>(y) * 640 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(10, 10), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(600, 470), (std::vector<int>{0, 0, 255, 255}));
}

TEST(ScreenCapture, WithoutAPrimaryMonitorTheFirstListedIsRead) {
  testing::XDisplay display(800, 400);
  Shown shown(0, 0, 800, 400, [](cairo_t* cr, int, int h) {
    fill(cr, 0, 1, 0, 0, 0, 300, h);
    fill(cr, 1, 1, 0, 300, 0, 500, h);
  });
  Display* d = shown.display();
  ASSERT_TRUE(d);
  const Window root = DefaultRootWindow(d);
  XRRMonitorInfo* left = XRRAllocateMonitor(d, 0);
  XRRMonitorInfo* right = XRRAllocateMonitor(d, 0);
  auto describe = [&](XRRMonitorInfo* m, const char* name, int x, int width) {
    m->name = XInternAtom(d, name, False);
    m->x = x;
    m->y = 0;
    m->width = width;
    m->height = 400;
    m->mwidth = width / 4;
    m->mheight = 100;
    m->primary = False;
  };
  describe(left, "LEFT", 0, 300);
  describe(right, "RIGHT", 300, 500);
  XRRSetMonitor(d, root, right);
  XRRSetMonitor(d, root, left);
  XSync(d, False);
  int count = 0;
  XRRMonitorInfo* listed = XRRGetMonitors(d, root, True, &count);
  ASSERT_TRUE(listed);
  std::vector<int> widths;
  for (int i = 0; i < count; ++i) {
    EXPECT_FALSE(listed[i].primary);
    widths.push_back(listed[i].width);
  }
  XRRFreeMonitors(listed);
  XFree(left);
  XFree(right);
  ASSERT_GE(widths.size(), 2u);
  auto image = capture_primary();
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(static_cast<int>(image->width), widths.front());
  const auto* p = image->rgba.data() + (10 * image->width + 10) * 4;
  EXPECT_EQ(p[1], 255);
}

TEST(ScreenCapture, WithoutADisplayItFails) {
  const char* saved = std::getenv("DISPLAY");
  const std::string old = saved ? saved : "";
  ::setenv("DISPLAY", ":1999", 1);
  auto image = capture_primary();
  if (saved)
    ::setenv("DISPLAY", old.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message(), "screen capture: the display cannot be opened");
}

// Text drawn in a window is read back: the words, not the pixels.
TEST(ScreenText, AWindowOfTwoLanguagesIsReadByEach) {
  testing::XDisplay display(1280, 720);
  Shown shown(0, 0, 1280, 720, [](cairo_t* cr, int w, int h) {
    fill(cr, 1, 1, 1, 0, 0, w, h);
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 30");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout,
                          "The quarterly budget review starts tomorrow\n\n"
                          "La reunión del equipo será mañana por la tarde",
                          -1);
    cairo_move_to(cr, 60, 200);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
  });
  struct Want {
    const char* language;
    std::vector<std::string> words;
  };
  const Want wants[] = {
      {"en-US", {"quarterly", "budget", "review", "starts", "tomorrow"}},
      {"es-ES", {"reunión", "equipo", "será", "mañana", "tarde"}},
  };
  for (const auto& want : wants) {
    ScreenConfig config;
    config.language = want.language;
    config.period = 200ms;
    std::mutex mu;
    std::vector<std::string> texts;
    auto reader = ScreenReader::start(config, [&](const std::string& text) {
      std::lock_guard lk(mu);
      texts.push_back(text);
    });
    ASSERT_TRUE(reader) << reader.error().message();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(mu);
      return !texts.empty();
    }));
    std::string read;
    {
      std::lock_guard lk(mu);
      read = base::text::lower(texts.front());
    }
    std::size_t found = 0;
    for (const auto& word : want.words) found += read.find(word) != std::string::npos;
    // Tesseract may miss a word; most are there.
    EXPECT_GE(found, want.words.size() - 1) << want.language << " read: " << read;
  }
}

}  // namespace
}  // namespace lumra::screen
