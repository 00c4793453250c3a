#pragma once

// The translation model linked into the application through llama.cpp: greedy
// decoding that reuses the prompt already held in the model's memory.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "lumra/llama/config.hpp"
#include "lumra/llama/slot.hpp"

namespace lumra::llama {

struct LinkedConfig {
  std::filesystem::path model;
  std::int32_t n_gpu_layers = 0;  // saturated at the largest signed 32-bit value
  std::int32_t threads = 4;       // 4 when the configured count does not fit
  std::uint32_t n_ctx = 0;
  bool quiet = true;  // llama.cpp's own log is silenced
};

LinkedConfig linked_config(const ServerConfig& config);

// Makes the linked model's loader the process's in-process loader.
void register_linked();

namespace in_process {
// The registered loader: loads the model of `config` unless `stop` is set first.
[[nodiscard]] std::expected<std::unique_ptr<InProcessModel>, Error> load(const ServerConfig& config,
                                                                         const StopFlag& stop);
}  // namespace in_process

// True when every in-process model was freed within `limit`.
bool wait_freed(std::chrono::nanoseconds limit);

}  // namespace lumra::llama
