#pragma once

// Questions the settings record answers again and again: the profile's switches, the
// installed models, the session's language pair, the speed tier, advice and the
// video-language notices. Each reads one record (and, where said, the file system) and
// changes nothing. Comparisons are exact unless a value is said to be trimmed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumra/engine/core/family.hpp"
#include "lumra/engine/core/neighbours.hpp"
#include "settings/catalogue.hpp"
#include "settings/record.hpp"

namespace lumra::settings {

using engine::core::PairPack;
using engine::core::SpeedTier;
using Path = std::filesystem::path;

// --- profile --------------------------------------------------------------------------
bool viewing(const Settings& s);
bool talk(const Settings& s);
bool same_language(const Settings& s);
bool notes_from_start(const Settings& s);
bool dub_wanted(const Settings& s);
struct ScreenUse {
  bool terms = false;
  bool slides = false;
  bool operator==(const ScreenUse&) const = default;
};
ScreenUse screen_use(const Settings& s);

// --- installed models -----------------------------------------------------------------
std::optional<Path> turn_model(const Settings& s);
std::optional<Path> separation_model(const Settings& s);
std::optional<Path> separation(const Settings& s);
[[nodiscard]] std::expected<Path, Error> whisper_dir(const Settings& s);
bool korean_installed(const Settings& s);
std::optional<Path> installed_nemotron(const Settings& s);
engine::core::Accelerator model_accelerator(const Settings& s);
// The main recogniser's folder; the Whisper folder's error when it needs one and has none.
[[nodiscard]] std::expected<Path, Error> recognizer(const Settings& s);

// The other side's language check: none, a Whisper folder, or Whisper missing.
struct ReverseCheck {
  enum class Kind : std::uint8_t { None, Whisper, MissingWhisper };
  Kind kind = Kind::None;
  Path folder;
  bool operator==(const ReverseCheck&) const = default;
};
ReverseCheck reverse_speech(const Settings& s);

std::optional<std::string> capture_app(const Settings& s);
std::vector<std::string> understood(const Settings& s);
// The required model keys that are missing, in table order.
std::vector<std::string> missing_models_on(const Settings& s);
std::string missing_code(const Settings& s);
bool ready(const Settings& s);

// --- other answers --------------------------------------------------------------------
std::vector<std::string> my_names(const Settings& s);
std::vector<std::string> packs(const Settings& s);
std::optional<std::uint32_t> notes_keep_days(const Settings& s);
struct CaptionLook {
  std::string font, spacing, contrast, theme;
  bool operator==(const CaptionLook&) const = default;
};
CaptionLook caption_look(const Settings& s);
bool gpu_recognition_possible();

// --- speed tiers ----------------------------------------------------------------------
std::string speed_stamp(const Settings& s);
bool speed_is_current(const Settings& s);
// The stored tier when it is current.
std::optional<SpeedTier> stored_tier(const Settings& s);
// The patch to save after a reading, and the tier the readings settle on.
std::pair<Json, std::optional<SpeedTier>> speed_measured(const Settings& s, SpeedTier reading);

// --- language pair --------------------------------------------------------------------
PairPack meeting_pack(const Settings& s);
std::optional<PairPack> pinned_pack(const Settings& s);
std::string viewing_source(const Settings& s);
PairPack video_pack(const Settings& s, std::string_view language);
PairPack pair(const Settings& s);
std::vector<std::string> pin_choices(const Settings& s);
std::optional<Json> pin(const Settings& s, std::string_view language);
bool other_language_auto(const Settings& s);
bool both_ways(const Settings& s);
// The meeting's language for the quick phrases.
std::string phrase_language(const Settings& s);

// --- advice and notices ---------------------------------------------------------------
bool korean_offer(const Settings& s);
bool loads_ahead(const Settings& s, bool setup_open);
// The administrator's cloud switches, as the advice reads them.
struct Policy {
  bool offline = false;
  bool disable_cloud = false;
};
// "forbidden", "recommended", "optional", "not_needed" or "unmeasured".
std::string boost_advice(const Settings& s, const Policy& policy);
std::optional<Json> video_language(const Settings& s);
std::optional<Json> correction(const Settings& s);
std::optional<Json> heard(const Settings& s, std::string_view language);

// The canonical two-letter code of a language a session can understand, from the tag's
// primary subtag; none for others.
std::optional<std::string> understandable(std::string_view tag);

}  // namespace lumra::settings
