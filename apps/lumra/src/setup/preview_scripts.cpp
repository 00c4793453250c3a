#include <algorithm>

#include "context/glossary.hpp"
#include "context/jargon.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"
#include "lumra/translate/terms/jargon.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "lumra_setup_embedded.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"

namespace lumra::setup::preview {

namespace {

// The scripts' steps and texts, as written in the data file.
const Json& data() {
  static const Json d = [] {
    auto parsed = base::parse_json_strict(embedded_file("preview_scripts.json"));
    if (!parsed) {
      base::diag("lumra-setup", "the preview scripts are unreadable: " + parsed.error().message());
      return Json::object();
    }
    return std::move(*parsed);
  }();
  return d;
}

const Json& part(std::string_view key) {
  static const Json none;
  auto it = data().find(key);
  return it == data().end() ? none : *it;
}

// {"n": k} stands for the line id base + k.
void resolve(Json& j, std::uint64_t base) {
  if (j.is_object()) {
    if (j.size() == 1 && j.contains("n") && j["n"].is_number_unsigned()) {
      j = base + j["n"].get<std::uint64_t>();
      return;
    }
    for (auto& [key, value] : j.items()) resolve(value, base);
  } else if (j.is_array()) {
    for (Json& v : j) resolve(v, base);
  }
}

Json lang(std::string_view source, std::string_view target) {
  return Json{{"source", std::string(source)}, {"target", std::string(target)}};
}

Json speaker_json(std::optional<std::uint32_t> speaker) {
  return speaker ? Json(*speaker) : Json(nullptr);
}

// The numbers of the translation that the pair's number guard confirms.
Json checked(const Json& line) {
  Json out = Json::array();
  if (!line["error"].is_null() || line["untranslated"] == true) return out;
  const std::string source = line["lang"]["source"], target = line["lang"]["target"];
  if (source == target) return out;
  for (const auto& p : translate::translator::pair_packs()) {
    if (p.languages.source != source || p.languages.target != target) continue;
    for (auto& n :
         p.checked_numbers(line["source"].get<std::string>(), line["target"].get<std::string>()))
      out.push_back(std::move(n));
    break;
  }
  return out;
}

Json jargon_of(const translate::terms::jargon::Jargon& finder, const Json& line) {
  Json out = Json::array();
  for (const auto& f :
       finder.find(line["source"].get<std::string>(), line["target"].get<std::string>()))
    out.push_back({{"term", f.term},
                   {"said", f.said ? Json(*f.said) : Json(nullptr)},
                   {"shown", f.shown ? Json(*f.shown) : Json(nullptr)}});
  return out;
}

std::optional<std::uint32_t> speaker_of(const Json& event) {
  auto it = event.find("speaker");
  if (it == event.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint32_t>();
}

// Builds one written step into the script: partials, drafts and lines get the builders'
// defaults under what the row sets.
void add_row(Script& script, const Json& row, const translate::terms::jargon::Jargon* finder) {
  const std::uint64_t delay = row.value("delay", std::uint64_t{0});
  Json event = row["event"].is_string() ? part(row["event"].get<std::string>()) : row["event"];
  resolve(event, script.base());
  const std::string kind = event.value("kind", "");
  const auto n = [&] { return event["id"].get<std::uint64_t>() - script.base(); };
  if (kind == "partial") {
    script.partial(delay, n(), event["source"].get<std::string>(), event.value("tail", ""),
                   speaker_of(event));
  } else if (kind == "draft") {
    script.draft(delay, n(), event["source"].get<std::string>(),
                 event["target"].get<std::string>());
  } else if (kind == "line") {
    Json record = Script::plain(script.base(), n(), event["source"].get<std::string>(),
                                event["target"].get<std::string>(), speaker_of(event));
    for (auto& [key, value] : event.items()) record[key] = value;
    if (record["jargon"] == "find")
      record["jargon"] = finder ? jargon_of(*finder, record) : Json::array();
    script.line(delay, std::move(record));
    return;
  } else if (kind == "notice") {
    script.notice(delay, std::move(event));
    return;
  } else {
    script.push(delay, std::move(event));
    return;
  }
  // Keys a row sets beyond the builder's arguments (a pair, a speaker, the mask).
  Json& built = script.back();
  for (auto& [key, value] : event.items()) built[key] = value;
}

// The term meanings of the packs preview mode uses.
std::vector<translate::terms::jargon::Term> preview_jargon() {
  const auto all = context::glossary::bundled();
  return context::jargon::terms(context::jargon::for_preview(all), all);
}

void add_rows(Script& script, const Json& rows, const translate::terms::jargon::Jargon* finder) {
  for (const Json& row : rows) add_row(script, row, finder);
}

Script same_language_script(const settings::Settings& s, std::uint64_t base) {
  const Json& d = part("same_language");
  const std::string language = settings::pair(s).source;
  const Json& texts = d[language == "ko" ? "ko" : "en"];
  const double latency = static_cast<double>(d.value("latency", 0.4f));
  const Json& delays = d["delays"];
  Script script(base);
  add_rows(script, d["before"], nullptr);
  std::uint64_t k = 0;
  for (const Json& entry : texts["entries"]) {
    ++k;
    const std::uint32_t speaker = k % 2 ? 1 : 2;
    const std::string first = entry[0], second = entry[1];
    script.partial(delays["partial"], k, first, "", speaker);
    script.back()["lang"] = lang(language, language);
    script.draft(delays["draft"], k, first, first);
    Json& draft = script.back();
    draft["masked"] = 0;
    draft["speaker"] = speaker;
    draft["lang"] = lang(language, language);
    Json record = Script::plain(base, k, second, second, speaker);
    record["lang"] = lang(language, language);
    record["latency"] = latency;
    if (k == texts["entries"].size()) record["unsure"] = texts["unsure"];
    script.line(delays["line"], std::move(record));
  }
  add_rows(script, d["after"], nullptr);
  return script;
}

}  // namespace

// --- the builders ------------------------------------------------------------------------

Json Script::plain(std::uint64_t base, std::uint64_t n, std::string_view source,
                   std::string_view target, std::optional<std::uint32_t> speaker) {
  return Json{{"kind", "line"},
              {"id", base + n},
              {"source", std::string(source)},
              {"target", std::string(target)},
              {"lang", lang("en", "ko")},
              {"numbers", Json::array()},
              {"untranslated", false},
              {"negation_flipped", false},
              {"latency", static_cast<double>(0.6f)},
              {"error", nullptr},
              {"speaker", speaker_json(speaker)},
              {"overlapping", false},
              {"nuance", nullptr},
              {"unsure", Json::array()},
              {"glossary", Json::array()},
              {"jargon", Json::array()},
              {"brief", false},
              {"via", "device"}};
}

void Script::line(std::uint64_t delay, Json record) {
  record["checked"] = checked(record);
  steps_.push_back({std::move(record), delay});
}

void Script::draft(std::uint64_t delay, std::uint64_t n, std::string_view source,
                   std::string_view target) {
  steps_.push_back({Json{{"kind", "draft"},
                         {"id", base_ + n},
                         {"source", std::string(source)},
                         {"target", std::string(target)},
                         {"masked", 1},
                         {"masked_unit", "words"},
                         {"speaker", 1},
                         {"lang", lang("en", "ko")},
                         {"delay_ms", nullptr}},
                    delay});
}

void Script::partial(std::uint64_t delay, std::uint64_t n, std::string_view source,
                     std::string_view tail, std::optional<std::uint32_t> speaker) {
  steps_.push_back({Json{{"kind", "partial"},
                         {"id", base_ + n},
                         {"source", std::string(source)},
                         {"tail", std::string(tail)},
                         {"speaker", speaker_json(speaker)},
                         {"lang", lang("en", "ko")}},
                    delay});
}

void Script::notice(std::uint64_t delay, Json notice) {
  steps_.push_back({std::move(notice), delay});
}

void Script::push(std::uint64_t delay, Json event) { steps_.push_back({std::move(event), delay}); }

// --- the scripts -------------------------------------------------------------------------

Script script_for(const settings::Settings& s, std::uint64_t base) {
  if (settings::same_language(s)) return same_language_script(s, base);
  Script script(base);
  add_rows(script, part("meeting"), nullptr);
  trouble(script);
  return script;
}

void trouble(Script& script) {
  const translate::terms::jargon::Jargon finder(preview_jargon());
  add_rows(script, part("trouble"), &finder);
}

Script my_speech_script() {
  const Json& d = part("my_speech");
  const Json& delays = d["delays"];
  Script script(0);
  add_rows(script, d["before"], nullptr);
  std::uint64_t k = 0;
  for (const Json& entry : d["entries"]) {
    ++k;
    const Json pair =
        lang(entry["lang"][0].get<std::string>(), entry["lang"][1].get<std::string>());
    if (entry.contains("partial")) {
      const std::string text = entry["partial"];
      script.partial(k == 1 ? delays["first_partial"] : delays["partial"], k, text, "",
                     std::nullopt);
      script.back()["lang"] = pair;
      script.draft(delays["draft"], k, text, entry["draft"].get<std::string>());
      Json& draft = script.back();
      draft["speaker"] = nullptr;
      draft["lang"] = pair;
    }
    Json record = Script::plain(0, k, entry["source"].get<std::string>(),
                                entry["target"].get<std::string>(), std::nullopt);
    record["lang"] = pair;
    script.line(entry.contains("partial") ? delays["line"] : delays["line_alone"],
                std::move(record));
  }
  return script;
}

// --- prepared answers --------------------------------------------------------------------

Json answer(std::uint64_t id, std::string_view question, bool shown, std::uint64_t last) {
  Json out = {{"kind", "answer"}, {"id", id}, {"question", std::string(question)}};
  if (!shown) {
    out["outcome"] = "no-lines";
    return out;
  }
  const std::string lower = base::text::lower(question);
  const Json& a = part("answers");
  for (const Json& keyword : a["keywords"]) {
    if (lower.find(keyword.get<std::string>()) == std::string::npos) continue;
    out["outcome"] = "found";
    out["text"] = a["found"];
    out["lines"] = Json::array({std::min(last, last / 100 * 100 + 4)});
    return out;
  }
  out["outcome"] = "not-said";
  return out;
}

Json recall(bool shown, std::uint64_t last) {
  const Json line = shown ? Json(last) : Json(nullptr);
  return Json{{"kind", "recall"},           {"first_line", line},
              {"last_line", line},          {"summary", part("answers")["recall"]},
              {"withheld", false},          {"unsupported", nullptr},
              {"withheld_summary", nullptr}};
}

Json reply(std::string_view text) {
  return Json{{"kind", "reply"},
              {"written", part("answers")["reply"]},
              {"source", std::string(text)},
              {"error", nullptr}};
}

Json ended_notes() {
  Json notes = part("ended_notes");
  resolve(notes, 0);
  return notes;
}

std::optional<Json> final_notes(const std::vector<Step>& played, std::uint64_t last) {
  for (const Step& s : played) {
    if (s.event.value("kind", "") != "notes") continue;
    const Json* summary = s.event.contains("summary") ? &s.event["summary"] : nullptr;
    if (!summary || !summary->is_object()) return std::nullopt;
    auto it = summary->find("last_line");
    if (it == summary->end() || !it->is_number_integer() || it->get<std::int64_t>() < 0)
      return std::nullopt;
    if (it->get<std::uint64_t>() > last) return std::nullopt;
    return s.event;
  }
  return std::nullopt;
}

}  // namespace lumra::setup::preview
