#pragma once

// What the setup window warns about before models are chosen: too little memory, too
// little of it free now, too little disk where the models go.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "lumra/base/json.hpp"

namespace lumra::os::system {

struct SystemFacts {
  std::optional<std::uint64_t> free_disk;
  std::uint64_t total_memory = 0;
  std::uint64_t available_memory = 0;
  bool processor_ok = true;
};

struct Warning {
  enum class Kind : std::uint8_t { NoAvx2, LowRam, BusyRam, LowDisk };
  Kind kind = Kind::NoAvx2;
  std::uint64_t gb = 0;
  bool operator==(const Warning&) const = default;
  base::Json to_json() const;
};

// Bytes the user may still write on the volume that holds (or would hold) the folder.
std::optional<std::uint64_t> available_space(const std::filesystem::path& folder);
SystemFacts facts(const std::filesystem::path& models_dir);
std::vector<Warning> warnings(const SystemFacts& f);
bool prepares_by_default();
// The same from a total memory (nothing: unreadable).
bool prepares_by_default(std::optional<std::uint64_t> total_memory);

}  // namespace lumra::os::system
