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

std::string_view kind_text(AudioError::Kind kind) {
  using K = AudioError::Kind;
  switch (kind) {
    case K::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be "
             "using it.";
    case K::RouteChanged:
      return "The audio route changed. The stream was automatically rerouted to a different "
             "device.";
    case K::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case K::HostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be "
             "installed or running.";
    case K::InvalidInput:
      return "Invalid input or argument.";
    case K::Permission:
      return "Permission denied. Grant the required access and retry.";
    case K::RealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to "
             "increased latency or glitches under load.";
    case K::ResourceLimit:
      return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case K::StreamInvalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case K::ConfigNotSupported:
      return "The requested stream configuration is not supported by the device.";
    case K::NotSupported:
      return "The requested operation is not supported.";
    case K::BufferXrun:
      return "A buffer underrun or overrun occurred.";
    case K::Backend:
      return "The audio backend returned an unclassified error.";
    case K::Other:
      break;
  }
  return "An error occurred.";
}

std::string AudioError::text() const {
  return message.empty() ? std::string(kind_text(kind)) : message;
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
