#pragma once

// The camera while it is on: the thread "lumra-camera" makes 1280 × 720 frames, 30 a
// second, of the webcam's picture with the current caption over it, and hands them to
// the sink, but only while the sink says someone is showing the camera; otherwise it
// idles on a 250 ms beat with the webcam closed.
//
//   auto feed = Feed::start({.look = Look::from_settings("auto", 0.9), .font = bytes});
//   feed->set_caption("Hello everyone");     // shown for about 7 s unless replaced
//   feed->status().in_use;                   // a meeting application shows the camera
//   feed.reset();                            // stops and joins the thread

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/camera/caption.hpp"
#include "lumra/camera/error.hpp"
#include "lumra/camera/look.hpp"
#include "lumra/camera/sink.hpp"
#include "lumra/camera/webcam.hpp"

namespace lumra::camera {

struct FeedStatus {
  std::optional<std::string> webcam;  // the open webcam whose picture is shown
  bool connected = false;             // a sink is open
  bool in_use = false;                // the camera is shown and frames go out
  bool no_webcam = false;             // no webcam could be opened: the dark background
  bool operator==(const FeedStatus&) const = default;
};

struct FeedOptions {
  std::optional<std::string> webcam;  // part of the wanted webcam's name
  Look look;
  std::optional<std::vector<std::uint8_t>> font;  // the caption font's bytes
  SinkOpener sink = [] { return open_loopback_sink(); };
  WebcamOpener open_webcam = [](const std::optional<std::string>& wanted) {
    return camera::open_webcam(wanted);
  };
  // Reads the time of captions (their stamps and their life), not the frame pace.
  const base::Clock* clock = &base::real_clock();
};

class Feed {
 public:
  // "no font" when no font can be had; the system's text when no thread can be started.
  [[nodiscard]] static std::expected<std::unique_ptr<Feed>, Error> start(FeedOptions options);
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  void set_caption(std::string_view text);
  void clear_caption();
  FeedStatus status() const;

  struct Shared;

 private:
  explicit Feed(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace lumra::camera
