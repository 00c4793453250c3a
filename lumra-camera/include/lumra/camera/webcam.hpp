#pragma once

// The user's webcam behind the captions: the first V4L2 capture device (or the first
// whose name holds the wanted text), never the camera's own loopback device. Only its
// newest picture is kept, taken by the feed when it wants one.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/camera/error.hpp"
#include "lumra/camera/frame.hpp"
#include "lumra/camera/sink.hpp"

namespace lumra::camera {

class Webcam {
 public:
  virtual ~Webcam() = default;
  // The device's name, shown as the webcam in the picture.
  virtual const std::string& name() const = 0;
  // The newest picture since the last take, or nothing.
  virtual std::optional<Image> take() = 0;
};

// Opens a webcam whose name holds `wanted` (the first when none does, or none wanted).
using WebcamOpener = std::function<std::expected<std::unique_ptr<Webcam>, Error>(
    const std::optional<std::string>& wanted)>;

struct WebcamDevice {
  std::string node;
  std::string name;
};

// The capture devices, in the system's order, without the camera's own.
std::vector<WebcamDevice> webcams(const DeviceFolders& folders = {});

// The index of the first name that holds `wanted` in any letter case; the first when
// none does; nothing when there are no names.
std::optional<std::size_t> choose_webcam(const std::vector<std::string>& names,
                                         const std::optional<std::string>& wanted);

// One frame of a capture device as a packed opaque picture: blue, green, red, unused
// rows (V4L2's BGR32, XBGR32, ABGR32) or 4:2:2 (YUYV); nothing for any other format
// or a frame whose rows do not fit its bytes.
std::optional<Image> decode_frame(std::uint32_t fourcc, std::span<const std::uint8_t> data,
                                  std::uint32_t width, std::uint32_t height, std::size_t stride);

// Opens the chosen device for 1280 × 720 when it offers it; "no webcam" when there is
// none, else a text for what failed.
[[nodiscard]] std::expected<std::unique_ptr<Webcam>, Error> open_webcam(
    const std::optional<std::string>& wanted, const DeviceFolders& folders = {});

}  // namespace lumra::camera
