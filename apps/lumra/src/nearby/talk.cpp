#include "nearby/talk.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "lumra/base/text.hpp"
#include "nearby/board.hpp"
#include "nearby/lan/lan.hpp"
#include "nearby/pages.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeOut = 6s;

std::string trimmed(const Json& event, const char* key) {
  return std::string(base::text::trim(text_at(event, key)));
}

bool valid_listener(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::uint64_t millis_since(base::Instant then, base::Instant now) {
  if (now <= then) return 0;
  const auto d = now - then;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d - secs).count();
  const auto s = static_cast<std::uint64_t>(secs.count());
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  if (s > (kMost - static_cast<std::uint64_t>(ms)) / 1000) return kMost;
  return s * 1000 + static_cast<std::uint64_t>(ms);
}

}  // namespace

std::vector<Language> talk_languages(const PairPack& session) {
  std::vector<Language> out{{session.target, false}};
  for (const PairPack& p : engine::core::builtin_packs()) {
    if (p.source != session.source) continue;
    const std::string& code = p.target;
    if (std::ranges::none_of(out, [&](const Language& l) { return l.code == code; })) {
      out.push_back({code, false});
    }
  }
  out.push_back({session.source, true});
  return out;
}

std::string display_name(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"en", "English"},
      {"ko", "\ud55c\uad6d\uc5b4"},
      {"ja", "\u65e5\u672c\u8a9e"},
      {"zh", "\u4e2d\u6587"},
      {"es", "Espa\u00f1ol"}};
  for (const auto& [c, name] : kNames) {
    if (c == code) return std::string(name);
  }
  return std::string(code);
}

Json watching_json(const Watching& summary, const Capacity& capacity) {
  Json languages = Json::array();
  for (const auto& [code, count] : summary.languages) {
    languages.push_back({{"count", count}, {"lang", code}});
  }
  Json hands = Json::array();
  for (const Hand& h : summary.hands) {
    hands.push_back({{"lang", h.lang}, {"n", h.n}, {"taken", h.taken}});
  }
  return Json{{"viewers", summary.listeners},
              {"talk", capacity.talk},
              {"max", capacity.talk ? capacity.max : std::size_t{10}},
              {"languages", std::move(languages)},
              {"speech", summary.speech},
              {"hands", std::move(hands)}};
}

Talk::Talk(const PairPack& session, std::vector<std::string> voiced, std::size_t limit,
           const base::Clock& clock)
    : languages_(talk_languages(session)),
      voiced_(std::move(voiced)),
      target_(session.target),
      limit_(limit),
      clock_(clock) {}

bool Talk::live(const Listener& l) const { return clock_.now() - l.seen < kTimeOut; }

void Talk::expire(Room& room) const {
  std::erase_if(room.listeners, [&](const auto& entry) { return !live(entry.second); });
}

