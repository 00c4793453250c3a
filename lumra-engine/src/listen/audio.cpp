#include "lumra/engine/listen/audio.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "lumra/audio/capture.hpp"
#include "lumra/audio/resample.hpp"
#include "lumra/base/atomic_file.hpp"

namespace lumra::engine::listen {

namespace {

using namespace std::chrono_literals;
constexpr auto kFramePeriod = 32ms;
constexpr auto kLongestWait = 100ms;
constexpr std::uint64_t kTrailing = 63;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Frames owed at real-time pace after `delivered` since `started`: none when the next
// is not due within the longest wait, else at least one (a late reader catches up).
std::optional<std::uint64_t> owed(const base::Clock& clock, base::Instant started,
                                  std::uint64_t delivered) {
  const auto due = started + std::min<std::uint64_t>(delivered, 0xFFFFFFFFull) * kFramePeriod;
  auto now = clock.now();
  if (now < due) {
    clock.sleep_for(std::min<base::Duration>(due - now, kLongestWait));
    now = clock.now();
    if (now < due) return std::nullopt;
  }
  const auto periods = static_cast<std::uint64_t>((now - started) / kFramePeriod);
  return periods + 1 > delivered ? std::max<std::uint64_t>(periods + 1 - delivered, 1) : 1;
}

const std::vector<std::uint32_t>& no_tags() {
  static const std::vector<std::uint32_t> empty;
  return empty;
}

class Adopted final : public Source {
 public:
  explicit Adopted(core::AudioBox audio) : audio_(std::move(audio)) {}
  core::Batch frames() override { return audio_->frames(); }
  void close() override { audio_->close(); }
  std::optional<SourceStatus> status() override { return std::nullopt; }

 private:
  core::AudioBox audio_;
};

class Continued final : public Source {
 public:
  Continued(SourceBox source, std::deque<core::Frame> unheard, std::optional<SourceStatus> first)
      : source_(std::move(source)), unheard_(std::move(unheard)), first_(std::move(first)) {}
  core::Batch frames() override {
    if (unheard_.empty()) return source_->frames();
    core::Batch out;
    out.frames.assign(std::make_move_iterator(unheard_.begin()),
                      std::make_move_iterator(unheard_.end()));
    unheard_.clear();
    return out;
  }
  void close() override { source_->close(); }
  std::optional<SourceStatus> status() override {
    if (first_) return std::exchange(first_, std::nullopt);
    return source_->status();
  }
  std::uint64_t dropped_frames() const override { return source_->dropped_frames(); }

 private:
  SourceBox source_;
  std::deque<core::Frame> unheard_;
  std::optional<SourceStatus> first_;
};

class CaptureSource final : public Source {
 public:
  explicit CaptureSource(audio::Capture capture) : capture_(std::move(capture)) {}

  // Stops the capture thread; the source then reports its end.
  void close() override { capture_.reset(); }

  core::Batch frames() override {
    core::Batch out;
    if (!capture_) {
      out.ended = true;
      return out;
    }
    auto first = capture_->frames.recv_timeout(kLongestWait);
    if (!first) {
      out.ended = first.error() == base::RecvFailure::Disconnected;
      return out;
    }
    out.frames.push_back(std::move(*first));
    while (auto more = capture_->frames.try_recv()) out.frames.push_back(std::move(*more));
    return out;
  }
  std::optional<SourceStatus> status() override {
    if (!capture_) return std::nullopt;
    auto got = capture_->status.try_recv();
    if (!got) return std::nullopt;
    return std::visit(
        [](auto& s) -> SourceStatus {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, audio::Status::Opened>)
            return status::Opened{s.name, s.channels, s.sample_rate};
          else if constexpr (std::is_same_v<T, audio::Status::Note>)
            return status::Stopped{s.text, s.carries_on};
          else if constexpr (std::is_same_v<T, audio::Status::Permission>)
            return status::Permission{s.system, s.denied};
          else
            return status::AppAudio{s.app, s.capturing, s.permission_off};
        },
        got->value);
  }
  std::uint64_t dropped_frames() const override {
    return capture_ ? capture_->dropped_frames() : 0;
  }

 private:
  std::optional<audio::Capture> capture_;
};

class Recording final : public Source {
 public:
  Recording(std::shared_ptr<const std::vector<float>> samples, bool paced, bool finite,
            std::optional<std::uint64_t> period, const base::Clock& clock)
      : samples_(samples ? std::move(samples) : std::make_shared<const std::vector<float>>()),
        paced_(paced),
        finite_(finite),
        period_(period),
        clock_(&clock),
        started_(clock.now()) {}

  core::Batch frames() override {
    core::Batch out;
    const std::uint64_t delivered = counter_ == 0 ? 0 : counter_ - 1;
    const std::uint64_t total = ceil_div(samples_->size(), kFrame) + kTrailing;
    if (finite_ && delivered >= total) {
      clock_->sleep_for(kLongestWait);
      return out;
    }
    std::uint64_t n = 1;
    if (paced_) {
      auto due = owed(*clock_, started_, delivered);
      if (!due) return out;
      n = *due;
    }
    if (finite_) n = std::min(n, total - delivered);
    for (std::uint64_t i = delivered; i < delivered + n; ++i) out.frames.push_back(block(i));
    counter_ = delivered + n + 1;
    return out;
  }

