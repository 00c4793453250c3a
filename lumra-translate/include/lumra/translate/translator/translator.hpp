#pragma once

// The translator of one conversation for one language pair over a chat backend: one line
// to a checked translation with its re-asks, the two-line context window, drafts and
// prepared translations, subtitle batches, free questions, replies and the warm-up.
// Owned and used by one thread at a time.

#include <concepts>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/translate/terms/pack.hpp"
#include "lumra/translate/terms/terms.hpp"
#include "lumra/translate/translator/chat.hpp"
#include "lumra/translate/translator/draft.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "lumra/translate/translator/tone.hpp"

namespace lumra::translate::translator {

// Every request for one line, a re-ask, a reply and the warm-up asks for at most this.
inline constexpr std::uint32_t kLineTokens = 300;
inline constexpr std::uint32_t kDraftTokens = 120;

// Copies of the three queues of the context window, oldest first, at most two each.
struct ContextWindow {
  std::vector<std::string> sources;
  std::vector<std::string> targets;  // empty until settled, and for an untranslated line
  std::vector<std::string> source_languages;

  bool operator==(const ContextWindow&) const = default;
};

// A translation made ahead of the final line.
struct Prepared {
  std::vector<Message> request_for;
  std::vector<std::string> target_context;
  std::string key;  // the kept prefix of the line's draft; empty without one
  std::vector<Message> line_request;
  Translation translation;
};

struct WarmUp {
  std::vector<Message> messages;
  std::uint32_t max_tokens = kLineTokens;
};

// Whether the translation names an amount in another currency than the line does.
bool swaps_currency(std::string_view line, const Translation& translation);

// Whether an answer runs far past its line (more than four times its characters and 80
// more): a runaway answer, which no translation of the line is.
bool far_longer(std::string_view line, std::string_view answer);

// The token budget of continuing a draft: three per character of the trimmed line plus 20,
// at most 300.
std::uint32_t continuation_tokens(std::string_view line);

// The texts of an answer of numbered lines ("1. ...", "2) ..."), or nothing when it does
// not hold exactly `count` of them in order.
std::optional<std::vector<std::string>> numbered_lines(std::string_view answer, std::size_t count);

// Everything of the translator but the ownership of its backend.
class TranslatorCore {
 public:
  TranslatorCore(const TranslatorCore&) = delete;
  TranslatorCore& operator=(const TranslatorCore&) = delete;
  virtual ~TranslatorCore() = default;

  const PairPack& pack() const { return pack_; }
  // Switches to another pair: the packs are filtered again, the context and any
  // prepared translation dropped.
  void set_pack(const PairPack& pack);
  // Keeps every pack; the glossary gets those that fit the pair.
  void set_packs(std::span<const lumra::translate::terms::Pack> packs);
  const std::vector<lumra::translate::terms::Pack>& packs() const { return packs_; }
  lumra::translate::terms::Terms& terms() { return terms_; }
  const lumra::translate::terms::Terms& terms() const { return terms_; }

  bool condensed() const { return condensed_; }
  void set_condensed(bool on) { condensed_ = on; }
  const std::optional<Tone>& tone() const { return tone_; }
  void set_tone(std::optional<Tone> tone) { tone_ = tone; }

  // The system and the user message for a line after its context (possibly empty).
  std::pair<Message, Message> messages(std::string_view context, std::string_view line) const;
  std::vector<Message> request(std::string_view context, std::string_view line) const;

  // --- one line --------------------------------------------------------------------
  [[nodiscard]] std::expected<Translation, Error> translate_request(Messages messages,
                                                                    std::string_view line,
                                                                    const OnPiece& on_piece);
  Translation checked(std::string_view line, std::string answer) const;
  [[nodiscard]] std::expected<Translation, Error> translate_last(std::string_view line,
                                                                 const OnPiece& on_piece);
  // A condensed answer that lost something is replaced by a full translation.
  [[nodiscard]] std::expected<Translation, Error> kept_or_full(std::string_view line,
                                                               Translation translation);
  bool condensed_kept(std::string_view line, std::string_view text) const;

