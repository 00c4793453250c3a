#pragma once

// The machine's video devices as sysfs and V4L2 describe them.

#include <linux/videodev2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumra/camera/sink.hpp"

namespace lumra::camera::devices {

struct Device {
  std::filesystem::path node;  // "/dev/video3"
  std::string name;            // the card name sysfs gives
};

// The "videoN" devices in the order of N.
std::vector<Device> list(const DeviceFolders& folders);

struct Caps {
  std::string driver;
  std::string card;
  std::uint32_t device_caps = 0;
};
// What the device at the open `fd` says of itself.
std::optional<Caps> query(int fd);

// A 1280 × 720 format of 4:2:2 frames for a stream of `type`, to be asked for.
v4l2_format yuyv_frames(v4l2_buf_type type);

// Whether a process other than this one has `node` open, as `proc` shows them.
bool held_elsewhere(const std::filesystem::path& proc, const std::filesystem::path& node);

// An ioctl tried again when a signal cut it short.
int xioctl(int fd, unsigned long request, void* arg);

}  // namespace lumra::camera::devices
