#include "lumra/camera/caption.hpp"

#include "lumra/base/text.hpp"

namespace lumra::camera {

std::string normalise_caption(std::string_view text) {
  std::string out;
  for (std::string_view word : base::text::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void Caption::set(std::string_view raw, base::Instant now) {
  std::string normal = normalise_caption(raw);
  if (normal != text) {
    text = std::move(normal);
    stamp = now;
  } else if (!stamp) {
    stamp = now;
  }
}

void Caption::clear() {
  text.clear();
  stamp.reset();
}

std::optional<std::string> Caption::showing(base::Instant now) const {
  if (text.empty() || !stamp) return std::nullopt;
  if (std::chrono::floor<std::chrono::seconds>(now - *stamp) > kCaptionLife) return std::nullopt;
  return text;
}

}  // namespace lumra::camera
