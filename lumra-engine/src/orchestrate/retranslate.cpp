#include "lumra/engine/orchestrate/retranslate.hpp"

#include <fmt/format.h>

#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/translate/checks/gloss.hpp"
#include "lumra/translate/translator/condensed.hpp"

namespace lumra::engine::orchestrate::retranslate {

namespace {

std::string trimmed(std::string_view text) { return std::string(base::text::trim(text)); }

std::vector<std::string> texts_of(const std::vector<numguard::Flag>& flags) {
  std::vector<std::string> out;
  out.reserve(flags.size());
  for (const auto& f : flags) out.push_back(f.text);
  return out;
}

bool send(const core::EventSender& events, core::Event e) {
  core::EventSender sender = events;
  return sender.send(std::move(e)).has_value();
}

}  // namespace

std::string_view NotRetranslated::code() const {
  switch (why) {
    case Why::NoStrongerModel:
      return "no-stronger-model";
    case Why::Forgotten:
      return "forgotten";
    case Why::Same:
      return "same";
    case Why::Failed:
      break;
  }
  return "failed";
}

core::Event not_retranslated(std::uint64_t id, const NotRetranslated& why) {
  std::optional<std::string> error;
  if (why.why == NotRetranslated::Why::Failed) error = why.error;
  return core::event::NotRetranslated{id, std::string(why.code()), std::move(error)};
}

Reply reply(tr::Answer answer) {
  if (!answer) return std::unexpected(Error(answer.error().message()));
  return std::move(*answer);
}

NewLine improved(const tr::PairPack& pack, const core::Line& line, const Reply& answer,
                 std::string_view glossary) {
  if (!answer) return std::unexpected(NotRetranslated::failed(answer.error().message()));
  std::string text = translate::checks::gloss::strip(line.source, trimmed(*answer));
  text = trimmed(text);
  if (text.empty() || (pack.target_script && !pack.target_script(text))) {
    return std::unexpected(NotRetranslated::failed(std::string(kNotInTarget)));
  }
  if (tr::far_longer(line.source, text)) {
    return std::unexpected(NotRetranslated::failed(std::string(kRunaway)));
  }
  if (text == trimmed(line.target)) return std::unexpected(NotRetranslated::same());
  core::Line out = line;
  out.numbers = texts_of(pack.check_numbers(line.source, text));
  out.negation_flipped = pack.negation_flipped(line.source, text);
  out.misses.clear();
  for (auto& miss : listen::marks::glossary_misses(line.source, text, glossary)) {
    out.misses.push_back({std::move(miss.name), std::move(miss.expected)});
  }
  out.target = std::move(text);
  out.error.reset();
  out.untranslated = false;
  out.via = "retranslated";
  return out;
}

NewLine as_language(const core::Line& line, const std::optional<tr::PairPack>& pack,
                    const std::expected<tr::Translation, Error>& outcome) {
  core::Line out = line;
  out.error.reset();
  out.via = "retranslated";
  if (!pack) {
    if (line.language == line.target_language) {
      return std::unexpected(NotRetranslated::same());
    }
    out.target = line.source;
    out.language = out.target_language = line.target_language;
    out.numbers.clear();
    out.misses.clear();
    out.negation_flipped = out.untranslated = false;
    return out;
  }
  if (!outcome) return std::unexpected(NotRetranslated::failed(outcome.error().message()));
  std::string text = trimmed(outcome->text);
  if (text.empty()) return std::unexpected(NotRetranslated::failed(std::string(kEmpty)));
  std::string source(pack->languages.source), target(pack->languages.target);
  if (source == line.language && target == line.target_language && text == trimmed(line.target)) {
    return std::unexpected(NotRetranslated::same());
  }
  out.language = std::move(source);
  out.target_language = std::move(target);
  out.numbers = texts_of(outcome->flags);
  out.misses.clear();
  out.untranslated = outcome->untranslated;
  out.negation_flipped = !outcome->untranslated && pack->negation_flipped(line.source, text);
  out.target = std::move(text);
  return out;
}

void start(base::Crew& crew, const KeptRef& kept, tr::TranslatorCore* translator,
           const Stronger& stronger, std::uint64_t id, std::string_view glossary,
           const core::EventSender& events) {
  auto line = kept->find(id);
  if (!line) {
    (void)send(events, not_retranslated(id, NotRetranslated::forgotten()));
    return;
  }
  if (!translator) {
    (void)send(events, not_retranslated(id, NotRetranslated::failed(std::string(kStillLoading))));
    return;
  }
  std::optional<StrongerRequest> model;
  if (stronger) model = stronger(line->line.via);
  if (!model || !*model) {
    (void)send(events, not_retranslated(id, NotRetranslated::no_stronger_model()));
    return;
  }
  auto messages = translator->request(kept->context(id), line->line.source);
  auto names = translator->terms().select("", line->line.source).names;
  auto worker = crew.start(
      "lumra-retranslate", "retranslation",
      [pack = translator->pack(), k = std::move(line->line), messages = std::move(messages),
       names = std::move(names), glossary = std::string(glossary), model = std::move(*model), kept,
       events](std::stop_token) {
        Reply answer = model(messages);
        if (answer && tr::is_condensed(messages) &&
            !tr::lost(pack, k.source, *answer, names).empty()) {
          answer = std::unexpected(Error(std::string(kCondensedLost)));
        }
        auto made = improved(pack, k, answer, glossary);
        if (made) {
          (void)kept->replace(std::move(*made));
        } else {
          (void)send(events, not_retranslated(k.id, made.error()));
        }
      });
  if (!worker) {
    (void)send(events, not_retranslated(id, NotRetranslated::failed(worker.error().message())));
  }
}

bool again(const KeptRef& kept, tr::TranslatorCore& translator, tr::Chat& backend,
           std::span<const std::uint64_t> ids, std::string_view glossary,
           const core::EventSender& events) {
  for (auto id : ids) {
    auto line = kept->find(id);
    if (!line) {
      if (!send(events, not_retranslated(id, NotRetranslated::forgotten()))) return false;
      continue;
    }
    auto messages = translator.request(kept->context(id), line->line.source);
    auto made = improved(translator.pack(), line->line,
                         reply(backend.chat_for(translator.pack().key, messages, tr::kLineTokens)),
                         glossary);
    bool sent =
        made ? kept->replace(std::move(*made)) : send(events, not_retranslated(id, made.error()));
    if (!sent) return false;
  }
  return true;
}

bool unchanged(const KeptRef& kept, std::span<const std::uint64_t> ids,
               const core::EventSender& events) {
  for (auto id : ids) {
    auto line = kept->find(id);
    core::Event e = line ? core::Event{core::event::Line{std::move(line->line)}}
                         : not_retranslated(id, NotRetranslated::forgotten());
    if (!send(events, std::move(e))) return false;
  }
  return true;
}

}  // namespace lumra::engine::orchestrate::retranslate
