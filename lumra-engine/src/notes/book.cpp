#include "lumra/engine/notes/book.hpp"

#include <algorithm>

#include "lumra/speakers/names.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::notes {

using namespace std::chrono_literals;
namespace names = lumra::speakers;

SpeakerBook::SpeakerBook(std::optional<base::Receiver<Said>> said, bool consented,
                         bool take_names, const base::Clock& clock)
    : said_(std::move(said)), consent_(consented && take_names), clock_(&clock) {}

void SpeakerBook::file(Said said) {
  answers_[said.line] = said.speaker;
  for (const auto& [line, label] : said.lines) relabels_[line] = label;
  for (const auto& [retired, kept] : said.merged) {
    auto old = std::ranges::find(names_, retired, &std::pair<Label, std::string>::first);
    if (old != names_.end()) {
      std::string name = std::move(old->second);
      names_.erase(old);
      if (std::ranges::find(names_, kept, &std::pair<Label, std::string>::first) ==
          names_.end()) {
        names_.emplace_back(kept, std::move(name));
        named_.insert(kept);
      }
    }
    merges_.emplace_back(retired, kept);
  }
}

void SpeakerBook::read_until(std::optional<std::uint64_t> line, base::Instant deadline) {
  while (!line || !answers_.contains(*line)) {
    auto waiting = said_->try_recv();
    if (!waiting && waiting.error() == base::RecvFailure::Empty) {
      auto now = clock_->now();
      if (now >= deadline) return;
      waiting = said_->recv_timeout(deadline - now, *clock_);
    }
    if (!waiting) return;
    file(std::move(*waiting));
  }
}

void SpeakerBook::read_answers(base::Duration wait) {
  if (said_) read_until(std::nullopt, clock_->now() + wait);
}

void SpeakerBook::read_answers(std::uint64_t line, base::Instant deadline) {
  if (said_) read_until(line, deadline);
}

std::optional<Label> SpeakerBook::filed(std::uint64_t line) const {
  if (auto r = relabels_.find(line); r != relabels_.end()) return r->second;
  if (auto a = answers_.find(line); a != answers_.end()) return a->second;
  return std::nullopt;
}

std::optional<Label> SpeakerBook::speaker_of(std::uint64_t line) {
  if (!said_) return std::nullopt;
  read_until(line, clock_->now() + 500ms);
  std::optional<Label> out;
  if (auto a = answers_.find(line); a != answers_.end()) {
    out = a->second;
    answers_.erase(a);
  }
  if (auto r = relabels_.find(line); r != relabels_.end()) {
    out = r->second;
    relabels_.erase(r);
  }
  answers_.erase(answers_.begin(), answers_.lower_bound(line));
  return out;
}

void SpeakerBook::unlabelled(std::uint64_t line, bool has_label, std::string_view text) {
  if (has_label || !said_ || !consent_ || !names::sounds_like_intro(text)) return;
  intros_.emplace_back(line, std::string(text));
}

std::pair<SpeakerBook::Relabels, std::vector<SpeakerBook::Resolved>> SpeakerBook::labelled(
    std::uint64_t line) {
  Relabels changed(relabels_.begin(), relabels_.lower_bound(line));
  relabels_.erase(relabels_.begin(), relabels_.lower_bound(line));
  std::vector<Resolved> resolved;
  if (changed.empty()) return {changed, resolved};
  auto split = std::ranges::partition_point(intros_, [&](const auto& i) { return i.first < line; });
  for (auto it = intros_.begin(); it != split; ++it) {
    auto at = std::ranges::find(changed, it->first, &std::pair<std::uint64_t, Label>::first);
    if (at != changed.end()) resolved.push_back({it->first, at->second, std::move(it->second)});
  }
  intros_.erase(intros_.begin(), split);
  return {changed, resolved};
}

void SpeakerBook::name(Label label, std::optional<std::string> name) {
  named_.insert(label);
  std::erase_if(names_, [&](const auto& n) { return n.first == label; });
  if (name) names_.emplace_back(label, std::move(*name));
}

std::string SpeakerBook::label(Label label) const {
  auto it = std::ranges::find(names_, label, &std::pair<Label, std::string>::first);
  if (it != names_.end()) return it->second;
  return "Speaker " + std::to_string(label);
}

void SpeakerBook::set_consent(bool voices, bool names_too) {
  consent_ = voices && names_too;
  if (consent_) return;
  named_.clear();
  names_.clear();
  intros_.clear();
}

std::optional<std::string> SpeakerBook::suggestion(TranslatorCore* translator,
                                                   std::string_view glossary, bool has_label,
                                                   Label label, std::string_view text) {
  if (!has_label || !consent_ || named_.contains(label)) return std::nullopt;
  if (!names::sounds_like_intro(text)) return std::nullopt;
  std::optional<std::string> heard;
  bool asked_model = false;
  if (translator) {
    auto answer = translator->ask(kNamesSystem, text, kNameTokens);
    if (answer) {
      auto read = names::parse_name_answer(*answer);
      if (read.kind == names::NameAnswer::Kind::NoName) return std::nullopt;
      if (read.kind == names::NameAnswer::Kind::Name) {
        heard = read.name;
        asked_model = true;
      }
    }
  }
  if (!asked_model) heard = names::intro_name(text);
  if (!heard) return std::nullopt;
  std::vector<std::string> given;
  for (const auto& n : names_) given.push_back(n.second);
  std::string name = names::match_glossary(*heard, glossary, given);
  named_.insert(label);
  names_.emplace_back(label, name);
  return name;
}

}  // namespace lumra::engine::notes
