#include "phones/room.hpp"

#include <algorithm>
#include <limits>

#include "lumra/base/text.hpp"
#include "nearby/pages.hpp"

namespace lumra::phones {

bool unshown_in_name(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

std::string clean_name(std::string_view raw) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < raw.size() && kept < kMostNameChars) {
    char32_t c = base::text::next_char(raw, pos);
    if (unshown_in_name(c)) continue;
    if (c == U'"' || c == U'&' || c == U'\'' || c == U'<' || c == U'>') continue;
    base::text::append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::optional<std::uint32_t> Room::add(std::string token, std::string_view raw_name,
                                       std::string lang, base::Instant now) {
  expire(now);
  if (phones_.size() >= kMostPhones) return std::nullopt;
  std::uint32_t number = next_number_++;
  phones_.push_back(Phone{std::move(token), std::string(base::text::trim(clean_name(raw_name))),
                          now, std::move(lang), number});
  return number;
}

Phone* Room::find(std::string_view token, base::Instant now) {
  if (token.empty()) return nullptr;
  for (Phone& p : phones_) {
    if (same_secret(p.token, token)) {
      p.seen = now;
      return &p;
    }
  }
  return nullptr;
}

std::vector<std::uint32_t> Room::expire(base::Instant now) {
  std::vector<std::uint32_t> gone;
  std::erase_if(phones_, [&](const Phone& p) {
    bool old = p.seen <= now && now - p.seen >= kPhoneExpiry;
    if (old) gone.push_back(p.number);
    return old;
  });
  return gone;
}

bool Room::remove(std::uint32_t number) {
  return std::erase_if(phones_, [&](const Phone& p) { return p.number == number; }) > 0;
}

std::optional<std::string> Room::name_of(std::uint32_t number, std::string_view phone_word) const {
  for (const Phone& p : phones_) {
    if (p.number != number) continue;
    if (!p.name.empty()) return p.name;
    std::string name(phone_word);
    nearby::pages::replace_all(name, "{n}", std::to_string(number));
    return name;
  }
  return std::nullopt;
}

Json Room::view(std::string_view lang, std::string_view phone_word,
                std::optional<std::uint32_t> viewer) const {
  Json lines = Json::array();
  for (const Entry& e : entries_) {
    const std::string* text = &e.text;
    const std::string* text_lang = &e.lang;
    bool wait = false;
    if (e.translation_lang == lang) {
      text = &e.translation;
      text_lang = &e.translation_lang;
    } else if (e.lang != lang) {
      auto also = std::find_if(e.also.begin(), e.also.end(),
                               [&](const auto& pair) { return pair.first == lang; });
      if (also != e.also.end()) {
        text = &also->second;
        text_lang = &also->first;
      } else {
        wait = true;
      }
    }
    std::string who;
    if (e.speaker) who = name_of(*e.speaker, phone_word).value_or("");
    lines.push_back(Json{{"id", e.id},
                         {"text", *text},
                         {"lang", *text_lang},
                         {"wait", wait},
                         {"who", who},
                         {"mine", e.speaker.has_value() && e.speaker == viewer}});
  }
  return lines;
}

std::string text_of(const Json& event, std::string_view key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::uint64_t id_of(const Json& event) {
  auto it = event.find("id");
  if (it == event.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

std::optional<std::uint32_t> speaker_of(const Json& event) {
  auto it = event.find("speaker");
  if (it == event.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

namespace {

std::string lang_field(const Json& event, std::string_view side) {
  auto it = event.find("lang");
  if (it == event.end() || !it->is_object()) return {};
  return text_of(*it, side);
}

}  // namespace

Entry* Room::entry(std::uint64_t id) {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

void Room::apply(const Json& event, Heard heard) {
  if (!event.is_object()) return;
  auto kind_it = event.find("kind");
  if (kind_it == event.end() || !kind_it->is_string()) return;
  const std::string& kind = kind_it->get_ref<const std::string&>();
  std::uint64_t id = id_of(event);
  auto speaker = heard == Heard::FromPhones ? speaker_of(event) : std::nullopt;
  if (kind == "partial") {
    if (!entries_.empty() && entries_.back().id >= id) return;
    std::string text(base::text::trim(text_of(event, "source")));
    if (text.empty()) return;
    partial_ = Partial{speaker, id, std::move(text)};
    ++rev_;
  } else if (kind == "discard") {
    if (partial_ && partial_->id == id) {
      partial_.reset();
      ++rev_;
    }
  } else if (kind == "state") {
    if (partial_) {
      partial_.reset();
      ++rev_;
    }
  } else if (kind == "line") {
    std::string heard(base::text::trim(text_of(event, "source")));
    std::string translation(base::text::trim(text_of(event, "target")));
    if (heard.empty() && translation.empty()) return;
    std::string translation_lang = lang_field(event, "target");
    if (translation.empty()) {
      translation = heard;
      translation_lang = lang_field(event, "source");
    }
    std::string via = text_of(event, "via");
    if (via == "refined" || via == "retranslated") {
      if (Entry* e = entry(id)) {
        e->translation = std::move(translation);
        e->translation_lang = std::move(translation_lang);
        ++rev_;
      }
      return;
    }
    entries_.push_back(Entry{std::move(heard),
                             lang_field(event, "source"),
                             std::move(translation),
                             std::move(translation_lang),
                             {},
                             speaker,
                             id});
    while (entries_.size() > kMostLines) entries_.pop_front();
    if (partial_ && id >= partial_->id) partial_.reset();
    ++rev_;
  } else if (kind == "also") {
    std::string lang(base::text::trim(text_of(event, "lang")));
    std::string text(base::text::trim(text_of(event, "text")));
    Entry* e = entry(id);
    if (e == nullptr || lang.empty() || text.empty()) return;
    std::erase_if(e->also, [&](const auto& pair) { return pair.first == lang; });
    e->also.emplace_back(std::move(lang), std::move(text));
    ++rev_;
  }
}

void Room::clear_lines() {
  if (entries_.empty() && !partial_) return;
  entries_.clear();
  partial_.reset();
  ++rev_;
}

void Room::reset() { *this = Room(std::move(languages_.first), std::move(languages_.second)); }

}  // namespace lumra::phones
