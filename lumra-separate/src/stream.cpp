#include "lumra/separate/stream.hpp"
#include "lumra/base/error.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "lumra/base/fft.hpp"

namespace lumra::separate {

namespace {

constexpr std::size_t kEnergyHalf = 46;
constexpr double kLoudnessTarget = -27.0;
constexpr double kLoudnessOffset = -0.691;
constexpr double kGainLowDb = -20.0;
constexpr double kGainHighDb = 30.0;
constexpr float kMagnitudeFactor = 1.6601686f;
constexpr float kWeightFloor = 1e-6f;

struct Resolution {
  std::shared_ptr<const base::RealFft> fft;
  std::vector<float> hann;
  std::vector<float> sum;
  std::vector<float> weight;
  std::size_t size = 0;
  std::size_t bins = 0;        // n / 2 + 1
  std::size_t model_bins = 0;  // columns of the model's array

  Resolution(std::size_t n, std::size_t model)
      : fft(base::RealFft::of(n)), hann(n), size(n), bins(n / 2 + 1), model_bins(model) {
    for (std::size_t k = 0; k < n; ++k) {
      const float phase =
          2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(n);
      hann[k] = 0.5f - 0.5f * std::cos(phase);
    }
  }
};

struct Frame {
  std::array<std::vector<std::complex<float>>, 3> spectra;
  float energy = 0;
};

}  // namespace

std::string debug_text(const Layout& layout) {
  return fmt::format("Layout {{ window: {}, step: {}, ahead: {} }}", layout.window, layout.step,
                     layout.ahead);
}

struct Stream::Impl {
  std::unique_ptr<Masker> masker;
  std::vector<Resolution> resolutions;
  Layout layout;

  std::vector<float> history;
  std::uint64_t history_base = 0;
  // A ring of `window` frames made once, so analysis allocates nothing.
  std::vector<Frame> ring;
  std::size_t ring_start = 0;  // oldest frame
  std::size_t queued = 0;
  std::uint64_t computed = 0;
  std::uint64_t done = 0;
  std::uint64_t out_base = 0;
  std::uint64_t pushed = 0;
  std::uint64_t emitted = 0;

  // Working arrays reused by every frame and every model run.
  std::vector<float> real;
  std::vector<std::complex<float>> bins;
  std::array<std::vector<float>, 3> inputs;

  Impl(std::unique_ptr<Masker> m, Layout l) : masker(std::move(m)), layout(l) {
    if (layout.step == 0 || layout.window < layout.step + layout.ahead) {
      throw std::invalid_argument(debug_text(layout));
    }
    for (std::size_t r = 0; r < 3; ++r) resolutions.emplace_back(kSizes[r], kModelBins[r]);
    ring.resize(layout.window);
    for (auto& frame : ring) {
      for (std::size_t r = 0; r < 3; ++r) frame.spectra[r].resize(resolutions[r].bins);
    }
    real.resize(kSizes.back());
    bins.resize(kSizes.back() / 2 + 1);
    reset();
  }

  void reset() {
    history.assign(kPadding, 0.0f);
    history_base = 0;
    ring_start = 0;
    queued = 0;
    for (auto& res : resolutions) {
      res.sum.clear();
      res.weight.clear();
    }
    computed = done = out_base = pushed = emitted = 0;
  }

  Frame& queued_frame(std::size_t i) { return ring[(ring_start + i) % ring.size()]; }

  static std::uint64_t centre(std::uint64_t f) { return kPadding + kHop * f; }

  [[nodiscard]] std::expected<void, Error> hear(std::span<const float> samples,
                                                std::vector<float>& out) {
    history.insert(history.end(), samples.begin(), samples.end());
    while (kHop * computed + kSizes.back() <= history_base + history.size()) {
      analyse(centre(computed));
      if (computed - done >= layout.step + layout.ahead) {
        if (auto ran = run_model(out); !ran) return ran;
      }
    }
    const std::uint64_t keep_from = kHop * computed;
    const auto drop = static_cast<std::size_t>(keep_from - history_base);
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
    history_base = keep_from;
    return {};
  }

  void analyse(std::uint64_t c) {
    Frame* frame;
    if (queued == ring.size()) {
      frame = &ring[ring_start];
      ring_start = (ring_start + 1) % ring.size();
    } else {
      frame = &queued_frame(queued);
      ++queued;
    }
    const auto at = [&](std::uint64_t padded) { return history[padded - history_base]; };
    for (std::size_t r = 0; r < 3; ++r) {
      const auto& res = resolutions[r];
      const std::uint64_t first = c - res.size / 2;
      for (std::size_t k = 0; k < res.size; ++k) real[k] = at(first + k) * res.hann[k];
      res.fft->forward(real.data(), frame->spectra[r].data());
    }
    float squares = 0;
    for (std::uint64_t p = c - kEnergyHalf; p <= c + kEnergyHalf; ++p) squares += at(p) * at(p);
    frame->energy = squares / static_cast<float>(kHop);
    ++computed;
  }

