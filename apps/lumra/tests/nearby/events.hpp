#pragma once

// Engine events as the nearby tests feed them.

#include <cstdint>

#include "lumra/base/json.hpp"

namespace lumra::nearby::test {

// A finished English line with its Korean translation; `via` marks a refined or
// retranslated one.
inline base::Json line(std::uint64_t id, const char* source, const char* target,
                       const char* via = nullptr) {
  base::Json j{{"kind", "line"},
               {"id", id},
               {"source", source},
               {"target", target},
               {"lang", {{"source", "en"}, {"target", "ko"}}}};
  if (via) j["via"] = via;
  return j;
}

}  // namespace lumra::nearby::test
