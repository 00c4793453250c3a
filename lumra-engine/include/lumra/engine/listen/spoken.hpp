#pragma once

// Which language a heard line is in and where it goes: translated with the session's
// pair, shown as heard, translated back, with another built-in pair, or nowhere.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/asr/language.hpp"
#include "lumra/asr/recognizer.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/neighbours.hpp"

namespace lumra::engine::listen::spoken {

using core::PairPack;

struct Languages {
  std::string source;
  std::string target;
  bool operator==(const Languages&) const = default;
};

enum class Side : std::uint8_t { Source, Target, Neither };
enum class Routing : std::uint8_t { Forward, Shown, Unrouted, Back, Other };
enum class Script : std::uint8_t { Hangul, Latin };

// Lower-case text before the first "-" or "_".
std::string primary(std::string_view tag);
// The canonical code of one of the 22 languages a user may say they understand.
std::optional<std::string_view> understandable(std::string_view tag);
Side route(std::string_view tag, const Languages& pair);
std::optional<std::string> understood_only(std::string_view tag, const Languages& pair,
                                           std::span<const std::string> understood);
std::optional<PairPack> pack_into(std::string_view from, std::string_view into);
std::optional<PairPack> pack_for_reply(std::string_view spoken, const Languages& languages);
std::vector<PairPack> third_packs(const Languages& pair, std::span<const std::string> understood);
std::optional<Script> script_of(std::string_view code);
bool writes(Script script, std::string_view text);

struct Decided {
  std::string language;
  std::optional<core::Notice> notice;
  bool unclear = false;
  bool guessed = false;
  bool sure = false;
  Routing routing = Routing::Forward;
};

class Spoken {
 public:
  // `vote` is present when the session identifies its language.
  Spoken(const PairPack& pair, bool vote);

  Spoken& understanding(std::vector<std::string> understood);
  void switch_pack(const PairPack& pair);

  Decided decide(asr::Recognizer& recognizer, std::span<const float> audio,
                 const std::optional<std::string>& language);
  Routing route_of(std::string_view code) const;
  Languages languages(std::string_view code) const;
  std::pair<Routing, Languages> heard_as(const Decided& decided, std::string_view text) const;
  bool read_words(Decided& decided, std::string_view text);
  std::string read_open(std::string_view code, std::string_view text) const;
  std::optional<std::string> reads_words() const;
  std::string hear_open(asr::Recognizer& recognizer, std::span<const float> audio,
                        const std::optional<std::string>& language);
  void prepare(asr::Recognizer& recognizer, std::string_view code);
  void get_ready(asr::Recognizer& recognizer) const;
  std::vector<std::string> candidates() const;
  std::optional<asr::LanguageGuess> identify(asr::Recognizer& recognizer,
                                             std::span<const float> audio) const;
  std::optional<PairPack> other_pack(std::string_view code) const;

  // The vote's current language, or the pair's source without a vote.
  std::string current() const;

  std::vector<std::string> understood;
  std::optional<asr::LanguageVote> vote;
  std::optional<std::string> set_language;
  std::optional<std::string> unsupported;
  std::optional<std::string> read_as;
  Languages pair;
  std::optional<std::string> into;
  bool moved = false;
  bool back = false;
  std::uint8_t mode = 0;
};

void keep_main_language(const Spoken& spoken, Decided& decided, std::string_view main);

}  // namespace lumra::engine::listen::spoken
