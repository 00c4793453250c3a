#include "myspeech/camera_device.hpp"

#include <variant>

#include "lumra/camera/feed.hpp"
#include "lumra/camera/sink.hpp"

namespace lumra::myspeech::camera {
namespace {

Activation from(const lumra::camera::Activation& a) {
  using Kind = Activation::Kind;
  if (std::holds_alternative<lumra::camera::Active>(a)) return {Kind::Active, {}};
  if (std::holds_alternative<lumra::camera::Inactive>(a)) return {Kind::Inactive, {}};
  if (const auto* u = std::get_if<lumra::camera::Unavailable>(&a))
    return {Kind::Unavailable, u->code};
  return {Kind::Failed, std::get<lumra::camera::Failed>(a).text};
}

class LoopbackFeed final : public Feed {
 public:
  explicit LoopbackFeed(std::unique_ptr<lumra::camera::Feed> feed) : feed_(std::move(feed)) {}
  void set_caption(const std::string& text) override { feed_->set_caption(text); }
  void clear_caption() override { feed_->clear_caption(); }
  FeedStatus status() const override {
    const auto s = feed_->status();
    return {s.in_use, s.webcam, s.no_webcam};
  }

 private:
  std::unique_ptr<lumra::camera::Feed> feed_;
};

class Loopback final : public Device {
 public:
  // The device's state is read from the system's folders at once; no wait is needed.
  Activation state(std::chrono::milliseconds) override {
    return from(lumra::camera::camera_state());
  }
  Activation activate(std::chrono::milliseconds limit) override {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit);
    return from(lumra::camera::activate_camera(seconds));
  }
  std::expected<std::unique_ptr<Feed>, Error> start(
      std::optional<std::string> webcam, Look look,
      std::optional<std::vector<std::uint8_t>> font) override {
    LUMRA_TRY(started,
              lumra::camera::Feed::start(
                  {.webcam = std::move(webcam),
                   .look = lumra::camera::Look::from_settings(look.contrast, look.background),
                   .font = std::move(font)}),
              base::passed_on<Error>);
    return std::make_unique<LoopbackFeed>(std::move(*started));
  }
};

}  // namespace

std::shared_ptr<Device> loopback() { return std::make_shared<Loopback>(); }

}  // namespace lumra::myspeech::camera
