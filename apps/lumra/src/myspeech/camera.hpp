#pragma once

// The virtual camera as the application drives it: the feed slot, the stored error, the
// status the pages show, and the captions that my speech hands over. The camera itself
// (the feed that paints frames, its sink, the webcam) is behind `camera::Device`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "myspeech/error.hpp"

namespace lumra::myspeech {

using Json = base::Json;

namespace camera {

// Whether the sink meeting applications read is there, and whether it is usable.
struct Activation {
  enum class Kind : std::uint8_t { Active, Inactive, Unavailable, Failed };
  Kind kind = Kind::Unavailable;
  // Unavailable: a code word ("missing", …); Failed: the text ("cancelled", …).
  std::string text;
};

struct FeedStatus {
  bool in_use = false;  // a meeting application is reading the camera now
  std::optional<std::string> webcam;
  bool no_webcam = false;  // no webcam opened: captions on the dark background
};

// The caption look from the settings.
struct Look {
  std::string contrast;
  double background = 0.0;
};

// A running feed; destroying it stops its thread and waits for it.
class Feed {
 public:
  virtual ~Feed() = default;
  virtual void set_caption(const std::string& text) = 0;
  virtual void clear_caption() = 0;
  virtual FeedStatus status() const = 0;
};

// What the application needs of the camera library.
class Device {
 public:
  virtual ~Device() = default;
  // Asked afresh each time; may block up to `limit`.
  virtual Activation state(std::chrono::milliseconds limit) = 0;
  // Makes the sink usable (where that needs a step of the user's); blocking.
  virtual Activation activate(std::chrono::milliseconds limit) = 0;
  // The font bytes are the caption font's; none paints with the system's font.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Feed>, Error> start(
      std::optional<std::string> webcam, Look look,
      std::optional<std::vector<std::uint8_t>> font) = 0;
};

// A build without the camera library: the sink is missing.
std::shared_ptr<Device> absent();

// "ready", "not-set-up" or "missing".
std::string support_word(const Activation& a);

}  // namespace camera

class Camera {
 public:
  // The settings the commands read, fresh each time.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    virtual bool enabled() = 0;
    virtual std::optional<std::string> webcam() = 0;
    virtual camera::Look look() = 0;
    virtual std::optional<std::vector<std::uint8_t>> font() = 0;
  };
  Camera(std::shared_ptr<camera::Device> device, std::shared_ptr<Surroundings> around)
      : device_(std::move(device)), around_(std::move(around)) {}

  // The status object after `what`: "status", "on", "off" or "set_up"; blocking.
  Json command(const std::string& what);
  Json status(bool enabled);
  // "ready", "not-set-up" or "missing", as the settings' capabilities name it.
  std::string support();
  // Drops the feed outside the slot's lock; waits for its thread.
  void off();
  bool is_on();
  // One "my-speech" event's effect on the caption.
  void on_event(const Json& event);
  void set_error(std::optional<std::string> error);

 private:
  void on();
  void set_up();

  std::shared_ptr<camera::Device> device_;
  std::shared_ptr<Surroundings> around_;
  std::mutex feed_mutex_;  // guards feed_
  std::unique_ptr<camera::Feed> feed_;
  base::Poisonable<std::optional<std::string>> error_;
};

// A caption's text for one event: the caption, a clear (empty text), or no change.
std::optional<std::string> caption_of(const Json& event);

}  // namespace lumra::myspeech
