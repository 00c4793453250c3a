#pragma once

// Spanish number reader: digit tokens with Spanish or English separators, and numbers in
// words up to the long-scale billón.

#include <string_view>
#include <vector>

#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard::lang::es {

class Spanish final : public SourceReader, public TargetReader {
 public:
  SourceNumbers numbers(std::string_view sentence) const override;
  std::vector<double> values(std::string_view text) const override;
};

}  // namespace lumra::numguard::lang::es