std::optional<Job> Talk::apply(Stage& s, const Json& event) {
  auto kind_it = event.find("kind");
  if (kind_it == event.end() || !kind_it->is_string()) return std::nullopt;
  const std::string kind = kind_it->get<std::string>();
  const std::uint64_t id = event_id(event);
  const bool older = !s.entries.empty() && s.entries.back().id >= id;

  if (kind == "partial") {
    if (older) return std::nullopt;
    std::string text = trimmed(event, "source");
    if (text.empty()) return std::nullopt;
    s.source_draft = Draft{id, std::move(text)};
    ++s.rev;
  } else if (kind == "draft") {
    if (older) return std::nullopt;
    const std::string target = text_at(event, "target");
    std::vector<std::string_view> words;
    for (std::size_t from = 0;;) {
      std::size_t at = target.find(' ', from);
      words.push_back(std::string_view(target).substr(from, at - from));
      if (at == std::string::npos) break;
      from = at + 1;
    }
    std::size_t hidden = 0;
    if (auto m = event.find("masked");
        m != event.end() && m->is_number_integer() && m->get<std::int64_t>() >= 0) {
      hidden = m->get<std::size_t>();
    }
    if (words.size() <= hidden) return std::nullopt;
    std::string visible;
    for (std::size_t i = 0; i < words.size() - hidden; ++i) {
      if (i) visible += ' ';
      visible += words[i];
    }
    if (base::text::trim(visible).empty()) return std::nullopt;
    s.draft = Draft{id, std::move(visible)};
    ++s.rev;
  } else if (kind == "discard") {
    bool changed = false;
    if (s.draft && s.draft->id == id) s.draft.reset(), changed = true;
    if (s.source_draft && s.source_draft->id == id) s.source_draft.reset(), changed = true;
    if (changed) ++s.rev;
  } else if (kind == "state") {
    if (!s.draft && !s.source_draft) return std::nullopt;
    s.draft.reset();
    s.source_draft.reset();
    ++s.rev;
  } else if (kind == "line") {
    std::string source = trimmed(event, "source");
    std::string target = trimmed(event, "target");
    if (source.empty() && target.empty()) return std::nullopt;
    std::string target_lang = lang_at(event, "target");
    if (target.empty()) {
      target = source;
      target_lang = lang_at(event, "source");
    }
    const std::string via = text_at(event, "via");
    if (via == "refined" || via == "retranslated") {
      for (auto it = s.entries.rbegin(); it != s.entries.rend(); ++it) {
        if (it->id != id) continue;
        it->target_text = std::move(target);
        it->target_lang = std::move(target_lang);
        ++s.rev;
        break;
      }
      return std::nullopt;
    }
    std::string source_lang = lang_at(event, "source");
    std::optional<Job> candidate;
    if (target_lang != source_lang) candidate = Job{target, target_lang, id};
    s.entries.push_back({std::move(source),
                         std::move(source_lang),
                         std::move(target),
                         std::move(target_lang),
                         {},
                         clock_.now(),
                         id});
    while (s.entries.size() > kLines) s.entries.pop_front();
    std::erase_if(s.clips, [&](const auto& c) {
      return std::ranges::none_of(s.entries, [&](const Entry& e) { return e.id == c.first.first; });
    });
    if (s.draft && s.draft->id <= id) s.draft.reset();
    if (s.source_draft && s.source_draft->id <= id) s.source_draft.reset();
    ++s.rev;
    return candidate;
  } else if (kind == "also") {
    std::string lang(base::text::trim(text_at(event, "lang")));
    std::string text = trimmed(event, "text");
    auto it = std::find_if(s.entries.rbegin(), s.entries.rend(),
                           [&](const Entry& e) { return e.id == id; });
    if (it == s.entries.rend() || lang.empty() || text.empty()) return std::nullopt;
    std::optional<Job> candidate;
    auto u = event.find("untranslated");
    if (u == event.end() || *u != true) candidate = Job{text, lang, id};
    std::erase_if(it->also, [&](const auto& a) { return a.first == lang; });
    it->also.emplace_back(std::move(lang), std::move(text));
    ++s.rev;
    return candidate;
  }
  return std::nullopt;
}

std::optional<Job> Talk::feed(const Json& event) {
  std::optional<Job> candidate;
  {
    auto stage = stage_.lock();
    if (!stage) return std::nullopt;
    candidate = apply(**stage, event);
  }
  if (!candidate) return std::nullopt;
  auto voiced = std::ranges::find(voiced_, candidate->lang);
  if (voiced == voiced_.end()) return std::nullopt;
  auto room = room_.lock();
  if (!room) return std::nullopt;
  bool heard = std::ranges::any_of((*room)->listeners, [&](const auto& entry) {
    const Listener& l = entry.second;
    return l.listening && l.language.code == *voiced && live(l);
  });
  if (!heard) return std::nullopt;
  candidate->lang = *voiced;
  return candidate;
}

