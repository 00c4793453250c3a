#include "lumra/camera/paint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "camera_fixtures.hpp"

namespace lumra::camera {
namespace {

using test::painted;

class PaintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const auto font = test::caption_font();
    ASSERT_GT(font.size(), 100'000u) << "the caption font was not found";
    auto made = Painter::make(Look::from_settings("white", 1.0), std::span(font));
    ASSERT_TRUE(made) << made.error().message();
    painter_ = new Painter(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete painter_;
    painter_ = nullptr;
  }
  static Painter* painter_;
};
Painter* PaintTest::painter_ = nullptr;

std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " word" : "word") + std::to_string(i);
  return out;
}

TEST_F(PaintTest, TheCaptionFontIsUnpackedAndOtherBytesFallBack) {
  EXPECT_TRUE(painter_->variable_font());
  const std::vector<std::uint8_t> junk(5000, 0x42);
  for (auto bytes : {std::optional(std::span<const std::uint8_t>(junk)),
                     std::optional<std::span<const std::uint8_t>>()}) {
    auto fallback = Painter::make(Look{}, bytes);
    ASSERT_TRUE(fallback) << fallback.error().message();
    EXPECT_FALSE(fallback->variable_font());
    EXPECT_EQ(fallback->lines("Hello everyone").size(), 1u);
    EXPECT_FALSE(painted(*fallback->paint("Hello everyone")).empty());
  }
}

TEST_F(PaintTest, LinesBreakAtTheWidthAndMeasureWithoutTrailingSpace) {
  EXPECT_TRUE(painter_->lines("").empty());
  const auto one = painter_->lines("Hello");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_GT(one[0].width, 40);
  EXPECT_GT(one[0].ascent, 20);
  EXPECT_GT(one[0].descent, 0);
  const auto many = painter_->lines(words(60));
  ASSERT_GE(many.size(), 3u);
  std::size_t covered = 0;
  for (const auto& line : many) {
    EXPECT_LE(line.width, kLineWidth) << line.start;
    covered += line.length;
  }
  EXPECT_EQ(covered, words(60).size());
  // A wrapped line's width ends at its last letter, not at the space after it.
  const auto first = painter_->lines(words(60).substr(0, many[0].length))[0];
  EXPECT_NEAR(many[0].width, first.width, 0.5);
}

// The caption font's copies in this process, as memory files.
int caption_font_files() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec)
            .string()
            .starts_with("/memfd:lumra-caption-font"))
      ++n;
  }
  return n;
}

// Every caption painter uses the process's one configuration of the caption font, so that
// more painters keep nothing more, and painters on several threads at once read it safely.
TEST_F(PaintTest, CaptionPaintersShareOneFontConfigurationAcrossThreads) {
  const auto font = test::caption_font();
  std::vector<Painter> more;
  for (int i = 0; i < 4; ++i) {
    auto made = Painter::make(Look::from_settings("white", 1.0), std::span(font));
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(made->variable_font());
    more.push_back(std::move(*made));
  }
  EXPECT_EQ(caption_font_files(), 1);

  const std::string text = "회의를 시작하겠습니다 " + words(12);
  const auto alone = painter_->paint(text);
  ASSERT_TRUE(alone);
  std::vector<std::optional<Image>> painted_by(more.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < more.size(); ++i)
      threads.emplace_back([&, i] {
        for (int round = 0; round < 5; ++round) {
          auto strip = more[i].paint(text);
          if (!strip) return;
          painted_by[i] = std::move(*strip);
        }
      });
  }
  for (const auto& strip : painted_by) {
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->bytes, alone->bytes);
  }
}

// What fits is the newest words: the tail from the earliest word start that still typesets
// into two lines, or the last word alone when none does.
TEST_F(PaintTest, TheTailThatFitsIsTheLongestTwoLineTailAtAWordStart) {
  const std::string long_word(400, 'W');
  const std::vector<std::string> texts = {
      "",
      "Short caption",
      words(20),
      words(60),
      words(300),
      "회의를 시작하겠습니다 " + words(50),
      "first " + long_word,
      long_word,
      words(40) + "   \t" + words(3),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string tail = tail_that_fits(text, *painter_);
    ASSERT_TRUE(text.ends_with(tail));
    if (painter_->lines(text).size() <= 2) {
      EXPECT_EQ(tail, text);
      continue;
    }
    const std::size_t at = text.size() - tail.size();
    if (at == 0) {  // one word, too long for two lines
      EXPECT_EQ(tail.find(' '), std::string::npos);
      continue;
    }
    const std::string_view before(text.data(), at);
    EXPECT_TRUE(before.ends_with(' ') || before.ends_with('\t')) << "not at a word start";
    if (painter_->lines(tail).size() > 2) {
      EXPECT_EQ(tail.find(' '), std::string::npos) << "only a last word may need more lines";
      continue;
    }
    // One word further back would need three lines.
    const std::size_t prev = std::string_view(text).substr(0, at).find_last_not_of(" \t");
    const std::size_t start = text.find_last_of(" \t", prev);
    if (start != std::string::npos) {
      EXPECT_GT(painter_->lines(text.substr(start + 1)).size(), 2u);
    }
  }
}

