#include "lumra/engine/orchestrate/finishing.hpp"

#include "lumra/engine/listen/marks.hpp"
#include "lumra/engine/notes/text.hpp"
#include "lumra/speakers/names.hpp"
#include "lumra/translate/checks/backchannel.hpp"

namespace lumra::engine::orchestrate::finishing {

tr::PairPack line_pack(const core::HeardLine& line, const tr::PairPack& session) {
  if (line.pair) {
    if (auto own = tr::pack(*line.pair)) return *own;
  }
  if (line.other_side) {
    if (auto reversed = session.reverse()) return *reversed;
  }
  return session;
}

std::string_view via(lumra::cloud::LastAnswer last) {
  switch (last) {
    case lumra::cloud::LastAnswer::Cloud:
      return "cloud";
    case lumra::cloud::LastAnswer::FellBack:
      return "fallback";
    case lumra::cloud::LastAnswer::Device:
      break;
  }
  return "device";
}

namespace {
std::vector<core::GlossaryMiss> on_line(std::vector<listen::marks::GlossaryMiss> found) {
  std::vector<core::GlossaryMiss> out;
  out.reserve(found.size());
  for (auto& miss : found) out.push_back({std::move(miss.name), std::move(miss.expected)});
  return out;
}
}  // namespace

std::vector<core::GlossaryMiss> glossary_misses(std::string_view source,
                                                std::string_view translation,
                                                std::string_view glossary) {
  return on_line(listen::marks::glossary_misses(source, translation, glossary));
}

std::vector<core::GlossaryMiss> still_missed(const std::vector<core::GlossaryMiss>& misses,
                                             std::string_view translation) {
  std::vector<listen::marks::GlossaryMiss> marks;
  marks.reserve(misses.size());
  for (const auto& miss : misses) marks.push_back({miss.name, miss.expected});
  return on_line(listen::marks::still_missed(marks, translation));
}

std::vector<core::JargonHit> jargon_hits(const jargon::Jargon& finder, std::string_view source,
                                         std::string_view translation) {
  std::vector<core::JargonHit> hits;
  for (auto& f : finder.find(source, translation)) {
    hits.push_back(core::JargonHit{std::move(f.term), std::move(f.said), std::move(f.shown)});
  }
  return hits;
}

std::shared_ptr<const jargon::Jargon> session_jargon(const std::vector<core::Term>& terms) {
  std::vector<jargon::Term> list;
  list.reserve(terms.size());
  for (const auto& t : terms) list.push_back(jargon::Term{t.text, t.said, t.shown});
  return std::make_shared<const jargon::Jargon>(std::move(list));
}

Marks marks(const Facts& line, const Sources& from) {
  Marks m;
  std::string_view language = line.language.value_or(from.pack.languages.source);
  if (!line.viewing) m.brief = translate::checks::backchannel::only(line.source, language);
  // Only a real translation of the session's own languages is checked against the source.
  const bool translated = !line.language && !line.untranslated && !line.translation.empty();
  if (!m.brief) {
    m.unsure.assign(line.unsure.begin(), line.unsure.end());
    m.negation_flipped = translated && from.pack.negation_flipped(line.source, line.translation);
    if (auto n = translate::checks::nuance::find(from.nuances, line.source)) {
      m.nuance = core::NuanceNote{n->phrase, std::string(n->note)};
    }
    if (translated && !line.apart) {
      m.misses = glossary_misses(line.source, line.translation, from.glossary);
    }
  }
  if (!line.viewing && from.jargon) {
    // The finder takes the text in the pair's source language first.
    const bool swapped = line.other_side && !line.translation.empty();
    m.jargon = swapped ? jargon_hits(*from.jargon, line.translation, line.source)
                       : jargon_hits(*from.jargon, line.source, line.translation);
  }
  return m;
}

bool for_notes(std::string_view source, std::span<const std::string> unsure, bool brief) {
  return !brief && notes::heard_clearly(source, unsure);
}

std::optional<core::event::NameCalled> name_called(std::uint64_t id, std::string_view source,
                                                   const std::vector<std::string>& names,
                                                   bool viewing) {
  if (viewing || names.empty()) return std::nullopt;
  auto heard = speakers::hears_name(source, names);
  if (!heard) return std::nullopt;
  return core::event::NameCalled{id, heard->name, !heard->passing};
}

void BookOf::unlabelled(std::uint64_t line, bool known, std::string_view text) {
  book_->unlabelled(line, known, text);
}

std::optional<std::string> BookOf::suggestion(tr::TranslatorCore* translator,
                                              std::string_view glossary, bool known,
                                              std::uint32_t speaker, std::string_view text) {
  return book_->suggestion(translator, glossary, known, speaker, text);
}

Labels BookOf::labelled(std::uint64_t line) {
  auto [lines, introduced] = book_->labelled(line);
  return Labels{std::move(lines), std::move(introduced), book_->take_merges()};
}

std::optional<core::event::Labelled> relabel(
    const Labels& labels, std::deque<NoteLine>& transcript,
    const std::function<std::string(std::uint32_t)>& name_of) {
  for (const auto& [id, speaker] : labels.lines) {
    for (auto& kept : transcript) {
      if (kept.id == id) kept.speaker = name_of(speaker);
    }
  }
  if (labels.lines.empty() && labels.merged.empty()) return std::nullopt;
  return core::event::Labelled{labels.lines, labels.merged};
}

}  // namespace lumra::engine::orchestrate::finishing
