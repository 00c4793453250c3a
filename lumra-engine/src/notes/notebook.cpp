#include "lumra/engine/notes/notebook.hpp"

#include <algorithm>
#include <limits>

#include "lumra/base/text.hpp"
#include "lumra/engine/notes/text.hpp"
#include "lumra/translate/checks/grounding.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::notes {

namespace text = base::text;
namespace grounding = translate::checks::grounding;
using std::chrono::seconds;

namespace {

// Whole seconds from `then` to `now`, never negative.
seconds since(base::Instant then, base::Instant now) {
  if (now <= then) return seconds(0);
  return std::chrono::duration_cast<seconds>(now - then);
}

std::string joined(std::span<const std::string> pieces) {
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Letters and digits only, lower-cased, for telling repeated topic titles.
std::u32string reduced(std::string_view title) {
  std::u32string out;
  for (char32_t c : text::to_u32(text::lower(title))) {
    if (text::is_alphanumeric(c)) out += c;
  }
  return out;
}

bool repeats(std::string_view candidate, std::string_view existing) {
  std::u32string a = reduced(candidate);
  std::u32string b = reduced(existing);
  const std::u32string& shorter = a.size() <= b.size() ? a : b;
  const std::u32string& longer = a.size() <= b.size() ? b : a;
  if (shorter.empty()) return false;
  if (a == b) return true;
  return weight(text::to_utf8(shorter)) >= 8 && longer.find(shorter) != std::u32string::npos;
}

bool in_notes_language(const PairPack& pack, std::string_view s) {
  return !pack.target_script || pack.target_script(s);
}

}  // namespace

// The batch of the reply being merged.
struct Notebook::Merge {
  std::vector<NoteLine> batch;
  std::vector<std::uint64_t> numbers;
  std::string_view glossary;
  const PairPack* pack = nullptr;
};

void Notebook::add(NoteLine line, bool opens_topic, base::Instant now) {
  heard_.push_back(line.id);
  // Ids mostly come in order, so the sorted copy grows at its end.
  heard_by_id_.insert(std::ranges::upper_bound(heard_by_id_, line.id), line.id);
  waiting_.push_back({std::move(line), now});
  if (opens_topic) topic_opened_ = true;
}

bool Notebook::due(base::Instant now) const {
  if (waiting_.empty()) return false;
  if (not_before_ && now < *not_before_) return false;
  auto oldest = since(waiting_.front().arrived, now);
  auto newest = since(waiting_.back().arrived, now);
  if (oldest >= seconds(60)) return true;
  if (topic_opened_ && waiting_.size() >= 2 &&
      (!last_update_ || since(*last_update_, now) >= seconds(20))) {
    return true;
  }
  return newest >= seconds(8) && oldest >= seconds(30);
}

void Notebook::close(NoteSummary part) {
  if (sentences(part.text).size() > 3) to_condense_.push_back(parts_.size());
  parts_.push_back(std::move(part));
  notes_.summary = whole_summary();
}

std::optional<NoteSummary> Notebook::whole_summary() const {
  std::vector<const NoteSummary*> all;
  for (const auto& p : parts_) all.push_back(&p);
  if (current_) all.push_back(&*current_);
  if (all.empty()) return std::nullopt;
  NoteSummary out{"", all.front()->first_line, all.back()->last_line};
  for (const auto* p : all) {
    if (p != all.front()) out.text += ' ';
    out.text += p->text;
  }
  return out;
}

Request Notebook::request(const TranslatorCore& translator, std::string_view glossary) const {
  const PairPack& pack = translator.pack();
  Request r;
  r.lines = std::min(waiting_.size(), batch_now());
  auto terms = text::trim(glossary);
  r.system = std::string(pack.notes);
  if (!terms.empty()) {
    r.system += "\n\n";
    r.system += pack.terms_label;
    r.system += ": ";
    r.system += terms;
  }
  std::string& u = r.user;
  u += kSummarySoFar;
  u += current_ ? std::string_view(current_->text) : kNone;
  u += kCurrentTopic;
  u += notes_.topics.empty() ? kNone : std::string_view(notes_.topics.back().title);
  u += kNewLines;
  std::vector<std::uint64_t> openers;
  for (std::size_t i = 0; i < r.lines; ++i) {
    const NoteLine& line = waiting_[i].line;
    u += '[' + std::to_string(line.id) + "] ";
    if (line.speaker) u += *line.speaker + ": ";
    u += line.text;
    if (!line.translation.empty() && line.translation != line.text) {
      u += " | " + line.translation;
    }
    u += '\n';
    if (pack.opens_topic(line.text)) openers.push_back(line.id);
  }
  if (!openers.empty()) {
    u += kMaybeTopic;
    for (std::size_t i = 0; i < openers.size(); ++i) {
      if (i > 0) u += ", ";
      u += std::to_string(openers[i]);
    }
    u += '\n';
  }
  return r;
}

Outcome Notebook::shorten(std::size_t index, std::string_view answer,
                          const TranslatorCore& translator, std::string_view glossary) {
  if (index >= parts_.size()) return {};
  const std::string old = parts_[index].text;
  auto parsed = parse(answer);
  if (!parsed || !parsed->summary || parsed->summary->empty()) return {};
  const std::string& fresh = *parsed->summary;
  auto pieces = sentences(fresh);
  if (pieces.size() > 3) return {};
  if (weight(fresh) >= weight(old)) return {};
  std::vector<std::string> support{old};
  std::string_view only[] = {fresh};
  for (auto entry : grounding::glossary_in(glossary, only)) support.emplace_back(entry);
  const PairPack& pack = translator.pack();
  for (const auto& s : pieces) {
    if (!in_notes_language(pack, s)) return {};
    if (!grounding::unsupported(s, support, pack.grounding).empty()) return {};
  }
  parts_[index].text = joined(pieces);
  notes_.summary = whole_summary();
  return {true};
}

std::size_t Notebook::heard_between(std::uint64_t from, std::optional<std::uint64_t> below) const {
  auto first = std::ranges::lower_bound(heard_by_id_, from);
  auto last = below ? std::ranges::lower_bound(heard_by_id_, *below) : heard_by_id_.end();
  return last > first ? static_cast<std::size_t>(last - first) : 0;
}

std::size_t Notebook::heard_through(std::uint64_t from, std::uint64_t to) const {
  auto first = std::ranges::lower_bound(heard_by_id_, from);
  auto last = std::ranges::upper_bound(heard_by_id_, to);
  return last > first ? static_cast<std::size_t>(last - first) : 0;
}

std::optional<std::size_t> Notebook::topic_of(std::span<const std::uint64_t> lines) const {
  if (lines.empty()) return std::nullopt;
  std::uint64_t smallest = *std::ranges::min_element(lines);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < notes_.topics.size(); ++i) {
    if (notes_.topics[i].line <= smallest) found = i;
  }
  return found;
}