  float gain() {
    float energy = 0;
    for (std::size_t i = 0; i < queued; ++i) energy += queued_frame(i).energy;
    const double mean = std::max(
        static_cast<double>(energy / static_cast<float>(std::max<std::size_t>(queued, 1))), 1e-12);
    const double loudness = 10.0 * std::log10(mean) + kLoudnessOffset;
    const double g = std::clamp(kLoudnessTarget - loudness, kGainLowDb, kGainHighDb);
    return static_cast<float>(std::pow(10.0, g / 20.0));
  }

  [[nodiscard]] std::expected<void, Error> run_model(std::vector<float>& out) {
    const std::size_t frames = queued;
    const float g = gain();
    for (std::size_t r = 0; r < 3; ++r) {
      const auto& res = resolutions[r];
      auto& input = inputs[r];
      input.assign(frames * res.model_bins, 0.0f);
      const float scale = g * kMagnitudeFactor / std::sqrt(static_cast<float>(res.size));
      const std::size_t used = std::min(res.bins, res.model_bins);
      for (std::size_t i = 0; i < frames; ++i) {
        const auto& spectrum = queued_frame(i).spectra[r];
        float* row = input.data() + i * res.model_bins;
        for (std::size_t k = 0; k < used; ++k) row[k] = scale * std::abs(spectrum[k]);
      }
    }
    LUMRA_TRY(masks, masker->masks(inputs[0], inputs[1], inputs[2], frames));
    for (std::size_t r = 0; r < 3; ++r) {
      const std::size_t expected = frames * resolutions[r].model_bins;
      if ((*masks)[r].size() != expected) {
        return std::unexpected(Error::message_error(fmt::format(
            "{} mask values for {} bins at resolution {}", (*masks)[r].size(), expected, r)));
      }
    }
    const std::uint64_t first_row = computed - frames;
    for (std::uint64_t f = done; f + layout.ahead < computed; ++f) {
      const auto i = static_cast<std::size_t>(f - first_row);
      for (std::size_t r = 0; r < 3; ++r)
        synthesise(f, queued_frame(i).spectra[r], r, i, (*masks)[r]);
    }
    done = computed - layout.ahead;
    hand_out(out);
    return {};
  }

  void synthesise(std::uint64_t f, const std::vector<std::complex<float>>& spectrum, std::size_t r,
                  std::size_t row, const std::vector<float>& mask) {
    auto& res = resolutions[r];
    const float* m = mask.data() + row * res.model_bins;
    const std::size_t used = std::min(res.bins, res.model_bins);
    for (std::size_t k = 0; k < res.bins; ++k) {
      // Negative, infinite and NaN values silence the bin; values above 1 stay.
      const float v = k < used ? m[k] : 0.0f;
      bins[k] = std::isfinite(v) && v > 0.0f ? spectrum[k] * v : std::complex<float>(0.0f, 0.0f);
    }
    bins[0].imag(0.0f);
    if (res.size % 2 == 0) bins[res.size / 2].imag(0.0f);
    res.fft->inverse(bins.data(), real.data());
    const auto start = static_cast<std::size_t>(centre(f) - res.size / 2 - out_base);
    if (res.sum.size() < start + res.size) {
      res.sum.resize(start + res.size, 0.0f);
      res.weight.resize(start + res.size, 0.0f);
    }
    const float n = static_cast<float>(res.size);
    for (std::size_t k = 0; k < res.size; ++k) {
      res.sum[start + k] += real[k] * res.hann[k] / n;
      res.weight[start + k] += res.hann[k] * res.hann[k];
    }
  }

  void hand_out(std::vector<float>& out) {
    const auto finished = static_cast<std::size_t>(kHop * done - out_base);
    const std::size_t skip =
        std::min<std::size_t>(out_base >= kPadding ? 0 : kPadding - out_base, finished);
    for (std::size_t j = skip; j < finished; ++j) {
      float y = 0;
      for (const auto& res : resolutions) {
        if (j < res.weight.size() && res.weight[j] > kWeightFloor) y += res.sum[j] / res.weight[j];
      }
      out.push_back(y);
    }
    for (auto& res : resolutions) {
      const std::size_t cut = std::min(finished, res.sum.size());
      res.sum.erase(res.sum.begin(), res.sum.begin() + static_cast<std::ptrdiff_t>(cut));
      res.weight.erase(res.weight.begin(), res.weight.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    out_base += finished;
    emitted += finished - skip;
  }
};

Stream::Stream(std::unique_ptr<Masker> masker, Layout layout)
    : impl_(std::make_unique<Impl>(std::move(masker), layout)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

std::expected<std::vector<float>, Error> Stream::push(std::span<const float> samples) {
  impl_->pushed += samples.size();
  std::vector<float> out;
  if (auto heard = impl_->hear(samples, out); !heard) {
    impl_->reset();
    return std::unexpected(heard.error());
  }
  return out;
}

std::expected<std::vector<float>, Error> Stream::finish() {
  const std::uint64_t owed = impl_->pushed - impl_->emitted;
  static constexpr std::array<float, kHop> kZeros{};
  std::vector<float> out;
  std::expected<void, Error> heard;
  while (impl_->emitted < impl_->pushed && heard) heard = impl_->hear(kZeros, out);
  impl_->reset();
  if (!heard) return std::unexpected(heard.error());
  out.resize(static_cast<std::size_t>(owed));
  return out;
}

}  // namespace lumra::separate
