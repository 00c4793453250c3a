#include "nearby/labels.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"
#include "lumra_nearby_embedded.hpp"
#include "nearby/lan/lan.hpp"

namespace lumra::nearby {
namespace {

using base::OrderedJson;

struct Word {
  std::string_view key;
  std::string Labels::*member;
  std::size_t limit;
  std::string_view english;
};

constexpr std::size_t kShort = 120;
constexpr std::size_t kLong = 400;
constexpr std::size_t kConfirmationWord = 1200;
constexpr std::size_t kMostPacks = 12;

// The words after `autonym`, in field order.
const Word kWords[] = {
    {"page_language", &Labels::page_language, kShort, "Page language"},
    {"title", &Labels::title, kShort, "Live captions"},
    {"waiting", &Labels::waiting, kShort, "Waiting for captions\u2026"},
    {"ended", &Labels::ended, kShort, "Sharing has ended."},
    {"offline", &Labels::offline, kShort, "Reconnecting\u2026"},
    {"pick", &Labels::pick, kShort, "Choose your caption language"},
    {"change", &Labels::change, kShort, "Captions"},
    {"full", &Labels::full, kShort, "This talk is full. Try again in a moment."},
    {"original", &Labels::original, kShort, "original"},
    {"listen", &Labels::listen, kShort, "Listen"},
    {"mute", &Labels::mute, kShort, "Stop listening"},
    {"hand", &Labels::hand, kShort, "Raise hand"},
    {"lower", &Labels::lower, kShort, "Lower hand"},
    {"raised", &Labels::raised, kShort, "Your hand is raised. The speaker will see it."},
    {"taken", &Labels::taken, kShort,
     "Your turn: please ask your question at the speaker's microphone."},
    {"keep", &Labels::keep, kShort, "Keep this page open and the screen on to keep listening."},
    {"made", &Labels::made, kLong,
     "Captions and translations are made automatically by AI on the computer running Lumra, "
     "and nothing is sent to a server. They may contain mistakes."},
    {"made_server", &Labels::made_server, kLong,
     "Captions are made automatically by AI on the computer running Lumra and translated on a "
     "translation server. They may contain mistakes."},
    {"lost", &Labels::lost, kShort,
     "Lost contact with the computer that shares the captions. Still trying\u2026"},
};

std::string word_rule(std::string_view given, std::size_t limit, std::string_view fallback) {
  std::string_view kept = base::text::cut_chars(base::text::trim(given), limit);
  return std::string(kept.empty() ? fallback : kept);
}

[[nodiscard]] std::expected<std::string, std::string> text_of(const Json& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected("`" + std::string(key) + "` is not a text");
  return v.get<std::string>();
}

[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> words_of(
    const Json& v) {
  if (!v.is_object()) return std::unexpected("`confirmation` is not an object of texts");
  std::map<std::string, std::string> out;
  for (const auto& [k, w] : v.items()) {
    if (!w.is_string()) return std::unexpected("`confirmation." + k + "` is not a text");
    out[k] = w.get<std::string>();
  }
  return out;
}

// Field order of the JSON form: lang, confirmation, autonym, the words, packs.
constexpr std::size_t kFields = 3 + std::size(kWords) + 1;

[[nodiscard]] std::expected<void, std::string> set_field(Labels& l, std::size_t index,
                                                         const Json& v) {
  if (index == 0 || index == 2) {
    LUMRA_TRY(t, text_of(v, index == 0 ? "lang" : "autonym"));
    (index == 0 ? l.lang : l.autonym) = std::move(*t);
  } else if (index == 1) {
    LUMRA_TRY(w, words_of(v));
    l.confirmation = std::move(*w);
  } else if (index < kFields - 1) {
    const Word& word = kWords[index - 3];
    LUMRA_TRY(t, text_of(v, word.key));
    l.*word.member = std::move(*t);
  } else {
    if (!v.is_array()) return std::unexpected("`packs` is not a list");
    for (const auto& p : v) {
      LUMRA_TRY(pack, Labels::from_json(p));
      l.packs.push_back(std::move(*pack));
    }
  }
  return {};
}

std::string_view field_name(std::size_t index) {
  if (index == 0) return "lang";
  if (index == 1) return "confirmation";
  if (index == 2) return "autonym";
  if (index < kFields - 1) return kWords[index - 3].key;
  return "packs";
}

const Json& english_pack() {
  static const Json pack = [] {
    auto parsed = base::parse_json(embedded_file("en.json"));
    return parsed ? *parsed : Json::object();
  }();
  return pack;
}

OrderedJson set_json(const Labels& l) {
  OrderedJson o;
  o["lang"] = l.lang;
  o["confirmation"] = OrderedJson(l.confirmation);
  o["autonym"] = l.autonym;
  for (const Word& w : kWords) o[std::string(w.key)] = l.*w.member;
  return o;
}

}  // namespace

std::expected<Labels, std::string> Labels::from_json(const Json& value) {
  Labels l;
  if (value.is_array()) {
    if (value.size() > kFields) return std::unexpected("the list of words is too long");
    for (std::size_t i = 0; i < value.size(); ++i) {
      LUMRA_TRY(ok, set_field(l, i, value[i]));
    }
    return l;
  }
  if (!value.is_object()) return std::unexpected("the words are not an object");
  for (std::size_t i = 0; i < kFields; ++i) {
    auto it = value.find(field_name(i));
    if (it == value.end()) continue;
    LUMRA_TRY(ok, set_field(l, i, *it));
  }
  return l;
}

const std::map<std::string, std::string>& english_confirmation() {
  static const std::map<std::string, std::string> words = [] {
    std::map<std::string, std::string> out;
    auto it = english_pack().find("confirmation");
    if (it == english_pack().end() || !it->is_object()) return out;
    for (const auto& [k, v] : it->items()) out[k] = v.is_string() ? v.get<std::string>() : "";
    return out;
  }();
  return words;
}

Labels Labels::or_english(Labels given) {
  Labels l;
  for (const auto& [key, english] : english_confirmation()) {
    auto it = given.confirmation.find(key);
    l.confirmation[key] =
        word_rule(it == given.confirmation.end() ? "" : it->second, kConfirmationWord, english);
  }
  l.lang = word_rule(given.lang, kShort, "en");
  for (const Word& w : kWords) l.*w.member = word_rule(given.*w.member, w.limit, w.english);
  bool code = std::ranges::all_of(l.lang, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!code) l.lang = "en";
  l.autonym = word_rule(given.autonym, kShort, l.lang);
  for (Labels& set : given.packs) {
    set.packs.clear();
    Labels normal = or_english(std::move(set));
    bool seen =
        std::ranges::any_of(l.packs, [&](const Labels& k) { return k.lang == normal.lang; });
    if (l.packs.size() < kMostPacks && !seen) l.packs.push_back(std::move(normal));
  }
  return l;
}

std::string packs_attribute(const std::vector<Labels>& packs) {
  OrderedJson list = OrderedJson::array();
  for (const Labels& l : packs) list.push_back(set_json(l));
  std::string text;
  try {
    text = list.dump();
  } catch (const std::exception&) {
    text = "[]";
  }
  return lan::escape(text);
}

std::vector<PairPack> audience(const PairPack& session,
                               std::span<const std::pair<std::string, std::size_t>> languages) {
  std::vector<PairPack> out;
  for (const auto& [code, count] : languages) {
    if (code == session.target) continue;
    for (const PairPack& p : engine::core::builtin_packs()) {
      if (p.source == session.source && p.target == code) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

}  // namespace lumra::nearby
