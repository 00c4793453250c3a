#include "lumra/camera/webcam.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devices.hpp"
#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::camera {
namespace {

constexpr std::uint32_t kBuffers = 4;

bool is_webcam(const devices::Caps& caps) {
  return (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) && (caps.device_caps & V4L2_CAP_STREAMING) &&
         caps.card != kCameraName;
}

class V4l2Webcam final : public Webcam {
 public:
  struct Mapped {
    void* start = MAP_FAILED;
    std::size_t length = 0;
  };

  V4l2Webcam(base::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  ~V4l2Webcam() override {
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      (void)devices::xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    }
    for (auto& m : maps_)
      if (m.start != MAP_FAILED) ::munmap(m.start, m.length);
  }

  const std::string& name() const override { return name_; }

  // Takes every filled buffer there is, keeps the newest and gives the rest straight back.
  std::optional<Image> take() override {
    std::optional<v4l2_buffer> newest;
    for (;;) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      if (devices::xioctl(fd_.get(), VIDIOC_DQBUF, &buf) < 0) break;
      if (newest) (void)devices::xioctl(fd_.get(), VIDIOC_QBUF, &*newest);
      newest = buf;
    }
    if (!newest) return std::nullopt;
    std::optional<Image> picture;
    if (newest->index < maps_.size() && !(newest->flags & V4L2_BUF_FLAG_ERROR)) {
      const Mapped& m = maps_[newest->index];
      const std::size_t used = std::min<std::size_t>(newest->bytesused, m.length);
      picture = decode_frame(fourcc_, {static_cast<const std::uint8_t*>(m.start), used}, width_,
                             height_, stride_);
    }
    (void)devices::xioctl(fd_.get(), VIDIOC_QBUF, &*newest);
    return picture;
  }

  std::expected<void, Error> start() {
    // 4:2:2 is what webcams give without compression; the driver answers with what it
    // can do, and the frames are read in that format when it is one of ours.
    v4l2_format format = devices::yuyv_frames(V4L2_BUF_TYPE_VIDEO_CAPTURE);
    if (devices::xioctl(fd_.get(), VIDIOC_S_FMT, &format) < 0)
      return std::unexpected(Error("the webcam's frames cannot be read"));
    fourcc_ = format.fmt.pix.pixelformat;
    width_ = format.fmt.pix.width;
    height_ = format.fmt.pix.height;
    stride_ = format.fmt.pix.bytesperline;
    v4l2_requestbuffers req{};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (devices::xioctl(fd_.get(), VIDIOC_REQBUFS, &req) < 0 || req.count == 0)
      return std::unexpected(Error("the webcam's frames cannot be read"));
    for (std::uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (devices::xioctl(fd_.get(), VIDIOC_QUERYBUF, &buf) < 0)
        return std::unexpected(Error("the webcam's frames cannot be read"));
      Mapped m{
          ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), buf.m.offset),
          buf.length};
      maps_.push_back(m);
      if (m.start == MAP_FAILED || devices::xioctl(fd_.get(), VIDIOC_QBUF, &buf) < 0)
        return std::unexpected(Error("the webcam's frames cannot be read"));
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (devices::xioctl(fd_.get(), VIDIOC_STREAMON, &type) < 0)
      return std::unexpected(Error("the webcam cannot be added"));
    streaming_ = true;
    return {};
  }

 private:
  base::Fd fd_;
  std::string name_;
  std::vector<Mapped> maps_;
  std::uint32_t fourcc_ = 0, width_ = 0, height_ = 0;
  std::size_t stride_ = 0;
  bool streaming_ = false;
};

}  // namespace

std::vector<WebcamDevice> webcams(const DeviceFolders& folders) {
  std::vector<WebcamDevice> out;
  for (const auto& device : devices::list(folders)) {
    if (device.name == kCameraName) continue;
    base::Fd fd(::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    auto caps = devices::query(fd.get());
    if (caps && is_webcam(*caps))
      out.push_back({device.node.string(), caps->card.empty() ? device.name : caps->card});
  }
  return out;
}

std::optional<std::size_t> choose_webcam(const std::vector<std::string>& names,
                                         const std::optional<std::string>& wanted) {
  if (names.empty()) return std::nullopt;
  if (!wanted) return 0;
  const std::string needle = base::text::lower(*wanted);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (base::text::lower(names[i]).find(needle) != std::string::npos) return i;
  return 0;
}

std::optional<Image> decode_frame(std::uint32_t fourcc, std::span<const std::uint8_t> data,
                                  std::uint32_t width, std::uint32_t height, std::size_t stride) {
  switch (fourcc) {
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
      return read_rows(data, width, height, stride);
    case V4L2_PIX_FMT_YUYV:
      return read_yuyv_rows(data, width, height, stride);
    default:
      return std::nullopt;
  }
}

std::expected<std::unique_ptr<Webcam>, Error> open_webcam(const std::optional<std::string>& wanted,
                                                          const DeviceFolders& folders) {
  const auto list = webcams(folders);
  std::vector<std::string> names;
  for (const auto& w : list) names.push_back(w.name);
  const auto chosen = choose_webcam(names, wanted);
  if (!chosen) return std::unexpected(Error("no webcam"));
  const WebcamDevice& device = list[*chosen];
  base::Fd fd(::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM)
      return std::unexpected(Error("camera access not allowed"));
    return std::unexpected(Error(std::strerror(errno)));
  }
  auto cam = std::make_unique<V4l2Webcam>(std::move(fd), device.name);
  if (auto started = cam->start(); !started) return std::unexpected(started.error());
  return cam;
}

}  // namespace lumra::camera
