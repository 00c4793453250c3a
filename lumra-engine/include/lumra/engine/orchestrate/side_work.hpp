#pragma once

// What notes in both languages and slides share: texts translated one at a time on the
// local model's interruptible lane, each handled once, given up after two failures.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/translate/translator/chat.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::orchestrate::side {

namespace tr = translate::translator;

// 0, 1 and 2 as the thread's idle order reads them.
enum class Step : std::uint8_t { Handled = 0, Interrupted = 1, Failed = 2 };

// The translations handled so far and the failed attempts of texts not handled yet.
struct Work {
  std::map<std::string, std::optional<std::string>, std::less<>> done;
  std::map<std::string, std::uint32_t, std::less<>> failures;

  bool handled(std::string_view text) const { return done.contains(text); }
  // The first of `texts` not handled yet.
  const std::string* first_open(const std::vector<std::string>& texts) const;
  // The accepted translation of a text, when it has one.
  const std::string* translation(std::string_view text) const;
  // Forgets failures, and handled texts too, of everything but `texts`.
  void keep_failures_of(const std::vector<std::string>& texts);
  void keep_done_of(const std::vector<std::string>& texts);

  // Asks the local model for `text` with `messages` (an ordinary translation request
  // for `pack`), once more with the strict system text when the answer is in the wrong
  // script, and files the outcome.
  Step translate(tr::Chat& local, std::vector<tr::Message> messages, const tr::PairPack& pack,
                 const std::string& text, std::uint32_t max_tokens, const tr::Until& until);
};

// The trimmed answer when it may stand for `text`: not empty, in the target script, with
// the same numbers and negations.
std::optional<std::string> accepted(const tr::PairPack& pack, std::string_view text,
                                    std::string_view answer);

}  // namespace lumra::engine::orchestrate::side
