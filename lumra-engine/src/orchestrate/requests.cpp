#include "requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "common.hpp"
#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/engine/orchestrate/fragments.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/checks/grounding.hpp"

namespace lumra::engine::orchestrate::translation {

using namespace std::chrono_literals;

void Requests::handle(core::ToTranslator m) {
  std::visit([&](auto& v) { on(v); }, m);
}

void Requests::on(msg::Translator& m) {
  auto* loaded = dynamic_cast<Loaded*>(m.translator.get());
  if (!loaded || !loaded->translator) return;
  if (s_.args.stoppers) s_.args.stoppers->keep(loaded->translator->backend()->server()->stopper());
  care_.take_over(std::move(loaded->translator));
}

void Requests::on(msg::Draft& m) {
  if (s_.finishing_since) return;
  if (s_.args.pace.drafts_on) {
    s_.partial = std::move(m);
  } else {
    s_.partial.reset();
  }
  s_.partial_since_line = true;
}

void Requests::on(msg::Line& m) {
  auto& line = m.line;
  if (s_.listen_ended) {
    (void)s_.send(core::event::Discard{line.id});
    return;
  }
  s_.partial_since_line = false;
  s_.prepared.reset();
  s_.next_id = std::max(s_.next_id, line.id + 1);
  if (s_.backlog) {
    s_.args.pace.exempt_through = std::max(s_.args.pace.exempt_through.value_or(line.id), line.id);
  }
  if (!line.language && !line.pair && !line.other_side) turn_packs_on(line.text);
  Instant t = s_.now();
  Pending p{line, line.heard_at.value_or(t), line.sent_at.value_or(line.heard_at.value_or(t))};
  s_.pending.push_back(std::move(p));
}

void Requests::on(msg::Discard& m) {
  s_.prepared.reset();
  s_.next_id = std::max(s_.next_id, m.id + 1);
  s_.partial_since_line = false;
  if (s_.partial && s_.partial->id <= m.id) s_.partial.reset();
  if (s_.draft && s_.draft->first <= m.id) s_.draft.reset();
}

void Requests::on(msg::Prepare& m) {
  if (!s_.finishing_since) s_.prepared = std::move(m);
}

void Requests::on(msg::Glossary& m) {
  if (s_.translator) s_.translator->terms().set_user(m.text);
  s_.args.memory.user_glossary = std::move(m.text);
}

void Requests::on(msg::TeamGlossary& m) {
  if (s_.translator) s_.translator->terms().set_team(m.text);
  s_.args.memory.team_glossary = std::move(m.text);
}

void Requests::on(msg::Condensed& m) {
  if (s_.translator) s_.translator->set_condensed(m.on);
  s_.args.memory.condensed = m.on;
}

void Requests::on(msg::Material& m) {
  s_.args.memory.material = entries_of(m.entries);
  if (s_.translator) s_.translator->terms().set_material(s_.args.memory.material);
}

void Requests::on(msg::Screen& m) {
  s_.args.memory.screen = entries_of(m.entries);
  if (s_.translator) s_.translator->terms().set_screen(s_.args.memory.screen);
}

void Requests::on(msg::Slide& m) {
  s_.slides.set_text(m.text);
  if (s_.translator) s_.report_slides();
}

void Requests::on(msg::NameSpeaker& m) { s_.speakers.name(m.speaker, std::move(m.name)); }

void Requests::on(msg::MyNames& m) { s_.args.memory.my_names = std::move(m.names); }

void Requests::on(msg::AutoPacks& m) {
  std::vector<translate::terms::Pack> rest;
  for (auto& p : m.packs) {
    bool on =
        std::ranges::any_of(s_.args.memory.packs, [&](const auto& q) { return q.id == p.id; });
    if (!on) rest.push_back(pack_of(p));
  }
  s_.args.memory.watch.replace(std::move(rest));
}

void Requests::on(msg::Recall& m) { recall(m.span); }

void Requests::on(msg::Ask& m) {
  std::string question = cut_question(m.question);
  if (s_.translator) {
    s_.args.memory.question = Question{std::move(question), m.id, 0, s_.now()};
  } else {
    (void)s_.send(unavailable_answer(m.id, std::move(question)));
  }
}

void Requests::on(msg::Reply& m) {
  core::event::Reply reply{m.text, std::nullopt, std::nullopt};
  if (!s_.translator) {
    reply.error = std::string(kStillLoading);
  } else {
    auto answer = s_.translator->reply(m.text, s_.reply_context());
    if (answer) {
      reply.source = trimmed(*answer);
    } else {
      reply.error = answer.error().message();
    }
  }
  (void)s_.send(std::move(reply));
}

void Requests::on(msg::Tone& m) {
  s_.args.memory.polite = m.polite;
  bool sent = true;
  if (s_.translator) {
    s_.translator->set_tone(m.polite ? tr::Tone::Polite : tr::Tone::Casual);
    sent = retranslate::again(s_.args.memory.kept, *s_.translator, *s_.translator->backend(), m.ids,
                              s_.args.memory.user_glossary, s_.args.events);
  } else {
    sent = retranslate::unchanged(s_.args.memory.kept, m.ids, s_.args.events);
  }
  if (!sent) s_.ended = true;
}

void Requests::on(msg::Retranslate& m) {
  retranslate::start(
      s_.workers, s_.args.memory.kept, s_.translator.get(),
      [this](std::string_view via) -> std::optional<retranslate::StrongerRequest> {
        if (!s_.args.stronger || !s_.translator) return std::nullopt;
        return s_.args.stronger(*s_.translator, via);
      },
      m.id, s_.args.memory.user_glossary, s_.args.events);
}

void Requests::on(msg::RetranslateAs& m) { retranslate_as(m.id, m.language); }

void Requests::on(msg::Consent& m) {
  s_.args.consented = m.voices && m.names;
  s_.speakers.set_consent(m.voices, m.names);
}

void Requests::on(msg::FinishNotes& m) {
  if (!s_.finishing_since) s_.finishing_since = s_.now();
  if (!m.speech_only) s_.notes_asked = true;
}

void Requests::on(msg::ListeningEnded&) { s_.listen_ended = true; }

void Requests::on(msg::ListenEnd&) { s_.held_released = true; }

void Requests::on(msg::Behind& m) { s_.backlog = m.behind; }

void Requests::on(msg::Audience& m) { s_.audience.set(m.packs); }

void Requests::on(msg::Pack& m) {
  if (m.reversed) {
    for (auto& p : s_.pending) {
      if (!p.line.language && !p.line.pair) p.line.other_side = !p.line.other_side;
    }
  }
  s_.partial.reset();
  s_.draft.reset();
  if (!m.pack) return;
  auto pack = tr::pack(m.pack->name);
  if (!pack) return;
  if (s_.translator) {
    s_.translator->set_pack(*pack);
    s_.args.pair = *pack;
    s_.refiner = cloud::Refiner::start(s_.workers, *s_.translator, s_.args.events,
                                       s_.args.memory.kept, s_.args.clock);
  } else {
    s_.waiting_pack = *pack;
  }
}

void Requests::on(msg::BilingualNotes& m) { s_.bilingual.set(m.on); }

void Requests::on(msg::TakeNotes&) {}

void Requests::turn_packs_on(std::string_view text) {
  auto turned = s_.args.memory.watch.hear(text);
  for (auto& pack : turned) {
    std::fprintf(stderr, "lumra-engine: glossary pack `%s` turned on for this session\n",
                 pack.id.c_str());
    s_.notice(core::notice::PackOn{pack.id});
    s_.args.memory.packs.push_back(std::move(pack));
  }
  if (!turned.empty() && s_.translator) s_.translator->set_packs(s_.args.memory.packs);
}

void Requests::recall(std::chrono::seconds span) {
  core::event::Recall event;
  std::vector<std::string> texts;
  std::string joined;
  Instant t = s_.now();
  for (const auto& r : s_.args.memory.recent) {
    if (t - r.heard > span) continue;
    if (!event.first_line) event.first_line = r.id;
    event.last_line = r.id;
    std::string row = r.source;
    if (!r.translation.empty() && r.translation != r.source) row += " | " + r.translation;
    if (!joined.empty()) joined += '\n';
    joined += row;
    texts.push_back(r.source);
    if (!r.translation.empty()) texts.push_back(r.translation);
  }
  if (s_.translator && !joined.empty()) {
    const auto& pack = s_.translator->pack();
    auto answer = s_.translator->ask(pack.recap, joined, 160);
    if (answer && !trimmed(*answer).empty()) {
      std::string summary = trimmed(*answer);
      std::vector<std::string> allowed = texts;
      std::vector<std::string_view> views(texts.begin(), texts.end());
      for (auto word :
           translate::checks::grounding::glossary_in(s_.args.memory.user_glossary, views)) {
        allowed.emplace_back(word);
      }
      auto unsupported =
          translate::checks::grounding::unsupported(summary, allowed, pack.grounding);
      if (unsupported.empty()) {
        event.summary = std::move(summary);
      } else {
        event.withheld = true;
        event.withheld_summary = std::move(summary);
        event.unsupported = std::move(unsupported);
      }
    }
  }
  (void)s_.send(std::move(event));
}

void Requests::retranslate_as(std::uint64_t id, const std::string& language) {
  auto kept = s_.args.memory.kept->find_any(id);
  if (!kept) {
    (void)s_.send(retranslate::not_retranslated(id, retranslate::NotRetranslated::forgotten()));
    return;
  }
  const core::Line& line = kept->line;
  std::optional<tr::PairPack> pack;
  std::expected<tr::Translation, Error> outcome = std::unexpected(Error(""));
  auto refuse = [&](std::string error) {
    (void)s_.send(
        retranslate::not_retranslated(id, retranslate::NotRetranslated::failed(std::move(error))));
  };
  if (language != line.target_language) {
    for (const auto& p : tr::pair_packs()) {
      if (p.languages.source == language && p.languages.target == line.target_language) pack = p;
    }
    if (!pack) {
      return refuse(
          fmt::format("no language pack from {} into {}", language, line.target_language));
    }
    if (!s_.translator) return refuse(std::string(kStillLoading));
    if (!s_.health.usable()) return refuse(std::string(kRestarting));
    Translator lent(s_.translator->backend(), *pack);
    lent.terms().set_user(s_.args.memory.user_glossary);
    lent.terms().set_team(s_.args.memory.team_glossary);
    auto result = lent.translate_streaming(line.source, [](std::string_view) {});
    if (result) {
      outcome = *result;
    } else {
      outcome = std::unexpected(Error(result.error().message()));
    }
  }
  auto made = retranslate::as_language(line, pack, outcome);
  if (!made) {
    (void)s_.send(retranslate::not_retranslated(id, made.error()));
  } else if (!s_.args.memory.kept->replace(std::move(*made))) {
    s_.ended = true;
  }
}

}  // namespace lumra::engine::orchestrate::translation
