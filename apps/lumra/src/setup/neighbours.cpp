#include "setup/neighbours.hpp"

#include <sys/sysinfo.h>

#include <atomic>
#include <fstream>
#include <limits>

#include "lumra/audio/device.hpp"
#include "setup/fetch.hpp"

namespace lumra::setup {

using base::Json;

namespace {

std::atomic<const Neighbours*> g_replacement{nullptr};

std::optional<std::uint64_t> mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return std::nullopt;
}

std::uint64_t nearest_gb(std::uint64_t bytes) { return (bytes + 500'000'000) / 1'000'000'000; }

}  // namespace

SystemFacts system_facts(const std::filesystem::path& models) {
  SystemFacts f;
  f.free_disk = fetch::available_space(models);
  struct sysinfo si {};
  const auto available = mem_available();
  if (::sysinfo(&si) == 0 && available) {
    f.total_memory = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
    f.available_memory = *available;
  } else {
    f.total_memory = f.available_memory = std::numeric_limits<std::uint64_t>::max();
  }
  return f;
}

Json system_warnings(const SystemFacts& f) {
  Json out = Json::array();
  if (f.total_memory < 15'000'000'000)
    out.push_back({{"kind", "low_ram"}, {"gb", nearest_gb(f.total_memory)}});
  else if (f.available_memory < 7'000'000'000)
    out.push_back({{"kind", "busy_ram"}, {"gb", nearest_gb(f.available_memory)}});
  if (f.free_disk && *f.free_disk < 12'000'000'000)
    out.push_back({{"kind", "low_disk"}, {"gb", *f.free_disk / 1'000'000'000}});
  return out;
}

Neighbours standard_neighbours() {
  Neighbours n;
  // Reading aloud plays on the audio layer's output devices.
  n.default_output = []() -> std::optional<std::string> {
    auto list = audio::device::devices(true);
    if (!list) return std::nullopt;
    for (const auto& d : *list)
      if (d.is_default) return d.name;
    return std::nullopt;
  };
  n.output_devices = []() -> std::expected<std::vector<std::string>, base::Error> {
    auto list = audio::device::devices(true);
    if (!list) return std::unexpected(base::Error(list.error().message()));
    std::vector<std::string> names;
    for (const auto& d : *list) names.push_back(d.name);
    return names;
  };
  n.voice_list = [](const std::string&, const std::optional<std::filesystem::path>&) {
    return std::vector<Voice>{};
  };
  // Linux asks no one before a program records: the microphone is always authorised.
  n.mic_authorization = [] { return MicAuthorization::Authorized; };
  n.system_warnings = [](const std::filesystem::path& models) {
    return system_warnings(system_facts(models));
  };
  n.phone_recognizer_fetch = [](const settings::Settings&, bool) {};
  n.preview_jargon = [] {
    using translate::terms::jargon::Term;
    return std::vector<Term>{
        {"LTV", {"LTV", "lifetime value"}, {"LTV", "고객 생애 가치"}},
        {"churn", {"churn"}, {"이탈"}},
        {"break even", {"break even"}, {"손익분기점"}},
        {"KPI", {"KPI"}, {"KPI", "핵심 성과 지표"}},
        {"QBR", {"QBR"}, {"QBR", "분기 업무 검토"}},
        {"pre-read", {"pre-read"}, {"사전 자료"}},
        {"EOW", {"EOW", "end of week"}, {"금요일까지", "이번 주까지"}},
    };
  };
  return n;
}

const Neighbours& neighbours() {
  static const Neighbours standard = standard_neighbours();
  const Neighbours* r = g_replacement.load();
  return r ? *r : standard;
}

void set_neighbours(const Neighbours* replacement) { g_replacement.store(replacement); }

}  // namespace lumra::setup