std::vector<std::string> Notebook::ungrounded(const Merge& merge, std::string_view item,
                                              std::span<const std::uint64_t> numbers,
                                              std::span<const std::string> extra) const {
  auto is_cited = [&](std::uint64_t id) {
    return std::ranges::find(numbers, id) != numbers.end();
  };
  std::vector<std::string> support;
  const auto& batch = merge.batch;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    bool near = is_cited(batch[i].id) || (i > 0 && is_cited(batch[i - 1].id)) ||
                (i + 1 < batch.size() && is_cited(batch[i + 1].id));
    if (!near) continue;
    support.push_back(batch[i].speaker ? *batch[i].speaker + ": " + batch[i].text
                                       : batch[i].text);
    support.push_back(batch[i].translation);
  }
  support.insert(support.end(), extra.begin(), extra.end());
  std::vector<std::string_view> views(support.begin(), support.end());
  std::vector<std::string> entries;
  for (auto entry : grounding::glossary_in(merge.glossary, views)) entries.emplace_back(entry);
  support.insert(support.end(), entries.begin(), entries.end());
  return grounding::unsupported(item, support, merge.pack->grounding);
}

void Notebook::bookkeeping(std::size_t sent, base::Instant now) {
  for (std::size_t i = 0; i < sent && !waiting_.empty(); ++i) waiting_.pop_front();
  topic_opened_ = false;
  last_update_ = now;
  not_before_.reset();
  failures_ = 0;
  timeouts_ = 0;
  grow();
}

void Notebook::grow() {
  if (!smaller_batch_) return;
  std::size_t doubled = *smaller_batch_ > std::numeric_limits<std::size_t>::max() / 2
                            ? std::numeric_limits<std::size_t>::max()
                            : *smaller_batch_ * 2;
  if (doubled >= batch_) {
    smaller_batch_.reset();
  } else {
    smaller_batch_ = doubled;
  }
}

void Notebook::shrink() {
  smaller_batch_ = std::max(std::min<std::size_t>(batch_, 4), batch_now() / 2);
}

