#include "lumra/translate/terms/matched.hpp"

#include "lumra/base/text.hpp"

namespace lumra::translate::terms {

std::size_t matched_chars(std::string_view a, std::string_view b) {
  return matched(std::u32string_view(base::text::to_u32(a)),
                 std::u32string_view(base::text::to_u32(b)));
}

}  // namespace lumra::translate::terms
