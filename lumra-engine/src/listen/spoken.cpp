#include "lumra/engine/listen/spoken.hpp"

#include <array>
#include <algorithm>

#include "lumra/asr/written_in.hpp"
#include "lumra/base/text.hpp"

namespace lumra::engine::listen::spoken {

namespace {

constexpr std::array<std::string_view, 22> kUnderstandable = {
    "en", "ko", "ja", "zh", "es", "fr", "de", "it", "pt", "ru", "vi",
    "th", "id", "ms", "tl", "hi", "ar", "tr", "nl", "pl", "uk", "sv"};
constexpr std::array<std::string_view, 5> kPackLanguages = {"en", "ko", "es", "zh", "ja"};

bool pack_language(std::string_view primary_code) {
  return std::ranges::find(kPackLanguages, primary_code) != kPackLanguages.end();
}

}  // namespace

std::string primary(std::string_view tag) {
  auto cut = tag.find_first_of("-_");
  std::string out(tag.substr(0, cut));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string_view> understandable(std::string_view tag) {
  auto p = primary(tag);
  if (p.size() != 2) return std::nullopt;
  auto found = std::ranges::find(kUnderstandable, p);
  if (found == kUnderstandable.end()) return std::nullopt;
  return *found;
}

Side route(std::string_view tag, const Languages& pair) {
  auto p = primary(tag);
  if (p == primary(pair.source)) return Side::Source;
  if (p == primary(pair.target)) return Side::Target;
  return Side::Neither;
}

std::optional<std::string> understood_only(std::string_view tag, const Languages& pair,
                                           std::span<const std::string> understood) {
  if (route(tag, pair) != Side::Neither) return std::nullopt;
  auto p = primary(tag);
  for (const auto& u : understood)
    if (u == p) return u;
  return std::nullopt;
}

std::optional<PairPack> pack_into(std::string_view from, std::string_view into) {
  auto f = primary(from);
  auto t = primary(into);
  for (const auto& p : core::builtin_packs())
    if (primary(p.source) == f && primary(p.target) == t) return p;
  return std::nullopt;
}

std::optional<PairPack> pack_for_reply(std::string_view spoken, const Languages& languages) {
  auto s = primary(languages.source);
  auto t = primary(languages.target);
  if (s == t) return std::nullopt;
  if (primary(spoken) == s) return std::nullopt;
  if (!pack_language(s)) return std::nullopt;
  return pack_into(spoken, s);
}

std::vector<PairPack> third_packs(const Languages& pair, std::span<const std::string> understood) {
  std::vector<PairPack> out;
  for (auto language : kPackLanguages) {
    if (language == primary(pair.source) || language == primary(pair.target)) continue;
    if (std::ranges::any_of(understood,
                            [&](const std::string& u) { return primary(u) == language; }))
      continue;
    if (auto p = pack_into(language, pair.target)) out.push_back(*p);
  }
  return out;
}

std::optional<Script> script_of(std::string_view code) {
  auto p = primary(code);
  if (p == "ko") return Script::Hangul;
  if (p == "en" || p == "es") return Script::Latin;
  return std::nullopt;
}

bool writes(Script script, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = base::text::next_char(text, pos);
    if (script == Script::Latin && ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')))
      return true;
    if (script == Script::Hangul &&
        ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3131 && c <= 0x318E)))
      return true;
  }
  return false;
}

Spoken::Spoken(const PairPack& p, bool with_vote) : pair{p.source, p.target} {
  if (with_vote) vote.emplace(p.source);
}

Spoken& Spoken::understanding(std::vector<std::string> list) {
  understood = std::move(list);
  return *this;
}

std::string Spoken::current() const { return vote ? vote->current : pair.source; }

void Spoken::switch_pack(const PairPack& p) {
  bool new_source = primary(p.source) != primary(pair.source);
  pair = {p.source, p.target};
  if (new_source) {
    read_as.reset();
    if (vote) {
      float least = vote->min_seconds;
      vote.emplace(p.source);
      vote->min_seconds = least;
      moved = true;
    }
  }
  unsupported.reset();
}

std::optional<PairPack> Spoken::other_pack(std::string_view code) const {
  if (mode == 0 || !pack_language(primary(code))) return std::nullopt;
  return pack_into(code, into ? *into : pair.target);
}

Routing Spoken::route_of(std::string_view code) const {
  switch (route(code, pair)) {
    case Side::Source:
      return Routing::Forward;
    case Side::Target:
      return back ? Routing::Back : Routing::Shown;
    case Side::Neither:
      break;
  }
  if (understood_only(code, pair, understood)) return Routing::Shown;
  if (other_pack(code)) return Routing::Other;
  return Routing::Unrouted;
}

Languages Spoken::languages(std::string_view code) const {
  switch (route(code, pair)) {
    case Side::Source:
      return pair;
    case Side::Target:
      return back ? Languages{pair.target, pair.source} : Languages{pair.target, pair.target};
    case Side::Neither:
      break;
  }
  if (auto u = understood_only(code, pair, understood)) return {*u, *u};
  if (auto p = other_pack(code)) return {p->source, p->target};
  return pair;
}

