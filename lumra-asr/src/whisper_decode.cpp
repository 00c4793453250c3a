#include "lumra/asr/whisper_decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"

namespace lumra::asr::whisper {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

void suppress(std::span<float> logits, TokenId id) {
  if (id < logits.size()) logits[id] = kNegInf;
}

void suppress_range(std::span<float> logits, TokenId from, TokenId to) {
  to = std::min<TokenId>(to, logits.size());
  for (TokenId id = from; id < to; ++id) logits[id] = kNegInf;
}

bool same_run(std::span<const TokenId> a, std::span<const TokenId> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The last `block * times` ids are one block repeated `times` times.
bool ends_in_repeats(std::span<const TokenId> ids, std::size_t block, std::size_t times) {
  if (ids.size() < block * times) return false;
  const auto tail = ids.last(block * times);
  for (std::size_t i = block; i < tail.size(); ++i) {
    if (tail[i] != tail[i - block]) return false;
  }
  return true;
}

bool holds_run(std::span<const TokenId> haystack, std::span<const TokenId> run) {
  if (run.empty() || haystack.size() < run.size()) return false;
  return std::search(haystack.begin(), haystack.end(), run.begin(), run.end()) != haystack.end();
}

}  // namespace

std::expected<GenerationConfig, Error> parse_generation_config(std::string_view json) {
  static constexpr std::array<const char*, 4> kKeys = {"suppress_tokens", "begin_suppress_tokens",
                                                       "no_timestamps_token_id",
                                                       "max_initial_timestamp_index"};
  auto parsed = base::parse_json(json);
  if (!parsed) return std::unexpected(Error::model(parsed.error().message()));
  try {
    const auto& doc = *parsed;
    if (doc.is_array() && doc.size() != 4) {
      return std::unexpected(Error::model(fmt::format("expected 4 values, found {}", doc.size())));
    }
    if (!doc.is_array() && !doc.is_object())
      return std::unexpected(Error::model("expected an object"));
    const auto field = [&](std::size_t i) -> const nlohmann::json& {
      if (doc.is_array()) return doc[i];
      const auto it = doc.find(kKeys[i]);
      if (it == doc.end()) throw std::runtime_error(fmt::format("missing field `{}`", kKeys[i]));
      return *it;
    };
    const auto id = [&](const nlohmann::json& v, std::size_t i) {
      if (!v.is_number_unsigned()) {
        throw std::runtime_error(
            fmt::format("field `{}` holds a value that is not an id", kKeys[i]));
      }
      return v.get<TokenId>();
    };
    const auto ids = [&](std::size_t i) {
      const auto& v = field(i);
      if (!v.is_array())
        throw std::runtime_error(fmt::format("field `{}` is not a list", kKeys[i]));
      std::vector<TokenId> out;
      for (const auto& x : v) out.push_back(id(x, i));
      return out;
    };
    GenerationConfig out;
    out.suppress_tokens = ids(0);
    out.begin_suppress_tokens = ids(1);
    out.no_timestamps_token_id = id(field(2), 2);
    out.max_initial_timestamp_index = id(field(3), 3);
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(Error::model(e.what()));
  }
}

bool context_applies(const std::optional<Context>& context, std::int64_t language) {
  return context && context->language == language && !context->ids.empty();
}

DecodeRequest decode_request(std::span<const std::int64_t, 3> prompt,
                             const std::optional<std::int64_t>& previous,
                             std::span<const TokenId> hints, std::span<const std::size_t> joins,
                             const std::optional<Context>& context, bool with_prompt,
                             std::size_t limit, std::optional<float> speech_end) {
  DecodeRequest out;
  out.limit = limit;
  out.speech_end = speech_end;
  const bool applies = context_applies(context, prompt[1]);
  if (with_prompt && previous && (!hints.empty() || applies)) {
    constexpr auto kMax = static_cast<TokenId>(std::numeric_limits<std::int64_t>::max());
    out.prefix.push_back(*previous);
    for (const TokenId id : hints) {
      if (id <= kMax) out.prefix.push_back(static_cast<std::int64_t>(id));
    }
    if (applies) {
      for (const TokenId id : context->ids) {
        if (id <= kMax) out.prefix.push_back(static_cast<std::int64_t>(id));
      }
      out.context = context->ids;
    }
    out.armed = true;
    out.hints.assign(hints.begin(), hints.end());
    out.joins.assign(joins.begin(), joins.end());
  }
  out.prefix.insert(out.prefix.end(), prompt.begin(), prompt.end());
  return out;
}

void apply_rules(const Rules& rules, std::span<const TokenId> generated, std::span<float> logits) {
  const TokenId vocab = logits.size();
  const TokenId tb = rules.timestamp_begin;
  for (const TokenId id : rules.suppress) suppress(logits, id);
  suppress(logits, rules.no_timestamps);
  if (generated.empty()) {
    for (const TokenId id : rules.begin_suppress) suppress(logits, id);
    suppress_range(logits, 0, tb);
    // The first token is a timestamp no later than the initial maximum.
    if (tb + rules.max_initial_timestamp + 1 > tb) {
      suppress_range(logits, tb + rules.max_initial_timestamp + 1, vocab);
    }
  } else {
    const bool last = rules.is_timestamp(generated.back());
    const bool penultimate = generated.size() < 2 || rules.is_timestamp(generated.end()[-2]);
    if (last && penultimate) {
      suppress_range(logits, tb, vocab);
    } else if (last) {
      suppress_range(logits, 0, rules.end);
    }
    const auto latest = std::find_if(generated.rbegin(), generated.rend(),
                                     [&](TokenId id) { return rules.is_timestamp(id); });
    if (latest != generated.rend()) {
      // Timestamps never go back; a closing one may repeat the opening time.
      const TokenId upto = (last && !penultimate) ? *latest : *latest + 1;
      suppress_range(logits, tb, upto);
    }
  }
  const float m = *std::max_element(logits.begin(), logits.end());
  if (std::isfinite(m)) {
    double sum = 0.0;
    for (TokenId id = std::min(tb, vocab); id < vocab; ++id)
      sum += std::exp(double(logits[id]) - m);
    float best_text = kNegInf;
    for (TokenId id = 0; id < std::min(tb, vocab); ++id)
      best_text = std::max(best_text, logits[id]);
    if (sum > 0.0 && std::log(sum) + m > best_text) suppress_range(logits, 0, tb);
  }
}

Choice choose(std::span<const float> logits) {
  Choice out;
  float m = kNegInf;
  for (std::size_t id = 0; id < logits.size(); ++id) {
    if (logits[id] > m) {
      m = logits[id];
      out.id = id;
    }
  }
  if (!std::isfinite(m)) {
    out.logprob = kNegInf;
    return out;
  }
  double sum = 0.0;
  for (const float l : logits) sum += std::exp(double(l) - m);
  out.logprob = static_cast<float>(double(logits[out.id]) - m - std::log(sum));
  return out;
}

bool repeats_a_phrase(std::span<const TokenId> ids) {
  if (ids.size() < 6) return false;
  for (std::size_t p = 2; p <= 16 && 3 * p <= ids.size(); ++p) {
    for (std::size_t s = 0; s + 3 * p <= ids.size(); ++s) {
      if (same_run(ids.subspan(s, p), ids.subspan(s + p, p)) &&
          same_run(ids.subspan(s, p), ids.subspan(s + 2 * p, p))) {
        return true;
      }
    }
  }
  return false;
}

namespace {

// The prompt guards: the decoder copies its context, crosses a hint joint, or loops
// over a phrase.
bool copies_prompt(const DecodeRequest& request, const Rules& rules,
                   std::span<const TokenId> generated) {
  const auto& context = request.context;
  if (context.size() >= 3) {
    const std::size_t k = std::min<std::size_t>(context.size(), 6);
    if (generated.size() >= k && holds_run(context, generated.last(k))) return true;
  }
  if (generated.size() >= 3) {
    const auto last3 = generated.last(3);
    for (const std::size_t j : request.joins) {
      if (j >= 1 && j + 1 < request.hints.size() && last3[0] == request.hints[j - 1] &&
          last3[1] == request.hints[j] && last3[2] == request.hints[j + 1]) {
        return true;
      }
    }
  }
  std::vector<TokenId> text;
  for (const TokenId id : generated.last(std::min<std::size_t>(generated.size(), 48))) {
    if (!rules.is_timestamp(id)) text.push_back(id);
  }
  if (text.size() >= 6 && ends_in_repeats(text, 2, 3)) return true;
  for (std::size_t n = 9; n <= 48 && n <= text.size(); n += 3) {
    if (repeats_a_phrase(std::span<const TokenId>(text).last(n))) return true;
  }
  return false;
}

// The decoder jumped back to the window's start: a timestamp pair followed by the
// first three text ids of the window.
bool loops_back(const Rules& rules, std::vector<TokenId>& generated) {
  const auto latest = std::find_if(generated.rbegin(), generated.rend(),
                                   [&](TokenId id) { return rules.is_timestamp(id); });
  if (latest == generated.rend()) return false;
  const std::size_t at =
      generated.size() - 1 - static_cast<std::size_t>(latest - generated.rbegin());
  if (generated.size() - at - 1 != 3 || at == 0 || !rules.is_timestamp(generated[at - 1])) {
    return false;
  }
  std::vector<TokenId> first_text;
  for (std::size_t i = 0; i < at && first_text.size() < 3; ++i) {
    if (!rules.is_timestamp(generated[i])) first_text.push_back(generated[i]);
  }
  if (first_text.size() < 3 ||
      !same_run(first_text, std::span<const TokenId>(generated).subspan(at + 1))) {
    return false;
  }
  generated.resize(at);
  return true;
}

}  // namespace

std::expected<Decoded, Error> decode_loop(const Rules& rules, std::size_t vocab,
                                          const DecodeRequest& request, const StepFunction& step) {
  Decoded out;
  if (request.limit == 0 || request.prefix.size() >= kDecoderPositions) return out;
  std::vector<std::int64_t> pending = request.prefix;
  std::vector<TokenId>& generated = out.ids;
  bool first = true;
  const float speech_limit = request.speech_end ? *request.speech_end + (-0.6f) : 0.0f;
  for (;;) {
    LUMRA_TRY(logits, step(pending, first));
    if (logits->size() != vocab) {
      return std::unexpected(Error::model(
          fmt::format("decoder logits of shape [{}] for {} tokens", logits->size(), vocab)));
    }
    first = false;
    apply_rules(rules, generated, *logits);
    const Choice choice = choose(*logits);
    out.logprob_sum += choice.logprob;
    out.steps += 1;
    if (choice.id == rules.end) {
      out.finished = true;
      return out;
    }
    generated.push_back(choice.id);
    if (request.speech_end) {
      if (generated.size() >= 2 && rules.is_timestamp(choice.id) &&
          rules.time_of(choice.id) >= speech_limit) {
        out.finished = true;
        return out;
      }
      if (loops_back(rules, generated)) {
        out.finished = true;
        return out;
      }
    }
    for (std::size_t p = 1; p <= 8; ++p) {
      if (ends_in_repeats(generated, p, 10)) {
        generated.resize(generated.size() - 7 * p);
        return out;
      }
    }
    if (request.armed && !rules.is_timestamp(choice.id) &&
        copies_prompt(request, rules, generated)) {
      return out;
    }
    if (generated.size() >= request.limit ||
        generated.size() + request.prefix.size() >= kDecoderPositions) {
      return out;
    }
    pending.assign(1, static_cast<std::int64_t>(choice.id));
  }
}

}  // namespace lumra::asr::whisper

