#pragma once

// New versions of kept lines: a line asked for again with a stronger model (on a worker
// thread of its own), lines translated again in a new tone, and a line translated again as
// if spoken in another language. A new version replaces the kept line and goes out as a
// line event with the same id; a version not made goes out as a not-retranslated event.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/thread.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/orchestrate/error.hpp"
#include "lumra/engine/orchestrate/kept.hpp"
#include "lumra/translate/translator/chat.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::orchestrate::retranslate {

namespace tr = lumra::translate::translator;

struct [[nodiscard]] NotRetranslated {
  enum class Why : std::uint8_t { NoStrongerModel, Forgotten, Same, Failed };
  Why why = Why::Failed;
  std::string error;  // Failed only

  static NotRetranslated forgotten() { return {Why::Forgotten, {}}; }
  static NotRetranslated same() { return {Why::Same, {}}; }
  static NotRetranslated no_stronger_model() { return {Why::NoStrongerModel, {}}; }
  static NotRetranslated failed(std::string error) { return {Why::Failed, std::move(error)}; }
  // "no-stronger-model", "forgotten", "same" or "failed".
  std::string_view code() const;
  bool operator==(const NotRetranslated&) const = default;
};

core::Event not_retranslated(std::uint64_t id, const NotRetranslated& why);

using NewLine = std::expected<core::Line, NotRetranslated>;
// A model's text, or its error.
using Reply = std::expected<std::string, Error>;
// One request to a stronger model.
using StrongerRequest = std::function<Reply(tr::Messages messages)>;
// Which stronger model may translate again a line made by `via`; none when none may.
template <class Translator>
using StrongerModelOf = std::function<std::optional<StrongerRequest>(const Translator& translator,
                                                                     std::string_view via)>;
// The same, bound to the session's translator.
using Stronger = std::function<std::optional<StrongerRequest>(std::string_view via)>;

inline constexpr std::string_view kNotInTarget =
    "the stronger model did not answer in the target language";
inline constexpr std::string_view kCondensedLost =
    "the stronger model's condensed line left out a name, number, negation or condition";
inline constexpr std::string_view kRunaway = "the answer ran far past the line";
inline constexpr std::string_view kEmpty = "the translation was empty";
inline constexpr std::string_view kStillLoading = "the translation model is still loading";

// The stronger model's version of the kept line `id`, made on a thread
// "lumra-retranslate" of `crew`; `translator` is null until the translator has started.
void start(base::Crew& crew, const KeptRef& kept, tr::TranslatorCore* translator,
           const Stronger& stronger, std::uint64_t id, std::string_view glossary,
           const core::EventSender& events);

// The listed lines again through the session's own backend, in the order of the ids; the
// translator's tone is already set. False when an event could not be sent.
[[nodiscard]] bool again(const KeptRef& kept, tr::TranslatorCore& translator, tr::Chat& backend,
                         std::span<const std::uint64_t> ids, std::string_view glossary,
                         const core::EventSender& events);

// Without a translator: the listed lines sent again as they are.
[[nodiscard]] bool unchanged(const KeptRef& kept, std::span<const std::uint64_t> ids,
                             const core::EventSender& events);

// A translation backend's answer, its error as the error's display text.
[[nodiscard]] Reply reply(tr::Answer answer);

// The kept line with the answer of a model that translated it again.
[[nodiscard]] NewLine improved(const tr::PairPack& pack, const core::Line& line,
                               const Reply& answer, std::string_view glossary);

// The kept line translated from `pack`'s source language (the outcome of that
// translation), or without a pack taken as spoken in its own target language.
[[nodiscard]] NewLine as_language(const core::Line& line, const std::optional<tr::PairPack>& pack,
                                  const std::expected<tr::Translation, Error>& outcome);

}  // namespace lumra::engine::orchestrate::retranslate
