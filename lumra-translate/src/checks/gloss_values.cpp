// The gloss check reads the source's numbers with the number guard's English reader.

#include "lumra/numguard/lang/en.hpp"
#include "lumra/translate/checks/gloss.hpp"

namespace lumra::translate::checks::gloss {

std::vector<double> source_values(std::string_view source) {
  static const lumra::numguard::lang::en::English reader;
  return reader.values(source);
}

}  // namespace lumra::translate::checks::gloss
