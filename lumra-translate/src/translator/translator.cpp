#include "lumra/translate/translator/translator.hpp"

#include <limits>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/numguard/numguard.hpp"
#include "lumra/translate/checks/gloss.hpp"
#include "lumra/translate/checks/remark.hpp"
#include "lumra/translate/checks/repeat.hpp"
#include "lumra/translate/translator/base_model.hpp"
#include "lumra/translate/translator/condensed.hpp"
#include "texts.hpp"

namespace lumra::translate::translator {
namespace {

namespace text = base::text;

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Model answers may carry broken bytes; nothing the translator hands on does.
std::string valid(std::string s) {
  if (text::is_valid_utf8(s)) return s;
  return text::make_valid_utf8(s);
}

const OnPiece kIgnorePieces = [](std::string_view) {};

}  // namespace

bool swaps_currency(std::string_view line, const Translation& translation) {
  if (!numguard::names_currency(line)) return false;
  for (const auto& f : translation.flags) {
    if (f.kind == numguard::FlagKind::Money) return true;
  }
  return false;
}

bool far_longer(std::string_view line, std::string_view answer) {
  return text::char_count(text::trim(answer)) > 4 * text::char_count(text::trim(line)) + 80;
}

std::uint32_t continuation_tokens(std::string_view line) {
  const std::size_t chars = std::min<std::size_t>(text::char_count(text::trim(line)), kLineTokens);
  return static_cast<std::uint32_t>(std::min<std::size_t>(chars * 3 + 20, kLineTokens));
}

std::optional<std::vector<std::string>> numbered_lines(std::string_view answer, std::size_t count) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= answer.size();) {
    std::size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() != count) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i + 1);
    std::string_view line = lines[i];
    if (!line.starts_with(number) || line.size() == number.size()) return std::nullopt;
    const char mark = line[number.size()];
    if (mark != '.' && mark != ')') return std::nullopt;
    const std::string_view rest = text::trim(line.substr(number.size() + 1));
    if (rest.empty()) return std::nullopt;
    out.emplace_back(rest);
  }
  return out;
}

TranslatorCore::TranslatorCore(const PairPack& pack) : pack_(pack) {
  terms_.match_targets(pack_.languages.source == "ko");
}

void TranslatorCore::set_pack(const PairPack& pack) {
  pack_ = pack;
  terms_.match_targets(pack_.languages.source == "ko");
  std::vector<lumra::translate::terms::Pack> all = std::move(packs_);
  set_packs(all);
  sources_.clear();
  targets_.clear();
  source_languages_.clear();
  target_context_.clear();
  prepared_.reset();
}

void TranslatorCore::set_packs(std::span<const lumra::translate::terms::Pack> packs) {
  packs_.assign(packs.begin(), packs.end());
  std::vector<lumra::translate::terms::Pack> fitting;
  for (const auto& p : packs_) {
    if (p.speech == "en" ||
        (p.speech == pack_.languages.source && pack_.languages.target == "en")) {
      fitting.push_back(p);
    }
  }
  terms_.set_packs(fitting);
}

std::pair<Message, Message> TranslatorCore::messages(std::string_view context,
                                                     std::string_view line) const {
  const std::string glossary = terms_.select(context, line).text();
  std::string system = pack_.system_text(glossary);
  if (condensed_ || tone_) {
    std::string ruled(pack_.system);
    if (condensed_) {
      ruled += "\n\n";
      ruled += condensed_rule();
    }
    if (tone_) {
      ruled += "\n\n";
      ruled += tone_rule(*tone_);
    }
    ruled += std::string_view(system).substr(pack_.system.size());
    system = std::move(ruled);
  }
  std::string user = pack_.user(context, line);
  if (condensed_) {
    user += "\n\n";
    user += condensed_note();
  }
  return {Message::system(std::move(system)), Message::user(std::move(user))};
}

std::vector<Message> TranslatorCore::request(std::string_view context,
                                             std::string_view line) const {
  auto [system, user] = messages(context, line);
  return {std::move(system), std::move(user)};
}

Translation TranslatorCore::given_back(std::string_view line) const {
  return Translation{valid(std::string(line)), {}, true};
}