std::vector<std::string> Spoken::candidates() const {
  std::vector<std::string> walk{pair.source, pair.target};
  walk.insert(walk.end(), understood.begin(), understood.end());
  for (auto l : kPackLanguages) walk.emplace_back(l);
  std::vector<std::string> out;
  for (const auto& code : walk) {
    auto p = primary(code);
    bool listed_understood = std::ranges::find(understood, p) != understood.end();
    if (route(p, pair) == Side::Neither && !listed_understood && !other_pack(p)) continue;
    if (std::ranges::find(out, p) != out.end()) continue;
    out.push_back(p);
  }
  return out;
}

std::optional<asr::LanguageGuess> Spoken::identify(asr::Recognizer& recognizer,
                                                   std::span<const float> audio) const {
  auto guess = mode == 2 ? recognizer.identify_among(audio, candidates())
                         : recognizer.identify(audio);
  if (!guess) return std::nullopt;
  return *guess;
}

void Spoken::get_ready(asr::Recognizer& recognizer) const {
  // The recogniser readies itself for every language at once.
  if (mode != 0 && !candidates().empty()) recognizer.get_ready();
}

void Spoken::prepare(asr::Recognizer& recognizer, std::string_view code) {
  if (!vote) return;
  if (!moved && primary(code) == primary(pair.source)) return;
  if (recognizer.set_language(code)) {
    moved = true;
    set_language = std::string(code);
  }
}

Decided Spoken::decide(asr::Recognizer& recognizer, std::span<const float> audio,
                       const std::optional<std::string>& language) {
  Decided d;
  const float seconds = static_cast<float>(audio.size()) / 16000.0f;
  asr::Observation seen;
  bool voted = false;
  if (vote && seconds >= vote->min_seconds) {
    auto guess = identify(recognizer, audio);
    auto sure = vote->sure(guess, seconds);
    std::optional<std::string> known;
    if (sure) known = understood_only(*sure, pair, understood);
    if (known) {
      seen = {*known, false, false};
    } else {
      seen = vote->observe(guess, seconds);
      voted = true;
    }
    d.sure = sure.has_value();
    d.guessed = mode == 2 && !d.sure;
    d.unclear = seen.doubtful;
    if (!d.sure && !d.unclear)
      d.language = language ? *language : vote->current;
    else
      d.language = seen.language;
  } else {
    d.guessed = mode == 2;
    d.language = language ? *language : current();
  }
  d.routing = route_of(d.language);
  if (voted && seen.switched) {
    if (d.routing == Routing::Unrouted)
      unsupported = d.language;
    else
      unsupported.reset();
    d.notice = core::notice::LanguageDetected{seen.language};
  } else if (d.routing == Routing::Unrouted) {
    if (unsupported != d.language) {
      unsupported = d.language;
      d.notice = core::notice::OtherLanguage{d.language};
    }
  } else {
    unsupported.reset();
  }
  return d;
}

std::optional<std::string> Spoken::reads_words() const {
  bool source_en = primary(pair.source) == "en";
  bool target_en = primary(pair.target) == "en";
  if (source_en == target_en) return std::nullopt;
  auto other = primary(source_en ? pair.target : pair.source);
  if (!asr::checks_language(other)) return std::nullopt;
  return other;
}

bool Spoken::read_words(Decided& decided, std::string_view text) {
  if (mode != 2 || decided.sure) return false;
  auto w = reads_words();
  if (!w) return false;
  std::string now;
  if (asr::written_in(text, *w)) {
    now = *w;
  } else if (asr::written_in_english(text, *w)) {
    now = "en";
  } else {
    if (primary(decided.language) == primary(current()) && read_as) {
      decided.language = *read_as;
      decided.routing = route_of(*read_as);
    }
    return false;
  }
  read_as = now;
  decided.guessed = false;
  decided.language = now;
  decided.routing = route_of(now);
  return true;
}

std::string Spoken::read_open(std::string_view code, std::string_view text) const {
  if (mode == 2 && primary(code) == primary(current())) {
    if (auto w = reads_words()) {
      if (asr::written_in(text, *w)) return *w;
      if (asr::written_in_english(text, *w)) return "en";
      if (read_as) return *read_as;
    }
  }
  return std::string(code);
}

std::pair<Routing, Languages> Spoken::heard_as(const Decided& decided,
                                               std::string_view text) const {
  if (decided.routing == Routing::Forward && back && !decided.sure) {
    auto s = script_of(pair.source);
    auto t = script_of(pair.target);
    if (s && t && *s != *t && writes(*t, text) && !writes(*s, text))
      return {Routing::Back, languages(pair.target)};
  }
  return {decided.routing, languages(decided.language)};
}

std::string Spoken::hear_open(asr::Recognizer& recognizer, std::span<const float> audio,
                              const std::optional<std::string>& language) {
  if (!vote) return language ? *language : pair.source;
  const float seconds = static_cast<float>(audio.size()) / 16000.0f;
  if (seconds >= vote->min_seconds) {
    if (auto sure = vote->sure(identify(recognizer, audio), seconds)) return *sure;
  }
  return language ? *language : vote->current;
}

void keep_main_language(const Spoken& spoken, Decided& decided, std::string_view main) {
  if (primary(decided.language) == primary(main)) return;
  decided.language = std::string(main);
  decided.routing = spoken.route_of(main);
  decided.guessed = false;
}

}  // namespace lumra::engine::listen::spoken
