#pragma once

// Real FFTs over FFTW (single precision). FFTW's planner is not thread-safe, so every
// plan of the process is made here under one lock, once per size, and shared; running
// a plan is safe from any thread. Plans take any arrays (no alignment needed).

#include <complex>
#include <cstddef>
#include <memory>

namespace lumra::base {

class RealFft {
 public:
  // The process-wide transforms of size n (n >= 1), planned on first request.
  static std::shared_ptr<const RealFft> of(std::size_t n);

  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;
  ~RealFft();

  std::size_t size() const { return n_; }
  // n reals in (left as they are), n / 2 + 1 bins out.
  void forward(float* in, std::complex<float>* out) const;
  // n / 2 + 1 bins in (overwritten), n reals out, unnormalised: a round trip scales by n.
  void inverse(std::complex<float>* in, float* out) const;

 private:
  explicit RealFft(std::size_t n);
  std::size_t n_;
  void* forward_;
  void* inverse_;
};

}  // namespace lumra::base
