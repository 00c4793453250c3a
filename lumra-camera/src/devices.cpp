#include "devices.hpp"

#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::camera::devices {
namespace {

// Calls `each` with the entries of `folder` until it answers true or an error comes:
// processes and devices come and go while they are listed.
template <class F>
void for_entries(const std::filesystem::path& folder, F&& each) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (each(*it)) return;
}

}  // namespace

std::vector<Device> list(const DeviceFolders& folders) {
  std::vector<std::pair<unsigned, Device>> found;
  for_entries(folders.sys / "class" / "video4linux", [&](const auto& entry) {
    const std::string leaf = entry.path().filename().string();
    if (!leaf.starts_with("video") || leaf.size() == 5) return false;
    unsigned number = 0;
    const char* digits = leaf.data() + 5;
    const char* end = leaf.data() + leaf.size();
    if (auto [p, err] = std::from_chars(digits, end, number); err != std::errc() || p != end)
      return false;
    auto name = base::read_file(entry.path() / "name", 4096);
    found.push_back({number, Device{folders.dev / leaf,
                                    name ? std::string(base::text::trim(*name)) : std::string()}});
    return false;
  });
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Device> out;
  for (auto& [number, device] : found) out.push_back(std::move(device));
  return out;
}

bool held_elsewhere(const std::filesystem::path& proc, const std::filesystem::path& node) {
  const std::string self = std::to_string(::getpid());
  bool held = false;
  for_entries(proc, [&](const auto& process) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      return false;
    for_entries(process.path() / "fd", [&](const auto& fd) {
      std::error_code ec;
      held = std::filesystem::read_symlink(fd.path(), ec) == node;
      return held;
    });
    return held;
  });
  return held;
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