Outcome Notebook::apply(std::string_view reply, std::size_t sent,
                        const TranslatorCore& translator, std::string_view glossary,
                        base::Instant now) {
  auto parsed = parse(reply);
  if (!parsed) {
    if (failures_++ >= 1) {
      bookkeeping(sent, now);
    } else {
      not_before_ = now + seconds(3);
    }
    return {};
  }
  Merge merge;
  merge.glossary = glossary;
  merge.pack = &translator.pack();
  const PairPack& pack = *merge.pack;
  for (std::size_t i = 0; i < sent && i < waiting_.size(); ++i) {
    merge.batch.push_back(waiting_[i].line);
    merge.numbers.push_back(waiting_[i].line.id);
  }
  if (merge.batch.empty()) return {};
  const std::uint64_t first = merge.numbers.front();
  const std::uint64_t last = merge.numbers.back();
  Outcome outcome;

  // Summary sentences.
  const std::string open_text = current_ ? current_->text : std::string();
  std::vector<std::string> kept;
  if (parsed->summary && !parsed->summary->empty()) {
    const std::string extra[] = {open_text};
    for (auto& s : sentences(*parsed->summary)) {
      if (!in_notes_language(pack, s)) continue;
      if (!text::trim(open_text).empty() &&
          grounding::unsupported(s, std::vector<std::string>{open_text}, pack.grounding)
              .empty()) {
        continue;
      }
      if (!ungrounded(merge, s, merge.numbers, extra).empty()) continue;
      if (kept.size() >= 2) continue;
      kept.push_back(std::move(s));
    }
  }
  std::string fresh = joined(kept);

  // Topics.
  std::vector<std::pair<std::string, std::uint64_t>> candidates;
  for (auto& t : parsed->topics) {
    if (std::ranges::find(merge.numbers, t.second) != merge.numbers.end()) {
      candidates.push_back(std::move(t));
    }
  }
  std::ranges::stable_sort(candidates, {}, &std::pair<std::string, std::uint64_t>::second);
  auto same_line = std::ranges::unique(candidates, {}, &std::pair<std::string, std::uint64_t>::second);
  candidates.erase(same_line.begin(), same_line.end());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& [title, line] = candidates[i];
    std::optional<std::uint64_t> end;
    if (i + 1 < candidates.size()) end = candidates[i + 1].second;
    const Topic* last_topic = notes_.topics.empty() ? nullptr : &notes_.topics.back();
    if (last_topic && (title == last_topic->title || line <= last_topic->line)) continue;
    if (std::ranges::any_of(notes_.topics,
                            [&](const Topic& t) { return repeats(title, t.title); })) {
      continue;
    }
    if (last_topic && heard_between(last_topic->line, line) < 5) continue;
    if (!in_notes_language(pack, title)) continue;
    std::vector<std::uint64_t> span;
    for (auto n : merge.numbers) {
      if (n >= line && (!end || n < *end)) span.push_back(n);
    }
    if (!ungrounded(merge, title, span, {}).empty()) continue;
    notes_.topics.push_back({title, line});
    outcome.changed = true;
  }

  // Decisions and action items.
  std::vector<std::string> appended;
  auto topic_title = [&](std::optional<std::size_t> topic) {
    return topic ? notes_.topics[*topic].title : std::string();
  };
  for (auto& [decision, lines] : parsed->decisions) {
    if (!in_notes_language(pack, decision)) continue;
    auto c = cited(lines, merge.numbers);
    auto topic = topic_of(c);
    const std::string extra[] = {topic_title(topic)};
    if (c.empty() || !ungrounded(merge, decision, c, extra).empty()) continue;
    if (weak(decision, c, merge.batch)) continue;
    if (std::ranges::any_of(notes_.decisions,
                            [&](const Decision& d) { return d.text == decision; })) {
      continue;
    }
    notes_.decisions.push_back({decision, c, topic});
    appended.push_back(decision);
    outcome.changed = true;
  }
  for (auto& a : parsed->actions) {
    if (!in_notes_language(pack, a.task)) continue;
    auto c = cited(a.lines, merge.numbers);
    auto topic = topic_of(c);
    const std::string extra[] = {topic_title(topic)};
    std::string whole = a.task + ' ' + a.owner.value_or("") + ' ' + a.due.value_or("");
    if (c.empty() || !ungrounded(merge, whole, c, extra).empty()) continue;
    if (weak(a.task, c, merge.batch)) continue;
    if (a.owner) {
      std::vector<const NoteLine*> lines;
      for (const auto& l : merge.batch) {
        if (std::ranges::find(c, l.id) != c.end()) lines.push_back(&l);
      }
      if (!owner_stated(*a.owner, lines, glossary, pack)) a.owner.reset();
    }
    if (std::ranges::any_of(notes_.actions, [&](const Action& b) {
          return b.task == a.task && b.owner == a.owner;
        })) {
      continue;
    }
    notes_.actions.push_back({a.task, a.owner, a.due, c, topic});
    appended.push_back(a.task);
    outcome.changed = true;
  }

  // The open summary part.
  if (fresh.empty()) {
    std::vector<std::string> made;
    for (std::size_t i = 0; i < appended.size() && i < 2; ++i) {
      made.push_back(sentence_of(appended[i]));
    }
    fresh = joined(made);
  }
  if (!fresh.empty() || current_) {
    if (!current_) {
      current_ = NoteSummary{fresh, first, last};
    } else {
      if (!fresh.empty()) current_->text += ' ' + fresh;
      current_->last_line = last;
    }
    if (heard_through(current_->first_line, current_->last_line) > 149) {
      NoteSummary part = std::move(*current_);
      current_.reset();
      close(std::move(part));
    }
    notes_.summary = whole_summary();
    if (!fresh.empty()) outcome.changed = true;
  }
  bookkeeping(sent, now);
  return outcome;
}

