#include "lumra/engine/listen/separation.hpp"

#include <iterator>

namespace lumra::engine::listen {

namespace {

class Real final : public VoiceSeparator {
 public:
  explicit Real(separate::Separator separator) : separator_(std::move(separator)) {}
  [[nodiscard]] std::expected<std::vector<float>, Error> push(
      std::span<const float> samples) override {
    LUMRA_TRY(out, separator_.push(samples), base::passed_on<Error>);
    return std::move(*out);
  }
  [[nodiscard]] std::expected<std::vector<float>, Error> finish() override {
    LUMRA_TRY(out, separator_.finish(), base::passed_on<Error>);
    return std::move(*out);
  }
  bool keeps_up() const override { return separator_.keeps_up(); }

 private:
  separate::Separator separator_;
};

std::vector<core::Frame> joined(std::vector<core::Frame> head, std::vector<core::Frame> tail) {
  head.insert(head.end(), std::make_move_iterator(tail.begin()),
              std::make_move_iterator(tail.end()));
  return head;
}

std::size_t length_of(const std::vector<core::Frame>& frames) {
  return frames.empty() ? Voices::kFrame : frames.front().size();
}

}  // namespace

std::unique_ptr<VoiceSeparator> voice_separator(separate::Separator separator) {
  return std::make_unique<Real>(std::move(separator));
}

SeparatorLoader separator_loader() {
  return [](const std::filesystem::path& folder)
             -> std::expected<std::unique_ptr<VoiceSeparator>, Error> {
    LUMRA_TRY(separator, separate::Separator::load(folder), base::passed_on<Error>);
    return std::make_unique<Real>(std::move(*separator));
  };
}

Voices::Voices(std::optional<std::filesystem::path> model, SeparatorLoader load)
    : model_(std::move(model)), load_(std::move(load)) {}

Filtered Voices::filter(std::vector<core::Frame> frames, bool enabled) {
  if (!enabled || !model_ || off_ || frames.empty()) {
    auto released = release(length_of(frames));
    bool any = !released.empty();
    return {joined(std::move(released), std::move(frames)), std::nullopt, any};
  }
  if (!separator_) {
    auto loaded = load_(*model_);
    if (!loaded) return turn_off(std::move(frames), false, loaded.error().message());
    separator_ = std::move(*loaded);
  }
  std::size_t c = frames.front().size();
  for (std::size_t j = 0; j < frames.size(); ++j) {
    auto voice = separator_->push(frames[j]);
    if (!voice) {
      std::vector<core::Frame> rest(std::make_move_iterator(frames.begin() + std::ptrdiff_t(j)),
                                    std::make_move_iterator(frames.end()));
      return turn_off(std::move(rest), false, voice.error().message());
    }
    pending_.insert(pending_.end(), voice->begin(), voice->end());
    produced_ = true;
    if (!separator_->keeps_up()) {
      std::vector<core::Frame> rest(
          std::make_move_iterator(frames.begin() + std::ptrdiff_t(j + 1)),
          std::make_move_iterator(frames.end()));
      return turn_off(std::move(rest), true, "this device cannot keep up");
    }
  }
  return {whole_frames(c), std::nullopt, true};
}

std::vector<core::Frame> Voices::release(std::size_t frame_length) {
  if (produced_ && separator_) {
    auto tail = separator_->finish();
    if (tail)
      pending_.insert(pending_.end(), tail->begin(), tail->end());
    else
      off_ = true;
  }
  produced_ = false;
  auto out = whole_frames(frame_length);
  if (!pending_.empty()) {
    pending_.resize(frame_length, 0.0f);
    out.push_back(std::exchange(pending_, {}));
  }
  return out;
}

void Voices::reset() {
  // Finishing restarts the separator's stream; its tail is dropped with the rest.
  if (produced_ && separator_ && !separator_->finish()) off_ = true;
  produced_ = false;
  pending_.clear();
}

std::vector<core::Frame> Voices::whole_frames(std::size_t frame_length) {
  std::vector<core::Frame> out;
  if (frame_length == 0) return out;
  std::size_t whole = pending_.size() / frame_length;
  for (std::size_t f = 0; f < whole; ++f)
    out.emplace_back(pending_.begin() + std::ptrdiff_t(f * frame_length),
                     pending_.begin() + std::ptrdiff_t((f + 1) * frame_length));
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole * frame_length));
  return out;
}

Filtered Voices::turn_off(std::vector<core::Frame> frames, bool slow, std::string reason) {
  auto released = release(length_of(frames));
  off_ = true;
  separator_.reset();
  return {joined(std::move(released), std::move(frames)),
          core::notice::SeparationOff{std::move(reason), slow}, true};
}

}  // namespace lumra::engine::listen