std::expected<Translation, Error> TranslatorCore::translate_request(Messages messages,
                                                                    std::string_view line,
                                                                    const OnPiece& on_piece) {
  Chat& backend = chat();
  LUMRA_TRY(first, backend.chat_streaming_for(pack_.key, messages, kLineTokens, on_piece));
  std::string answer = valid(std::move(*first));
  if (blank(answer) && !blank(line)) {
    LUMRA_TRY(second, backend.chat_for(pack_.key, messages, kLineTokens));
    answer = valid(std::move(*second));
    if (blank(answer))
      return std::unexpected(Error::request(std::string(texts::text("empty_translation"))));
  }
  if (pack_.target_script(answer)) {
    Translation t = checked(line, std::move(answer));
    t = kept_negation(messages, line, std::move(t));
    return kept_currency(messages, line, std::move(t));
  }
  std::vector<Message> strict(messages.begin(), messages.end());
  if (!strict.empty()) strict.front().content = pack_.strict_system(strict.front().content);
  LUMRA_TRY(again, backend.chat_for(pack_.key, strict, kLineTokens));
  std::string retried = valid(std::move(*again));
  if (!blank(retried) && pack_.target_script(retried)) {
    Translation t = checked(line, std::move(retried));
    t = kept_negation(strict, line, std::move(t));
    return kept_currency(strict, line, std::move(t));
  }
  return given_back(line);
}

Translation TranslatorCore::checked(std::string_view line, std::string answer) const {
  if (far_longer(line, answer) ||
      checks::aside::addresses_user(pack_.languages.source, pack_.languages.target, line, answer)) {
    return given_back(line);
  }
  Translation t;
  if (auto stripped = checks::gloss::stripped(line, answer)) {
    t.text = std::move(*stripped);
  } else {
    t.text = std::move(answer);
  }
  t.flags = pack_.check_numbers(line, t.text);
  return t;
}

std::optional<Translation> TranslatorCore::asked_again(Messages messages, std::string_view line,
                                                       const Translation& translation,
                                                       std::string_view rule) {
  std::vector<Message> conversation(messages.begin(), messages.end());
  conversation.push_back(Message::assistant(translation.text));
  std::string ask(rule);
  ask += "\n\n";
  if (!messages.empty()) ask += messages.back().content;
  conversation.push_back(Message::user(std::move(ask)));
  auto answer = chat().chat(conversation, kLineTokens);
  if (!answer) return std::nullopt;
  std::string text = valid(std::move(*answer));
  if (blank(text) || !pack_.target_script(text)) return std::nullopt;
  return checked(line, std::move(text));
}

Translation TranslatorCore::kept_negation(Messages messages, std::string_view line,
                                          Translation translation) {
  if (translation.untranslated || !pack_.negation_flipped(line, translation.text)) {
    return translation;
  }
  auto again = asked_again(messages, line, translation, texts::text("negation_rule"));
  if (!again) return translation;
  if (!again->untranslated && again->flags.size() <= translation.flags.size() &&
      !pack_.negation_flipped(line, again->text)) {
    return std::move(*again);
  }
  return translation;
}

Translation TranslatorCore::kept_currency(Messages messages, std::string_view line,
                                          Translation translation) {
  if (translation.untranslated || !swaps_currency(line, translation)) return translation;
  auto again = asked_again(messages, line, translation, texts::text("currency_rule"));
  if (!again) return translation;
  if (!again->untranslated && !swaps_currency(line, *again) &&
      again->flags.size() < translation.flags.size() &&
      !pack_.negation_flipped(line, again->text)) {
    return std::move(*again);
  }
  return translation;
}

std::expected<Translation, Error> TranslatorCore::translate_last(std::string_view line,
                                                                 const OnPiece& on_piece) {
  auto t = translate_request(line_request_, line, on_piece);
  if (!t) return t;
  return kept_or_full(line, std::move(*t));
}

std::expected<Translation, Error> TranslatorCore::kept_or_full(std::string_view line,
                                                               Translation translation) {
  if (translation.untranslated) return translation;
  if (is_condensed(line_request_) && !condensed_kept(line, translation.text)) {
    const std::vector<Message> full = full_request(line_request_);
    return translate_request(full, line, kIgnorePieces);
  }
  return translation;
}

bool TranslatorCore::condensed_kept(std::string_view line, std::string_view text) const {
  const lumra::translate::terms::Selection selection = terms_.select("", line);
  return lost(pack_, line, text, selection.names).empty();
}

// --- context, drafts and streaming ---------------------------------------------------

std::string TranslatorCore::context_text() const {
  std::string out;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (i) out += ' ';
    out += sources_[i];
  }
  return out;
}

void TranslatorCore::push_line(std::string_view source, std::string target) {
  if (sources_.size() >= 2) {
    sources_.pop_front();
    targets_.pop_front();
    source_languages_.pop_front();
  }
  sources_.emplace_back(source);
  targets_.push_back(std::move(target));
  source_languages_.emplace_back(pack_.languages.source);
}

