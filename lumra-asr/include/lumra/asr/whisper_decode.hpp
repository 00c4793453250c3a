#pragma once

// Greedy Whisper decoding of one window: the timestamp rules applied to the logits,
// the choice of each token, and the guards that stop a decoder that has reached the
// end of speech, loops, repeats itself or copies its prompt. The model is reached
// through one step function, so the rules do not depend on how the decoder runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/asr/whisper_text.hpp"

namespace lumra::asr::whisper {

// The decoding settings of "generation_config.json".
struct GenerationConfig {
  std::vector<TokenId> suppress_tokens;
  std::vector<TokenId> begin_suppress_tokens;
  TokenId no_timestamps_token_id = 0;
  TokenId max_initial_timestamp_index = 0;
  bool operator==(const GenerationConfig&) const = default;
};

// Parses the object with the four keys (others ignored), or an array of the four
// values in that order. The error is a model error whose detail is the reader's text.
[[nodiscard]] std::expected<GenerationConfig, Error> parse_generation_config(std::string_view json);

struct Rules {
  TokenId end = 0;              // "<|endoftext|>"
  TokenId no_timestamps = 0;    // never produced: the decoder always gives timestamps
  TokenId timestamp_begin = 0;  // "<|0.00|>"; ids from here up are timestamps
  TokenId max_initial_timestamp = 0;
  std::vector<TokenId> suppress;
  std::vector<TokenId> begin_suppress;
  bool operator==(const Rules&) const = default;

  bool is_timestamp(TokenId id) const { return id >= timestamp_begin; }
  // Seconds from the window's start, one timestamp every 0.02 s.
  float time_of(TokenId id) const { return static_cast<float>(id - timestamp_begin) * 0.02f; }
};

struct Decoded {
  std::vector<TokenId> ids;  // text and timestamps; the end token is not kept
  float logprob_sum = 0.0f;  // every chosen token, the end token included
  std::size_t steps = 0;
  // Stopped for a reason that completes the window (end token, timestamp at the
  // speech end, loop back to the start) rather than by a guard or a limit.
  bool finished = false;
  bool operator==(const Decoded&) const = default;
};

// The decoder positions of one window.
inline constexpr std::size_t kDecoderPositions = 448;

// What one decoding of a window is given.
struct DecodeRequest {
  std::vector<std::int64_t> prefix;  // fed at the first step
  // The prompt guards are armed only when the prefix holds a prompt.
  bool armed = false;
  std::vector<TokenId> context;  // the context ids the guards compare with
  std::vector<TokenId> hints;
  std::vector<std::size_t> joins;
  std::size_t limit = 0;            // most new tokens
  std::optional<float> speech_end;  // seconds from the window's start, when known
};

// Runs the decoder over the input ids (the whole prefix at the first step, then the
// last chosen id) and gives the logits of the last position, exactly `vocab` values.
using StepFunction = std::function<std::expected<std::vector<float>, Error>(
    std::span<const std::int64_t> ids, bool first)>;

// The prefix and guard settings of a decoding: "<|startofprev|>", hints and context
// before the three prompt ids when a prompt is wanted and there is one to give.
DecodeRequest decode_request(std::span<const std::int64_t, 3> prompt,
                             const std::optional<std::int64_t>& previous,
                             std::span<const TokenId> hints, std::span<const std::size_t> joins,
                             const std::optional<Context>& context, bool with_prompt,
                             std::size_t limit, std::optional<float> speech_end);

// Whether the context counts for a prompt of that language: present, of the same
// language, not empty.
bool context_applies(const std::optional<Context>& context, std::int64_t language);

// Applies the timestamp rules to the logits of the next token after `generated`.
void apply_rules(const Rules& rules, std::span<const TokenId> generated, std::span<float> logits);

struct Choice {
  TokenId id = 0;
  float logprob = 0.0f;
};
// The likeliest id (the lowest on a tie) and its log-probability.
Choice choose(std::span<const float> logits);

[[nodiscard]] std::expected<Decoded, Error> decode_loop(const Rules& rules, std::size_t vocab,
                                                        const DecodeRequest& request,
                                                        const StepFunction& step);

// True when some run of 3 × p ids is one block of p ids three times (p from 2 to 16).
bool repeats_a_phrase(std::span<const TokenId> ids);

// --- one window: its length, its speech end, the test of a result and token times ---

inline constexpr std::size_t kWindowSamples = 480000;

// Seconds the short encoder window hears for n samples: the audio plus at least one
// second, rounded up to an even number, from 10 to 30.
float window_seconds(std::size_t n);

// Where speech ends, in samples: the end of the last 20 ms chunk that is loud enough
// against the quiet and loud ends of the chunk levels; n when no chunk is.
std::size_t speech_end(std::span<const float> samples);

// Whether a prompted result looks led astray by its prompt, and the misled bit that
// the previous-text history gains.
struct Judgement {
  bool astray = false;
  bool misled = false;
};
Judgement judge(const Decoded& decoded, const Rules& rules, std::span<const TokenId> hints,
                std::span<const std::size_t> joins, std::span<const TokenId> applying_context);

// Appends tokens for the pending ids spread evenly from a to b; a character split over
// several byte-level ids becomes one token timed at its first id.
void timed_tokens(std::span<const TokenId> pending, float a, float b,
                  std::span<const std::string> pieces, std::vector<Token>& out);

// The tokens of one window's ids, timed by its timestamps; `duration` in seconds.
std::vector<Token> window_tokens(const Rules& rules, std::span<const std::string> pieces,
                                 std::span<const TokenId> ids, float duration);

}  // namespace lumra::asr::whisper