Json Talk::line_view(const Stage& s, const Entry& e, const Language& lang) const {
  Json out;
  const std::string& c = lang.code;
  auto also = std::ranges::find_if(e.also, [&](const auto& a) { return a.first == c; });
  if (lang.original) {
    out = {{"text", e.source}, {"lang", e.source_lang}};
  } else if (c == target_ || c == e.target_lang) {
    out = {{"text", e.target_text}, {"lang", e.target_lang}};
  } else if (also != e.also.end()) {
    out = {{"text", also->second}, {"lang", c}};
  } else {
    out = {{"text", e.source}, {"lang", e.source_lang}, {"wait", e.target_lang != e.source_lang}};
  }
  const base::Instant now = clock_.now();
  out["id"] = e.id;
  out["age"] = millis_since(e.at, now);
  if (auto clip = s.clips.find({e.id, c}); clip != s.clips.end()) {
    out["audio"] = millis_since(clip->second.at, now);
  }
  return out;
}

std::expected<Json, Refusal> Talk::captions(std::string_view listener, std::string_view lang,
                                            std::optional<std::uint64_t> rev, bool speech,
                                            std::string_view address) {
  if (!valid_listener(listener)) return std::unexpected(Refusal::Bad);
  auto language =
      std::ranges::find_if(languages_, [&](const Language& l) { return l.code == lang; });
  if (language == languages_.end()) return std::unexpected(Refusal::Bad);
  HandState hand = HandState::Down;
  {
    auto room = room_.lock();
    if (!room) return std::unexpected(Refusal::Bad);
    Room& r = **room;
    expire(r);
    auto it = r.listeners.find(std::string(listener));
    if (it == r.listeners.end()) {
      const auto same = std::ranges::count_if(
          r.listeners, [&](const auto& l) { return l.second.address == address; });
      if (r.listeners.size() >= limit_ || static_cast<std::size_t>(same) >= kPerAddress)
        return std::unexpected(Refusal::Full);
    }
    const bool listening = speech && std::ranges::find(voiced_, lang) != voiced_.end();
    if (it == r.listeners.end()) {
      r.listeners.emplace(
          std::string(listener),
          Listener{clock_.now(), *language, 0, HandState::Down, listening, std::string(address)});
    } else {
      it->second.seen = clock_.now();
      it->second.language = *language;
      it->second.listening = listening;
      it->second.address = address;
      hand = it->second.hand;
    }
  }
  Json out;
  {
    auto stage = stage_.lock();
    if (!stage) return std::unexpected(Refusal::Bad);
    const Stage& s = **stage;
    out["rev"] = s.rev;
    if (rev != s.rev) {
      Json lines = Json::array();
      for (const Entry& e : s.entries) lines.push_back(line_view(s, e, *language));
      out["lines"] = std::move(lines);
      const std::optional<Draft>* draft = nullptr;
      if (language->original) {
        draft = &s.source_draft;
      } else if (language->code == target_) {
        draft = &s.draft;
      }
      out["draft"] =
          draft && *draft
              ? Json{{"id", (*draft)->id}, {"text", (*draft)->text}, {"lang", language->code}}
              : Json(nullptr);
    }
  }
  if (hand == HandState::Raised) out["hand"] = "raised";
  if (hand == HandState::Taken) out["hand"] = "taken";
  return out;
}

std::optional<Json> Talk::hand(std::string_view listener, bool raise) {
  auto room = room_.lock();
  if (!room) return std::nullopt;
  Room& r = **room;
  expire(r);
  auto it = r.listeners.find(std::string(listener));
  if (it == r.listeners.end()) return std::nullopt;
  Listener& l = it->second;
  if (!raise) {
    l.hand = HandState::Down;
    return Json{{"hand", "down"}};
  }
  if (l.hand == HandState::Down) {
    l.hand_number = ++r.last_hand;
    l.hand = HandState::Raised;
  }
  return Json{{"hand", l.hand == HandState::Taken ? "taken" : "raised"}};
}

bool Talk::answer_hand(std::uint32_t n, bool take) {
  auto room = room_.lock();
  if (!room) return false;
  for (auto& [id, l] : (*room)->listeners) {
    if (l.hand == HandState::Down || l.hand_number != n) continue;
    l.hand = take ? HandState::Taken : HandState::Down;
    return true;
  }
  return false;
}

