// Our windowed-sinc resampler against the converters a user would pick instead —
// libsoxr at its default quality and libsamplerate's best and fastest sinc modes —
// from the two common device rates to 16 kHz: accuracy on tones and sweeps, what
// folds back from above 8 kHz, and speed on one core.

#include <fmt/format.h>
#include <samplerate.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "lumra/audio/resample.hpp"

namespace {

using Signal = std::vector<float>;
using Phase = std::function<double(double)>;  // phase in radians at time t (s)

constexpr double kTo = 16000;

Signal render(const Phase& phase, double rate, double seconds, double amp = 0.5) {
  Signal s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(amp * std::sin(phase(i / rate)));
  return s;
}

Phase tone(double f) {
  return [f](double t) { return 2 * std::numbers::pi * f * t; };
}

// Exponential sweep from f0 to f1 over `seconds`.
Phase sweep(double f0, double f1, double seconds) {
  double k = std::log(f1 / f0) / seconds;
  return [=](double t) { return 2 * std::numbers::pi * f0 * (std::exp(k * t) - 1) / k; };
}

Signal ours(std::uint32_t from, const Signal& in, std::size_t block) {
  auto r = lumra::audio::Resampler::make(from, 16000);
  Signal out;
  out.reserve(in.size() / 2);
  for (std::size_t at = 0; at < in.size(); at += block)
    r->process(std::span<const float>(in).subspan(at, std::min(block, in.size() - at)), out);
  r->finish(out);
  return out;
}

Signal soxr_at(unsigned long quality, std::uint32_t from, const Signal& in, std::size_t block) {
  soxr_error_t err = nullptr;
  const soxr_quality_spec_t spec = soxr_quality_spec(quality, 0);
  soxr_t s = soxr_create(from, kTo, 1, &err, nullptr, &spec, nullptr);
  Signal out(static_cast<std::size_t>(in.size() * kTo / from) + 64);
  std::size_t made = 0;
  for (std::size_t at = 0; at < in.size();) {
    std::size_t n = std::min(block, in.size() - at), used = 0, done = 0;
    soxr_process(s, in.data() + at, n, &used, out.data() + made, out.size() - made, &done);
    at += used;
    made += done;
  }
  for (std::size_t done = 1; done > 0 && made < out.size(); made += done) {
    soxr_process(s, nullptr, 0, nullptr, out.data() + made, out.size() - made, &done);
  }
  soxr_delete(s);
  out.resize(made);
  return out;
}

Signal samplerate(int mode, std::uint32_t from, const Signal& in, std::size_t block) {
  int err = 0;
  SRC_STATE* st = src_new(mode, 1, &err);
  double ratio = kTo / from;
  Signal out(static_cast<std::size_t>(in.size() * ratio) + 64);
  std::size_t made = 0;
  for (std::size_t at = 0;;) {
    SRC_DATA d{};
    std::size_t n = std::min(block, in.size() - at);
    d.data_in = in.data() + at;
    d.input_frames = static_cast<long>(n);
    d.data_out = out.data() + made;
    d.output_frames = static_cast<long>(out.size() - made);
    d.src_ratio = ratio;
    d.end_of_input = at + n >= in.size();
    src_process(st, &d);
    at += static_cast<std::size_t>(d.input_frames_used);
    made += static_cast<std::size_t>(d.output_frames_gen);
    if (d.end_of_input && d.output_frames_gen == 0) break;
    if (made >= out.size()) break;
  }
  src_delete(st);
  out.resize(made);
  return out;
}

double power(const Signal& s, std::size_t from, std::size_t to) {
  double p = 0;
  for (std::size_t i = from; i < to && i < s.size(); ++i) p += double(s[i]) * s[i];
  return p / double(std::max<std::size_t>(1, std::min(to, s.size()) - from));
}

// Signal-to-noise against the ideal 16 kHz rendering, edges left out (every converter
// here makes up for its own delay).
double snr_db(const Signal& out, const Phase& phase) {
  Signal ideal = render(phase, kTo, double(out.size()) / kTo);
  std::size_t edge = 800;
  double sig = 0, noise = 0;
  for (std::size_t i = edge; i + edge < out.size(); ++i) {
    sig += double(ideal[i]) * ideal[i];
    double e = double(out[i]) - ideal[i];
    noise += e * e;
  }
  return 10 * std::log10(sig / std::max(noise, 1e-30));
}

// What remains at 16 kHz of a signal that lies wholly above 8 kHz, relative to it.
double alias_db(const Signal& in, const Signal& out) {
  double pin = power(in, 0, in.size());
  double pout = power(out, 400, out.size() - 400);
  return 10 * std::log10(std::max(pout, 1e-30) / pin);
}

double speed(const std::function<Signal(const Signal&)>& f, const Signal& in) {
  auto t0 = std::chrono::steady_clock::now();
  int runs = 0;
  std::chrono::duration<double> spent{};
  do {
    volatile std::size_t keep = f(in).size();
    (void)keep;
    ++runs;
    spent = std::chrono::steady_clock::now() - t0;
  } while (spent.count() < 1.0);
  return double(in.size()) * runs / spent.count();
}

}  // namespace

