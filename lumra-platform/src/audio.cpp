#include "lumra/platform/audio.hpp"

#include <mutex>

namespace lumra::platform::audio {

std::string_view format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return "i8";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::F64:
      return "f64";
    case SampleFormat::I64:
      return "i64";
    case SampleFormat::U24:
      return "u24";
    case SampleFormat::U32:
      return "u32";
    case SampleFormat::U64:
      return "u64";
    case SampleFormat::DsdU8:
      return "dsdu8";
    case SampleFormat::DsdU16:
      return "dsdu16";
    case SampleFormat::DsdU32:
      return "dsdu32";
  }
  return "unknown";
}

std::size_t format_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16:
      return 2;
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::U24:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::DsdU32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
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