std::optional<Wav> Talk::clip(std::string_view listener, std::string_view lang,
                              std::uint64_t line) {
  {
    auto room = room_.lock();
    if (!room || !(*room)->listeners.contains(std::string(listener))) return std::nullopt;
  }
  auto stage = stage_.lock();
  if (!stage) return std::nullopt;
  auto it = (*stage)->clips.find({line, std::string(lang)});
  if (it == (*stage)->clips.end()) return std::nullopt;
  return it->second.wav;
}

bool Talk::add_clip(const Job& job, Wav wav) {
  auto stage = stage_.lock();
  if (!stage) return false;
  Stage& s = **stage;
  if (std::ranges::none_of(s.entries, [&](const Entry& e) { return e.id == job.line; })) {
    return false;
  }
  s.clips[{job.line, job.lang}] = Clip{std::move(wav), clock_.now()};
  ++s.rev;
  return true;
}

void Talk::clear() {
  if (auto stage = stage_.lock()) **stage = Stage{};
  if (auto room = room_.lock()) **room = Room{};
}

Watching Talk::watching() {
  auto room = room_.lock();
  if (!room) return {};
  Room& r = **room;
  expire(r);
  Watching w;
  for (const Language& lang : languages_) {
    auto n = static_cast<std::size_t>(std::ranges::count_if(
        r.listeners, [&](const auto& entry) { return entry.second.language == lang; }));
    if (n) w.languages.emplace_back(lang.code, n);
  }
  for (const std::string& code : voiced_) {
    bool heard = std::ranges::any_of(r.listeners, [&](const auto& entry) {
      return entry.second.listening && entry.second.language.code == code;
    });
    if (heard) w.speech.push_back(code);
  }
  std::vector<std::pair<std::uint32_t, Hand>> hands;
  for (const auto& [id, l] : r.listeners) {
    if (l.hand == HandState::Down) continue;
    hands.push_back(
        {l.hand_number, Hand{l.language.code, l.hand_number, l.hand == HandState::Taken}});
  }
  std::ranges::stable_sort(hands, {}, &std::pair<std::uint32_t, Hand>::first);
  for (auto& h : hands) w.hands.push_back(std::move(h.second));
  w.listeners = r.listeners.size();
  return w;
}

std::string Talk::page(std::string_view page_template, std::string_view secret,
                       const Labels& labels, bool on_server) const {
  using lan::escape;
  std::string page =
      pages::fill_made(std::string(page_template), labels.made, labels.made_server, on_server);
  pages::replace_all(page, "{base}", "/" + std::string(secret) + "/");
  const std::pair<std::string_view, const std::string*> words[] = {
      {"{lang}", &labels.lang},       {"{title}", &labels.title},
      {"{waiting}", &labels.waiting}, {"{ended}", &labels.ended},
      {"{offline}", &labels.offline}, {"{pick}", &labels.pick},
      {"{change}", &labels.change},   {"{full}", &labels.full},
      {"{listen}", &labels.listen},   {"{mute}", &labels.mute},
      {"{hand}", &labels.hand},       {"{lower}", &labels.lower},
      {"{raised}", &labels.raised},   {"{taken}", &labels.taken},
      {"{keep}", &labels.keep},       {"{page_language}", &labels.page_language}};
  for (const auto& [key, word] : words) pages::replace_all(page, key, escape(*word));
  std::string buttons;
  for (const Language& l : languages_) {
    const std::string name = escape(display_name(l.code));
    const std::string code = escape(l.code);
    buttons += "<button type=\"button\" data-name=\"" + name + "\" data-lang=\"" + code +
               "\" lang=\"" + code + "\"";
    if (std::ranges::find(voiced_, l.code) != voiced_.end()) buttons += " data-speech=\"1\"";
    buttons += ">" + name;
    if (l.original) {
      buttons += " <small data-w=\"original\">" + escape(labels.original) + "</small>";
    }
    buttons += "</button>";
  }
  pages::replace_all(page, "{languages}", buttons);
  pages::replace_all(page, "{packs}", packs_attribute(labels.packs));
  return page;
}

}  // namespace lumra::nearby
