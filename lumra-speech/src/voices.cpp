#include "lumra/speech/voices.hpp"

#include <algorithm>

namespace lumra::speech {
namespace {

std::optional<Gender> gender_of_id(std::string_view id) {
  if (id.size() < 2) return std::nullopt;
  if (id[1] == 'f') return Gender::Female;
  if (id[1] == 'm') return Gender::Male;
  return std::nullopt;
}

}  // namespace

base::Json to_json(const Voice& voice) {
  base::Json gender = nullptr;
  if (voice.gender) gender = *voice.gender == Gender::Female ? "female" : "male";
  return {{"id", voice.id}, {"name", voice.name}, {"gender", gender}, {"system", voice.system}};
}

std::vector<Voice> voice_list(std::string_view tag,
                              const std::optional<std::filesystem::path>& folder,
                              const VoiceSources& sources) {
  const std::string language = primary_subtag(tag);
  std::vector<Voice> out;
  if (folder) {
    for (auto& id : sources.neural->installed_voices(*folder, language))
      out.push_back(Voice{id, sources.neural->display_name(id), false, gender_of_id(id)});
  }
  for (auto& [name, gender] : sources.system->voices(language))
    out.push_back(Voice{std::string(kSystemPrefix) + name, name, true, gender});
  return out;
}

std::shared_ptr<Cast> Cast::make(std::string_view tag, std::vector<Voice> voices,
                                 const std::optional<std::string>& chosen) {
  if (voices.size() < 2) return nullptr;
  auto lead = voices.begin();
  if (chosen) {
    auto it =
        std::find_if(voices.begin(), voices.end(), [&](const Voice& v) { return v.id == *chosen; });
    if (it != voices.end()) lead = it;
  }
  Voice first = std::move(*lead);
  voices.erase(lead);
  auto key = [&](const Voice& v) {
    const bool same_gender = first.gender && v.gender && *first.gender == *v.gender;
    return std::pair{v.system, same_gender};
  };
  std::stable_sort(voices.begin(), voices.end(),
                   [&](const Voice& a, const Voice& b) { return key(a) < key(b); });
  voices.insert(voices.begin(), std::move(first));
  return std::shared_ptr<Cast>(new Cast(primary_subtag(tag), std::move(voices)));
}

std::size_t Cast::index_locked(std::uint32_t speaker) const {
  if (auto it = assigned_.find(speaker); it != assigned_.end()) return it->second;
  return speaker == 0 ? 0 : (speaker - 1) % voices_.size();
}

std::size_t Cast::index(std::uint32_t speaker) const {
  std::lock_guard lk(mu_);
  return index_locked(speaker);
}

const Voice& Cast::voice(std::uint32_t speaker) const { return voices_[index(speaker)]; }

const Voice& Cast::next(std::uint32_t speaker) {
  std::lock_guard lk(mu_);
  const std::size_t j = (index_locked(speaker) + 1) % voices_.size();
  assigned_[speaker] = j;
  return voices_[j];
}

bool Cast::reads(std::string_view tag) const { return primary_subtag(tag) == language_; }

}  // namespace lumra::speech
