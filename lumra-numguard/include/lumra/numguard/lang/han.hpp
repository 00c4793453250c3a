#pragma once

// Chinese and Japanese number readers over one shared reading of Arabic digits and Han
// numerals.

#include <string>
#include <string_view>
#include <vector>

#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard::lang::zh {

class Chinese final : public SourceReader, public TargetReader {
 public:
  SourceNumbers numbers(std::string_view sentence) const override;
  std::vector<double> values(std::string_view text) const override;
};

}  // namespace lumra::numguard::lang::zh

namespace lumra::numguard::lang::ja {

class Japanese final : public SourceReader, public TargetReader {
 public:
  SourceNumbers numbers(std::string_view sentence) const override;
  std::vector<double> values(std::string_view text) const override;
};

}  // namespace lumra::numguard::lang::ja
