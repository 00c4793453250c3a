#include "setup/neighbours.hpp"

#include <atomic>

#include "context/glossary.hpp"
#include "context/jargon.hpp"
#include "lumra/speech/play.hpp"
#include "lumra/speech/voices.hpp"
#include "os/system.hpp"

namespace lumra::setup {

using base::Json;

namespace {

std::atomic<const Neighbours*> g_replacement{nullptr};

}  // namespace

Neighbours standard_neighbours() {
  Neighbours n;
  // Reading aloud plays on the sound server's outputs with eSpeak NG's and the stock voices.
  n.default_output = [] { return speech::default_output(); };
  n.output_devices = []() -> std::expected<std::vector<std::string>, base::Error> {
    auto names = speech::output_devices();
    if (!names) return std::unexpected(base::Error(names.error().message()));
    return std::move(*names);
  };
  n.voice_list = [](const std::string& language,
                    const std::optional<std::filesystem::path>& stock) {
    std::vector<Voice> out;
    for (const speech::Voice& v : speech::voice_list(language, stock)) {
      std::optional<std::string> gender;
      if (v.gender) gender = *v.gender == speech::Gender::Female ? "female" : "male";
      out.push_back({v.id, v.name, v.system, std::move(gender)});
    }
    return out;
  };
  // Linux asks no one before a program records: the microphone is always authorised.
  n.mic_authorization = [] { return MicAuthorization::Authorized; };
  n.system_warnings = [](const std::filesystem::path& models) {
    Json out = Json::array();
    for (const auto& w : os::system::warnings(os::system::facts(models)))
      out.push_back(w.to_json());
    return out;
  };
  n.preview_jargon = [] {
    const auto all = context::glossary::bundled();
    return context::jargon::terms(context::jargon::for_preview(all), all);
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