  std::optional<SourceStatus> status() override {
    if (counter_ == 0 || std::exchange(resumed_, false)) {
      counter_ = std::max<std::uint64_t>(counter_, 1);
      return status::Opened{"recording", 1, 16000};
    }
    const std::uint64_t total = ceil_div(samples_->size(), kFrame) + kTrailing;
    if (finite_ && counter_ == total + 1) {
      ++counter_;
      return status::Stopped{"end of the recording"};
    }
    return std::nullopt;
  }

  bool resumable() const override { return true; }
  void resume() override {
    // The time spent paused is left out of the recording's pace.
    const std::uint64_t delivered = counter_ == 0 ? 0 : counter_ - 1;
    started_ = clock_->now() - std::min<std::uint64_t>(delivered, 0xFFFFFFFFull) * kFramePeriod;
    resumed_ = counter_ != 0;
  }

 private:
  core::Frame block(std::uint64_t i) const {
    if (period_) i %= *period_;
    core::Frame frame(kFrame, 0.0f);
    const std::uint64_t from = i * kFrame;
    if (from < samples_->size()) {
      const std::size_t count = std::min<std::size_t>(kFrame, samples_->size() - from);
      std::copy_n(samples_->begin() + static_cast<std::ptrdiff_t>(from), count, frame.begin());
    }
    return frame;
  }

  std::shared_ptr<const std::vector<float>> samples_;
  bool paced_;
  bool finite_;
  std::optional<std::uint64_t> period_;
  const base::Clock* clock_;
  base::Instant started_;
  std::uint64_t counter_ = 0;
  bool resumed_ = false;
};

class Fed final : public Source {
 public:
  Fed(std::shared_ptr<FeedQueue> queue, const base::Clock& clock)
      : queue_(queue ? std::move(queue) : std::make_shared<FeedQueue>()),
        clock_(&clock),
        started_(clock.now()) {}

  core::Batch frames() override {
    core::Batch out;
    tags_.clear();
    auto due = owed(*clock_, started_, delivered_);
    if (!due) return out;
    std::uint64_t size = *due;
    {
      std::lock_guard lock(queue_->mutex);
      const std::uint64_t queued = ceil_div(queue_->samples.size(), kFrame);
      size = std::max(*due, queued > 31 ? queued - 31 : 0);
      for (std::uint64_t f = 0; f < size; ++f) {
        core::Frame frame(kFrame, 0.0f);
        std::uint32_t tag = 0;
        std::size_t want = std::min(kFrame, queue_->samples.size());
        std::copy_n(queue_->samples.begin(), want, frame.begin());
        queue_->samples.erase(queue_->samples.begin(),
                              queue_->samples.begin() + static_cast<std::ptrdiff_t>(want));
        while (want > 0 && !queue_->runs.empty()) {
          auto& run = queue_->runs.front();
          const std::size_t take = std::min(want, run.first);
          if (tag == 0) tag = run.second;
          run.first -= take;
          want -= take;
          if (run.first == 0) queue_->runs.pop_front();
        }
        out.frames.push_back(std::move(frame));
        tags_.push_back(tag);
      }
    }
    if (size > *due) {
      started_ = clock_->now();
      delivered_ = 1;
    } else {
      delivered_ += size;
    }
    return out;
  }
  std::optional<SourceStatus> status() override {
    if (told_) return std::nullopt;
    told_ = true;
    return status::Opened{"phones", 1, 16000};
  }
  const std::vector<std::uint32_t>& tags() const override { return tags_; }
  bool fed() const override { return true; }

 private:
  std::shared_ptr<FeedQueue> queue_;
  const base::Clock* clock_;
  base::Instant started_;
  std::uint64_t delivered_ = 0;
  std::vector<std::uint32_t> tags_;
  bool told_ = false;
};

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

const std::vector<std::uint32_t>& Source::tags() const { return no_tags(); }

SourceBox adopt(core::AudioBox audio) {
  if (!audio) return nullptr;
  if (auto* own = dynamic_cast<Source*>(audio.get())) {
    (void)audio.release();
    return SourceBox(own);
  }
  return std::make_unique<Adopted>(std::move(audio));
}

SourceBox continued(SourceBox source, std::deque<core::Frame> unheard,
                    std::optional<SourceStatus> first) {
  if (!source) return nullptr;
  return std::make_unique<Continued>(std::move(source), std::move(unheard), std::move(first));
}

bool AudioFeed::push(std::uint32_t speaker, std::span<const float> samples) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->samples.size() + samples.size() > FeedQueue::kCapacity) return false;
  if (samples.empty()) return true;
  queue_->samples.insert(queue_->samples.end(), samples.begin(), samples.end());
  if (!queue_->runs.empty() && queue_->runs.back().second == speaker)
    queue_->runs.back().first += samples.size();
  else
    queue_->runs.emplace_back(samples.size(), speaker);
  return true;
}

