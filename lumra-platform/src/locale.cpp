#include "lumra/platform/locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace lumra::platform {
namespace {

// "ko_KR.UTF-8@euro" names the language "ko_KR".
std::string tag_of(std::string_view locale) {
  std::string_view tag = locale.substr(0, locale.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return {};
  return std::string(tag);
}

void add(std::vector<std::string>& out, std::string_view locale) {
  std::string tag = tag_of(locale);
  if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
}

}  // namespace

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      add(out, rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var)) add(out, v);
  }
  return out;
}

}  // namespace lumra::platform
