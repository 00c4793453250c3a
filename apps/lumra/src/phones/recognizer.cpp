#include "phones/recognizer.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "lumra/base/text.hpp"
#include "phones/certificate.hpp"
#include "settings/queries.hpp"

namespace lumra::phones::recognizer {

namespace {

std::mutex g_last_mutex;     // guards g_last
std::optional<Json> g_last;  // set by a phone build's self-check

}  // namespace

Mode mode_of(std::string_view setting) {
  std::string s = ascii_lower(base::text::trim(setting));
  if (s.empty() || s == "auto") return Mode::Auto;
  if (s == "coreml") return Mode::Coreml;
  if (s == "parakeet") return Mode::Parakeet;
  if (s == "whisper") return Mode::Whisper;
  return Mode::System;
}

std::string_view name_of(Mode mode) {
  switch (mode) {
    case Mode::Auto:
      return "auto";
    case Mode::Coreml:
      return "coreml";
    case Mode::System:
      return "system";
    case Mode::Parakeet:
      return "parakeet";
    case Mode::Whisper:
      return "whisper";
  }
  return "system";
}

ModelStatus status_from(const Json& p) {
  ModelStatus s;
  if (!p.is_object()) return s;
  auto flag = [&](const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->is_boolean() && it->get<bool>();
  };
  if (auto it = p.find("state"); it != p.end() && it->is_string()) s.state = it->get<std::string>();
  if (auto it = p.find("reason"); it != p.end() && it->is_string())
    s.reason = it->get<std::string>();
  if (auto it = p.find("progress"); it != p.end() && it->is_number())
    s.progress = std::clamp(it->get<double>(), 0.0, 1.0);
  s.capable = flag("capable");
  s.ready = flag("ready");
  s.active = flag("active");
  return s;
}

ModelStatus status() { return status_from(Json()); }

bool model_language(std::string_view code) {
  std::string_view primary = code.substr(0, code.find_first_of("-_"));
  if (primary.size() != 2) return false;
  std::string p = ascii_lower(primary);
  return p == "en" || p == "es" || p == "ja" || p == "ko" || p == "zh";
}

Json state_json(const settings::Settings& settings, const ModelStatus& status, bool running) {
  Mode mode = mode_of(settings.phone_recognizer);
  bool supported = model_language(settings::pair(settings).source);
  bool model = false;
  if (running) {
    model = status.active;
  } else if (mode == Mode::Coreml) {
    model = true;
  } else if (mode == Mode::Auto) {
    model = status.capable && status.ready && supported;
  }
  return Json{{"capable", status.capable},
              {"cellular", settings.phone_model_cellular},
              {"in_use", model ? "coreml" : "system"},
              {"language_supported", supported},
              {"mode", name_of(mode)},
              {"progress", status.progress},
              {"reason", status.reason},
              {"size_mb", 612},
              {"state", status.state}};
}

bool fetch(const settings::Settings& settings, const ModelStatus& status, bool asked) {
  Mode mode = mode_of(settings.phone_recognizer);
  bool busy = status.state == "waiting_wifi" || status.state == "downloading";
  bool wanted = busy || (status.capable && !status.ready &&
                         (asked || ((mode == Mode::Auto || mode == Mode::Coreml) &&
                                    (status.state == "absent" || status.state == "failed"))));
  if (wanted) {
    std::fprintf(stderr, "lumra: phone recognizer model download state=%s asked=%s cellular=%s\n",
                 status.state.c_str(), asked ? "true" : "false",
                 settings.phone_model_cellular ? "true" : "false");
  }
  return wanted;
}

std::optional<Json> last_selfcheck() {
  std::lock_guard lock(g_last_mutex);
  return g_last;
}

}  // namespace lumra::phones::recognizer
