#include "phones/labels.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"

namespace lumra::phones {

namespace {

struct Word {
  std::string_view key;
  std::string_view english;
  std::size_t most;
};

constexpr std::array<Word, kWordCount> kWords{{
    {"lang", "en", 240},
    {"autonym", "", 240},
    {"page_language", "Page language", 240},
    {"title", "Join as a microphone", 240},
    {"sends",
     "This phone sends what you say to {pc} on this network, only while you hold the button (or "
     "while hands-free is on). Nothing is stored. You read the meeting in the language you pick.",
     240},
    {"warning",
     "Your browser warned about this page because the PC made its own certificate; that is "
     "expected.",
     240},
    {"name", "Your name (optional)", 240},
    {"pick", "Read the meeting in", 240},
    {"join", "Join", 240},
    {"hold", "Hold to talk", 240},
    {"on_air", "You're on", 240},
    {"waiting", "Someone else is speaking; you're next", 240},
    {"hands_free", "Hands-free", 240},
    {"leave", "Leave", 240},
    {"ended", "The meeting has ended.", 240},
    {"offline", "Reconnecting…", 240},
    {"full", "This meeting has as many phones as it takes.", 240},
    {"no_mic", "This browser did not allow the microphone.", 240},
    {"mic_missing", "No microphone was found on this device.", 240},
    {"mic_busy", "The microphone is busy.", 240},
    {"mic_failed", "The microphone could not start in this browser.", 240},
    {"phone", "Phone {n}", 240},
    {"you", "You", 240},
    {"made",
     "Captions and translations are made automatically by AI on the computer running Lumra, and "
     "nothing is sent to a server. They may contain mistakes.",
     400},
    {"made_server",
     "Captions are made automatically by AI on the computer running Lumra and translated on a "
     "translation server. They may contain mistakes.",
     400},
}};

constexpr std::array<std::string_view, kWordCount> kKeys = [] {
  std::array<std::string_view, kWordCount> keys{};
  for (std::size_t i = 0; i < kWordCount; ++i) keys[i] = kWords[i].key;
  return keys;
}();

std::string cleaned(std::string_view text, std::size_t most) {
  std::string_view t = base::text::trim(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < t.size() && n < most; ++n)
    base::text::append_utf8(out, base::text::next_char(t, pos));
  return out;
}

bool plain_lang(std::string_view lang) {
  return std::all_of(lang.begin(), lang.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

base::Error bad() { return base::Error("invalid argument: labels"); }

std::expected<Labels, base::Error> read_set(const base::Json& value, bool with_packs);

std::expected<std::vector<Labels>, base::Error> read_packs(const base::Json& value) {
  if (!value.is_array()) return std::unexpected(bad());
  std::vector<Labels> packs;
  for (const auto& p : value) {
    LUMRA_TRY(set, read_set(p, true));
    packs.push_back(std::move(*set));
  }
  return packs;
}

std::expected<Labels, base::Error> read_set(const base::Json& value, bool with_packs) {
  Labels out;
  auto text = [](const base::Json& v, std::string& into) {
    if (!v.is_string()) return false;
    into = v.get<std::string>();
    return true;
  };
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      if (key == "packs") {
        if (!with_packs) continue;
        LUMRA_TRY(packs, read_packs(v));
        out.packs = std::move(*packs);
        continue;
      }
      auto at = std::find(kKeys.begin(), kKeys.end(), key);
      if (at == kKeys.end()) continue;
      if (!text(v, out.words[static_cast<std::size_t>(at - kKeys.begin())])) {
        return std::unexpected(bad());
      }
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > kWordCount + 1) return std::unexpected(bad());
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i == kWordCount) {
        LUMRA_TRY(packs, read_packs(value[i]));
        if (with_packs) out.packs = std::move(*packs);
      } else if (!text(value[i], out.words[i])) {
        return std::unexpected(bad());
      }
    }
    return out;
  }
  return std::unexpected(bad());
}

Labels clean_set(Labels set) {
  Labels out;
  for (std::size_t i = 2; i < kWordCount; ++i) {
    out.words[i] = cleaned(set.words[i], kWords[i].most);
    if (out.words[i].empty()) out.words[i] = kWords[i].english;
  }
  std::string lang = cleaned(set.words[0], 240);
  if (lang.empty() || !plain_lang(lang)) lang = "en";
  out.words[0] = lang;
  out.words[1] = cleaned(set.words[1], 240);
  if (out.words[1].empty()) out.words[1] = lang;
  return out;
}

}  // namespace

std::span<const std::string_view, kWordCount> word_keys() { return kKeys; }

const std::string& Labels::get(std::string_view key) const {
  static const std::string kNone;
  auto at = std::find(kKeys.begin(), kKeys.end(), key);
  return at == kKeys.end() ? kNone : words[static_cast<std::size_t>(at - kKeys.begin())];
}

Labels Labels::or_english(Labels set) {
  std::vector<Labels> given = std::move(set.packs);
  Labels out = clean_set(std::move(set));
  for (Labels& p : given) {
    if (out.packs.size() >= kMostPacks) break;
    p.packs.clear();
    Labels c = clean_set(std::move(p));
    bool seen = std::any_of(out.packs.begin(), out.packs.end(),
                            [&](const Labels& k) { return k.lang() == c.lang(); });
    if (!seen) out.packs.push_back(std::move(c));
  }
  return out;
}

base::OrderedJson Labels::written() const {
  base::OrderedJson out = base::OrderedJson::object();
  for (std::size_t i = 0; i < kWordCount; ++i) out[std::string(kKeys[i])] = words[i];
  return out;
}

std::expected<Labels, base::Error> labels_from_json(const base::Json& value) {
  return read_set(value, true);
}

}  // namespace lumra::phones
