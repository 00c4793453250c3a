// Forced first include of the fuzz build. clang (14 and 16) reports an older concepts level than
// libstdc++ 12 asks for before it declares std::expected, and it cannot compile the
// concept-constrained forms of the other headers. So every other standard header is
// read at the real level, and only <expected> at the level it asks for; the fuzzed code
// uses std::expected with values that have destructors, which needs clang 16.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wbuiltin-macro-redefined"
#undef __cpp_concepts
#define __cpp_concepts 202002L
#include <expected>
#undef __cpp_concepts
#define __cpp_concepts 201907L
#pragma clang diagnostic pop