// --- one window ----------------------------------------------------------------------

namespace lumra::asr::whisper {

float window_seconds(std::size_t n) {
  const float seconds = static_cast<float>(std::min(n, kWindowSamples)) / 16000.0f;
  const float w = 2.0f * std::ceil((seconds + 1.0f) * 0.5f);
  return std::clamp(w, 10.0f, 30.0f);
}

std::size_t speech_end(std::span<const float> samples) {
  constexpr std::size_t kChunk = 320;
  const std::size_t n = samples.size();
  if (n == 0) return 0;
  std::vector<float> levels;
  levels.reserve(n / kChunk + 1);
  for (std::size_t at = 0; at < n; at += kChunk) {
    const auto chunk = samples.subspan(at, std::min(kChunk, n - at));
    double sum = 0.0;
    for (const float s : chunk) sum += double(s) * s;
    levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(chunk.size()))));
  }
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t m = sorted.size();
  const float p95 = sorted[m * 95 / 100];
  const float p5 = sorted[m / 20];
  const float threshold = std::max(std::min(p95 / 10.0f, std::max(p95 / 30.0f, 4.0f * p5)), 0.001f);
  for (std::size_t i = levels.size(); i-- > 0;) {
    if (levels[i] >= threshold) return std::min(n, kChunk * (i + 1));
  }
  return n;
}

