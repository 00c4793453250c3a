#include "lumra/speech/play.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::speech {
namespace {

namespace pa = platform::audio;
using namespace std::chrono_literals;

constexpr auto kCheckEvery = 100ms;

// Samples waiting for the stream. Only the producer grows the storage, and never while
// holding the lock for longer than a copy; the callback takes from the front and never
// allocates or frees.
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return buf_.size(); }
  bool fits(std::size_t n) const { return count_ + n <= buf_.size(); }

  float pop() {
    float v = buf_[head_];
    if (++head_ == buf_.size()) head_ = 0;
    --count_;
    return v;
  }

  void clear() { head_ = count_ = 0; }

  // Only when it fits.
  void push(std::span<const float> s) {
    std::size_t tail = (head_ + count_) % std::max<std::size_t>(buf_.size(), 1);
    for (float v : s) {
      buf_[tail] = v;
      if (++tail == buf_.size()) tail = 0;
    }
    count_ += s.size();
  }

  // Moves the samples into `bigger`, which becomes the storage; `bigger` gets the old one.
  void regrow(std::vector<float>& bigger) {
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = buf_[(head_ + i) % buf_.size()];
    buf_.swap(bigger);
    head_ = 0;
  }

 private:
  std::vector<float> buf_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct SampleQueue {
  std::mutex mu;
  std::condition_variable emptied;  // the callback left the queue empty
  Ring ring;

  void append(std::span<const float> s) {
    std::vector<float> spare;  // freed after the lock is given back
    std::unique_lock lk(mu);
    if (!ring.fits(s.size())) {
      const std::size_t want = std::max(ring.size() + s.size(), 2 * ring.capacity());
      lk.unlock();
      spare.resize(want);
      lk.lock();
      // The callback only took samples meanwhile, so they still fit.
      ring.regrow(spare);
    }
    ring.push(s);
  }

  // The stream's data callback.
  void fill(const std::atomic<bool>& muted, std::span<float> buffer, std::uint16_t channels) {
    std::lock_guard lk(mu);
    if (muted.load()) {
      std::fill(buffer.begin(), buffer.end(), 0.0f);
    } else {
      const std::size_t c = std::max<std::size_t>(channels, 1);
      for (std::size_t at = 0; at < buffer.size(); at += c) {
        const std::size_t end = std::min(at + c, buffer.size());
        std::fill(buffer.begin() + at, buffer.begin() + end, 0.0f);
        const float v = ring.empty() ? 0.0f : ring.pop();
        buffer[at] = v;
        if (end - at > 1) buffer[at + 1] = v;
      }
    }
    if (ring.empty()) emptied.notify_all();
  }
};

// One open stream.
struct Playing {
  std::shared_ptr<std::atomic<bool>> lost;
  std::shared_ptr<std::atomic<bool>> muted;
  std::unique_ptr<pa::Stream> stream;
  std::optional<std::string> device_id;
  std::uint32_t rate = 0;
};

}  // namespace

struct Output::State {
  std::optional<std::string> wanted;
  std::shared_ptr<SampleQueue> queue;
  std::shared_ptr<OutputHold> hold;
  AudioHost host;
  std::mutex stream_mu;
  Playing playing;
};

namespace {

Error open_error(const pa::AudioError& e) {
  return Error::open(e.text(), e.kind == pa::AudioError::Kind::DeviceBusy);
}

[[nodiscard]] std::expected<Playing, Error> play_on(pa::Host& host, const pa::Device& device,
                                                    const std::shared_ptr<SampleQueue>& queue) {
  Playing p{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
            nullptr, device.id, 0};
  if (!device.output_config) return std::unexpected(open_error(device.output_config.error()));
  const pa::StreamConfig config{device.output_config->channels, device.output_config->sample_rate,
                                pa::SampleFormat::F32};
  auto stream = host.build_output_stream(
      device, config,
      [queue, muted = p.muted](std::span<float> buffer, std::uint16_t channels) {
        queue->fill(*muted, buffer, channels);
      },
      [lost = p.lost](const pa::AudioError& e) {
        if (e.kind == pa::AudioError::Kind::DeviceNotAvailable ||
            e.kind == pa::AudioError::Kind::StreamInvalidated)
          lost->store(true);
      });
  if (!stream) return std::unexpected(open_error(stream.error()));
  if (auto started = (*stream)->play(); !started)
    return std::unexpected(open_error(started.error()));
  p.stream = std::move(*stream);
  p.rate = config.sample_rate;
  return p;
}

// Chooses the device by the wanted name (exact, then containing, ignoring case) or takes
// the default, and opens a stream on it.
[[nodiscard]] std::expected<Playing, Error> play(pa::Host& host,
                                                 const std::optional<std::string>& wanted,
                                                 const std::shared_ptr<SampleQueue>& queue) {
  if (!wanted) {
    auto device = host.default_output();
    if (!device) return std::unexpected(Error::device("no default output device"));
    return play_on(host, *device, queue);
  }
  auto devices = host.devices();
  if (!devices) return std::unexpected(Error::device(devices.error().text()));
  const std::string want = base::text::lower(*wanted);
  std::vector<const pa::Device*> exact, containing;
  for (const auto& d : *devices) {
    if (!d.output || !d.name) continue;
    const std::string name = base::text::lower(*d.name);
    if (name == want) exact.push_back(&d);
    if (name.find(want) != std::string::npos) containing.push_back(&d);
  }
  const auto& candidates = exact.empty() ? containing : exact;
  if (candidates.empty())
    return std::unexpected(Error::device("no output device named like " + quoted(want)));
  if (candidates.size() > 1)
    return std::unexpected(
        Error::device("more than one output matches; choose its full name in Settings"));
  return play_on(host, *candidates.front(), queue);
}

std::optional<std::string> trimmed(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string t(base::text::trim(*name));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::optional<std::string> default_output(const AudioHost& host) {
  auto device = host->default_output();
  if (!device) return std::nullopt;
  return device->name;
}

std::expected<std::vector<std::string>, Error> output_devices(const AudioHost& host) {
  auto devices = host->devices();
  if (!devices) return std::unexpected(Error::device(devices.error().text()));
  std::vector<std::string> names;
  for (const auto& d : *devices)
    if (d.output && d.name) names.push_back(*d.name);
  return names;
}

std::expected<std::vector<float>, Error> resample(std::span<const float> samples,
                                                  std::uint32_t from, std::uint32_t to) {
  if (from == 0) return std::unexpected(Error::synthesis("audio with a sample rate of 0 Hz"));
  const std::size_t n = samples.size();
  const double ratio = static_cast<double>(from) / to;
  std::vector<float> out(static_cast<std::size_t>(std::floor(static_cast<double>(n) / ratio)));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double x = ratio * static_cast<double>(i);
    const auto l = static_cast<std::size_t>(std::floor(x));
    const float a = samples[std::min(l, n - 1)];
    const float b = samples[std::min(l + 1, n - 1)];
    out[i] = a + (b - a) * static_cast<float>(x - static_cast<double>(l));
  }
  return out;
}

std::optional<std::string> OutputHold::held() const {
  std::lock_guard lk(mu_);
  return held_;
}

void OutputHold::play_aloud() {
  std::lock_guard lk(mu_);
  aloud_ = true;
}

void OutputHold::release() {
  std::lock_guard lk(mu_);
  held_.reset();
  aloud_ = false;
}

bool OutputHold::aloud() const {
  std::lock_guard lk(mu_);
  return aloud_;
}

void OutputHold::hold(std::string device_name) {
  std::lock_guard lk(mu_);
  held_ = std::move(device_name);
}

Output::Output(std::unique_ptr<State> state) : state_(std::move(state)) {}
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&&) noexcept = default;
Output::~Output() = default;

