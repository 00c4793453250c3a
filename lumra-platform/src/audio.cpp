#include "lumra/platform/audio.hpp"

#include <mutex>

namespace lumra::platform::audio {

std::string_view format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::kI8:
      return "i8";
    case SampleFormat::kI16:
      return "i16";
    case SampleFormat::kI24:
      return "i24";
    case SampleFormat::kI32:
      return "i32";
    case SampleFormat::kU8:
      return "u8";
    case SampleFormat::kU16:
      return "u16";
    case SampleFormat::kF32:
      return "f32";
    case SampleFormat::kF64:
      return "f64";
    case SampleFormat::kI64:
      return "i64";
    case SampleFormat::kU24:
      return "u24";
    case SampleFormat::kU32:
      return "u32";
    case SampleFormat::kU64:
      return "u64";
    case SampleFormat::kDsdU8:
      return "dsdu8";
    case SampleFormat::kDsdU16:
      return "dsdu16";
    case SampleFormat::kDsdU32:
      return "dsdu32";
  }
  return "unknown";
}

std::size_t format_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::kI8:
    case SampleFormat::kU8:
    case SampleFormat::kDsdU8:
      return 1;
    case SampleFormat::kI16:
    case SampleFormat::kU16:
    case SampleFormat::kDsdU16:
      return 2;
    case SampleFormat::kI24:
    case SampleFormat::kI32:
    case SampleFormat::kU24:
    case SampleFormat::kU32:
    case SampleFormat::kF32:
    case SampleFormat::kDsdU32:
      return 4;
    case SampleFormat::kI64:
    case SampleFormat::kU64:
    case SampleFormat::kF64:
      return 8;
  }
  return 1;
}

namespace {
std::mutex host_mu;
std::shared_ptr<Host>& host_slot() {
  static std::shared_ptr<Host> host;
  return host;
}
}  // namespace

std::shared_ptr<Host> default_host() {
  std::lock_guard lk(host_mu);
  auto& h = host_slot();
  if (!h) h = make_pulse_host();
  return h;
}

void set_default_host(std::shared_ptr<Host> host) {
  std::lock_guard lk(host_mu);
  host_slot() = std::move(host);
}

}  // namespace lumra::platform::audio
