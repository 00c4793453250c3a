#include "lumra/base/fft.hpp"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace lumra::base {

namespace {

std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

RealFft::RealFft(std::size_t n) : n_(n) {
  std::vector<float> real(n);
  std::vector<std::complex<float>> bins(n / 2 + 1);
  auto* c = reinterpret_cast<fftwf_complex*>(bins.data());
  const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
  forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), real.data(), c, flags);
  inverse_ = fftwf_plan_dft_c2r_1d(static_cast<int>(n), c, real.data(), flags);
  if (forward_ == nullptr || inverse_ == nullptr) throw std::bad_alloc();
}

RealFft::~RealFft() {
  std::lock_guard guard(planner_lock());
  fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
  fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
}

std::shared_ptr<const RealFft> RealFft::of(std::size_t n) {
  std::lock_guard guard(planner_lock());
  // Kept for the life of the process: plans cost more to make than to keep.
  static auto* plans = new std::map<std::size_t, std::shared_ptr<const RealFft>>;
  auto& slot = (*plans)[n];
  if (!slot) slot = std::shared_ptr<const RealFft>(new RealFft(n));
  return slot;
}

void RealFft::forward(float* in, std::complex<float>* out) const {
  fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), in,
                        reinterpret_cast<fftwf_complex*>(out));
}

void RealFft::inverse(std::complex<float>* in, float* out) const {
  fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_), reinterpret_cast<fftwf_complex*>(in),
                        out);
}

}  // namespace lumra::base
