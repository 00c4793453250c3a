#include "lumra/engine/notes/ask.hpp"

#include <algorithm>
#include <set>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::notes::ask {

namespace text = base::text;
namespace grounding = translate::checks::grounding;
using base::Json;

namespace {

std::size_t cost(const NoteLine& line) {
  return line.text.size() + line.translation.size() + (line.speaker ? line.speaker->size() : 0) +
         8;
}

bool occurs(const grounding::Word& word, std::string_view normalized) {
  return std::ranges::any_of(word.forms, [&](const std::string& form) {
    return normalized.find(form) != std::string_view::npos;
  });
}

std::size_t count_in(const std::vector<grounding::Word>& words, std::string_view s) {
  std::string normalized = grounding::normalize(s);
  return static_cast<std::size_t>(
      std::ranges::count_if(words, [&](const auto& w) { return occurs(w, normalized); }));
}

std::string numbers_text(std::span<const std::uint64_t> numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(numbers[i]);
  }
  return out;
}

bool listed(std::span<const std::uint64_t> lines, std::uint64_t id) {
  return std::ranges::find(lines, id) != lines.end();
}

bool rests_on(std::span<const std::uint64_t> item, std::span<const std::uint64_t> lines) {
  return std::ranges::any_of(item, [&](std::uint64_t n) { return listed(lines, n); });
}

}  // namespace

void Transcript::add(NoteLine line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > kTranscriptLines) lines_.pop_front();
}

std::optional<std::size_t> Transcript::position_of(std::uint64_t id) const {
  for (std::size_t p = 0; p < lines_.size(); ++p) {
    if (lines_[p].id == id) return p;
  }
  return std::nullopt;
}

std::vector<std::size_t> excerpt(const Transcript& transcript, const Notes& notes,
                                 std::string_view question, WordFn words) {
  const std::size_t n = transcript.size();
  std::size_t total = 0;
  for (std::size_t p = 0; p < n; ++p) total += cost(transcript[p]);
  std::vector<std::size_t> out;
  if (n <= kShownLines && total <= kShownCost) {
    for (std::size_t p = 0; p < n; ++p) out.push_back(p);
    return out;
  }
  const auto asked = words ? words(question) : std::vector<grounding::Word>{};
  std::vector<std::size_t> score(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const NoteLine& l = transcript[p];
    score[p] = 2 * count_in(asked, l.speaker.value_or("") + " " + l.text + " " + l.translation);
  }
  std::set<std::size_t> noted;
  auto add_item = [&](std::string_view item, std::span<const std::uint64_t> lines) {
    std::size_t k = count_in(asked, item);
    for (auto number : lines) {
      if (auto p = transcript.position_of(number)) {
        score[*p] += k;
        noted.insert(*p);
      }
    }
  };
  for (const auto& d : notes.decisions) add_item(d.text, d.lines);
  for (const auto& a : notes.actions) add_item(a.task, a.lines);
  for (std::size_t t = 0; t < notes.topics.size(); ++t) {
    std::size_t k = count_in(asked, notes.topics[t].title);
    if (k == 0) continue;
    std::optional<std::uint64_t> below;
    if (t + 1 < notes.topics.size()) below = notes.topics[t + 1].line;
    for (std::size_t p = 0; p < n; ++p) {
      auto id = transcript[p].id;
      if (id >= notes.topics[t].line && (!below || id < *below)) score[p] += k;
    }
  }
  std::vector<std::size_t> candidates;
  for (std::size_t p = 0; p < n; ++p) {
    if (score[p] != 0) candidates.push_back(p);
  }
  std::ranges::sort(candidates, [&](std::size_t a, std::size_t b) {
    return score[a] != score[b] ? score[a] > score[b] : a > b;
  });
  std::vector<std::size_t> offer;
  for (auto x : candidates) {
    if (x > 0) offer.push_back(x - 1);
    offer.push_back(x);
    offer.push_back(x + 1);
  }
  offer.insert(offer.end(), noted.rbegin(), noted.rend());
  for (std::size_t p = n; p > 0 && p + 8 > n; --p) offer.push_back(p - 1);
  std::set<std::size_t> chosen;
  std::size_t used = 0;
  for (auto p : offer) {
    if (chosen.size() >= kShownLines) break;
    if (p >= n || chosen.contains(p)) continue;
    if (used + cost(transcript[p]) <= kShownCost) {
      chosen.insert(p);
      used += cost(transcript[p]);
    }
  }
  return {chosen.begin(), chosen.end()};
}

