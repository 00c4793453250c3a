#pragma once

// The caption strip: a 1280 × 240 premultiplied picture with the caption's last words
// (at most two lines, the newest winning) centred in a rounded box near its bottom.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/camera/error.hpp"
#include "lumra/camera/frame.hpp"
#include "lumra/camera/look.hpp"

namespace lumra::camera {

inline constexpr std::uint32_t kStripHeight = 240;
inline constexpr double kLineWidth = 1032;  // where lines break
inline constexpr double kLinePitch = 56.79999828338623;

// One typeset line: its bytes in the text as typeset (invalid UTF-8 replaced), and its
// measures in pixels.
struct Line {
  std::size_t start = 0;
  std::size_t length = 0;
  double width = 0;  // without trailing white space
  double ascent = 0;
  double descent = 0;
};

class Painter {
 public:
  // With font bytes (TrueType, OpenType, WOFF or WOFF2) the variable caption font at
  // weight 600; without, or when they are no font, the bold system font; 40 pixels.
  // "no font" when neither can be had.
  [[nodiscard]] static std::expected<Painter, Error> make(
      const Look& look, std::optional<std::span<const std::uint8_t>> font_bytes);
  Painter(Painter&&) noexcept;
  Painter& operator=(Painter&&) noexcept;
  ~Painter();

  bool variable_font() const;
  // The lines `text` breaks into at 1032 pixels; none for an empty text.
  std::vector<Line> lines(std::string_view text) const;
  // The strip for `text`: fully transparent when it is empty.
  [[nodiscard]] std::expected<Image, Error> paint(std::string_view text) const;

 private:
  struct State;
  explicit Painter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The longest tail of `text` starting at a word that fits into two lines; the last word
// alone when none does.
std::string tail_that_fits(std::string_view text, const Painter& painter);

}  // namespace lumra::camera
