#include "meeting/notice.hpp"

#include "settings/queries.hpp"

namespace lumra::meeting::notice {
namespace {

std::optional<std::string> lookup(const Json& pack, std::string_view key) {
  const Json* at = &pack;
  while (!key.empty()) {
    auto dot = key.find('.');
    std::string part(key.substr(0, dot));
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(part);
    if (it == at->end()) return std::nullopt;
    at = &*it;
    key = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  }
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Every sentence from the pack, or none when one is missing.
std::optional<std::string> whole(const std::vector<std::string>& keys, const Json& pack) {
  std::vector<std::string> pieces;
  for (const auto& k : keys) {
    auto t = lookup(pack, k);
    if (!t) return std::nullopt;
    pieces.push_back(std::move(*t));
  }
  return joined(pieces);
}

// Each sentence from the first pack that has it; a sentence neither has is left out.
std::string patched(const std::vector<std::string>& keys, const Json& first, const Json& second) {
  std::vector<std::string> pieces;
  for (const auto& k : keys) {
    auto t = lookup(first, k);
    if (!t) t = lookup(second, k);
    pieces.push_back(t.value_or(""));
  }
  return joined(pieces);
}

}  // namespace

Facts facts(const settings::Settings& s, const privacy::network::Leaving& leaving, bool nearby,
            bool own_voice, std::optional<bool> saving_asked, const Json& saving_status) {
  Facts f;
  f.translating = s.caption_language != "same" || settings::talk(s);
  f.leaving = leaving;
  f.nearby = nearby;
  f.own_voice = own_voice;
  f.saving = saving_asked;
  if (saving_status.is_object() && saving_status.value("on", false)) {
    const auto t = saving_status.find("transcript");
    f.saving = t != saving_status.end() && t->is_boolean() && t->get<bool>();
  }
  return f;
}

std::vector<std::string> sentences(const Facts& f) {
  const auto& away = f.leaving;
  std::vector<std::string> keys;
  auto add = [&](std::string_view k) { keys.push_back("participants." + std::string(k)); };
  if (f.saving) {
    if (!f.translating)
      add("saving_captions");
    else
      add(*f.saving ? "saving_transcript" : "saving_notes");
    if (away.cloud_recognition) add("recognition_also");
    if (away.cloud_translation) add("saving_cloud");
    if (away.cloud_voice) add("saving_voice");
    if (f.nearby) add("saving_nearby");
  } else {
    if (away.cloud_translation) {
      add(f.nearby ? "cloud_nearby" : "cloud");
      if (away.cloud_voice) add("voice_also");
    } else if (away.cloud_voice) {
      add(f.nearby ? "voice_nearby" : "voice");
    } else if (f.nearby) {
      add("local_nearby");
    } else {
      // "Nothing is sent anywhere" only while no route leaves the computer.
      add(away.any() ? "local_recognition" : "local");
    }
    if (away.cloud_recognition) add("recognition_also");
  }
  if (f.own_voice) add("own_voice");
  add(f.translating ? "machine" : "machine_heard");
  return keys;
}

std::string text(const std::vector<std::string>& keys, const Json& chosen, const Json& english,
                 bool saving) {
  std::optional<std::string> local;
  std::string en;
  if (saving) {
    local = patched(keys, chosen, english);
    en = patched(keys, english, Json());
  } else {
    local = whole(keys, chosen);
    en = whole(keys, english).value_or("");
  }
  if (!local || *local == en) return en;
  return *local + "\n\n" + en;
}

}  // namespace lumra::meeting::notice
