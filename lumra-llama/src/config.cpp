#include "lumra/llama/config.hpp"

#include <utility>

namespace lumra::llama {

ServerConfig ServerConfig::make(std::filesystem::path program, std::filesystem::path model) {
  ServerConfig c;
  c.program = std::move(program);
  c.model = std::move(model);
  return c;
}

std::string_view code_text(FallbackCode code) {
  switch (code) {
    case FallbackCode::NotBuilt:
      return "not-built";
    case FallbackCode::CannotLoad:
      return "cannot-load";
    case FallbackCode::GpuChosen:
      return "gpu-chosen";
    case FallbackCode::StoppedAnswering:
      return "stopped-answering";
    case FallbackCode::CrashedLastTime:
      return "crashed-last-time";
  }
  return "";
}

std::string_view standard_message(FallbackCode code) {
  switch (code) {
    case FallbackCode::NotBuilt:
      return "this build cannot translate in its own process";
    case FallbackCode::CannotLoad:
      return "translation in this process failed";
    case FallbackCode::GpuChosen:
      return "a GPU chosen by name needs the separate server";
    case FallbackCode::StoppedAnswering:
      return "translation in this process stopped answering";
    case FallbackCode::CrashedLastTime:
      return "the previous run ended inside translation in this process";
  }
  return "";
}

Fallback Fallback::of(FallbackCode code) { return {code, std::string(standard_message(code))}; }

Fallback Fallback::cannot_load(std::string_view error_text) {
  std::string m(standard_message(FallbackCode::CannotLoad));
  m += ": ";
  m += error_text;
  return {FallbackCode::CannotLoad, std::move(m)};
}

std::string Fallback::display() const {
  std::string out(code_text(code));
  out += ": ";
  out += message;
  return out;
}

}  // namespace lumra::llama
