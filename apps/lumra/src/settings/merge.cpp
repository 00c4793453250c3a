#include "settings/merge.hpp"

#include <algorithm>

#include "settings/file.hpp"

namespace lumra::settings {

std::expected<Merged, Error> merged(const Settings& current, const Json& patch) {
  if (!patch.is_object()) return std::unexpected(Error("the settings change is not an object"));
  Json object = current.to_json(Form::Merge);
  std::vector<std::string> changed;
  auto has = [&](const char* key) {
    return std::find(changed.begin(), changed.end(), key) != changed.end();
  };
  // The document keeps its members in byte order, so the changed keys come out so too.
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    auto here = object.find(it.key());
    if (here != object.end() && base::json_same(*here, *it)) continue;
    changed.push_back(it.key());
    object[it.key()] = *it;
  }
  if (!changed.empty()) {
    if ((has("viewing_language") || has("profile")) && !patch.contains("viewing_heard")) {
      object["viewing_heard"] = "";
      object["viewing_corrected"] = false;
    }
    if ((has("profile") || has("meeting_pair") || has("other_language") ||
         has("caption_language")) &&
        !patch.contains("meeting_pinned"))
      object["meeting_pinned"] = "";
  }
  LUMRA_TRY(read, Settings::from_json(object));
  Settings s = std::move(*read);
  if (patch.contains("show_english")) s.show_english_chosen = true;
  consent_fallbacks(s);
  tidy_phrases(s.quick_phrases);
  return Merged{std::move(s), std::move(changed)};
}

}  // namespace lumra::settings
