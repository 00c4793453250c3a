#include "lumra/engine/orchestrate/bilingual.hpp"

#include <algorithm>
#include <chrono>

#include "lumra/base/text.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::orchestrate::bilingual {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kNoteTokens = 400;

}  // namespace

std::vector<std::string> texts(const notes::Notes& notes) {
  std::vector<std::string> out;
  auto add = [&](std::string_view text) {
    std::string t(base::text::trim(text));
    if (!t.empty() && std::ranges::find(out, t) == out.end()) out.push_back(std::move(t));
  };
  if (notes.summary) add(notes.summary->text);
  for (const auto& t : notes.topics) add(t.title);
  for (const auto& d : notes.decisions) add(d.text);
  for (const auto& a : notes.actions) {
    add(a.task);
    if (a.owner) add(*a.owner);
    if (a.due) add(*a.due);
  }
  return out;
}

void Bilingual::set(bool on) {
  on_ = on;
  last_.reset();
  not_before_.reset();
}

bool Bilingual::due(const notes::Notes& notes, base::Instant now) const {
  if (!on_ || (not_before_ && now < *not_before_)) return false;
  return work_.first_open(texts(notes)) != nullptr;
}

side::Step Bilingual::step(const tr::PairPack& session, tr::Chat& local,
                           const notes::Notes& notes, std::string_view user_glossary,
                           std::string_view team_glossary, base::Instant now,
                           const tr::Until& stop) {
  auto reverse = session.reverse();
  if (!reverse) return side::Step::Handled;
  auto all = texts(notes);
  const std::string* text = work_.first_open(all);
  if (!text) return side::Step::Handled;
  // A translator of its own only builds the reverse pair's ordinary request.
  tr::Translator<tr::Chat*> other(&local, *reverse);
  other.terms().match_targets(reverse->languages.source == "ko");
  other.terms().set_user(user_glossary);
  other.terms().set_team(team_glossary);
  auto step = work_.translate(local, other.request("", *text), *reverse, *text, kNoteTokens, stop);
  if (step == side::Step::Interrupted) not_before_ = now + 3s;
  if (step == side::Step::Failed) not_before_ = now + 15s;
  return step;
}

void Bilingual::finish(const tr::PairPack& session, tr::Chat& local, const notes::Notes& notes,
                       std::string_view user_glossary, std::string_view team_glossary,
                       const base::Clock& clock, const tr::Until& stop) {
  if (!on_ || !session.reverse()) return;
  auto all = texts(notes);
  while (work_.first_open(all) && !stop()) {
    auto step = this->step(session, local, notes, user_glossary, team_glossary, clock.now(), stop);
    if (step == side::Step::Interrupted || !on_) return;
  }
}

std::optional<NotesTranslation> Bilingual::changed(const notes::Notes& notes,
                                                   const tr::PairPack& session) {
  if (!on_) return std::nullopt;
  auto reverse = session.reverse();
  if (!reverse) return std::nullopt;
  auto all = texts(notes);
  work_.keep_done_of(all);
  work_.keep_failures_of(all);
  NotesTranslation report;
  report.language = std::string(reverse->languages.target);
  report.from = std::string(reverse->languages.source);
  for (const auto& t : all) {
    if (const auto* translation = work_.translation(t)) report.texts.emplace_back(t, *translation);
  }
  report.complete = work_.first_open(all) == nullptr;
  if (last_ == report) return std::nullopt;
  last_ = report;
  return report;
}

}  // namespace lumra::engine::orchestrate::bilingual
