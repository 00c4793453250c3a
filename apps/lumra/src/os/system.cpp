#include "os/system.hpp"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <fstream>
#include <limits>
#include <string>

namespace fs = std::filesystem;

namespace lumra::os::system {
namespace {

constexpr std::uint64_t kGb = 1'000'000'000;

std::uint64_t rounded_gb(std::uint64_t bytes) { return (bytes / kGb) + ((bytes % kGb) >= kGb / 2 ? 1 : 0); }

// MemAvailable from /proc/meminfo, in bytes.
std::optional<std::uint64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kb * 1024;
  }
  return std::nullopt;
}

}  // namespace

base::Json Warning::to_json() const {
  switch (kind) {
    case Kind::NoAvx2:
      return {{"kind", "no_avx2"}};
    case Kind::LowRam:
      return {{"kind", "low_ram"}, {"gb", gb}};
    case Kind::BusyRam:
      return {{"kind", "busy_ram"}, {"gb", gb}};
    case Kind::LowDisk:
      return {{"kind", "low_disk"}, {"gb", gb}};
  }
  return {};
}

std::optional<std::uint64_t> available_space(const fs::path& folder) {
  fs::path p = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  // A folder not made yet lies on the volume of its nearest existing ancestor.
  while (!fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

SystemFacts facts(const fs::path& models_dir) {
  SystemFacts f;
  f.free_disk = available_space(models_dir);
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    f.total_memory = f.available_memory = std::numeric_limits<std::uint64_t>::max();
  } else {
    f.total_memory = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    f.available_memory = available_memory().value_or(
        static_cast<std::uint64_t>(info.freeram + info.bufferram) * info.mem_unit);
  }
  // The translation server's CPU builds cover every x86-64 processor; AVX2 is what
  // keeps them fast enough for live captions.
  __builtin_cpu_init();
  f.processor_ok = __builtin_cpu_supports("avx2");
  return f;
}

std::vector<Warning> warnings(const SystemFacts& f) {
  std::vector<Warning> out;
  if (!f.processor_ok) out.push_back({Warning::Kind::NoAvx2, 0});
  if (f.total_memory < 15 * kGb) {
    out.push_back({Warning::Kind::LowRam, rounded_gb(f.total_memory)});
  } else if (f.available_memory < 7 * kGb) {
    out.push_back({Warning::Kind::BusyRam, rounded_gb(f.available_memory)});
  }
  if (f.free_disk && *f.free_disk < 12 * kGb) out.push_back({Warning::Kind::LowDisk, *f.free_disk / kGb});
  return out;
}

bool prepares_by_default(std::optional<std::uint64_t> total) {
  return !total || *total >= 15 * kGb;
}

bool prepares_by_default() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return true;
  return prepares_by_default(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
}

}  // namespace lumra::os::system
