#pragma once

// Streaming separation: analysis at three resolutions sharing one hop, one mask per
// frame, bin and resolution from a `Masker`, overlap-add back to samples. Over a run
// the stream returns exactly as many samples as it was given, sample k for sample k.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lumra/separate/error.hpp"

namespace lumra::separate {

inline constexpr std::size_t kHop = 93;
inline constexpr std::array<std::size_t, 3> kSizes = {372, 743, 2972};
inline constexpr std::array<std::size_t, 3> kModelBins = {513, 1025, 4097};
inline constexpr std::size_t kPadding = 1486;

using Masks = std::array<std::vector<float>, 3>;

// Whatever answers one mask value per frame and bin at each resolution.
class Masker {
 public:
  virtual ~Masker() = default;
  // m0, m1, m2 hold frames × 513, 1025 and 4097 values, one row per frame.
  [[nodiscard]] virtual std::expected<Masks, Error> masks(std::span<const float> m0,
                                                          std::span<const float> m1,
                                                          std::span<const float> m2,
                                                          std::size_t frames) = 0;
};

// Frames one model call sees at most, frames it finishes, look-ahead frames of each.
struct Layout {
  std::size_t window = 0;
  std::size_t step = 0;
  std::size_t ahead = 0;
  bool operator==(const Layout&) const = default;
};
// "Layout { window: 344, step: 86, ahead: 86 }".
std::string debug_text(const Layout& layout);

class Stream {
 public:
  // A layout with step 0 or window < step + ahead is a programming error
  // (std::invalid_argument with the layout's debug text).
  Stream(std::unique_ptr<Masker> masker, Layout layout);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // The samples that became ready. An error resets the stream.
  [[nodiscard]] std::expected<std::vector<float>, Error> push(std::span<const float> samples);
  // The rest of the output; the stream is reset either way.
  [[nodiscard]] std::expected<std::vector<float>, Error> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra::separate
