#include "setup/neighbours.hpp"

#include <atomic>

#include "lumra/audio/device.hpp"
#include "os/system.hpp"

namespace lumra::setup {

using base::Json;

namespace {

std::atomic<const Neighbours*> g_replacement{nullptr};

}  // namespace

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
    Json out = Json::array();
    for (const auto& w : os::system::warnings(os::system::facts(models)))
      out.push_back(w.to_json());
    return out;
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
