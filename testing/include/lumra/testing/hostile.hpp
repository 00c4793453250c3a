#pragma once

// What can lie where a program reads a file, and what reading it costs: reading any of
// these whole would wait for good or take gigabytes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "lumra/testing/eventually.hpp"

namespace lumra::testing {

enum class Hostile {
  Fifo,           // a FIFO nobody opens from the other side
  EndlessDevice,  // a link to /dev/zero
  Sparse,         // a 2 GB file without a byte on disk
};
inline constexpr Hostile kHostile[] = {Hostile::Fifo, Hostile::EndlessDevice, Hostile::Sparse};

const char* name_of(Hostile kind);
// Puts `kind` in place of whatever is at `path`, making its folders.
void plant(Hostile kind, const std::filesystem::path& path);

struct Cost {
  bool ended = false;     // within the limit
  long peak_rise_kb = 0;  // how far the process's peak resident memory rose meanwhile
};
// Runs `work` on a thread of its own. When it has not ended within `limit`, each of
// `fifos` is opened from both sides until it has, so it has always ended on return.
Cost cost_of(const std::function<void()>& work, const std::vector<std::filesystem::path>& fifos,
             std::chrono::milliseconds limit = kPatience);

// A rise of resident memory that reading none of kHostile whole stays far below.
inline constexpr long kBoundedRiseKb = 256 * 1024;

}  // namespace lumra::testing
