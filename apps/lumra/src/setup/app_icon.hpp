#pragma once

// An application's icon as the system shows it, made into a PNG of at most 32 × 32 pixels
// inside a data URL that a page puts straight into an image element.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::setup::app_icon {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
  bool operator==(const Image&) const = default;
};

// "data:image/png;base64,..." for the application at `path` (its desktop entry or its
// program); the system's generic icon for a path it does not know. Nothing is cached.
std::optional<std::string> data_url(std::string_view path);

// The system's icon for the path, as PNG bytes at about 32 pixels.
std::optional<std::string> system_icon_png(std::string_view path);

// PNG bytes into 8-bit RGBA: palettes, transparency chunks, small and 16-bit samples
// converted; at most 64 MiB of memory.
std::optional<Image> decode_png(std::string_view png);
// A square image of at most 32 pixels is kept; any other is box-averaged to 32 × 32.
std::optional<Image> fit(const Image& image);
std::optional<std::string> encode_png(const Image& image);
// PNG bytes to the data URL of their fitted image.
std::optional<std::string> data_url_of_png(std::string_view png);

}  // namespace lumra::setup::app_icon