void TranslatorCore::remember(std::string_view line) {
  const std::string context = context_text();
  target_context_ = context_in_target();
  push_line(line, {});
  line_request_ = request(context, line);
}

ContextWindow TranslatorCore::context() const {
  return {{sources_.begin(), sources_.end()},
          {targets_.begin(), targets_.end()},
          {source_languages_.begin(), source_languages_.end()}};
}

void TranslatorCore::set_context(ContextWindow window) {
  auto last_two = [](std::vector<std::string>& v) {
    std::deque<std::string> out;
    for (std::size_t i = v.size() > 2 ? v.size() - 2 : 0; i < v.size(); ++i) {
      out.push_back(std::move(v[i]));
    }
    return out;
  };
  // The three queues always have one length.
  const std::size_t n =
      std::min({window.sources.size(), window.targets.size(), window.source_languages.size()});
  window.sources.resize(n);
  window.targets.resize(n);
  window.source_languages.resize(n);
  sources_ = last_two(window.sources);
  targets_ = last_two(window.targets);
  source_languages_ = last_two(window.source_languages);
}

std::vector<std::string> TranslatorCore::context_in_target() const {
  std::vector<std::string> out(targets_.begin(), targets_.end());
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (source_languages_[i] == pack_.languages.target) out.push_back(sources_[i]);
  }
  return out;
}

std::expected<Translation, Error> TranslatorCore::settle(std::string_view line,
                                                         Translation translation) {
  if (!translation.untranslated &&
      checks::repeat::repeats_context(translation.text, target_context_)) {
    line_request_ = request("", line);
    auto again = translate_request(line_request_, line, kIgnorePieces);
    if (!again) return again;
    auto full = kept_or_full(line, std::move(*again));
    if (!full) return full;
    translation = std::move(*full);
  }
  return settled(std::move(translation));
}

Translation TranslatorCore::settled(Translation translation) {
  if (!targets_.empty()) targets_.back() = translation.untranslated ? "" : translation.text;
  return translation;
}

std::expected<Translation, Error> TranslatorCore::translate_streaming(std::string_view line,
                                                                      const OnPiece& on_piece) {
  remember(line);
  if (auto ready = take_prepared("")) return settled(std::move(*ready));
  auto t = translate_last(line, on_piece);
  if (!t) return t;
  return settle(line, std::move(*t));
}

std::expected<Translation, Error> TranslatorCore::translate(std::string_view line) {
  return translate_streaming(line, kIgnorePieces);
}

std::optional<Translation> TranslatorCore::take_prepared(std::string_view key) {
  std::optional<Prepared> p = std::move(prepared_);
  prepared_.reset();
  if (!p || p->request_for != line_request_ || p->target_context != target_context_ ||
      p->key != key) {
    return std::nullopt;
  }
  line_request_ = std::move(p->line_request);
  return std::move(p->translation);
}

bool TranslatorCore::prepare(std::string_view line, const std::optional<Draft>& draft) {
  prepared_.reset();
  std::string key = draft ? kept_prefix(*draft, line, pack_.mask) : std::string();
  std::vector<Message> request_for = request(context_text(), line);
  auto saved_sources = sources_;
  auto saved_targets = targets_;
  auto saved_languages = source_languages_;
  auto saved_target_context = target_context_;
  auto saved_line_request = line_request_;
  std::vector<std::string> in_target = context_in_target();

  auto result = draft ? translate_continuing(line, *draft) : translate(line);
  std::vector<Message> made_request = std::move(line_request_);

  sources_ = std::move(saved_sources);
  targets_ = std::move(saved_targets);
  source_languages_ = std::move(saved_languages);
  target_context_ = std::move(saved_target_context);
  line_request_ = std::move(saved_line_request);
  if (!result) return false;
  prepared_ = Prepared{std::move(request_for), std::move(in_target), std::move(key),
                       std::move(made_request), std::move(*result)};
  return true;
}

std::expected<Translation, Error> TranslatorCore::translate_continuing(std::string_view line,
                                                                       const Draft& draft) {
  const std::string prefix = kept_prefix(draft, line, pack_.mask);
  if (prefix.empty()) return translate(line);
  remember(line);
  if (auto ready = take_prepared(prefix)) return settled(std::move(*ready));

  std::vector<Message> conversation = line_request_;
  conversation.push_back(Message::assistant(prefix));
  LUMRA_TRY(answer, chat().chat_on_device(conversation, continuation_tokens(line)));
  const std::string full = continue_prefix(prefix, valid(std::move(*answer)), pack_.mask.kind);

  if (pack_.draft_is_translation(line, full) && !pack_.negation_flipped(line, full)) {
    Translation t = checked(line, full);
    if (!swaps_currency(line, t)) {
      auto kept = kept_or_full(line, std::move(t));
      if (!kept) return kept;
      return settle(line, std::move(*kept));
    }
  }
  auto t = translate_request(line_request_, line, kIgnorePieces);
  if (!t) return t;
  auto kept = kept_or_full(line, std::move(*t));
  if (!kept) return kept;
  return settle(line, std::move(*kept));
}

