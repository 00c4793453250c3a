#include "settings/answers.hpp"

#include <array>
#include <string_view>

#include "lumra/asr/family.hpp"
#include "lumra/base/text.hpp"
#include "lumra/llama/backend.hpp"
#include "settings/configs.hpp"
#include "settings/merge.hpp"
#include "settings/restart.hpp"

namespace lumra::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 22> kUnderstandable = {
    "en", "ko", "ja", "zh", "es", "fr", "de", "it", "pt", "ru", "vi",
    "th", "id", "ms", "tl", "hi", "ar", "tr", "nl", "pl", "uk", "sv"};

bool translates(const Settings& s) { return s.caption_language != "same" || talk(s); }

Json pair_json(const Settings& s) {
  PairPack p = pair(s);
  return Json{{"source", p.source}, {"target", p.target}, {"as_heard", same_language(s)}};
}

bool regular_file(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

struct PairRow {
  std::string_view id, source, target;
  bool experimental;
};
constexpr PairRow kPairRows[] = {{"en-ko", "en", "ko", false}, {"en-ja", "en", "ja", true},
                                 {"en-zh", "en", "zh", true},  {"en-es", "en", "es", false},
                                 {"ja-en", "ja", "en", true},  {"zh-en", "zh", "en", true},
                                 {"es-en", "es", "en", false}};

// A pair outside the table is read as en-ko, so the meeting would run a pair the user did
// not choose. A value kept unchanged passes (a file may hold one); a value that is not a
// text is the reader's to refuse.
std::expected<void, Error> offered_pair(const Json& patch, const Settings& current) {
  auto it = patch.find("meeting_pair");
  if (it == patch.end() || !it->is_string()) return {};
  const auto& id = it->get_ref<const std::string&>();
  if (id == current.meeting_pair) return {};
  for (const PairRow& r : kPairRows)
    if (r.id == id) return {};
  return std::unexpected(Error("no such language pair: " + id));
}

// A relative notes folder would be taken from wherever the program was started, so saved
// meetings would land in a different place from one start to the next. Blank keeps the
// default folder; a value kept unchanged passes, as a language pair's does.
std::expected<void, Error> absolute_notes_dir(const Json& patch, const Settings& current) {
  auto it = patch.find("notes_dir");
  if (it == patch.end() || !it->is_string()) return {};
  const auto& dir = it->get_ref<const std::string&>();
  if (dir == current.notes_dir) return {};
  const std::string_view trimmed = base::text::trim(dir);
  if (trimmed.empty() || fs::path(trimmed).is_absolute()) return {};
  return std::unexpected(
      Error("the saved meetings folder (notes_dir) must be an absolute path: " + dir));
}

}  // namespace

Json meeting_pairs() {
  Json out = Json::array();
  for (const PairRow& r : kPairRows) {
    out.push_back({{"id", r.id},
                   {"source", r.source},
                   {"target", r.target},
                   {"experimental", r.experimental},
                   {"identifies", asr::family::for_language(r.source) == asr::Family::Whisper}});
  }
  return out;
}

bool cpu_translation_build(const Settings& s, const std::string& chosen_build) {
  if (!translates(s) || s.translation == "cloud") return false;
  std::string server(base::text::trim(s.llama_server));
  if (server.empty()) return false;
  if (llama::backend_of_build(fs::path(server)) != llama::Backend::Cpu) return false;
  return chosen_build != "cpu";
}

Json get_settings(const Settings& s, const Facts& f) {
  Json o = Json::object();
  o["settings"] = s.to_json(Form::Pages);
  o["cloud_api_key_set"] = !s.cloud_api_key.empty();
  o["listening"] = f.listening;
  o["pair"] = pair_json(s);
  o["phone_tier"] = nullptr;
  o["speaker_model"] = regular_file(s.speaker_model) ? "ready" : "missing";
  o["live_notes"] = true;
  o["notes_slow"] = live_notes_slow(s);
  o["face_by_turns"] = false;
  o["screens"] = f.screens;
  o["path"] = f.path.string();
  o["cuda"] = false;
  o["gpu_recognition"] = f.gpu_recognition;
  o["cpu_translation_build"] = cpu_translation_build(s, f.server_build);
  o["solid"] = s.window_effect == "solid";
  o["platform"] = f.platform;
  o["mobile"] = false;
  o["app_capture"] = f.app_capture;
  o["error"] = or_null(f.error);
  o["notice_version"] = 4;
  o["max_listeners"] = 10;
  o["cloud_consent_version"] = 1;
  o["own_key"] = false;
  o["boost_advice"] = boost_advice(s, f.switches);
  o["version"] = f.version;
  o["updates"] = f.updates;
  o["policy"] = f.policy;
  o["whisper_voice_missing"] = or_null(whisper_voice_missing(s, f.models_dir));
  o["headphones"] = nullptr;
  o["dub_supported"] = false;
  o["separation_ready"] = separation_model(s).has_value();
  o["meeting_pairs"] = meeting_pairs();
  o["understandable_languages"] =
      Json(std::vector<std::string>(kUnderstandable.begin(), kUnderstandable.end()));
  o["camera_support"] = f.camera_support;
  o["system_theme"] = or_null(f.system_theme);
  o["community"] = false;
  o["boost_recognition_consent_version"] = 1;
  o["usage_offered"] = f.usage_offered;
  o["endpoint_ready"] = turn_model(s).has_value();
  o["qa_build"] = false;
  return o;
}

std::expected<Json, Error> save_settings(
    Writer& writer, const Json& patch,
    const std::function<std::expected<std::string, Error>()>& contributor_id) {
  const bool run_exists = writer.effects().engine_exists();
  const Settings before = writer.current();
  const Json filtered = allowed(patch, writer.effects().locked_keys());
  LUMRA_TRY(offered, offered_pair(filtered, before));
  LUMRA_TRY(notes_dir, absolute_notes_dir(filtered, before));
  LUMRA_TRY(after, writer.apply(filtered));
  if (after->improve && after->improve_contributor.empty()) {
    LUMRA_TRY(id, contributor_id());
    LUMRA_TRY(again, writer.apply(Json{{"improve_contributor", *id}}));
    after = std::move(again);
  }
  LUMRA_TRY(merge, merged(before, filtered));
  const bool restarting = run_exists && restart_needed(before, merge->settings, merge->changed);
  return Json{{"settings", after->to_json(Form::Pages)}, {"restarting", restarting}};
}

}  // namespace lumra::settings