std::vector<std::uint64_t> supporting(std::string_view answer, const Transcript& transcript,
                                      std::span<const std::size_t> shown, WordFn words) {
  std::vector<grounding::Word> kept;
  if (words) {
    for (auto& w : words(answer)) {
      std::erase_if(w.forms, [](const std::string& f) { return f.starts_with('\0'); });
      if (!w.forms.empty()) kept.push_back(std::move(w));
    }
  }
  std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> covers;
  for (auto p : shown) {
    if (p >= transcript.size()) continue;
    const NoteLine& l = transcript[p];
    std::string normalized =
        grounding::normalize(l.speaker.value_or("") + " " + l.text + "\n" + l.translation);
    std::vector<std::size_t> covered;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (occurs(kept[i], normalized)) covered.push_back(i);
    }
    covers.emplace_back(l.id, std::move(covered));
  }
  std::set<std::size_t> covered;
  std::vector<std::uint64_t> picked;
  while (picked.size() < 3) {
    std::size_t best_gain = 0;
    const std::pair<std::uint64_t, std::vector<std::size_t>>* best = nullptr;
    for (const auto& c : covers) {
      if (listed(picked, c.first)) continue;
      auto gain = static_cast<std::size_t>(
          std::ranges::count_if(c.second, [&](std::size_t i) { return !covered.contains(i); }));
      if (gain > best_gain || (gain == best_gain && gain > 0 && best && c.first > best->first)) {
        best_gain = gain;
        best = &c;
      }
    }
    if (!best) break;
    covered.insert(best->second.begin(), best->second.end());
    picked.push_back(best->first);
  }
  std::ranges::sort(picked);
  return picked;
}

std::string_view outcome(const Answered& a) {
  static constexpr std::string_view kNames[] = {"found", "not-said", "withheld", "no-lines",
                                                "unavailable"};
  return kNames[a.index()];
}

Asked Asked::received(std::string_view question, std::uint64_t id) {
  return {std::string(text::cut_chars(text::trim(question), kQuestionChars)), id, 0};
}

core::event::Answer event_answer(const Answer& a) {
  core::event::Answer out;
  out.id = a.id;
  out.question = a.question;
  out.outcome = std::string(outcome(a.answered));
  if (const auto* found = std::get_if<answered::Found>(&a.answered)) {
    out.text = found->text;
    out.lines = found->lines;
  } else if (const auto* withheld = std::get_if<answered::Withheld>(&a.answered)) {
    out.unsupported = withheld->unsupported;
    out.withheld_answer = withheld->text;
  }
  return out;
}

std::string request(const Transcript& transcript, const Notes& notes,
                    std::span<const std::size_t> shown, std::string_view question) {
  std::string u(kNotesHeading);
  u += "Summary: ";
  u += notes.summary ? std::string_view(notes.summary->text) : kNone;
  u += '\n';
  for (const auto& d : notes.decisions) u += "Decided: " + d.text + " [" + numbers_text(d.lines) + "]\n";
  for (const auto& a : notes.actions) {
    u += "To do: " + a.task;
    if (a.owner || a.due) {
      u += " (";
      u += a.owner.value_or("");
      if (a.owner && a.due) u += ", ";
      u += a.due.value_or("");
      u += ')';
    }
    u += " [" + numbers_text(a.lines) + "]\n";
  }
  u += kLinesHeading;
  std::optional<std::size_t> previous;
  for (auto p : shown) {
    if (p >= transcript.size()) continue;
    if ((!previous && p != 0) || (previous && p > *previous + 1)) u += kLeftOut;
    const NoteLine& l = transcript[p];
    u += '[' + std::to_string(l.id) + "] ";
    if (l.speaker) u += *l.speaker + ": ";
    u += l.text;
    if (!l.translation.empty() && l.translation != l.text) u += " | " + l.translation;
    u += '\n';
    previous = p;
  }
  if (previous && *previous + 1 < transcript.size()) u += kLeftOut;
  u += kQuestion;
  u += question;
  return u;
}

