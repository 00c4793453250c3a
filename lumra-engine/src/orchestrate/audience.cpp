#include "lumra/engine/orchestrate/audience.hpp"

#include <algorithm>
#include <utility>

#include "lumra/base/text.hpp"
#include "lumra/engine/orchestrate/translation.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::orchestrate {

namespace {

// Answers and lines go out as event text, which must be valid UTF-8.
std::string valid(std::string_view text) {
  return base::text::is_valid_utf8(text) ? std::string(text) : base::text::make_valid_utf8(text);
}

// The line itself in the pack's place, as it stands when no translation comes.
core::event::Also untranslated(const tr::PairPack& pack, std::uint64_t id,
                               std::string_view source) {
  core::event::Also also;
  also.id = id;
  also.lang = std::string(pack.languages.target);
  also.text = valid(source);
  also.untranslated = true;
  return also;
}

// The pack reads `from` into a language other than `not_into`.
bool reads(const tr::PairPack& pack, std::string_view from, std::string_view not_into) {
  return pack.languages.source == from && pack.languages.target != not_into;
}

}  // namespace

namespace audience {

std::string remember(std::deque<std::string>& queue, std::string text) {
  std::string context;
  for (const auto& t : queue) {
    if (!context.empty()) context += ' ';
    context += t;
  }
  if (queue.size() >= 2) queue.pop_front();
  queue.push_back(std::move(text));
  return context;
}

core::event::Also one(tr::Chat& backend, const tr::PairPack& pack, std::uint64_t id,
                      std::string_view source, std::string_view context,
                      std::string_view user_glossary, std::string_view team_glossary) {
  core::event::Also also = untranslated(pack, id, source);

  tr::Translator<Lent> second(Lent(backend), pack);
  second.terms().set_user(user_glossary);
  second.terms().set_team(team_glossary);
  auto request = second.request(context, source);
  // Routed by the audience's pair, so a pair the route table keeps local stays local.
  auto answer = backend.chat_for(pack.key, request, tr::kLineTokens);
  if (answer && !pack.target_script(*answer) && !request.empty()) {
    request.front().content = pack.strict_system(request.front().content);
    answer = backend.chat_for(pack.key, request, tr::kLineTokens);
  }
  if (!answer) {
    also.error = answer.error().message();
    return also;
  }
  std::string text = valid(base::text::trim(*answer));
  if (text.empty() || !pack.target_script(text)) return also;
  auto checked = second.checked(source, std::move(text));
  also.text = std::move(checked.text);
  for (const auto& f : checked.flags) also.numbers.push_back(f.text);
  also.untranslated = checked.untranslated;
  return also;
}

}  // namespace audience

void Audience::set(std::vector<tr::PairPack> packs) {
  packs_.clear();
  for (auto& p : packs) {
    bool seen = std::ranges::any_of(packs_, [&](const auto& q) { return q.key == p.key; });
    if (!seen) packs_.push_back(std::move(p));
  }
}

void Audience::set(const std::vector<core::PairPack>& packs) {
  std::vector<tr::PairPack> known;
  for (const auto& p : packs) {
    if (auto pack = tr::pack(p.name)) known.push_back(*pack);
  }
  set(std::move(known));
}

bool Audience::wanted(const tr::PairPack& session) const {
  return std::ranges::any_of(packs_, [&](const auto& p) {
    return reads(p, session.languages.source, session.languages.target);
  });
}

bool Audience::wanted_heard(const tr::PairPack& session) const {
  return std::ranges::any_of(packs_, [&](const auto& p) {
    return reads(p, session.languages.target, session.languages.target);
  });
}

bool Audience::translate(tr::Chat& backend, const tr::PairPack& session, std::uint64_t id,
                         std::string_view source, std::string_view user_glossary,
                         std::string_view team_glossary, bool behind,
                         core::EventSender& events) {
  std::string context = audience::remember(recent_, std::string(source));
  return send_all(backend, session.languages.source, session.languages.target, id, source,
                  context, user_glossary, team_glossary, behind, events);
}

bool Audience::translate_heard(tr::Chat& backend, const tr::PairPack& session, std::uint64_t id,
                               std::string_view source, std::string_view user_glossary,
                               std::string_view team_glossary, bool behind,
                               core::EventSender& events) {
  std::string context = audience::remember(recent_heard_, std::string(source));
  return send_all(backend, session.languages.target, session.languages.target, id, source,
                  context, user_glossary, team_glossary, behind, events);
}

bool Audience::send_all(tr::Chat& backend, std::string_view from, std::string_view not_into,
                        std::uint64_t id, std::string_view source, std::string_view context,
                        std::string_view user_glossary, std::string_view team_glossary,
                        bool behind, core::EventSender& events) const {
  for (const auto& pack : packs_) {
    if (!reads(pack, from, not_into)) continue;
    core::event::Also also;
    if (behind) {
      also = untranslated(pack, id, source);
      also.error = std::string(kSkipped);
    } else {
      also = audience::one(backend, pack, id, source, context, user_glossary, team_glossary);
    }
    if (!events.send(std::move(also))) return false;
  }
  return true;
}

}  // namespace lumra::engine::orchestrate
