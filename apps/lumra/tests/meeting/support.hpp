#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/testing/small_disk.hpp"

namespace lumra::meeting::test {

namespace fs = std::filesystem;
using Json = base::Json;

// A finished caption line as the engine sends it.
inline Json line_event(std::uint64_t id, std::string source, std::string target = "",
                       std::string lang = "en") {
  return Json{{"kind", "line"},
              {"id", id},
              {"speaker", 1},
              {"source", std::move(source)},
              {"target", std::move(target)},
              {"lang", {{"source", lang}, {"target", "fr"}}}};
}

using testing::names_in;
using testing::SmallDisk;

}  // namespace lumra::meeting::test
