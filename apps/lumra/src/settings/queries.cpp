#include "settings/queries.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "lumra/base/text.hpp"

namespace lumra::settings {
namespace {

namespace core = engine::core;
using base::text::trim;

std::string trimmed(std::string_view v) { return std::string(trim(v)); }

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(Path(path), ec);
}

// A required key's value is blank or names nothing.
bool missing_path(const std::string& value) { return trim(value).empty() || !exists(value); }

PairPack named(std::string_view key) { return *core::pack(key); }

// The recogniser server runs on the CPU only here; it lies beside the model.
bool nemotron_runs_on(const Path& folder, const core::Accelerator& a) {
  std::error_code ec;
  return core::is_cpu(a) && std::filesystem::is_regular_file(folder / "model.nemo", ec) &&
         ::access((folder / "nemo-speech").c_str(), X_OK) == 0;
}

constexpr std::array<std::string_view, 5> kVideoLanguages = {"ko", "en", "ja", "zh", "es"};
bool video_language_code(std::string_view v) {
  return std::find(kVideoLanguages.begin(), kVideoLanguages.end(), v) != kVideoLanguages.end();
}

std::string_view tier_text(SpeedTier t) {
  switch (t) {
    case SpeedTier::RealTime:
      return "real-time";
    case SpeedTier::Delayed:
      return "delayed";
    case SpeedTier::Slow:
      return "slow";
  }
  return "";
}

std::optional<SpeedTier> tier_of(std::string_view text) {
  if (text == "real-time") return SpeedTier::RealTime;
  if (text == "delayed") return SpeedTier::Delayed;
  if (text == "slow") return SpeedTier::Slow;
  return std::nullopt;
}

Json patch_of(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}

}  // namespace

// --- profile --------------------------------------------------------------------------

bool viewing(const Settings& s) { return s.profile == "viewing"; }
bool talk(const Settings& s) { return s.profile == "talk"; }
bool same_language(const Settings& s) { return s.caption_language == "same" && !talk(s); }

bool notes_from_start(const Settings& s) {
  return s.same_language_notes && s.caption_language == "same" && !talk(s) && !viewing(s);
}

bool dub_wanted(const Settings& s) {
  return viewing(s) && s.viewing_dub && s.recording.empty() && s.caption_language != "same";
}

ScreenUse screen_use(const Settings& s) {
  return {s.screen_terms && !viewing(s), s.slide_translation && !viewing(s) && !same_language(s)};
}

// --- installed models -----------------------------------------------------------------

std::optional<Path> turn_model(const Settings& s) {
  std::string models = trimmed(s.models_dir);
  if (!s.smart_turn || viewing(s) || models.empty()) return std::nullopt;
  const Component* c = catalogue_role("endpoint");
  if (!c) return std::nullopt;
  return locate(*c, models);
}

std::optional<Path> separation_model(const Settings& s) {
  std::string models = trimmed(s.models_dir);
  if (models.empty()) return std::nullopt;
  Path dir = Path(models) / "separation";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "voices.onnx", ec)) return std::nullopt;
  return dir;
}

std::optional<Path> separation(const Settings& s) {
  if (!viewing(s) || !s.viewing_separate_voices) return std::nullopt;
  return separation_model(s);
}