// The strip on a 1280 × 720 frame: a centred box in the bottom third, its text inside.
TEST_F(PaintTest, TheBoxIsCentredAboveTheBottomEdgeAndHoldsItsLines) {
  const std::string long_word(400, 'W');
  for (const std::string& text :
       {std::string("Hi"), std::string("Good morning, everyone."), words(25), words(200)}) {
    SCOPED_TRACE(text.substr(0, 40));
    auto strip = painter_->paint(text);
    ASSERT_TRUE(strip) << strip.error().message();
    ASSERT_EQ(strip->width, 1280u);
    ASSERT_EQ(strip->height, 240u);
    const auto n = painter_->lines(tail_that_fits(text, *painter_)).size();
    ASSERT_TRUE(n == 1 || n == 2);
    const auto b = painted(*strip);
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR((b.left + b.right + 1) / 2.0, 640, 1.5);
    EXPECT_NEAR(b.bottom, 199, 1);
    EXPECT_NEAR(200 - b.top, n * kLinePitch + 36, 1.5);
    EXPECT_GE(b.left, 640 - 516 - 28 - 1);
    // White letters on an opaque black box, only inside the box.
    std::size_t white = 0;
    for (std::uint32_t y = 0; y < 240; ++y)
      for (std::uint32_t x = 0; x < 1280; ++x) {
        const std::uint8_t* p = strip->pixel(x, y);
        if (p[0] > 200 && p[3] == 255) {
          ++white;
          EXPECT_TRUE(x > b.left + 20 && x < b.right - 20 && y > b.top + 10 && y < b.bottom - 10)
              << x << "," << y;
        }
      }
    EXPECT_GT(white, 50u);
    const std::uint8_t* inside = strip->pixel(b.left + 8, (b.top + b.bottom) / 2);
    EXPECT_EQ(std::vector<std::uint8_t>(inside, inside + 4),
              (std::vector<std::uint8_t>{0, 0, 0, 255}));
  }
}

TEST_F(PaintTest, TheBoxTakesTheLooksOpacityAndAnEmptyCaptionPaintsNothing) {
  const auto font = test::caption_font();
  auto half = Painter::make(Look::from_settings("auto", 0.2), std::span(font));
  ASSERT_TRUE(half);
  auto strip = half->paint("Hello");
  ASSERT_TRUE(strip);
  const auto b = painted(*strip);
  const std::uint8_t* inside = strip->pixel(b.left + 8, (b.top + b.bottom) / 2);
  EXPECT_NEAR(inside[3], 128, 1);               // 0.5 of 255
  EXPECT_NEAR(inside[2], 0x0C * 128 / 255, 1);  // premultiplied box red
  EXPECT_TRUE(painted(*half->paint("")).empty());
}

TEST_F(PaintTest, AWordTooLongForTwoLinesIsPaintedAloneAndCutAtTheTop) {
  const std::string huge(1500, 'M');
  EXPECT_EQ(tail_that_fits("start " + huge, *painter_), huge);
  auto strip = painter_->paint("start " + huge);
  ASSERT_TRUE(strip);
  const auto b = painted(*strip);
  EXPECT_EQ(b.top, 0u);  // reaches past the strip
  EXPECT_NEAR(b.bottom, 199, 1);
}

// Captions are outside text: any bytes, of any length, paint a strip or a clean error.
TEST_F(PaintTest, RandomCaptionTextsPaintWithinTheStrip) {
  std::mt19937 rng(107);
  const char* pieces[] = {"a",    " ",    "\t",   "日本", "é",     "\xF0\x9F\x98\x80",
                          "\xFF", "\xC3", "\n",   "ab",   "مرحبا", "\u200B",
                          "Ж",    "  ",   "\x01", "-"};
  for (int run = 0; run < 150; ++run) {
    std::string text;
    const int n = static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    const std::string tail = tail_that_fits(text, *painter_);
    ASSERT_TRUE(text.ends_with(tail));
    auto strip = painter_->paint(text);
    ASSERT_TRUE(strip);
    const auto b = painted(*strip);
    if (!b.empty()) {
      EXPECT_LE(b.bottom, 200u);
    }
  }
  // A caption of about 100 KB shows its last words.
  std::string big;
  while (big.size() < 100'000) big += "speech goes on and on ";
  big += "finally";
  const std::string tail = tail_that_fits(big, *painter_);
  EXPECT_TRUE(tail.ends_with("finally"));
  EXPECT_LE(painter_->lines(tail).size(), 2u);
  EXPECT_TRUE(painter_->paint(big));
}

}  // namespace
}  // namespace lumra::camera