  // --- context, drafts and streaming ---------------------------------------------------
  void remember(std::string_view line);
  ContextWindow context() const;
  void set_context(ContextWindow window);
  std::vector<std::string> context_in_target() const;
  const std::vector<std::string>& target_context() const { return target_context_; }
  const std::vector<Message>& line_request() const { return line_request_; }
  [[nodiscard]] std::expected<Translation, Error> settle(std::string_view line,
                                                         Translation translation);
  Translation settled(Translation translation);
  [[nodiscard]] std::expected<Translation, Error> translate_streaming(std::string_view line,
                                                                      const OnPiece& on_piece);
  [[nodiscard]] std::expected<Translation, Error> translate(std::string_view line);
  [[nodiscard]] std::expected<Translation, Error> translate_continuing(std::string_view line,
                                                                       const Draft& draft);
  // True when a translation made ahead of time was kept.
  bool prepare(std::string_view line, const std::optional<Draft>& draft);
  const std::optional<Prepared>& prepared() const { return prepared_; }
  [[nodiscard]] std::expected<Draft, Error> draft(std::string_view line,
                                                  const std::optional<Draft>& previous,
                                                  const Until& until);

  // --- batches, questions, replies, warm-up ----------------------------------------------
  // One translation per line, or nothing when the batch cannot be done this way.
  std::optional<std::vector<Translation>> translate_batch(std::span<const std::string> lines);
  // Free questions to the local model, answered by the base model.
  [[nodiscard]] Answer ask(std::string_view system, std::string_view user,
                           std::uint32_t max_tokens);
  [[nodiscard]] MaybeAnswer ask_until(std::string_view system, std::string_view user,
                                      std::uint32_t max_tokens, const Until& until);
  [[nodiscard]] MaybeAnswer ask_holding(std::string_view system, std::string_view user,
                                        std::uint32_t max_tokens, const Until& until);
  // The user's message, written in the target language, rewritten in the source language.
  [[nodiscard]] Answer reply(std::string_view message, std::string_view recent);
  WarmUp warm_up_request() const;
  [[nodiscard]] std::expected<void, Error> warm_up();

 protected:
  explicit TranslatorCore(const PairPack& pack);
  virtual Chat& chat() = 0;

 private:
  std::optional<Translation> asked_again(Messages messages, std::string_view line,
                                         const Translation& translation, std::string_view rule);
  Translation kept_negation(Messages messages, std::string_view line, Translation translation);
  Translation kept_currency(Messages messages, std::string_view line, Translation translation);
  std::optional<Translation> take_prepared(std::string_view key);
  std::string context_text() const;
  Translation given_back(std::string_view line) const;
  void push_line(std::string_view source, std::string target);

  PairPack pack_;
  lumra::translate::terms::Terms terms_;
  std::deque<std::string> sources_;
  std::deque<std::string> targets_;
  std::deque<std::string> source_languages_;
  std::vector<std::string> target_context_;
  std::vector<Message> line_request_;
  std::vector<lumra::translate::terms::Pack> packs_;
  std::optional<Prepared> prepared_;
  bool condensed_ = false;
  std::optional<Tone> tone_;
};

// A backend held by value: a `Chat` itself, or a pointer-like handle to one.
template <class B>
concept ChatBackend = std::derived_from<B, Chat> || requires(B& b) {
  { *b } -> std::convertible_to<Chat&>;
};

template <ChatBackend B>
class Translator final : public TranslatorCore {
 public:
  Translator(B backend, const PairPack& pack)
      : TranslatorCore(pack), backend_(std::move(backend)) {}

  B& backend() { return backend_; }
  const B& backend() const { return backend_; }

 protected:
  Chat& chat() override {
    if constexpr (std::derived_from<B, Chat>) {
      return backend_;
    } else {
      return *backend_;
    }
  }

 private:
  B backend_;
};

}  // namespace lumra::translate::translator
