#include "lumra/asr/term_boost.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "lumra/asr/recognizer.hpp"
#include "lumra/base/text.hpp"

namespace lumra::asr {

namespace text = lumra::base::text;

namespace {

constexpr float kStartBonus = 2.0f;
constexpr float kContinueBonus = 3.0f;
constexpr float kPerChar = 0.5f;
constexpr float kMaxBonus = 6.0f;

std::string_view piece_of(std::span<const std::string> vocabulary, TokenId id) {
  return id < vocabulary.size() ? std::string_view(vocabulary[id]) : std::string_view();
}

std::size_t piece_chars(std::string_view piece) {
  return text::char_count(text::trim_start(piece));
}

}  // namespace

bool is_special_piece(std::string_view piece) {
  return piece.size() >= 3 && piece.front() == '<' && piece.back() == '>' &&
         piece.find(' ') == std::string_view::npos;
}

Pieces::Pieces(std::span<const std::string> vocabulary) {
  for (TokenId id = 0; id < vocabulary.size(); ++id) {
    const std::string& piece = vocabulary[id];
    if (piece.empty() || is_special_piece(piece)) continue;
    by_text_[piece].push_back(id);
    longest_ = std::max(longest_, piece.size());
  }
}

std::vector<std::pair<TokenId, std::size_t>> Pieces::starting(std::string_view s) const {
  std::vector<std::pair<TokenId, std::size_t>> out;
  const std::size_t most = std::min(longest_, s.size());
  for (std::size_t len = 1; len <= most; ++len) {
    if (!text::is_char_boundary(s, len)) continue;
    const auto it = by_text_.find(std::string(s.substr(0, len)));
    if (it == by_text_.end()) continue;
    for (const TokenId id : it->second) out.emplace_back(id, len);
  }
  return out;
}

TermBoost::TermBoost(std::span<const std::string> hints, std::span<const std::string> vocabulary) {
  const Pieces pieces(vocabulary);
  for (const std::string& hint : hints) {
    const std::string_view trimmed = text::trim(hint);
    if (trimmed.empty()) continue;
    if (terms_.size() >= kMaxTerms) continue;
    std::string term_text = " ";
    term_text += trimmed;
    if (term_text.size() > kMaxTermBytes) continue;

    Term term;
    term.len = term_text.size();
    term.steps.resize(term.len);
    for (std::size_t k = 0; k < term.len; ++k) {
      if (!text::is_char_boundary(term_text, k)) continue;
      for (const auto& [id, len] : pieces.starting(std::string_view(term_text).substr(k))) {
        term.steps[k].push_back({id, k + len});
      }
      std::sort(term.steps[k].begin(), term.steps[k].end());
    }

    std::vector<bool> reachable(term.len + 1, false);
    reachable[0] = true;
    for (std::size_t k = 0; k < term.len; ++k) {
      if (!reachable[k]) continue;
      for (const Step& step : term.steps[k]) reachable[step.end] = true;
    }
    if (reachable[term.len]) terms_.push_back(std::move(term));
  }
  for (const Term& term : terms_) {
    for (const Step& step : term.steps[0]) starts_.push_back(step.id);
  }
  std::sort(starts_.begin(), starts_.end());
  starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
  for (const TokenId id : starts_) starts_lower_.push_back(text::lower(piece_of(vocabulary, id)));
}

bool TermBoost::is_start(TokenId id) const {
  return std::binary_search(starts_.begin(), starts_.end(), id);
}

std::string Term::debug_text() const {
  std::string out = "Term { steps: [";
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (k > 0) out += ", ";
    out += '[';
    for (std::size_t i = 0; i < steps[k].size(); ++i) {
      if (i > 0) out += ", ";
      out += fmt::format("({}, {})", steps[k][i].id, steps[k][i].end);
    }
    out += ']';
  }
  out += fmt::format("], len: {} }}", len);
  return out;
}

std::string TermBoost::debug_text() const {
  std::string out = "TermBoost { terms: [";
  for (std::size_t i = 0; i < terms_.size(); ++i) {
    if (i > 0) out += ", ";
    out += terms_[i].debug_text();
  }
  out += fmt::format("], starts: [{}], starts_lower: [", fmt::join(starts_, ", "));
  for (std::size_t i = 0; i < starts_lower_.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(starts_lower_[i]);
  }
  out += "] }";
  return out;
}

float Walk::bonus(TokenId token, std::size_t chars) const {
  const float per_chars = kPerChar * static_cast<float>(chars);
  float start = 0.0f;
  if (boost_->is_start(token)) start = kStartBonus + per_chars;
  float continuation = 0.0f;
  for (const auto& [term, pos] : partial_) {
    const std::vector<Step>& steps = boost_->terms()[term].steps[pos];
    if (std::any_of(steps.begin(), steps.end(), [&](const Step& s) { return s.id == token; })) {
      continuation = kContinueBonus + per_chars;
      break;
    }
  }
  return std::min(std::max(start, continuation), kMaxBonus);
}

TokenId Walk::choose(std::span<const float> logits, TokenId best, TokenId blank,
                     std::span<const std::string> vocabulary) const {
  if (best == blank || boost_->terms().empty() || best >= logits.size()) return best;
  const std::size_t v = logits.size();
  const auto score = [&](TokenId id) {
    return logits[id] + bonus(id, piece_chars(piece_of(vocabulary, id)));
  };
  // The bonus is at most kMaxBonus, so a candidate that cannot pass the leader even
  // with it is not scored.
  const auto can_win = [&](TokenId id, float leader_score) {
    return !(logits[id] + kMaxBonus <= leader_score);
  };
  TokenId leader = best;
  float leader_score = score(best);
  const std::string lb = text::lower(piece_of(vocabulary, best));

  const std::vector<TokenId>& starts = boost_->starts();
  const std::vector<std::string>& starts_lower = boost_->starts_lower();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const TokenId s = starts[i];
    const std::string& ls = starts_lower[i];
    // A start that only extends, shortens or re-cases the model's own choice is not offered.
    if (ls.starts_with(lb) || lb.starts_with(ls)) continue;
    if (s == leader || s == blank || s >= v || !can_win(s, leader_score)) continue;
    const float sc = score(s);
    if (sc > leader_score) {
      leader = s;
      leader_score = sc;
    }
  }
  for (const auto& [term, pos] : partial_) {
    for (const Step& step : boost_->terms()[term].steps[pos]) {
      if (step.id >= v || step.id == blank || step.id == leader) continue;
      if (!can_win(step.id, leader_score)) continue;
      const float sc = score(step.id);
      if (sc > leader_score) {
        leader = step.id;
        leader_score = sc;
      }
    }
  }
  return leader;
}

void Walk::wrote(TokenId token) {
  std::vector<std::pair<std::size_t, std::size_t>> next;
  const std::vector<Term>& terms = boost_->terms();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    for (const Step& step : terms[i].steps[0]) {
      if (step.id == token && step.end < terms[i].len) next.emplace_back(i, step.end);
    }
  }
  for (const auto& [term, pos] : partial_) {
    for (const Step& step : terms[term].steps[pos]) {
      if (step.id == token && step.end < terms[term].len) next.emplace_back(term, step.end);
    }
  }
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  partial_ = std::move(next);
}

}  // namespace lumra::asr