std::expected<Draft, Error> TranslatorCore::draft(std::string_view line,
                                                  const std::optional<Draft>& previous,
                                                  const Until& until) {
  const std::string prefix = previous ? kept_prefix(*previous, line, pack_.mask) : std::string();
  std::vector<Message> conversation = request(context_text(), line);
  if (!prefix.empty()) conversation.push_back(Message::assistant(prefix));
  LUMRA_TRY(answer, chat().chat_draft(conversation, kDraftTokens, until));
  const std::string joined = continue_prefix(prefix, valid(std::move(*answer)), pack_.mask.kind);
  return Draft{std::string(line), draft_only(line, joined)};
}

// --- batches, questions, replies, warm-up ----------------------------------------------

std::optional<std::vector<Translation>> TranslatorCore::translate_batch(
    std::span<const std::string> lines) {
  Chat& backend = chat();
  if (backend.keeps_on_device(pack_.key)) return std::nullopt;
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) body += '\n';
    body += std::to_string(i + 1);
    body += ". ";
    body += text::trim(lines[i]);
  }
  std::vector<Message> batch = request(context_text(), body);
  batch.back().content += "\n\n";
  batch.back().content += texts::text("batch_note");
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t budget = lines.size() > kMost / kLineTokens
                                   ? kMost
                                   : static_cast<std::uint32_t>(kLineTokens * lines.size());
  auto answer = backend.chat_remote(batch, budget);
  if (!answer || !answer->has_value()) return std::nullopt;
  auto parts = numbered_lines(valid(std::move(**answer)), lines.size());
  if (!parts) return std::nullopt;

  const std::vector<std::string> in_target = context_in_target();
  std::vector<Translation> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& part = (*parts)[i];
    if (!pack_.target_script(part) || checks::repeat::repeats_context(part, in_target) ||
        (condensed_ && !condensed_kept(lines[i], part))) {
      return std::nullopt;
    }
    out.push_back(checked(lines[i], part));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) push_line(lines[i], out[i].text);
  target_context_ = in_target;
  line_request_ = std::move(batch);
  return out;
}

Answer TranslatorCore::ask(std::string_view system, std::string_view user,
                           std::uint32_t max_tokens) {
  const std::vector<Message> m = {Message::system(std::string(system)),
                                  Message::user(std::string(user))};
  return on_base_model([&] { return chat().chat_on_device(m, max_tokens); });
}

MaybeAnswer TranslatorCore::ask_until(std::string_view system, std::string_view user,
                                      std::uint32_t max_tokens, const Until& until) {
  const std::vector<Message> m = {Message::system(std::string(system)),
                                  Message::user(std::string(user))};
  return on_base_model([&] { return chat().chat_on_device_until(m, max_tokens, until); });
}

MaybeAnswer TranslatorCore::ask_holding(std::string_view system, std::string_view user,
                                        std::uint32_t max_tokens, const Until& until) {
  const std::vector<Message> m = {Message::system(std::string(system)),
                                  Message::user(std::string(user))};
  return on_base_model([&] { return chat().chat_on_device_holding(m, max_tokens, until); });
}

Answer TranslatorCore::reply(std::string_view message, std::string_view recent) {
  std::string user;
  if (!blank(recent)) {
    user = "Recent meeting lines (context only): ";
    user += recent;
    user += "\n\n";
  }
  user += "My message: ";
  user += message;
  // A reply is written in the pair's language, so it keeps the pair's adapter.
  const std::vector<Message> m = {Message::system(std::string(pack_.reply)),
                                  Message::user(std::move(user))};
  return chat().chat_on_device(m, kLineTokens);
}

WarmUp TranslatorCore::warm_up_request() const { return {request("", "Hello."), kLineTokens}; }

std::expected<void, Error> TranslatorCore::warm_up() {
  const WarmUp w = warm_up_request();
  LUMRA_TRY(answer, chat().chat_on_device(w.messages, w.max_tokens));
  return {};
}

}  // namespace lumra::translate::translator