using Converter = std::function<Signal(std::uint32_t, const Signal&, std::size_t)>;

int main() {
  const std::vector<std::pair<const char*, Converter>> converters = {
      {"ours", ours},
      {"soxr HQ",
       [](std::uint32_t f, const Signal& in, std::size_t b) { return soxr_at(SOXR_HQ, f, in, b); }},
      {"soxr quick",
       [](std::uint32_t f, const Signal& in, std::size_t b) { return soxr_at(SOXR_QQ, f, in, b); }},
      {"SRC best", [](std::uint32_t f, const Signal& in,
                      std::size_t b) { return samplerate(SRC_SINC_BEST_QUALITY, f, in, b); }},
      {"SRC fastest", [](std::uint32_t f, const Signal& in, std::size_t b) {
         return samplerate(SRC_SINC_FASTEST, f, in, b);
       }}};
  fmt::print(
      "windowed sinc (ours) vs libsoxr (default and quick quality) and libsamplerate, to 16000 "
      "Hz\n");
  fmt::print("{:<30}", "");
  for (const auto& c : converters) fmt::print(" {:>12}", c.first);
  fmt::print("\n");
  for (std::uint32_t from : {44100u, 48000u}) {
    fmt::print("--- {} Hz -> 16000 Hz ---\n", from);
    const std::size_t block = from / 100;  // 10 ms deliveries, as a device gives them
    auto row = [&](const std::string& what, const std::function<double(const Converter&)>& f,
                   const char* unit) {
      fmt::print("{:<30}", what);
      for (const auto& c : converters) fmt::print(" {:>9.1f} {:<2}", f(c.second), unit);
      fmt::print("\n");
    };
    for (double f : {100.0, 1000.0, 3000.0, 6000.0, 7000.0, 7500.0}) {
      auto in = render(tone(f), from, 2);
      row(
          fmt::format("SNR tone {:.0f} Hz", f),
          [&](const Converter& c) { return snr_db(c(from, in, block), tone(f)); }, "dB");
    }
    for (auto [f0, f1] :
         {std::pair{50.0, 4000.0}, std::pair{50.0, 7000.0}, std::pair{50.0, 7600.0}}) {
      auto ph = sweep(f0, f1, 4);
      auto in = render(ph, from, 4);
      row(
          fmt::format("SNR sweep {:.0f}-{:.0f} Hz", f0, f1),
          [&](const Converter& c) { return snr_db(c(from, in, block), ph); }, "dB");
    }
    for (double f : {8500.0, 10000.0, 12000.0, 16000.0, 20000.0}) {
      auto in = render(tone(f), from, 2);
      row(
          fmt::format("alias of tone {:.0f} Hz", f),
          [&](const Converter& c) { return alias_db(in, c(from, in, block)); }, "dB");
    }
    {
      auto in = render(sweep(8500, 0.45 * from, 4), from, 4);
      row(
          fmt::format("alias of sweep 8500-{:.0f} Hz", 0.45 * from),
          [&](const Converter& c) { return alias_db(in, c(from, in, block)); }, "dB");
    }
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 0.2f);
    Signal in(from * 10);
    for (auto& x : in) x = noise(rng);
    std::vector<double> rates;
    for (const auto& c : converters) {
      rates.push_back(speed([&](const Signal& s) { return c.second(from, s, block); }, in));
    }
    fmt::print("{:<30}", "speed (10 ms blocks)");
    for (double r : rates) fmt::print(" {:>9.1f} M ", r / 1e6);
    fmt::print("\n{:<30}", "ours against it");
    for (double r : rates) fmt::print(" {:>9.2f} x ", rates[0] / r);
    fmt::print("\n");
  }
  fmt::print("(M = million input samples per second, one core; x = our speed over theirs)\n");
  return 0;
}
