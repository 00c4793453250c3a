#include "devices.hpp"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::camera::devices {

std::vector<Device> list(const DeviceFolders& folders) {
  std::vector<std::pair<unsigned, Device>> found;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(folders.sys / "class" / "video4linux", ec)) {
    const std::string leaf = entry.path().filename().string();
    if (!leaf.starts_with("video")) continue;
    unsigned number = 0;
    const char* digits = leaf.data() + 5;
    const char* end = leaf.data() + leaf.size();
    if (auto [p, err] = std::from_chars(digits, end, number);
        err != std::errc() || p != end || digits == end)
      continue;
    auto name = base::read_file(entry.path() / "name", 4096);
    found.push_back({number, Device{folders.dev / leaf,
                                    name ? std::string(base::text::trim(*name)) : std::string()}});
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Device> out;
  for (auto& [number, device] : found) out.push_back(std::move(device));
  return out;
}

v4l2_format yuyv_frames(v4l2_buf_type type) {
  v4l2_format format{};
  format.type = type;
  format.fmt.pix.width = kFrameWidth;
  format.fmt.pix.height = kFrameHeight;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  return format;
}

int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

std::optional<Caps> query(int fd) {
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return std::nullopt;
  auto text = [](const __u8* bytes, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(bytes),
                       strnlen(reinterpret_cast<const char*>(bytes), n));
  };
  return Caps{text(cap.driver, sizeof cap.driver), text(cap.card, sizeof cap.card),
              (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities};
}

}  // namespace lumra::camera::devices
