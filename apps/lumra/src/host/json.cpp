#include "host/json.hpp"

#include <cmath>
#include <type_traits>
#include <variant>

#include "lumra/translate/translator/pairs.hpp"
#include "settings/queries.hpp"

namespace lumra::host {
namespace {

namespace core = engine::core;
namespace ev = core::event;
namespace nt = core::notice;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

template <class T>
Json maybe(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json speaker(const core::Speaker& s) { return s.known ? Json(s.label) : Json(nullptr); }

Json pair_of(const std::vector<std::string>& codes) {
  static const std::string none;
  return lang(!codes.empty() ? codes[0] : none, codes.size() > 1 ? codes[1] : none);
}

Json kinded(std::string_view kind) {
  Json j = Json::object();
  j["kind"] = kind;
  return j;
}

Json state_json(const core::SessionState& s) {
  using K = core::SessionState::Kind;
  if (s.kind == K::Permission) return permission_json(s.source == 1, s.denied != 0);
  Json j = kinded("state");
  j["state"] = core::state_text(s.kind);
  switch (s.kind) {
    case K::Loading:
      j["what"] = s.text;
      break;
    case K::Listening:
      j["device"] = s.text;
      break;
    case K::Waiting:
      j["reason"] = s.text;
      break;
    case K::Failed:
      j["code"] = "engine";
      j["error"] = s.text;
      break;
    case K::Paused:
    case K::Permission:
      break;
  }
  return j;
}

std::string_view tier_text(std::uint8_t tier) {
  switch (tier) {
    case 0:
      return "real-time";
    case 1:
      return "delayed";
    default:
      return "slow";
  }
}

// The reason's keys sit beside the notice's own.
void reverse_reason(Json& j, const nt::Unheard& r) {
  using Why = nt::Unheard::Why;
  switch (r.why) {
    case Why::NotInstalled:
      j["reason"] = "not-installed";
      break;
    case Why::NoRoom:
    case Why::NoCpuFiles:
      j["reason"] = r.why == Why::NoRoom ? "no-room" : "no-cpu-files";
      j["free_mb"] = r.free_mb;
      j["needed_mb"] = r.needed_mb;
      break;
    case Why::OnCpu:
      j["reason"] = "on-cpu";
      break;
    case Why::Failed:
      j["reason"] = "failed";
      j["error"] = r.error;
      break;
  }
}

Json notice_json(const core::Notice& n) {
  Json j = notice(core::code(n));
  std::visit(Overload{
                 [&](const nt::AcceleratorUnavailable& a) {
                   j["wanted"] = runtime::display_text(a.wanted);
                   j["used"] = runtime::display_text(a.used);
                   j["on_cpu"] = std::holds_alternative<runtime::Cpu>(a.used);
                   j["error"] = a.error;
                 },
                 [&](const nt::RecognitionOn& a) {
                   j["accelerator"] = runtime::display_text(a.accelerator);
                 },
                 [&](const nt::RecognitionSlow& a) { j["too_slow"] = a.too_slow; },
                 [&](const nt::RecognitionOnCpu& a) {
                   j["free_mb"] = a.free_mb;
                   j["needed_mb"] = a.needed_mb;
                 },
                 [&](const nt::SpeakersUnavailable& a) { j["reason"] = a.reason; },
                 [&](const nt::SeparationOff& a) {
                   j["slow"] = a.slow;
                   j["error"] = a.error;
                 },
                 [&](const nt::RecognitionSkipped& a) { j["error"] = a.error; },
                 [&](const nt::RecognitionOnDevice& a) { j["reason"] = a.reason; },
                 [&](const nt::RecognitionReloaded& a) { j["error"] = a.error; },
                 [&](const nt::RecognizerReplaced& a) { j["error"] = a.error; },
                 [&](const nt::AudioDropped& a) { j["frames"] = a.frames; },
                 [&](const nt::NotesUnavailable& a) { j["reason"] = a.reason; },
                 [&](const nt::TranslationReady& a) {
                   j["device"] = maybe(a.device);
                   j["backend"] = maybe(a.backend);
                   j["model"] = maybe(a.model);
                   if (a.fallback) {
                     j["fallback"] = {{"reason", core::reason_text(a.fallback->reason)},
                                      {"base_model", a.fallback->base_model}};
                   } else {
                     j["fallback"] = nullptr;
                   }
                 },
                 [&](const nt::TranslationRestarting& a) { j["reason"] = a.reason; },
                 [&](const nt::TranslationUnavailable& a) { j["error"] = a.error; },
                 [&](const nt::CloudUnavailable& a) { j["reason"] = a.reason; },
                 [&](const nt::CloudFallback& a) {
                   j["why"] = a.why;
                   j["took_ms"] = a.took_ms;
                   j["fallbacks"] = a.fallbacks;
                   j["error"] = a.error;
                 },
                 [&](const nt::PackOn& a) { j["id"] = a.id; },
                 [&](const nt::LanguageDetected& a) { j["language"] = a.language; },
                 [&](const nt::ReverseUnheard& a) {
                   j["language"] = a.language;
                   reverse_reason(j, a.reason);
                 },
                 [&](const nt::OtherLanguage& a) { j["language"] = a.language; },
                 [&](const nt::TranslationSpeed& a) {
                   j["tier"] = tier_text(a.tier);
                   j["tokens_per_second"] = a.tokens_per_second;
                 },
                 [&](const nt::FallingBehind& a) { j["drafts_off"] = a.drafts_off; },
                 [&](const nt::AppAudio& a) {
                   j["app"] = a.app;
                   j["alone"] = a.alone;
                   j["denied"] = a.denied;
                 },
                 [&](const nt::OwnPlayback& a) { j["unheard"] = a.unheard; },
                 [&](const nt::NoSound& a) {
                   j["seconds"] = a.seconds;
                   j["silent"] = a.silent;
                 },
                 // Codes without further keys.
                 [](const auto&) {},
             },
             n);
  return j;
}

// The number texts of the translation that the pair's number guard confirms.
Json checked_numbers(const core::Line& l) {
  Json out = Json::array();
  if (l.error || l.untranslated || l.language == l.target_language) return out;
  for (const auto& p : translate::translator::pair_packs()) {
    if (p.languages.source != l.language || p.languages.target != l.target_language) continue;
    for (auto& n : p.checked_numbers(l.source, l.target)) out.push_back(std::move(n));
    break;
  }
  return out;
}

Json line_json(const core::Line& l) {
  Json j = kinded("line");
  j["id"] = l.id;
  j["source"] = l.source;
  j["target"] = l.target;
  j["lang"] = lang(l.language, l.target_language);
  j["numbers"] = l.numbers;
  j["checked"] = checked_numbers(l);
  j["untranslated"] = l.untranslated;
  j["negation_flipped"] = l.negation_flipped;
  j["latency"] = number(static_cast<double>(l.latency));
  j["error"] = maybe(l.error);
  j["speaker"] = speaker(l.speaker);
  j["overlapping"] = l.overlapping;
  j["nuance"] =
      l.nuance ? Json{{"phrase", l.nuance->phrase}, {"note", l.nuance->note}} : Json(nullptr);
  j["unsure"] = l.unsure;
  Json glossary = Json::array();
  for (const auto& m : l.misses) glossary.push_back({{"name", m.name}, {"expected", m.expected}});
  j["glossary"] = std::move(glossary);
  Json jargon = Json::array();
  for (const auto& h : l.jargon)
    jargon.push_back({{"term", h.term}, {"said", maybe(h.said)}, {"shown", maybe(h.shown)}});
  j["jargon"] = std::move(jargon);
  j["brief"] = l.brief;
  j["via"] = l.via;
  return j;
}

Json pairs_json(const auto& pairs) {
  Json out = Json::array();
  for (const auto& [a, b] : pairs) out.push_back(Json::array({a, b}));
  return out;
}

Json answer_json(const ev::Answer& a) {
  Json j = kinded("answer");
  j["id"] = a.id;
  j["question"] = a.question;
  j["outcome"] = a.outcome;
  if (a.outcome == "found") {
    j["text"] = a.text.value_or("");
    j["lines"] = a.lines;
  } else if (a.outcome == "withheld") {
    j["withheld_answer"] = a.withheld_answer.value_or("");
    j["unsupported"] = a.unsupported;
  }
  return j;
}

Json timing_json(const ev::Timing& t) {
  Json j = kinded("timing");
  j["id"] = t.id;
  j["handed_ms"] = t.handed_ms;
  j["queued_ms"] = t.queued_ms;
  if (t.gate) {
    const auto& g = *t.gate;
    j["gate"] = {{"to_gate_ms", g.to_gate_ms},
                 {"waited_ms", g.waited_ms},
                 {"sent_ms", g.sent_ms},
                 {"requests", g.requests},
                 {"ran",
                  {{"own_finals", g.own_finals},
                   {"own_drafts", g.own_drafts},
                   {"own_notes", g.own_notes},
                   {"other_finals", g.other_finals},
                   {"other_drafts", g.other_drafts},
                   {"other_notes", g.other_notes}}}};
  } else {
    j["gate"] = nullptr;
  }
  return j;
}

}  // namespace

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json notice(std::string_view code) {
  Json j = kinded("notice");
  j["notice"] = code;
  return j;
}

Json failed_json(std::string_view code, std::string_view error) {
  Json j = kinded("state");
  j["state"] = "failed";
  j["code"] = code;
  j["error"] = error;
  return j;
}

Json lang(std::string_view source, std::string_view target) {
  return {{"source", source}, {"target", target}};
}

Json pair_json(const settings::Settings& s) {
  auto p = settings::pair(s);
  return {{"source", p.source},
          {"target", p.target},
          {"as_heard", s.caption_language == "same" && s.profile != "talk"}};
}

Json notes_json(const core::Notes& n) {
  Json j = kinded("notes");
  j["summary"] = n.summary ? Json{{"text", n.summary->text},
                                  {"first_line", n.summary->first_line},
                                  {"last_line", n.summary->last_line}}
                           : Json(nullptr);
  Json topics = Json::array();
  for (const auto& t : n.topics) topics.push_back({{"title", t.title}, {"line", t.line}});
  Json decisions = Json::array();
  for (const auto& d : n.decisions)
    decisions.push_back({{"text", d.text}, {"lines", d.lines}, {"topic", maybe(d.topic)}});
  Json actions = Json::array();
  for (const auto& a : n.actions) {
    actions.push_back({{"task", a.task},
                       {"owner", maybe(a.owner)},
                       {"due", maybe(a.due)},
                       {"lines", a.lines},
                       {"topic", maybe(a.topic)}});
  }
  j["topics"] = std::move(topics);
  j["decisions"] = std::move(decisions);
  j["actions"] = std::move(actions);
  return j;
}

Json permission_json(bool system_sound, bool denied) {
  Json j = kinded("state");
  j["state"] = "permission";
  j["source"] = system_sound ? "system" : "mic";
  j["denied"] = denied;
  j["phone"] = false;
  return j;
}

Json held_json() {
  Json j = kinded("state");
  j["state"] = "listening";
  j["device"] = "";
  j["connected"] = true;
  return j;
}

void name_recognizer(const std::optional<std::string>& name, Json& object) {
  if (!name || !is_kind(object, "state") || text_at(object, "state") != "failed") return;
  object["recognizer"] = *name;
}

bool is_kind(const Json& object, std::string_view kind) { return text_at(object, "kind") == kind; }

std::optional<std::string> text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> as_id(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> id_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return as_id(*it);
}

Json to_json(const core::Event& event) {
  return std::visit(Overload{
                        [](const ev::State& e) { return state_json(e.state); },
                        [](const ev::Partial& e) {
                          Json j = kinded("partial");
                          j["id"] = e.id;
                          j["source"] = e.source;
                          j["tail"] = e.tail;
                          j["speaker"] = speaker(e.speaker);
                          j["lang"] = pair_of(e.lang);
                          return j;
                        },
                        [](const ev::Draft& e) {
                          Json j = kinded("draft");
                          j["id"] = e.id;
                          j["source"] = e.source;
                          j["target"] = e.target;
                          j["masked"] = e.masked;
                          j["masked_unit"] = e.masked_unit == "chars" ? "chars" : "words";
                          j["speaker"] = speaker(e.speaker);
                          j["lang"] = pair_of(e.lang);
                          j["delay_ms"] = maybe(e.delay_ms);
                          return j;
                        },
                        [](const ev::Line& e) { return line_json(e.line); },
                        [](const ev::Also& e) {
                          Json j = kinded("also");
                          j["id"] = e.id;
                          j["lang"] = e.lang;
                          j["text"] = e.text;
                          j["untranslated"] = e.untranslated;
                          j["numbers"] = e.numbers;
                          j["error"] = maybe(e.error);
                          return j;
                        },
                        [](const ev::SpeakerName& e) {
                          Json j = kinded("speaker-name");
                          j["speaker"] = e.speaker;
                          j["name"] = e.name;
                          j["line"] = e.line;
                          return j;
                        },
                        [](const ev::Labelled& e) {
                          Json j = kinded("labelled");
                          j["lines"] = pairs_json(e.lines);
                          j["merged"] = pairs_json(e.merged);
                          return j;
                        },
                        [](const ev::Discard& e) {
                          Json j = kinded("discard");
                          j["id"] = e.id;
                          return j;
                        },
                        [](const ev::Heard& e) {
                          Json j = kinded("heard");
                          j["id"] = e.id;
                          j["from"] = number(e.from);
                          j["to"] = number(e.to);
                          return j;
                        },
                        [](const ev::Music&) { return kinded("music"); },
                        [](const ev::NameCalled& e) {
                          Json j = kinded("name-called");
                          j["line"] = e.line;
                          j["name"] = e.name;
                          j["addressed"] = e.addressed;
                          return j;
                        },
                        [](const ev::Recall& e) {
                          Json j = kinded("recall");
                          j["first_line"] = maybe(e.first_line);
                          j["last_line"] = maybe(e.last_line);
                          j["summary"] = maybe(e.summary);
                          j["withheld"] = e.withheld;
                          j["unsupported"] = e.withheld ? Json(e.unsupported) : Json(nullptr);
                          j["withheld_summary"] =
                              e.withheld ? Json(e.withheld_summary.value_or("")) : Json(nullptr);
                          return j;
                        },
                        [](const ev::Answer& e) { return answer_json(e); },
                        [](const ev::Notes& e) { return notes_json(e.notes); },
                        [](const ev::FinalNotes& e) {
                          Json j = notes_json(e.notes);
                          j["final"] = true;
                          return j;
                        },
                        [](const ev::NotesTranslated& e) {
                          Json j = kinded("notes-translated");
                          j["language"] = e.language;
                          j["from"] = e.from;
                          j["texts"] = pairs_json(e.texts);
                          j["complete"] = e.complete;
                          return j;
                        },
                        [](const ev::Slide& e) {
                          Json j = kinded("slide");
                          j["language"] = e.language;
                          j["from"] = e.from;
                          Json lines = Json::array();
                          for (const auto& l : e.lines)
                            lines.push_back(Json::array({l.text, maybe(l.translation), l.settled}));
                          j["lines"] = std::move(lines);
                          j["complete"] = e.complete;
                          return j;
                        },
                        [](const ev::Reply& e) {
                          Json j = kinded("reply");
                          j["written"] = e.written;
                          j["source"] = maybe(e.source);
                          j["error"] = maybe(e.error);
                          return j;
                        },
                        [](const ev::NotRetranslated& e) {
                          Json j = kinded("not-retranslated");
                          j["id"] = e.id;
                          j["why"] = e.why;
                          j["error"] =
                              e.why == "failed" ? Json(e.error.value_or("")) : Json(nullptr);
                          return j;
                        },
                        [](const ev::Notice& e) { return notice_json(e.notice); },
                        [](const ev::Timing& e) { return timing_json(e); },
                        // The host's own signal: it never reaches the pages.
                        [](const ev::Finished&) { return kinded("finished"); },
                    },
                    event);
}

}  // namespace lumra::host
