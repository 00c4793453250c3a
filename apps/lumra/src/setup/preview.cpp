#include "setup/preview.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "lumra/base/text.hpp"
#include "setup/words.hpp"

namespace lumra::setup::preview {

namespace {

// A variable that is not set or not valid text counts as not set.
std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !base::text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool enabled() {
  auto v = variable("LUMRA_PREVIEW");
  if (!v) return false;
  std::string_view t = base::text::trim(*v);
  return !t.empty() && t != "0" && !ascii_iequal(t, "false");
}

std::optional<Theme> theme() {
  if (!enabled()) return std::nullopt;
  auto v = variable("LUMRA_PREVIEW_THEME");
  if (v == "light") return Theme::Light;
  if (v == "dark") return Theme::Dark;
  return std::nullopt;
}

std::vector<std::string> windows() {
  std::vector<std::string> out;
  if (!enabled()) return out;
  auto v = variable("LUMRA_PREVIEW_WINDOWS");
  if (!v) return out;
  static constexpr std::string_view kLabels[] = {"settings", "setup", "start",
                                                 "saved",    "ended", "speak"};
  std::string_view rest = *v;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = base::text::trim(rest.substr(0, comma));
    for (std::string_view label : kLabels)
      if (piece == label) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::uint32_t> download_secs() {
  if (!enabled()) return std::nullopt;
  auto v = variable("LUMRA_PREVIEW_DOWNLOAD_SECS");
  if (!v) return std::nullopt;
  std::string_view t = base::text::trim(*v);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size() || n < 1 || n > 3600) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace lumra::setup::preview