std::optional<std::uint64_t> parse(const Json& e) {
  if (e.is_number_unsigned()) return e.get<std::uint64_t>();
  if (e.is_number_integer()) {
    auto v = e.get<std::int64_t>();
    return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  if (!e.is_string()) return std::nullopt;
  std::string_view s = text::trim(e.get_ref<const std::string&>());
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  s = text::trim(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

Answered grounded(std::string_view answer, std::span<const std::uint64_t> lines,
                  const Transcript& transcript, const Notes& notes, std::string_view question,
                  const TranslatorCore& translator, std::string_view terms) {
  std::vector<std::string> sources;
  const std::size_t n = transcript.size();
  for (std::size_t p = 0; p < n; ++p) {
    bool near = listed(lines, transcript[p].id) || (p > 0 && listed(lines, transcript[p - 1].id)) ||
                (p + 1 < n && listed(lines, transcript[p + 1].id));
    if (!near) continue;
    const NoteLine& l = transcript[p];
    sources.push_back(l.speaker ? *l.speaker + ": " + l.text : l.text);
    sources.push_back(l.translation);
  }
  for (const auto& d : notes.decisions) {
    if (rests_on(d.lines, lines)) sources.push_back(d.text);
  }
  for (const auto& a : notes.actions) {
    if (!rests_on(a.lines, lines)) continue;
    std::string item = a.task;
    if (a.owner) item += ' ' + *a.owner;
    if (a.due) item += ' ' + *a.due;
    sources.push_back(std::move(item));
  }
  std::vector<std::string_view> views(sources.begin(), sources.end());
  std::vector<std::string> entries;
  for (auto entry : grounding::glossary_in(terms, views)) entries.emplace_back(entry);
  sources.insert(sources.end(), entries.begin(), entries.end());
  WordFn words = translator.pack().grounding;
  auto missing = grounding::unsupported(answer, sources, words);
  const std::string asked = grounding::normalize(question);
  std::erase_if(missing, [&](const std::string& w) {
    if (std::ranges::any_of(w, [](char c) { return c >= '0' && c <= '9'; })) return false;
    auto split = words ? words(w) : std::vector<grounding::Word>{};
    return std::ranges::any_of(split, [&](const auto& word) { return occurs(word, asked); });
  });
  if (!missing.empty()) return answered::Withheld{std::string(answer), std::move(missing)};
  return answered::Found{std::string(answer), {lines.begin(), lines.end()}};
}

Answered check(std::string_view reply, const Transcript& transcript, const Notes& notes,
               std::span<const std::size_t> shown, std::string_view question,
               const TranslatorCore& translator, std::string_view terms) {
  auto open = reply.find('{');
  auto close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return answered::Unavailable{};
  }
  auto value = base::parse_json(reply.substr(open, close - open + 1));
  if (!value || !value->is_object()) return answered::Unavailable{};
  std::string answer;
  if (auto it = value->find("answer"); it != value->end() && it->is_string()) {
    answer = text::trim(it->get_ref<const std::string&>());
  }
  std::vector<std::uint64_t> numbers;
  if (auto it = value->find("lines"); it != value->end() && it->is_array()) {
    for (const auto& e : *it) {
      if (auto n = parse(e)) numbers.push_back(*n);
    }
  }
  if (answer.empty() || numbers.empty()) return answered::NotSaid{};
  std::vector<std::uint64_t> shown_ids;
  for (auto p : shown) {
    if (p < transcript.size()) shown_ids.push_back(transcript[p].id);
  }
  std::vector<std::uint64_t> remaining;
  for (auto n : numbers) {
    if (listed(shown_ids, n)) remaining.push_back(n);
  }
  std::ranges::sort(remaining);
  remaining.erase(std::unique(remaining.begin(), remaining.end()), remaining.end());
  std::optional<Answered> first;
  if (!remaining.empty()) {
    auto verdict = grounded(answer, remaining, transcript, notes, question, translator, terms);
    if (std::holds_alternative<answered::Found>(verdict)) return verdict;
    first = std::move(verdict);
  }
  auto support = supporting(answer, transcript, shown, translator.pack().grounding);
  if (!support.empty() && support != remaining) {
    auto verdict = grounded(answer, support, transcript, notes, question, translator, terms);
    if (std::holds_alternative<answered::Found>(verdict)) return verdict;
  }
  if (first) return *first;
  return answered::NotSaid{};
}

Result answer(TranslatorCore& translator, const Transcript& transcript, const Notes& notes,
              std::string_view terms, const Asked& asked, const GiveWay& give_way) {
  if (transcript.empty()) return asked.answer(answered::NoLines{});
  const PairPack& pack = translator.pack();
  auto shown = excerpt(transcript, notes, asked.question, pack.grounding);
  std::string system(pack.question);
  if (auto trimmed = text::trim(terms); !trimmed.empty()) {
    system += "\n\n";
    system += pack.terms_label;
    system += ": ";
    system += trimmed;
  }
  const std::string user = request(transcript, notes, shown, asked.question);
  auto ask = [&](const std::string& message) {
    return asked.tries <= 1 ? translator.ask_until(system, message, kAnswerTokens, give_way)
                            : translator.ask_holding(system, message, kAnswerTokens, give_way);
  };
  LUMRA_TRY(reply, ask(user), base::passed_on<Error>);
  if (!*reply) return std::optional<Answer>();
  Answered verdict = check(**reply, transcript, notes, shown, asked.question, translator, terms);
  if (const auto* withheld = std::get_if<answered::Withheld>(&verdict)) {
    std::string again = user + std::string(kReaskStart);
    for (std::size_t i = 0; i < withheld->unsupported.size(); ++i) {
      if (i > 0) again += ", ";
      again += withheld->unsupported[i];
    }
    again += kReaskEnd;
    LUMRA_TRY(second, ask(again), base::passed_on<Error>);
    if (!*second) return std::optional<Answer>();
    verdict = check(**second, transcript, notes, shown, asked.question, translator, terms);
  }
  return asked.answer(std::move(verdict));
}

bool interrupts(const core::ToTranslator& message) {
  return std::holds_alternative<core::to_translator::Line>(message) ||
         std::holds_alternative<core::to_translator::Ask>(message) ||
         std::holds_alternative<core::to_translator::FinishNotes>(message);
}

GiveWay give_way(const Asked& asked, std::deque<core::ToTranslator>& pending,
                 base::Receiver<core::ToTranslator>& queue, const std::atomic<bool>& stop) {
  return [tries = asked.tries, &pending, &queue, &stop] {
    for (auto& m : queue.drain()) pending.push_back(std::move(m));
    if (stop.load()) return true;
    if (tries >= 2) return false;
    return std::ranges::any_of(pending, [](const auto& m) { return interrupts(m); });
  };
}

}  // namespace lumra::engine::notes::ask