std::expected<Path, Error> whisper_dir(const Settings& s) {
  Path path;
  if (std::string v = trimmed(s.viewing_asr_model); !v.empty()) {
    path = v;
  } else {
    std::string models = trimmed(s.models_dir);
    if (models.empty()) return std::unexpected(Error("viewing_asr_model not found"));
    path = Path(models) / "whisper-large-v3-turbo";
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return path;
  return std::unexpected(Error("viewing_asr_model not found: " + path.string()));
}

bool korean_installed(const Settings& s) { return whisper_dir(s).has_value(); }

core::Accelerator model_accelerator(const Settings& s) {
  if (s.accelerator == "directml") return runtime::DirectMl{};
  return runtime::Cpu{};
}

std::optional<Path> installed_nemotron(const Settings& s) {
  std::string k = trimmed(s.nemotron_korean);
  if (k == "off") return std::nullopt;
  Path candidate;
  if (!k.empty()) {
    candidate = k;
  } else {
    std::string models = trimmed(s.models_dir);
    if (models.empty()) return std::nullopt;
    const Component* c = catalogue_get("nemotron-korean");
    if (!c) return std::nullopt;
    candidate = Path(models) / c->dir;
  }
  if (!nemotron_runs_on(candidate, model_accelerator(s))) return std::nullopt;
  return candidate;
}

std::expected<Path, Error> recognizer(const Settings& s) {
  if (core::for_language(pair(s).source) == core::Family::Whisper) return whisper_dir(s);
  if (viewing(s) && s.viewing_language == "auto") {
    if (auto w = whisper_dir(s)) return *w;
  }
  return Path(s.asr_model);
}

ReverseCheck reverse_speech(const Settings& s) {
  bool wanted = !talk(s) && !viewing(s) && s.caption_language != "same";
  if (!wanted) return {};
  auto w = whisper_dir(s);
  auto r = pair(s).reverse();
  if (r && core::for_language(r->source) == core::Family::Whisper) {
    if (w) return {ReverseCheck::Kind::Whisper, *w};
    return {ReverseCheck::Kind::MissingWhisper, {}};
  }
  if (w) return {ReverseCheck::Kind::Whisper, *w};
  return {};
}

std::optional<std::string> capture_app(const Settings& s) {
  std::string name = trimmed(viewing(s) ? s.viewing_app : s.meeting_app);
  if (name.empty() || (s.source == "mic" && !viewing(s))) return std::nullopt;
  return name;
}

std::optional<std::string> understandable(std::string_view tag) {
  static constexpr std::array<std::string_view, 22> kCodes = {
      "en", "ko", "es", "zh", "ja", "fr", "de", "it", "pt", "ru", "vi",
      "th", "id", "ms", "tl", "hi", "ar", "tr", "nl", "pl", "uk", "sv"};
  std::string primary(tag.substr(0, tag.find_first_of("_-")));
  std::transform(primary.begin(), primary.end(), primary.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(kCodes.begin(), kCodes.end(), primary) == kCodes.end()) return std::nullopt;
  return primary;
}

std::vector<std::string> understood(const Settings& s) {
  std::vector<std::string> out;
  if (viewing(s)) return out;
  for (const auto& entry : s.understood_languages) {
    auto code = understandable(entry);
    if (code && std::find(out.begin(), out.end(), *code) == out.end()) out.push_back(*code);
  }
  return out;
}

std::vector<std::string> missing_models_on(const Settings& s) {
  std::vector<std::string> out;
  bool translated = !same_language(s);
  if (missing_path(s.asr_model)) out.push_back("asr_model");
  if (translated && missing_path(s.llama_server)) out.push_back("llama_server");
  if (translated && missing_path(s.translation_model)) out.push_back("translation_model");
  return out;
}

std::string missing_code(const Settings& s) {
  if (!missing_models_on(s).empty()) return "models-missing";
  if (!recognizer(s)) return pair(s).source == "ko" ? "korean-missing" : "whisper-missing";
  return "models-missing";
}

bool ready(const Settings& s) {
  return missing_models_on(s).empty() && s.notice_accepted > 3 && s.adult_confirmed;
}

// --- other answers --------------------------------------------------------------------

std::vector<std::string> my_names(const Settings& s) {
  std::vector<std::string> out;
  if (viewing(s)) return out;
  std::string_view rest = s.my_names;
  while (true) {
    auto comma = rest.find(',');
    auto piece = trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> packs(const Settings& s) {
  std::vector<std::string> out;
  for (const auto& p : s.term_packs)
    if (viewing(s) || p != "ko-slang") out.push_back(p);
  return out;
}

std::optional<std::uint32_t> notes_keep_days(const Settings& s) {
  std::string_view v = trim(s.notes_keep);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n == 0) return std::nullopt;
  return n;
}

CaptionLook caption_look(const Settings& s) {
  auto pick = [](const std::string& v, std::initializer_list<std::string_view> known) {
    for (auto k : known)
      if (v == k) return v;
    return std::string(*known.begin());
  };
  return {pick(s.caption_font, {"default", "rounded", "legible", "dyslexic"}),
          pick(s.caption_spacing, {"normal", "wide", "wider"}),
          pick(s.caption_contrast, {"auto", "white", "yellow"}),
          pick(s.theme, {"system", "light", "dark"})};
}

bool gpu_recognition_possible() {
  static const bool possible = false;  // no recogniser runs on a GPU in this build
  return possible;
}

// --- speed tiers ----------------------------------------------------------------------

std::string speed_stamp(const Settings& s) {
  return "tiers-3|" + trimmed(s.llama_server) + "|" + trimmed(s.translation_model) + "|" +
         trimmed(s.translation_gpu);
}

bool speed_is_current(const Settings& s) {
  std::string stamp = speed_stamp(s);
  if (s.speed_measured_for == stamp) return true;
  return s.speed_tier == "real-time" && s.speed_measured_for == "tiers-2" + stamp.substr(7);
}

std::optional<SpeedTier> stored_tier(const Settings& s) {
  if (!speed_is_current(s)) return std::nullopt;
  return tier_of(s.speed_tier);
}

std::pair<Json, std::optional<SpeedTier>> speed_measured(const Settings& s, SpeedTier reading) {
  std::vector<SpeedTier> readings;
  if (speed_is_current(s))
    for (const auto& text : s.speed_readings)
      if (auto t = tier_of(text)) readings.push_back(*t);
  readings.push_back(reading);
  // The enumerators run from fastest to slowest.
  SpeedTier best = *std::min_element(readings.begin(), readings.end());
  auto n = std::count(readings.begin(), readings.end(), best);
  bool settled = best == SpeedTier::RealTime || readings.size() >= 3 || n >= 2;
  Json list = Json::array();
  if (!settled)
    for (auto t : readings) list.push_back(std::string(tier_text(t)));
  Json patch = patch_of({{"speed_tier", settled ? std::string(tier_text(best)) : std::string()},
                         {"speed_measured_for", speed_stamp(s)},
                         {"speed_readings", list}});
  return {patch, settled ? std::optional<SpeedTier>(best) : std::nullopt};
}

// --- language pair --------------------------------------------------------------------

PairPack meeting_pack(const Settings& s) {
  static constexpr std::array<std::string_view, 7> kMeetingPairs = {
      "en-ko", "en-ja", "en-zh", "en-es", "ja-en", "zh-en", "es-en"};
  for (auto key : kMeetingPairs)
    if (s.meeting_pair == key) return named(key);
  return named("en-ko");
}

std::optional<PairPack> pinned_pack(const Settings& s) {
  if (s.meeting_pinned.empty() || talk(s) || viewing(s) || same_language(s)) return std::nullopt;
  std::string target = meeting_pack(s).target;
  for (const auto& p : core::builtin_packs())
    if (p.source == s.meeting_pinned && p.target == target) return p;
  return std::nullopt;
}

std::string viewing_source(const Settings& s) {
  if (video_language_code(s.viewing_language)) return s.viewing_language;
  if (s.viewing_language == "auto" && video_language_code(s.viewing_heard)) return s.viewing_heard;
  return korean_installed(s) ? "ko" : "en";
}

// The meeting pack when it starts from English, else en-ko.
static PairPack english_rule(const Settings& s) {
  PairPack m = meeting_pack(s);
  return m.source == "en" ? m : named("en-ko");
}

PairPack video_pack(const Settings& s, std::string_view language) {
  if (language == "ko") {
    if (s.viewing_captions == "ja") return named("ko-ja");
    if (s.viewing_captions == "zh") return named("ko-zh");
    if (s.viewing_captions == "es") return named("ko-es");
    return named("ko-en");
  }
  if (language == "ja") return named("ja-en");
  if (language == "zh") return named("zh-en");
  if (language == "es") return named("es-en");
  return english_rule(s);
}

PairPack pair(const Settings& s) {
  if (talk(s)) return s.talk_language == "ko" ? named("ko-en") : english_rule(s);
  if (viewing(s)) return video_pack(s, viewing_source(s));
  if (same_language(s)) return s.meeting_language == "ko" ? named("ko-en") : english_rule(s);
  if (auto pinned = pinned_pack(s)) return *pinned;
  return meeting_pack(s);
}

std::vector<std::string> pin_choices(const Settings& s) {
  std::vector<std::string> out;
  if (talk(s) || viewing(s) || same_language(s)) return out;
  out.push_back(pair(s).source);
  std::string target = meeting_pack(s).target;
  for (const auto& p : core::builtin_packs())
    if (p.target == target && std::find(out.begin(), out.end(), p.source) == out.end())
      out.push_back(p.source);
  return out;
}

std::optional<Json> pin(const Settings& s, std::string_view language) {
  auto choices = pin_choices(s);
  if (std::find(choices.begin(), choices.end(), language) == choices.end()) return std::nullopt;
  return patch_of({{"meeting_pinned", std::string(language)}});
}

bool other_language_auto(const Settings& s) {
  if (viewing(s) || talk(s)) return true;
  if (s.other_language == meeting_pack(s).source) return false;
  return !pinned_pack(s).has_value();
}

bool both_ways(const Settings& s) {
  if (!viewing(s) || s.viewing_language != "auto" || !whisper_dir(s)) return false;
  auto r = pair(s).reverse();
  return r && video_pack(s, r->source).name == r->name;
}

std::string phrase_language(const Settings& s) { return pair(s).source; }

// --- advice and notices ---------------------------------------------------------------

bool korean_offer(const Settings& s) {
  return viewing(s) && s.viewing_language == "auto" && s.viewing_heard.empty() && !whisper_dir(s);
}

bool loads_ahead(const Settings& s, bool setup_open) {
  return ready(s) || (setup_open && missing_models_on(s).empty());
}

std::string boost_advice(const Settings& s, const Policy& policy) {
  if (policy.disable_cloud || policy.offline) return "forbidden";
  if (speed_is_current(s)) {
    if (s.speed_tier == "slow") return "recommended";
    if (s.speed_tier == "delayed") return "optional";
    if (s.speed_tier == "real-time") return "not_needed";
  }
  return "unmeasured";
}

std::optional<Json> video_language(const Settings& s) {
  if (!viewing(s)) return std::nullopt;
  std::string language = viewing_source(s);
  std::string how = video_language_code(s.viewing_language) ? "pinned"
                    : !s.viewing_heard.empty() ? (s.viewing_corrected ? "corrected" : "detected")
                                               : "assumed";
  return patch_of(
      {{"language", language}, {"how", how}, {"other", language == "en" ? "ko" : "en"}});
}

std::optional<Json> correction(const Settings& s) {
  if (!viewing(s)) return std::nullopt;
  std::string other = viewing_source(s) == "en" ? "ko" : "en";
  if (s.viewing_language == "auto")
    return patch_of({{"viewing_heard", other}, {"viewing_corrected", true}});
  return patch_of({{"viewing_language", other}});
}

std::optional<Json> heard(const Settings& s, std::string_view language) {
  if (!video_language_code(language)) return std::nullopt;
  if (!viewing(s) || s.viewing_language != "auto" || s.viewing_corrected) return std::nullopt;
  if (language == viewing_source(s)) return std::nullopt;
  return patch_of({{"viewing_heard", std::string(language)}});
}

}  // namespace lumra::settings
