#pragma once

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <map>
#include <memory>

namespace lumra::separate::detail {

// A real-to-complex and an unnormalised complex-to-real plan of one size, made once.
// Executions take any arrays (the plans are unaligned), so buffers need no care.
class Plans {
 public:
  explicit Plans(std::size_t n);
  ~Plans();
  Plans(const Plans&) = delete;
  Plans& operator=(const Plans&) = delete;

  std::size_t size() const { return n_; }
  // n reals in, n / 2 + 1 bins out.
  void forward(float* in, std::complex<float>* out) const;
  // n / 2 + 1 bins in (overwritten), n reals out, scaled by n.
  void inverse(std::complex<float>* in, float* out) const;

 private:
  std::size_t n_;
  fftwf_plan forward_;
  fftwf_plan inverse_;
};

// Hands out one shared set of plans per size.
class Planner {
 public:
  std::shared_ptr<const Plans> plan(std::size_t n);

 private:
  std::map<std::size_t, std::shared_ptr<const Plans>> plans_;
};

}  // namespace lumra::separate::detail
