// The gloss check reads the source's numbers with the number guard's English reader.
// Without the number guard in the build, the values of the digit runs stand in.

#include <cstdlib>
#include <string>

#include "lumra/translate/checks/gloss.hpp"

#if __has_include("lumra/numguard/lang/en.hpp")
#include "lumra/numguard/lang/en.hpp"
#define LUMRA_GLOSS_HAS_NUMGUARD 1
#endif

namespace lumra::translate::checks::gloss {

std::vector<double> source_values(std::string_view source) {
#ifdef LUMRA_GLOSS_HAS_NUMGUARD
  static const lumra::numguard::lang::en::English reader;
  return reader.values(source);
#else
  std::vector<double> out;
  for (std::size_t i = 0; i < source.size();) {
    if (source[i] < '0' || source[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < source.size() && source[j] >= '0' && source[j] <= '9') ++j;
    out.push_back(std::strtod(std::string(source.substr(i, j - i)).c_str(), nullptr));
    i = j;
  }
  return out;
#endif
}

}  // namespace lumra::translate::checks::gloss
