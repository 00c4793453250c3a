#include "fft.hpp"

#include <mutex>
#include <new>
#include <vector>

namespace lumra::separate::detail {

namespace {

// FFTW's planner is not thread-safe; executing a made plan is.
std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Plans::Plans(std::size_t n) : n_(n) {
  std::vector<float> real(n);
  std::vector<std::complex<float>> bins(n / 2 + 1);
  auto* c = reinterpret_cast<fftwf_complex*>(bins.data());
  const int size = static_cast<int>(n);
  const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
  std::lock_guard guard(planner_lock());
  forward_ = fftwf_plan_dft_r2c_1d(size, real.data(), c, flags);
  inverse_ = fftwf_plan_dft_c2r_1d(size, c, real.data(), flags);
  if (forward_ == nullptr || inverse_ == nullptr) throw std::bad_alloc();
}

Plans::~Plans() {
  std::lock_guard guard(planner_lock());
  fftwf_destroy_plan(forward_);
  fftwf_destroy_plan(inverse_);
}

void Plans::forward(float* in, std::complex<float>* out) const {
  fftwf_execute_dft_r2c(forward_, in, reinterpret_cast<fftwf_complex*>(out));
}

void Plans::inverse(std::complex<float>* in, float* out) const {
  fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(in), out);
}

std::shared_ptr<const Plans> Planner::plan(std::size_t n) {
  auto& slot = plans_[n];
  if (!slot) slot = std::make_shared<const Plans>(n);
  return slot;
}

}  // namespace lumra::separate::detail