Judgement judge(const Decoded& decoded, const Rules& rules, std::span<const TokenId> hints,
                std::span<const std::size_t> joins, std::span<const TokenId> applying_context) {
  Judgement out;
  if (hints.empty() && applying_context.empty()) return out;
  const std::span<const TokenId> ids = decoded.ids;
  bool joint = false;
  for (const std::size_t j : joins) {
    if (j >= 1 && j + 1 < hints.size() && holds_run(ids, hints.subspan(j - 1, 3))) joint = true;
  }
  bool copied = false;
  if (applying_context.size() >= 3) {
    const std::size_t k = std::min<std::size_t>(applying_context.size(), 6);
    for (std::size_t s = 0; s + k <= applying_context.size() && !copied; ++s) {
      copied = holds_run(ids, applying_context.subspan(s, k));
    }
  }
  const float mean =
      decoded.logprob_sum / static_cast<float>(std::max<std::size_t>(decoded.steps, 1));
  std::vector<TokenId> text;
  for (const TokenId id : ids) {
    if (!rules.is_timestamp(id)) text.push_back(id);
  }
  const bool sound = !text.empty() && decoded.finished && !repeats_a_phrase(text);
  out.astray = joint || copied || mean < -1.0f || !sound;
  if (out.astray) out.misled = copied || !sound;
  return out;
}