std::expected<Output, Error> Output::open_with(std::optional<std::string> wanted,
                                               std::shared_ptr<OutputHold> hold, AudioHost host) {
  auto state = std::make_unique<State>();
  state->wanted = trimmed(wanted);
  state->queue = std::make_shared<SampleQueue>();
  state->hold = std::move(hold);
  state->host = std::move(host);
  auto playing = play(*state->host, state->wanted, state->queue);
  if (!playing) return std::unexpected(std::move(playing).error());
  state->playing = std::move(*playing);
  return Output(std::move(state));
}

const std::shared_ptr<OutputHold>& Output::hold() const { return state_->hold; }

std::optional<std::uint32_t> Output::follow() {
  State& s = *state_;
  std::lock_guard lk(s.stream_mu);
  Playing& p = s.playing;
  const bool follows = !s.wanted;
  std::optional<pa::Device> default_device;
  std::optional<std::string> default_id;
  if (follows) {
    default_device = s.host->default_output();
    if (default_device) default_id = default_device->id;
  }
  const bool lost = p.lost->load();
  const bool moved = default_id && (!p.device_id || *p.device_id != *default_id);
  auto take = [&](Playing fresh) {
    s.playing = std::move(fresh);
    if (s.hold) s.hold->release();
  };

  // The earphones may be back: the held device first, by its identifier.
  if (s.hold && follows && lost && p.device_id && (!default_id || *default_id != *p.device_id)) {
    p.muted->store(true);
    std::optional<Playing> again;
    if (auto devices = s.host->devices()) {
      for (const auto& d : *devices) {
        if (!d.output || d.id != p.device_id) continue;
        if (auto opened = play_on(*s.host, d, s.queue)) again = std::move(*opened);
        break;
      }
    }
    if (again) {
      take(std::move(*again));
      return s.playing.rate;
    }
    p.muted->store(false);
  }

  bool reopen = false;
  if (!s.hold) {
    reopen = lost || (follows && moved);
  } else if (lost) {
    if (!follows || !moved || s.hold->aloud()) {
      reopen = true;
    } else {
      s.hold->hold(default_device->name.value_or(""));
      return std::nullopt;
    }
  }
  if (reopen) {
    p.muted->store(true);
    if (auto fresh = play(*s.host, s.wanted, s.queue))
      take(std::move(*fresh));
    else
      p.muted->store(false);
  }
  if (s.playing.lost->load()) return std::nullopt;
  return s.playing.rate;
}

bool Output::queue(const Speech& speech) {
  const auto rate = follow();
  if (!rate) return false;
  if (speech.samples.empty() || speech.rate == *rate) {
    state_->queue->append(speech.samples);
    return true;
  }
  auto samples = resample(speech.samples, speech.rate, *rate);
  if (!samples) return false;
  state_->queue->append(*samples);
  return true;
}

void Output::finish() {
  SampleQueue& q = *state_->queue;
  std::unique_lock lk(q.mu);
  while (!q.ring.empty()) {
    if (q.emptied.wait_for(lk, kCheckEvery, [&] { return q.ring.empty(); })) return;
    lk.unlock();
    const auto rate = follow();
    lk.lock();
    if (!rate) {
      q.ring.clear();
      return;
    }
  }
}

std::expected<Player, Error> Player::open(std::optional<std::string> wanted, AudioHost host) {
  LUMRA_TRY(out, Output::open_with(std::move(wanted), nullptr, std::move(host)));
  return Player(std::move(*out));
}

}  // namespace lumra::speech
