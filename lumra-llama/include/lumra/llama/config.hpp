#pragma once

// The settings of one local model server, whose equality decides which users share
// one running server, and the reason the model runs in the server child although
// translation inside the application was asked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::llama {

using Duration = std::chrono::nanoseconds;

struct ServerConfig {
  std::filesystem::path program;  // its folder also holds the compute libraries
  std::filesystem::path model;
  std::optional<std::string> device;             // a compute device chosen by name
  std::optional<std::filesystem::path> adapter;  // a LoRA adapter, passed with "--lora"
  Duration ready_timeout = std::chrono::seconds(120);
  Duration answer_time = std::chrono::seconds(20);
  Duration first_answer_time = std::chrono::seconds(180);
  std::uint32_t gpu_layers = 99;
  std::uint32_t threads = 4;
  std::uint32_t context = 8192;
  bool in_process = false;       // translation inside the application is wanted
  bool in_process_only = false;  // and a failure there is an error, never a fallback

  // Both paths copied, every other field at its default.
  static ServerConfig make(std::filesystem::path program, std::filesystem::path model);

  bool operator==(const ServerConfig&) const = default;
};

enum class FallbackCode : std::uint8_t {
  NotBuilt,
  CannotLoad,
  GpuChosen,
  StoppedAnswering,
  CrashedLastTime,
};

// "not-built", "cannot-load", "gpu-chosen", "stopped-answering", "crashed-last-time".
std::string_view code_text(FallbackCode code);
// The code's standard message.
std::string_view standard_message(FallbackCode code);

struct Fallback {
  FallbackCode code = FallbackCode::NotBuilt;
  std::string message;

  static Fallback of(FallbackCode code);
  // "cannot-load" with the standard message, ": " and the loading error's text.
  static Fallback cannot_load(std::string_view error_text);

  // The code, ": ", the message.
  std::string display() const;

  bool operator==(const Fallback&) const = default;
};

}  // namespace lumra::llama
