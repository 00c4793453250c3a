#include "lumra/engine/listen/phone.hpp"

#include "lumra/base/text.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/vad/listener.hpp"

namespace lumra::engine::listen::phone {

namespace text_ = base::text;

namespace {

constexpr std::size_t kFrame = 512;

bool begins_white(std::string_view s) {
  std::size_t at = 0;
  return !s.empty() && text_::is_white_space(text_::next_char(s, at));
}

}  // namespace

CutsMaker listener_cuts() {
  return []() -> std::expected<std::unique_ptr<vad::Cuts>, Error> {
    LUMRA_TRY(listener,
              vad::Listener::create(vad::Thresholds{}, vad::kNormalCloseMs, vad::kLongestUnitMs),
              base::passed_on<Error>);
    return std::make_unique<vad::ListenerCuts>(std::move(*listener));
  };
}

void Shared::give_up(std::string reason) {
  std::lock_guard lock(mutex_);
  if (!reason_) reason_ = std::move(reason);
}

std::optional<std::string> Shared::given_up() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::string text(const std::vector<boost::Piece>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (!piece.span && !out.empty() && !begins_white(piece.text)) out += ' ';
    out += piece.text;
  }
  return std::string(base::text::trim(out));
}

Hearing::Hearing(std::shared_ptr<Shared> shared, system::CaptureBox capture,
                 std::unique_ptr<vad::Cuts> cuts, core::ClockRef clock)
    : shared_(std::move(shared)),
      capture_(std::move(capture)),
      cuts_(std::move(cuts)),
      clock_(std::move(clock)),
      fed_(shared_->position),
      offset_(shared_->position),
      last_(shared_->position) {}

Hearing::~Hearing() {
  // The next hearing goes on with the stream's clock.
  shared_->stream->forget();
  shared_->position = fed_;
}

void Hearing::fall_back(std::string reason) {
  shared_->give_up(reason);
  if (!partial_.empty()) queue_.push_back(system::heard::Final{std::exchange(partial_, {})});
  queue_.push_back(system::heard::Stopped{"Boost recognition stopped: " + reason});
}

std::optional<system::Heard> Hearing::next(std::chrono::milliseconds timeout) {
  const auto deadline = clock_->now() + timeout;
  auto& stream = *shared_->stream;
  while (true) {
    if (!queue_.empty()) {
      auto item = std::move(queue_.front());
      queue_.pop_front();
      return item;
    }
    if (shared_->given_up()) return system::heard::Stopped{"Boost recognition stopped"};
    if (shared_->gave_up->load()) {
      fall_back("the cloud recognizer cannot hear the audio now");
      continue;
    }
    auto now = clock_->now();
    if (now >= deadline) return std::nullopt;
    auto read = capture_->read(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    if (!read) {
      if (!partial_.empty()) queue_.push_back(system::heard::Final{std::exchange(partial_, {})});
      queue_.push_back(system::heard::Stopped{"the capture stopped: " + read.error().message()});
      continue;
    }
    if (!*read) return std::nullopt;
    auto& samples = **read;
    stream.feed(fed_, samples);
    fed_ += samples.size();
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());

    std::size_t used = 0;
    bool failed = false;
    for (; used + kFrame <= buffer_.size(); used += kFrame) {
      auto cut = cuts_->push(std::span<const float>(buffer_).subspan(used, kFrame));
      if (!cut) {
        buffer_.clear();
        fall_back("the voice detector failed: " + cut.error().message());
        failed = true;
        break;
      }
      if (*cut) {
        auto shown = std::exchange(partial_, {});
        auto pieces = stream.heard(offset_ + (*cut)->start, offset_ + (*cut)->end, true);
        std::string said = pieces ? text(*pieces) : std::string();
        queue_.push_back(system::heard::Final{said.empty() ? shown : said});
        last_ = offset_ + (*cut)->end;
      }
    }
    if (failed) continue;
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(used));

    if (auto open = cuts_->open(); open && fed_ >= last_ + kPartialEvery) {
      last_ = fed_;
      auto pieces = stream.heard(offset_ + *open, fed_, false);
      if (pieces) {
        auto said = text(*pieces);
        if (!said.empty() && said != partial_) {
          partial_ = said;
          queue_.push_back(system::heard::Partial{said});
        }
      }
    }
  }
}

Boost::Boost(core::EventSender events, CutsMaker make_cuts, std::shared_ptr<Shared> shared,
             core::ClockRef clock)
    : events_(std::move(events)),
      make_cuts_(std::move(make_cuts)),
      shared_(std::move(shared)),
      clock_(std::move(clock)) {}

std::expected<std::pair<system::ListeningBox, std::string>, Error> Boost::listen(
    system::SystemSpeech& speech, std::string_view language,
    const std::vector<std::string>& hints) {
  if (shared_ && !shared_->given_up()) {
    auto capture = speech.capture();
    if (!capture && capture.error().permission_missing()) return std::unexpected(capture.error());
    if (!capture) {
      shared_->give_up(capture.error().message());
    } else if (auto cuts = make_cuts_(); !cuts) {
      shared_->give_up("the voice detector did not start: " + cuts.error().message());
    } else {
      return std::pair{std::make_unique<Hearing>(shared_, std::move(*capture), std::move(*cuts),
                                                 clock_),
                       std::string("Boost recognition")};
    }
  }
  if (shared_) {
    if (auto reason = shared_->given_up()) {
      auto shared = std::exchange(shared_, nullptr);
      // The cloud client told the user itself when the failure was its own.
      if (!shared->gave_up->load())
        (void)events_.send(core::notice_event(core::notice::RecognitionOnDevice{*reason}));
      shared->stream->forget();
    }
  }
  LUMRA_TRY(stream, speech.listen(language, hints));
  return std::pair{std::move(*stream), speech.name()};
}

std::optional<Boost> start(const core::EngineConfig& config, const core::EventSender& events,
                           const boost::Cloud& how, CutsMaker make_cuts, core::ClockRef clock) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto stream = boost::open_cloud(config, events, flag, how);
  if (!stream) return std::nullopt;
  auto shared = std::make_shared<Shared>();
  shared->stream = std::move(stream);
  shared->gave_up = flag;
  return Boost(events, std::move(make_cuts), std::move(shared), std::move(clock));
}

}  // namespace lumra::engine::listen::phone
