#pragma once

// Korean number reader: digits with unit words (3만 5천), Sino-Korean numerals (이십오),
// native numerals with counters (스물다섯 살), day counts (이틀), halves (3시간 반) and
// spoken decimals (영 점 오 퍼센트). Positions and lengths count code points.

#include <string_view>
#include <vector>

#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard::lang::ko {

class Korean final : public SourceReader, public TargetReader {
 public:
  SourceNumbers numbers(std::string_view sentence) const override;
  std::vector<double> values(std::string_view text) const override;
  std::vector<Amount> amounts(std::string_view text) const override;
};

}  // namespace lumra::numguard::lang::ko
