#include "myspeech/camera.hpp"

#include <sstream>

#include "lumra/base/text.hpp"

namespace lumra::myspeech {
namespace camera {
namespace {

using namespace std::chrono_literals;

class Absent final : public Device {
 public:
  Activation state(std::chrono::milliseconds) override {
    return {Activation::Kind::Unavailable, "missing"};
  }
  Activation activate(std::chrono::milliseconds) override { return state(0ms); }
  std::expected<std::unique_ptr<Feed>, Error> start(
      std::optional<std::string>, Look, std::optional<std::vector<std::uint8_t>>) override {
    return std::unexpected(Error("missing"));
  }
};

}  // namespace

std::shared_ptr<Device> absent() { return std::make_shared<Absent>(); }

std::string support_word(const Activation& a) {
  switch (a.kind) {
    case Activation::Kind::Active:
      return "ready";
    case Activation::Kind::Unavailable:
      return "missing";
    case Activation::Kind::Inactive:
    case Activation::Kind::Failed:
      break;
  }
  return "not-set-up";
}

}  // namespace camera

namespace {

using namespace std::chrono_literals;
constexpr auto kAskLimit = 2s;
constexpr auto kSetUpLimit = 10s;

}  // namespace

std::optional<std::string> caption_of(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  auto kind = event.find("kind");
  if (kind == event.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "line") {
    auto target = event.find("target");
    std::string text =
        target != event.end() && target->is_string() ? target->get<std::string>() : "";
    return std::string(base::text::trim(text));
  }
  if (*kind == "draft") {
    auto target = event.find("target");
    if (target == event.end() || !target->is_string()) return std::nullopt;
    std::uint64_t masked = 0;
    if (auto m = event.find("masked");
        m != event.end() && m->is_number_integer() && m->get<std::int64_t>() > 0)
      masked = m->get<std::uint64_t>();
    std::vector<std::string> words;
    std::istringstream in(target->get<std::string>());
    for (std::string word; in >> word;) words.push_back(word);
    words.resize(masked >= words.size() ? 0 : words.size() - masked);
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (*kind == "state") {
    auto state = event.find("state");
    if (state != event.end() && *state == "listening") return std::nullopt;
    return std::string();
  }
  return std::nullopt;
}

void Camera::on_event(const Json& event) {
  auto caption = caption_of(event);
  if (!caption) return;
  std::lock_guard lk(feed_mutex_);
  if (!feed_) return;
  if (caption->empty())
    feed_->clear_caption();
  else
    feed_->set_caption(*caption);
}

void Camera::off() {
  std::unique_ptr<camera::Feed> gone;
  {
    std::lock_guard lk(feed_mutex_);
    gone = std::move(feed_);
  }
}

bool Camera::is_on() {
  std::lock_guard lk(feed_mutex_);
  return feed_ != nullptr;
}

void Camera::set_error(std::optional<std::string> error) {
  if (auto held = error_.lock()) **held = std::move(error);
}

std::string Camera::support() { return camera::support_word(device_->state(kAskLimit)); }

Json Camera::status(bool enabled) {
  std::optional<std::string> error;
  if (auto held = error_.lock()) error = **held;
  const std::string support = enabled ? this->support() : "disabled";
  std::optional<camera::FeedStatus> feed;
  {
    std::lock_guard lk(feed_mutex_);
    if (feed_) feed = feed_->status();
  }
  return Json{{"enabled", enabled},
              {"error", error ? Json(*error) : Json(nullptr)},
              {"in_use", feed && feed->in_use},
              {"no_webcam", feed && feed->no_webcam},
              {"on", feed.has_value()},
              {"support", support},
              {"webcam", feed && feed->webcam ? Json(*feed->webcam) : Json(nullptr)}};
}

void Camera::on() {
  if (is_on()) return;
  std::optional<std::string> webcam = around_->webcam();
  if (webcam && base::text::trim(*webcam).empty()) webcam.reset();
  auto started = device_->start(std::move(webcam), around_->look(), around_->font());
  if (!started) {
    set_error(started.error().message());
    return;
  }
  std::unique_ptr<camera::Feed> replaced;
  {
    std::lock_guard lk(feed_mutex_);
    replaced = std::exchange(feed_, std::move(*started));
  }
  set_error(std::nullopt);
}

void Camera::set_up() {
  const camera::Activation a = device_->activate(kSetUpLimit);
  using Kind = camera::Activation::Kind;
  switch (a.kind) {
    case Kind::Active:
    case Kind::Inactive:
      set_error(std::nullopt);
      break;
    case Kind::Unavailable:
      set_error("set-up: " + a.text);
      break;
    case Kind::Failed:
      set_error(a.text == "cancelled" ? a.text : "set-up: " + a.text);
      break;
  }
}

Json Camera::command(const std::string& what) {
  const bool enabled = around_->enabled();
  if (what == "off") {
    off();
  } else if (!enabled) {
    if (what == "status") off();
  } else if (what == "on") {
    on();
  } else if (what == "set_up") {
    set_up();
  }
  return status(enabled);
}

}  // namespace lumra::myspeech
