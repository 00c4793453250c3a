#include "lumra/camera/sink.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "devices.hpp"
#include "lumra/base/atomic_file.hpp"

extern char** environ;

namespace lumra::camera {

// ---- the in-process sink ----------------------------------------------------------

class FrameSink::Handle final : public Sink {
 public:
  explicit Handle(std::shared_ptr<FrameSink> sink) : sink_(std::move(sink)) {}
  bool send(Image frame) override {
    std::lock_guard lock(sink_->mu_);
    if (sink_->queue_.size() >= sink_->capacity_) {
      ++sink_->dropped_;
      return false;
    }
    sink_->queue_.push_back(std::move(frame));
    ++sink_->sent_;
    return true;
  }
  bool watched() override {
    std::lock_guard lock(sink_->mu_);
    return sink_->watched_;
  }

 private:
  std::shared_ptr<FrameSink> sink_;
};

void FrameSink::set_watched(bool watched) {
  std::lock_guard lock(mu_);
  watched_ = watched;
}
void FrameSink::set_present(bool present) {
  std::lock_guard lock(mu_);
  present_ = present;
}
std::optional<Image> FrameSink::take() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  Image out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}
std::size_t FrameSink::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}
std::size_t FrameSink::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}
std::size_t FrameSink::opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}

SinkOpener FrameSink::opener(std::shared_ptr<FrameSink> sink) {
  return [sink]() -> std::unique_ptr<Sink> {
    {
      std::lock_guard lock(sink->mu_);
      if (!sink->present_) return nullptr;
      ++sink->opens_;
    }
    return std::make_unique<Handle>(sink);
  };
}

// ---- the loopback device ------------------------------------------------------------

namespace {

constexpr std::string_view kLoopbackDriver = "v4l2 loopback";
constexpr std::size_t kFrameBytes = std::size_t{kFrameWidth} * kFrameHeight * 2;

std::optional<devices::Device> loopback_device(const DeviceFolders& folders) {
  for (auto& device : devices::list(folders))
    if (device.name == kCameraName) return device;
  return std::nullopt;
}

bool module_loaded(const DeviceFolders& folders) {
  std::error_code ec;
  return std::filesystem::is_directory(folders.sys / "module" / "v4l2loopback", ec);
}

bool module_installed(const DeviceFolders& folders) {
  utsname u{};
  if (::uname(&u) != 0) return false;
  auto dep = base::read_file(folders.modules / u.release / "modules.dep", 64 << 20);
  return dep && dep->find("/v4l2loopback.ko") != std::string::npos;
}

// The child's pid once it ended within `limit` (its status in `status`), 0 while it
// runs, -1 on an error.
pid_t wait_child(pid_t pid, std::chrono::steady_clock::duration limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done != 0 && !(done < 0 && errno == EINTR)) return done;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class LoopbackSink final : public Sink {
 public:
  LoopbackSink(base::Fd fd, std::filesystem::path node, std::filesystem::path proc)
      : fd_(std::move(fd)), node_(std::move(node)), proc_(std::move(proc)) {}

  bool send(Image frame) override {
    const std::vector<std::uint8_t> bytes = to_yuyv(frame);
    return ::write(fd_.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The loopback device has no word for "shown"; a reader holding the device open is
  // the nearest. Looking through every process's descriptors is not cheap, so the
  // answer is kept for a second.
  bool watched() override {
    const auto now = std::chrono::steady_clock::now();
    if (checked_ && now - *checked_ < std::chrono::seconds(1)) return watched_;
    checked_ = now;
    watched_ = devices::held_elsewhere(proc_, node_);
    return watched_;
  }

 private:
  base::Fd fd_;
  std::filesystem::path node_;
  std::filesystem::path proc_;
  std::optional<std::chrono::steady_clock::time_point> checked_;
  bool watched_ = false;
};

}  // namespace

std::unique_ptr<Sink> open_loopback_sink(const DeviceFolders& folders) {
  auto device = loopback_device(folders);
  if (!device) return nullptr;
  base::Fd fd(::open(device->node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  auto caps = devices::query(fd.get());
  if (!caps || caps->driver != kLoopbackDriver) return nullptr;
  v4l2_format format = devices::yuyv_frames(V4L2_BUF_TYPE_VIDEO_OUTPUT);
  format.fmt.pix.bytesperline = kFrameWidth * 2;
  format.fmt.pix.sizeimage = kFrameBytes;
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  if (devices::xioctl(fd.get(), VIDIOC_S_FMT, &format) < 0 ||
      format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || format.fmt.pix.width != kFrameWidth ||
      format.fmt.pix.height != kFrameHeight)
    return nullptr;
  v4l2_streamparm rate{};
  rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  rate.parm.output.timeperframe = {1, 30};
  (void)devices::xioctl(fd.get(), VIDIOC_S_PARM, &rate);
  auto sink = std::make_unique<LoopbackSink>(std::move(fd), device->node, folders.proc);
  // A device made with exclusive_caps offers itself to readers only once a frame came.
  (void)sink->send(Image::background());
  return sink;
}

// ---- the device's state, and setting it up --------------------------------------------

std::string support_word(const Activation& activation) {
  if (std::holds_alternative<Active>(activation)) return "ready";
  if (std::holds_alternative<Unavailable>(activation)) return "missing";
  return "not-set-up";
}

Activation camera_state(const DeviceFolders& folders) {
  if (module_loaded(folders) && loopback_device(folders)) return Active{};
  if (module_loaded(folders) || module_installed(folders)) return Inactive{};
  return Unavailable{"not-bundled"};
}

Activation activate_camera(std::chrono::seconds limit, const DeviceFolders& folders) {
  Activation now = camera_state(folders);
  // A module already loaded without this device would have to be reloaded, which
  // would take other programs' loopback cameras away: that stays the user's call.
  if (!std::holds_alternative<Inactive>(now) || module_loaded(folders)) return now;
  const char* modprobe =
      ::access("/usr/sbin/modprobe", X_OK) == 0 ? "/usr/sbin/modprobe" : "/sbin/modprobe";
  const std::string card = "card_label=\"" + std::string(kCameraName) + "\"";
  const char* argv[] = {"pkexec",     modprobe,           "v4l2loopback",
                        card.c_str(), "exclusive_caps=1", nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "pkexec", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return Failed{"the administrator prompt (pkexec) is not available"};
  int status = 0;
  pid_t done = wait_child(pid, limit, status);
  if (done == 0) {
    // No answer in time: the prompt goes, and is asked to go at once if it lingers.
    ::kill(pid, SIGTERM);
    if (wait_child(pid, std::chrono::seconds(2), status) == 0) {
      ::kill(pid, SIGKILL);
      (void)wait_child(pid, std::chrono::hours(1), status);
    }
    return Inactive{};
  }
  if (done < 0 || !WIFEXITED(status)) return Failed{"the administrator prompt ended early"};
  // pkexec's own codes: 126 the prompt was dismissed, 127 not allowed.
  switch (WEXITSTATUS(status)) {
    case 0:
      return camera_state(folders);
    case 126:
      return Failed{"cancelled"};
    case 127:
      return Unavailable{"not-allowed"};
    default:
      return Failed{"modprobe v4l2loopback failed"};
  }
}

}  // namespace lumra::camera