void timed_tokens(std::span<const TokenId> pending, float a, float b,
                  std::span<const std::string> pieces, std::vector<Token>& out) {
  const float slot =
      (std::max(b, a) - a) / static_cast<float>(std::max<std::size_t>(pending.size(), 1));
  std::string buffer;
  float time = a;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    if (buffer.empty()) time = a + static_cast<float>(k) * slot;
    const TokenId id = pending[k];
    if (id < pieces.size()) buffer += pieces[id];
    if (!buffer.empty() && base::text::is_valid_utf8(buffer)) {
      out.push_back(Token{std::move(buffer), std::nullopt, time});
      buffer.clear();
    }
  }
  if (!buffer.empty())
    out.push_back(Token{base::text::make_valid_utf8(buffer), std::nullopt, time});
}

std::vector<Token> window_tokens(const Rules& rules, std::span<const std::string> pieces,
                                 std::span<const TokenId> ids, float duration) {
  std::vector<Token> out;
  std::vector<TokenId> pending;
  float start = 0.0f;
  bool open = false;
  for (const TokenId id : ids) {
    if (!rules.is_timestamp(id)) {
      if (id < pieces.size() && !pieces[id].empty()) {
        pending.push_back(id);
        open = true;
      }
      continue;
    }
    const float time = std::min(rules.time_of(id), duration);
    if (open && !pending.empty()) {
      timed_tokens(pending, start, time, pieces, out);
      pending.clear();
      open = false;
    } else {
      start = time;
      open = true;
    }
  }
  if (!pending.empty()) timed_tokens(pending, start, duration, pieces, out);
  return out;
}

}  // namespace lumra::asr::whisper
