#pragma once

// English number reader: digits ("3,500", "2.5 million", "10k", "3rd") and numbers in
// words ("twenty-five", "nineteen eighty four", "an hour and a half").

#include <string_view>
#include <vector>

#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard::lang::en {

class English final : public SourceReader, public TargetReader {
 public:
  SourceNumbers numbers(std::string_view sentence) const override;
  std::vector<double> values(std::string_view text) const override;
};

}  // namespace lumra::numguard::lang::en