void AudioFeed::clear() {
  std::lock_guard lock(queue_->mutex);
  queue_->samples.clear();
  queue_->runs.clear();
}

std::expected<SourceBox, Error> open(const core::Input& input, std::uint8_t capture_option,
                                     const base::Clock& clock) {
  using Kind = core::Input::Kind;
  switch (input.kind) {
    case Kind::Capture: {
      audio::CaptureOptions options;
      options.device = input.device;
      options.app = input.app;
      options.source = input.played ? audio::Source::SystemAudio : audio::Source::Microphone;
      options.without_own = capture_option != 0;
      options.capacity = 312;
      LUMRA_TRY(capture, audio::Capture::start(std::move(options)), base::passed_on<Error>);
      return std::make_unique<CaptureSource>(std::move(*capture));
    }
    case Kind::Recording:
      return std::make_unique<Recording>(input.samples, true, false, std::nullopt, clock);
    case Kind::Looped: {
      const std::uint64_t length = input.samples ? input.samples->size() : 0;
      const auto gap_ms = static_cast<std::uint64_t>(std::max(0.0, input.gap_seconds) * 1000.0);
      const std::uint64_t period = std::max<std::uint64_t>(
          ceil_div(length, kFrame) + ceil_div(gap_ms, 32), 1);
      return std::make_unique<Recording>(input.samples, true, false, period, clock);
    }
    case Kind::Samples:
      return std::make_unique<Recording>(input.samples, input.paced, true, std::nullopt, clock);
    case Kind::Fed:
      return std::make_unique<Fed>(input.feed, clock);
  }
  return std::unexpected(Error("unknown audio input"));
}

std::expected<std::vector<float>, Error> read_wav(std::span<const std::uint8_t> b) {
  auto bad = [](std::string why) {
    return std::unexpected(Error("not a readable WAV file: " + why));
  };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return bad("no RIFF WAVE header");
  std::size_t at = 12;
  std::optional<std::span<const std::uint8_t>> fmt, data;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = u32(b, at + 4);
    const std::size_t body = at + 8;
    const std::size_t room = b.size() - body;
    // A data chunk cut short by an interrupted write still holds its samples.
    const std::size_t take = std::min<std::size_t>(size, room);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
      if (size > room) return bad("the format chunk is cut short");
      fmt = b.subspan(body, take);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0 && !data) {
      data = b.subspan(body, take);
    }
    if (size > room) break;
    at = body + size + (size & 1u);
  }
  if (!fmt || fmt->size() < 16) return bad("no format chunk");
  if (!data) return bad("no data chunk");
  std::uint16_t format = u16(*fmt, 0);
  const std::uint16_t channels = u16(*fmt, 2);
  const std::uint32_t rate = u32(*fmt, 4);
  const std::uint16_t bits = u16(*fmt, 14);
  if (format == 0xFFFE && fmt->size() >= 26) format = u16(*fmt, 24);
  if (channels == 0) return bad("no channels");
  if (rate == 0) return bad("a sample rate of 0");
  const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool floating = format == 3 && bits == 32;
  if (!pcm && !floating)
    return bad("unsupported sample format " + std::to_string(format) + " with " +
               std::to_string(bits) + " bits");
  const std::size_t width = bits / 8u;
  const std::size_t frame = width * channels;
  const std::size_t count = data->size() / frame;
  std::vector<float> mono(count);
  const auto* p = data->data();
  for (std::size_t i = 0; i < count; ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c, p += width) {
      float v = 0;
      if (floating) {
        std::uint32_t raw = u32(std::span(p, 4), 0);
        std::memcpy(&v, &raw, 4);
        if (!std::isfinite(v)) v = 0;
      } else if (bits == 8) {
        v = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
      } else if (bits == 16) {
        v = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
      } else if (bits == 24) {
        std::int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
        if (x & 0x800000) x -= 0x1000000;
        v = static_cast<float>(x) / 8388608.0f;
      } else {
        v = static_cast<float>(static_cast<std::int32_t>(u32(std::span(p, 4), 0))) / 2147483648.0f;
      }
      sum += v;
    }
    mono[i] = sum / static_cast<float>(channels);
  }
  if (rate == 16000) return mono;
  auto resampler = audio::Resampler::make(rate, 16000);
  if (!resampler) return bad("a sample rate of " + std::to_string(rate) + " Hz");
  std::vector<float> out;
  resampler->process(mono, out);
  resampler->finish(out);
  return out;
}

std::expected<std::vector<float>, Error> read_wav_file(const std::filesystem::path& path) {
  auto bytes = base::read_regular(path, kLargestRecording);
  if (!bytes)
    return std::unexpected(
        Error("the recording " + path.string() + " could not be read: " + bytes.error().message()));
  return read_wav(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace lumra::engine::listen
