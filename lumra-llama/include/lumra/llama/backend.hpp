#pragma once

// Which compute devices the server program offers and which one the user meant,
// and which compute backend the model runs on (from the libraries beside the
// program or from the server's log), all through one name rule.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/translate/translator/error.hpp"

namespace lumra::llama {

using translate::translator::Error;

struct Device {
  std::string name;         // what "--device" takes; never empty, no white space
  std::string description;  // trimmed, without the memory figure in parentheses

  bool operator==(const Device&) const = default;
};

enum class Backend : std::uint8_t { Cpu, Cuda, Vulkan, Metal, Gpu };

// "cpu", "cuda", "vulkan", "metal", "gpu"; empty when no backend is known.
std::string_view backend_name(std::optional<Backend> backend);

bool is_gpu(Backend backend);

// A library or backend name ("libggml-metal", "CUDA0") read as a backend.
std::optional<Backend> named_backend(std::string_view name);

// The backend one line of the server's log names, if any.
std::optional<Backend> backend_in(std::string_view line);

// The backend of the compute libraries in the program's folder: the first GPU
// library wins, the CPU only when no GPU library is there.
std::optional<Backend> backend_of_build(const std::filesystem::path& program);

// The devices listed after the "Available devices:" line, in order.
std::vector<Device> parse_devices(std::string_view text);

// The device whose name (any case) is the configured text, else the first whose
// description holds it; otherwise a server error naming every device found.
[[nodiscard]] std::expected<Device, Error> choose_device(std::string_view configured,
                                                         const std::vector<Device>& devices);

}  // namespace lumra::llama
