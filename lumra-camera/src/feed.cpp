#include "lumra/camera/feed.hpp"

#include <variant>

#include "lumra/base/channel.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/camera/paint.hpp"

namespace lumra::camera {

struct Feed::Shared {
  const base::Clock* clock;
  mutable std::mutex caption_mu;
  Caption caption;
  mutable std::mutex status_mu;
  FeedStatus status;
};

namespace {

using namespace std::chrono_literals;
constexpr auto kFramePace = std::chrono::nanoseconds(33'333'333);
constexpr auto kIdleBeat = 250ms;
constexpr auto kSinkRetry = 1s;

using Opened = std::expected<std::unique_ptr<Webcam>, Error>;

// The webcam while the camera is shown: being opened on a thread of its own, open, or
// failed until the next idle step empties the slot.
struct Opening {
  base::Receiver<Opened> answer;
};
struct Open {
  std::unique_ptr<Webcam> webcam;
};
struct Broken {};
using Slot = std::variant<std::monostate, Opening, Open, Broken>;

class Loop {
 public:
  Loop(std::shared_ptr<Feed::Shared> shared, FeedOptions options, Painter painter)
      : shared_(std::move(shared)), options_(std::move(options)), painter_(std::move(painter)) {}

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      const auto started = std::chrono::steady_clock::now();
      if (!turn(started)) {
        idle(stop);
        continue;
      }
      const auto spent = std::chrono::steady_clock::now() - started;
      if (spent < kFramePace) base::real_clock().sleep_for(kFramePace - spent, stop);
    }
    slot_ = std::monostate{};
    sink_.reset();
  }

 private:
  // One frame; false when the feed has to idle instead.
  bool turn(std::chrono::steady_clock::time_point now) {
    if (!sink_) {
      if (last_attempt_ && now - *last_attempt_ < kSinkRetry) return false;
      last_attempt_ = now;
      sink_ = options_.sink ? options_.sink() : nullptr;
      if (!sink_) return false;
    }
    if (!sink_->watched()) return false;
    webcam_step();

    std::optional<std::string> caption;
    {
      std::lock_guard lock(shared_->caption_mu);
      caption = shared_->caption.showing(shared_->clock->now());
    }
    if (caption && (!cache_ || cache_->first != *caption)) {
      auto strip = painter_.paint(*caption);
      if (strip)
        cache_.emplace(*caption, std::move(*strip));
      else
        cache_.reset();
    }
    const Image* strip = caption && cache_ ? &cache_->second : nullptr;
    (void)sink_->send(compose(base_, strip, kStripRow));

    const auto* open = std::get_if<Open>(&slot_);
    publish(FeedStatus{open ? std::optional(open->webcam->name()) : std::nullopt, true, true,
                       std::holds_alternative<Broken>(slot_)});
    return true;
  }

  void webcam_step() {
    if (std::holds_alternative<std::monostate>(slot_)) {
      auto [tx, rx] = base::bounded<Opened>(1);
      auto opener = options_.open_webcam;
      auto wanted = options_.webcam;
      auto started = openers_.start(
          "lumra-camera-webcam", "camera webcam",
          [tx = std::move(tx), opener, wanted](std::stop_token) {
            Opened opened = opener ? opener(wanted) : Opened(std::unexpected(Error("no webcam")));
            // Nobody listens any more: the webcam closes here.
            (void)tx.try_send(std::move(opened));
          });
      if (started)
        slot_ = Opening{std::move(rx)};
      else
        slot_ = Broken{};
    }
    if (auto* opening = std::get_if<Opening>(&slot_)) {
      auto got = opening->answer.try_recv();
      if (got && *got && **got)
        slot_ = Open{std::move(**got)};
      else if (got || got.error() == base::RecvFailure::Disconnected)
        slot_ = Broken{};
    }
    if (auto* open = std::get_if<Open>(&slot_))
      if (auto picture = open->webcam->take()) {
        base_ = std::move(*picture);
        base_is_background_ = false;
      }
  }

  void idle(std::stop_token stop) {
    slot_ = std::monostate{};
    if (!base_is_background_) base_ = background_;
    base_is_background_ = true;
    publish(FeedStatus{std::nullopt, sink_ != nullptr, false, false});
    base::real_clock().sleep_for(kIdleBeat, stop);
  }

  void publish(FeedStatus next) {
    std::lock_guard lock(shared_->status_mu);
    if (shared_->status != next) shared_->status = std::move(next);
  }

  std::shared_ptr<Feed::Shared> shared_;
  FeedOptions options_;
  Painter painter_;
  const Image background_ = Image::background();
  Image base_ = background_;
  bool base_is_background_ = true;
  std::unique_ptr<Sink> sink_;
  std::optional<std::chrono::steady_clock::time_point> last_attempt_;
  std::optional<std::pair<std::string, Image>> cache_;
  Slot slot_;
  // Declared last so it is joined before the slot's channel goes: an opening thread
  // then ends as soon as its device answers.
  base::Crew openers_;
};

}  // namespace

std::expected<std::unique_ptr<Feed>, Error> Feed::start(FeedOptions options) {
  std::optional<std::span<const std::uint8_t>> font;
  if (options.font) font = std::span<const std::uint8_t>(*options.font);
  LUMRA_TRY(painter, Painter::make(options.look, font));
  options.font.reset();  // the painter keeps what it needs
  auto shared = std::make_shared<Shared>();
  shared->clock = options.clock ? options.clock : &base::real_clock();
  std::unique_ptr<Feed> feed(new Feed(shared));
  auto loop = std::make_shared<Loop>(shared, std::move(options), std::move(*painter));
  auto thread =
      base::try_spawn("lumra-camera", "camera", [loop](std::stop_token stop) { loop->run(stop); });
  if (!thread) return std::unexpected(thread.error());
  feed->thread_ = std::move(*thread);
  return feed;
}

Feed::~Feed() = default;

void Feed::set_caption(std::string_view text) {
  std::lock_guard lock(shared_->caption_mu);
  shared_->caption.set(text, shared_->clock->now());
}

void Feed::clear_caption() {
  std::lock_guard lock(shared_->caption_mu);
  shared_->caption.clear();
}

FeedStatus Feed::status() const {
  std::lock_guard lock(shared_->status_mu);
  return shared_->status;
}

}  // namespace lumra::camera