void Notebook::tidy_topics() {
  auto& topics = notes_.topics;
  auto lines_of = [&](std::size_t i) {
    std::optional<std::uint64_t> below;
    if (i + 1 < topics.size()) below = topics[i + 1].line;
    return heard_between(topics[i].line, below);
  };
  auto referenced = [&](std::size_t i) {
    return std::ranges::any_of(notes_.decisions, [&](const Decision& d) { return d.topic == i; }) ||
           std::ranges::any_of(notes_.actions, [&](const Action& a) { return a.topic == i; });
  };
  while (topics.size() >= 2) {
    std::optional<std::size_t> removed;
    std::size_t fewest = 0;
    for (std::size_t i = 1; i < topics.size(); ++i) {
      std::size_t n = lines_of(i);
      if (referenced(i) || n >= 20) continue;
      if (!removed || n < fewest) {
        removed = i;
        fewest = n;
      }
    }
    if (!removed) {
      if (topics.size() < 13) break;
      // Unreferenced first, then fewer lines, then earlier.
      std::tuple<bool, std::size_t> best{};
      for (std::size_t i = 1; i < topics.size(); ++i) {
        std::tuple<bool, std::size_t> key{referenced(i), lines_of(i)};
        if (!removed || key < best) {
          removed = i;
          best = key;
        }
      }
    }
    topics.erase(topics.begin() + static_cast<std::ptrdiff_t>(*removed));
    for (auto& d : notes_.decisions) d.topic = topic_of(d.lines);
    for (auto& a : notes_.actions) a.topic = topic_of(a.lines);
  }
}

Update Notebook::update(TranslatorCore& translator, std::string_view glossary,
                        const base::Clock& clock, const GiveWay& give_way) {
  if (!to_condense_.empty()) return condense(translator, glossary, clock, give_way);
  Request r = request(translator, glossary);
  auto answer = translator.ask_until(r.system, r.user, answer_tokens_, give_way);
  // From the answer: a request that took longer than the back-off would leave none.
  const base::Instant now = clock.now();
  if (!answer) {
    if (++failures_ == 1) {
      not_before_ = now + seconds(15);
    } else {
      bookkeeping(r.lines, now);
    }
    return std::unexpected(base::passed_on<Error>(answer.error()));
  }
  if (!*answer) {
    not_before_ = now + seconds(3);
    ++timeouts_;
    shrink();
    return std::optional<Outcome>();
  }
  return std::optional<Outcome>(apply(**answer, r.lines, translator, glossary, now));
}

Update Notebook::condense(TranslatorCore& translator, std::string_view glossary,
                          const base::Clock& clock, const GiveWay& give_way) {
  if (to_condense_.empty()) return std::optional<Outcome>(Outcome{});
  std::size_t index = to_condense_.front();
  std::string user = std::string(kCondenseUser) + parts_[index].text;
  auto answer = translator.ask_until(kCondenseSystem, user, answer_tokens_, give_way);
  const base::Instant now = clock.now();
  if (!answer) {
    to_condense_.pop_front();
    not_before_ = now + seconds(15);
    return std::unexpected(base::passed_on<Error>(answer.error()));
  }
  if (!*answer) {
    not_before_ = now + seconds(3);
    return std::optional<Outcome>();
  }
  to_condense_.pop_front();
  return std::optional<Outcome>(shorten(index, **answer, translator, glossary));
}

const Notes& Notebook::finish(TranslatorCore& translator, std::string_view glossary,
                              const base::Clock& clock, const GiveWay& give_way) {
  smaller_batch_.reset();
  if (!waiting_.empty()) {
    std::size_t allowed = 2 * ((waiting_.size() + batch_ - 1) / batch_);
    while (!give_way()) {
      if (!to_condense_.empty()) {
        auto r = condense(translator, glossary, clock, give_way);
        if (!r || !*r) break;
        if (waiting_.empty()) break;
        continue;
      }
      auto r = update(translator, glossary, clock, give_way);
      if (!r || !*r) break;
      if (waiting_.empty() || --allowed == 0) break;
    }
  }
  waiting_.clear();
  if (current_) {
    NoteSummary part = std::move(*current_);
    current_.reset();
    close(std::move(part));
    notes_.summary = whole_summary();
  }
  while (!to_condense_.empty() && !give_way()) {
    auto r = condense(translator, glossary, clock, give_way);
    if (!r || !*r) break;
  }
  tidy_topics();
  return notes_;
}

}  // namespace lumra::engine::notes
