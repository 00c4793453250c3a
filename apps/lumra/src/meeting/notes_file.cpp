#include "meeting/notes_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/version.hpp"
#include "privacy/personal.hpp"

namespace lumra::meeting {
namespace fs = std::filesystem;
namespace text = base::text;

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The translation of one text, trimmed; null without one.
Json translated(const Json& texts, const Json& source) {
  if (!source.is_string()) return nullptr;
  auto it = texts.find(source.get<std::string>());
  if (it == texts.end() || !it->is_string()) return nullptr;
  return std::string(text::trim(it->get<std::string>()));
}

Json translated_items(const Json& texts, const Json& items,
                      std::initializer_list<const char*> keys) {
  if (!items.is_array()) return nullptr;
  Json out = Json::array();
  for (const Json& item : items) {
    Json one = Json::object();
    for (const char* key : keys)
      one[key] = translated(texts, item.is_object() ? item.value(key, Json(nullptr)) : Json());
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace

bool valid_id(std::string_view id) {
  if (!id.starts_with(kIdPrefix)) return false;
  const auto digits = id.substr(kIdPrefix.size());
  return !digits.empty() && digits.size() <= 20 && all_digits(digits);
}

std::optional<std::string> id_of_file(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  std::string id(name.substr(0, name.size() - 5));
  if (!valid_id(id)) return std::nullopt;
  return id;
}

Path file_of(const Path& dir, std::string_view id) { return dir / (std::string(id) + ".json"); }

std::optional<std::uint64_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::nullopt;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Json made(bool server) {
  return Json{{"app", fmt::format("Lumra {}", base::kVersion)}, {"server", server}};
}

std::string write_error(std::error_code code) {
  if (code == std::errc::no_space_on_device) return "disk-full";
  return code.message();
}

void collect_text(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array() || value.is_object()) {
    // Objects iterate in ascending key order.
    for (const Json& v : value) collect_text(v, out);
  }
}

Json empty_notes() {
  return Json{{"summary", nullptr},
              {"topics", Json::array()},
              {"decisions", Json::array()},
              {"actions", Json::array()}};
}

Json translation_record(const Json& event) {
  Json texts = Json::object();
  const Json pairs = event.value("texts", Json(nullptr));
  if (pairs.is_array()) {
    for (const Json& pair : pairs) {
      if (!pair.is_array() || pair.empty() || !pair[0].is_string()) continue;
      texts[pair[0].get<std::string>()] = pair.size() > 1 ? pair[1] : Json(nullptr);
    }
  }
  return Json{{"language", event.value("language", Json(nullptr))},
              {"from", event.value("from", Json(nullptr))},
              {"texts", std::move(texts)}};
}

std::optional<Json> translation_of(const Json& notes, const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto found_texts = record.find("texts");
  if (found_texts == record.end() || !found_texts->is_object()) return std::nullopt;
  const Json& texts = *found_texts;
  auto part = [&](const char* key) {
    return notes.is_object() ? notes.value(key, Json(nullptr)) : Json(nullptr);
  };
  Json out = Json::object();
  const Json summary = part("summary");
  Json summary_text = summary.is_object() ? summary.value("text", Json(nullptr)) : Json();
  out["summary"] =
      summary_text.is_string() ? Json{{"text", translated(texts, summary_text)}} : Json(nullptr);
  out["topics"] = translated_items(texts, part("topics"), {"title"});
  out["decisions"] = translated_items(texts, part("decisions"), {"text"});
  out["actions"] = translated_items(texts, part("actions"), {"task", "owner", "due"});
  std::vector<std::string> found;
  collect_text(out, found);
  if (found.empty()) return std::nullopt;
  return Json{{"language", record.value("language", Json(nullptr))},
              {"from", record.value("from", Json(nullptr))},
              {"notes", std::move(out)}};
}

Json Meeting::document(std::uint64_t updated) const {
  Json doc = Json::object();
  doc["notes"] = notes ? *notes : empty_notes();
  doc["lumra_notes"] = 1;
  doc["started"] = started;
  doc["updated"] = updated;
  doc["made"] = made(server);
  doc["ai_generated"] = true;
  if (mine || !heard.empty())
    doc["languages"] = Json{{"mine", mine ? Json(*mine) : Json(nullptr)}, {"heard", heard}};
  if (bilingual && notes_translation) {
    if (auto t = translation_of(doc["notes"], *notes_translation)) doc["translation"] = *t;
  }
  Json kept = marks.saved(lines);
  if (!keep_transcript)
    for (Json& m : kept)
      for (const char* key : {"speaker", "source", "target"}) m.erase(key);
  if (!kept.empty()) doc["marks"] = std::move(kept);
  if (keep_transcript) {
    Json transcript = Json::array();
    for (const auto& [id, line] : lines) transcript.push_back(line ? *line : Json(nullptr));
    doc["transcript"] = std::move(transcript);
  }
  if (mask) privacy::personal::mask_value(doc);
  return doc;
}

std::string document_text(const Json& document) { return base::dump_json(document, 2); }

std::optional<std::string> write_document(const Path& path, const Json& document) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return write_error(ec);
  base::AtomicWriteOptions options;
  options.temp_suffix = std::string(kTempSuffix);
  auto written = base::write_file_atomic_coded(path, document_text(document), options);
  if (!written) return write_error(written.error().code);
  return std::nullopt;
}

std::optional<std::string> Meeting::write() {
  if (!path) return std::nullopt;
  last_error = write_document(*path, document(now_ms()));
  return last_error;
}

std::expected<Json, std::string> read(const Path& dir, std::string_view id) {
  const std::string refused = "not a saved meeting: " + std::string(id);
  if (!valid_id(id)) return std::unexpected(refused);
  auto bytes = base::read_file(file_of(dir, id), kLargestNotesFile);
  if (!bytes) return std::unexpected(bytes.error().message());
  auto doc = base::parse_json(*bytes);
  if (!doc) return std::unexpected(doc.error().message());
  if (!doc->is_object()) return std::unexpected(refused);
  auto version = doc->find("lumra_notes");
  if (version == doc->end() || !whole_number(*version)) return std::unexpected(refused);
  return std::move(*doc);
}

std::expected<void, std::string> remove(const Path& dir, std::string_view id) {
  if (!valid_id(id)) return std::unexpected("not a saved meeting: " + std::string(id));
  std::error_code ec;
  if (!fs::remove(file_of(dir, id), ec) && !ec)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace lumra::meeting
