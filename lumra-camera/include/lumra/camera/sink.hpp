#pragma once

// Where finished frames go. A desktop's virtual camera is a v4l2loopback device, found by
// its card name "Lumra Camera"; the in-process sink takes the same frames where a reader
// lives in the same program (the tests). Whether a meeting application is showing the camera is the
// sink's `watched`: for the loopback device, another process holding it open.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lumra/camera/frame.hpp"

namespace lumra::camera {

inline constexpr std::string_view kCameraName = "Lumra Camera";

class Sink {
 public:
  virtual ~Sink() = default;
  // Hands one 1280 × 720 frame on; false when it was dropped. Never waits for readers.
  virtual bool send(Image frame) = 0;
  // Whether the camera is being shown to someone now.
  virtual bool watched() = 0;
};

// Opens the sink; nothing when there is none to open now (tried again later).
using SinkOpener = std::function<std::unique_ptr<Sink>()>;

// An in-process sink: keeps up to `capacity` frames for a reader and drops frames while
// it is full. Shared between the feed (through `opener`) and whoever reads it.
class FrameSink {
 public:
  explicit FrameSink(std::size_t capacity = 4) : capacity_(capacity) {}

  void set_watched(bool watched);
  // While false, `opener` finds nothing (a camera that is not there).
  void set_present(bool present);
  // The oldest frame not yet taken.
  std::optional<Image> take();
  std::size_t sent() const;     // frames taken in by the sink
  std::size_t dropped() const;  // frames refused because the queue was full
  std::size_t opens() const;    // times a feed opened it

  static SinkOpener opener(std::shared_ptr<FrameSink> sink);

 private:
  class Handle;
  mutable std::mutex mu_;
  std::size_t capacity_;
  std::deque<Image> queue_;
  bool watched_ = false;
  bool present_ = true;
  std::size_t sent_ = 0, dropped_ = 0, opens_ = 0;
};

// Where the loopback's devices are seen; tests point these at folders of their own.
struct DeviceFolders {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
  std::filesystem::path proc = "/proc";
  std::filesystem::path modules = "/lib/modules";
};

// The v4l2loopback device named "Lumra Camera", opened for writing 4:2:2 frames of
// 1280 × 720 at 30 a second; nothing when there is none or it cannot be set up.
std::unique_ptr<Sink> open_loopback_sink(const DeviceFolders& folders = {});

// Whether the camera can be used, as the settings and the pages see it.
struct Active {
  bool operator==(const Active&) const = default;
};
struct Inactive {
  bool awaiting_approval = false;
  bool operator==(const Inactive&) const = default;
};
struct Unavailable {
  // "not-bundled": no loopback module on this machine; "not-allowed": the administrator
  // prompt refused this user
  std::string code;
  bool operator==(const Unavailable&) const = default;
};
struct Failed {
  std::string text;  // "cancelled" when the user refused
  bool operator==(const Failed&) const = default;
};
using Activation = std::variant<Active, Inactive, Unavailable, Failed>;

// "ready", "not-set-up" or "missing".
std::string support_word(const Activation& activation);

// Active with a "Lumra Camera" loopback device; Inactive when the module is installed
// but no such device exists; Unavailable "not-bundled" when the module is not there.
Activation camera_state(const DeviceFolders& folders = {});

// Asks for the loopback module with a "Lumra Camera" device, through the system's
// administrator prompt (pkexec modprobe), waiting up to `limit` for the answer.
Activation activate_camera(std::chrono::seconds limit = std::chrono::seconds(120),
                           const DeviceFolders& folders = {});

}  // namespace lumra::camera
