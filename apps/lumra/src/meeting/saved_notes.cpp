#include "meeting/saved_notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "lumra/base/text.hpp"

namespace lumra::meeting {

namespace {

namespace text = base::text;

std::optional<std::uint64_t> line_id(const Json& event) {
  auto it = event.find("id");
  return it == event.end() ? std::nullopt : whole_number(*it);
}

Json copied(const Json& event, const char* key) { return event.value(key, Json(nullptr)); }

// The value as a line keeps it: a text cut to `most` characters; nothing in place of an
// array or object, which no line holds. So the file's size is bounded by the lines'.
Json bounded(const Json& value, std::size_t most) {
  if (value.is_string()) return std::string(text::cut_chars(value.get<std::string>(), most));
  if (value.is_array() || value.is_object()) return nullptr;
  return value;
}

bool code_text(const Json& v) {
  return v.is_string() && text::char_count(v.get<std::string>()) <= kMostCodeChars;
}

Json line_object(std::uint64_t id, const Json& event) {
  Json line{{"id", id},
            {"speaker", bounded(copied(event, "speaker"), kMostCodeChars)},
            {"source", bounded(copied(event, "source"), kMostLineChars)},
            {"target", bounded(copied(event, "target"), kMostLineChars)}};
  const Json lang = copied(event, "lang");
  if (lang.is_object() && code_text(lang.value("source", Json())) &&
      code_text(lang.value("target", Json())))
    line["lang"] = Json{{"source", lang["source"]}, {"target", lang["target"]}};
  return line;
}

// What this meeting's file already holds and the record lacks goes into the record, so
// that saving switched on again after the record was emptied never writes the earlier
// stretch of the meeting over with the later one. Where both hold something (a line, a
// mark, the notes) the record's is the newer and stays.
void take_in(Meeting& m, const Json& doc) {
  const Json transcript = doc.value("transcript", Json());
  if (transcript.is_array()) {
    for (const Json& line : transcript) {
      const auto id = line.is_object() ? line_id(line) : std::nullopt;
      if (id && !m.lines.contains(*id)) m.lines.emplace(*id, make_line(line_object(*id, line)));
    }
    while (m.lines.size() > kMostLines) m.lines.erase(m.lines.begin());
  }
  const Json marks = doc.value("marks", Json());
  if (marks.is_array()) {
    for (const Json& mark : marks) {
      const auto id = mark.is_object() ? line_id(mark) : std::nullopt;
      // A mark is kept with its line; the file keeps no line without its transcript.
      if (!id || !m.lines.contains(*id) || m.marks.has(*id)) continue;
      if (!m.marks.add(*id, whole_number(mark.value("at", Json())).value_or(0))) continue;
      const Json label = mark.value("label", Json());
      if (label.is_string()) m.marks.label(*id, label.get<std::string>());
    }
  }
  const Json notes = doc.value("notes", Json());
  if (!m.notes && notes.is_object() && notes != empty_notes()) m.notes = notes;
  const Json languages = doc.value("languages", Json());
  if (languages.is_object()) {
    const Json mine = languages.value("mine", Json());
    if (!m.mine && code_text(mine)) m.mine = mine.get<std::string>();
    const Json heard = languages.value("heard", Json());
    if (heard.is_array()) {
      // The file's languages were heard first.
      std::vector<std::string> all;
      for (const Json& code : heard)
        if (code_text(code) && !code.get<std::string>().empty()) all.push_back(code);
      all.insert(all.end(), m.heard.begin(), m.heard.end());
      m.heard.clear();
      for (auto& code : all)
        if (m.heard.size() < kMostHeard &&
            std::find(m.heard.begin(), m.heard.end(), code) == m.heard.end())
          m.heard.push_back(std::move(code));
    }
  }
  const Json made = doc.value("made", Json());
  if (made.is_object() && made.value("server", Json()) == true) m.server = true;
}

}  // namespace

SavedNotes::SavedNotes(std::shared_ptr<Surroundings> around) : around_(std::move(around)) {
  auto started = crew_.start("lumra-notes", "saving meeting notes",
                             [this](std::stop_token stop) { write_loop(stop); });
  // Without a writer thread every write is made on the caller's thread.
  writer_ready_ = started.has_value();
}

SavedNotes::~SavedNotes() {
  // What was asked for reaches the disk before the writer goes.
  settle();
  crew_.request_stop();
}

void SavedNotes::want_write(Lock& lock) {
  ++asked_;
  if (writer_ready_) {
    changed_.notify_all();
    return;
  }
  (void)lock;
  record_.write();
  done_ = asked_;
}

std::optional<std::string> SavedNotes::write_and_wait(Lock& lock) {
  want_write(lock);
  const std::uint64_t mine = asked_;
  changed_.wait(lock, [&] { return done_ >= mine; });
  return record_.last_error;
}

void SavedNotes::write_loop(std::stop_token stop) {
  Lock lock(mutex_);
  while (true) {
    if (!changed_.wait(lock, stop, [&] { return done_ < asked_; })) return;
    const std::uint64_t taking = asked_;
    std::optional<Path> path = record_.path;
    std::optional<std::string> outcome;
    if (path) {
      // The copy shares the lines; the document is built and written outside the lock.
      const Meeting copy = record_;
      lock.unlock();
      outcome = write_document(*path, copy.document(now_ms()));
      lock.lock();
    }
    const bool same_file = path && record_.path == path;
    const bool news = same_file && outcome != record_.last_error;
    if (same_file) record_.last_error = outcome;
    if (news && around_) {
      // Told before the write counts as done, so whoever waits for it finds it told.
      const Json status = status_locked();
      lock.unlock();
      around_->saving(status);
      lock.lock();
    }
    done_ = taking;
    changed_.notify_all();
  }
}

void SavedNotes::begin(std::uint64_t started_ms, std::string_view mine) {
  Lock lock(mutex_);
  record_.begun_at = started_ms;
  record_.mine = mine.empty() ? std::nullopt : std::optional<std::string>(mine);
}

std::expected<void, std::string> SavedNotes::set(const Path& dir, bool on, bool transcript,
                                                 bool bilingual) {
  Lock lock(mutex_);
  if (!on) {
    // A write still in flight finishes into the file that stays; nothing further.
    record_.path.reset();
    record_.last_error.reset();
    record_.keep_transcript = false;
    record_.bilingual = false;
    return {};
  }
  while (!record_.path) {
    const std::optional<std::uint64_t> begun = record_.begun_at;
    const std::uint64_t started = begun ? *begun : now_ms();
    const std::string id = fmt::format("{}{}", kIdPrefix, started);
    // Read without the lock: the run thread's feeding never waits on the disk.
    lock.unlock();
    auto earlier = read(dir, id);
    lock.lock();
    // Switched on meanwhile, or a new meeting began: the file's name is decided again.
    if (record_.path || record_.begun_at != begun) continue;
    record_.started = started;
    record_.path = file_of(dir, id);
    if (earlier && whole_number(earlier->value("started", Json())) == started)
      take_in(record_, *earlier);
  }
  record_.keep_transcript = transcript;
  record_.bilingual = bilingual;
  if (auto failed = write_and_wait(lock)) {
    record_.path.reset();
    return std::unexpected(*failed);
  }
  return {};
}

void SavedNotes::feed(const Json& event, Taking taking) {
  if (taking.viewing || !event.is_object()) return;
  bool announce = false;
  {
    Lock lock(mutex_);
    Meeting& m = record_;
    m.mask = taking.mask;
    const std::string kind = event.value("kind", std::string());
    const auto id = line_id(event);
    bool write = false;
    if (kind == "notes") {
      Json notes = event;
      notes.erase("kind");
      notes.erase("final");
      m.notes = std::move(notes);
      write = true;
    } else if ((kind == "draft" || kind == "partial") && id) {
      if (!m.lines.contains(*id)) m.pending_line = *id;
    } else if (kind == "discard" && id) {
      if (m.pending_line == id) m.pending_line.reset();
      std::optional<std::uint64_t> latest;
      if (!m.lines.empty()) latest = m.lines.rbegin()->first;
      if (m.marks.discarded(*id, latest)) write = announce = true;
    } else if (kind == "notes-translated") {
      m.notes_translation = translation_record(event);
      write = m.bilingual;
    } else if (kind == "line" && id) {
      const bool known = m.lines.contains(*id);
      const std::string via = event.value("via", Json()).is_string() ? event["via"] : "";
      const bool turned_server = !m.server && (via == "cloud" || via == "retranslated");
      if (turned_server) m.server = true;
      m.lines.insert_or_assign(*id, make_line(line_object(*id, event)));
      const Json lang = event.value("lang", Json());
      if (lang.is_object() && code_text(lang.value("source", Json()))) {
        std::string heard = lang["source"];
        if (!heard.empty() && m.heard.size() < kMostHeard &&
            std::find(m.heard.begin(), m.heard.end(), heard) == m.heard.end())
          m.heard.push_back(std::move(heard));
      }
      while (m.lines.size() > kMostLines) m.lines.erase(m.lines.begin());
      if (m.pending_line && *id >= *m.pending_line) m.pending_line.reset();
      const bool marked = m.marks.has(*id);
      write = turned_server || m.keep_transcript || (!known && marked);
      announce = marked;
    }
    if (write && m.path) want_write(lock);
  }
  if (announce) announce_marks();
}

std::expected<void, std::string> SavedNotes::end() {
  bool was_on = false;
  bool had_marks = false;
  {
    Lock lock(mutex_);
    was_on = record_.path.has_value();
    had_marks = !record_.marks.empty();
    if (was_on) {
      // The newest change goes to disk before the record is emptied; a failed write
      // gets one more try, and a record that still cannot be written is kept.
      std::optional<std::string> failed = write_and_wait(lock);
      if (failed) failed = write_and_wait(lock);
      if (failed) {
        const Json status = status_locked();
        lock.unlock();
        if (around_) around_->saving(status);
        return std::unexpected(*failed);
      }
    }
    const bool mask = record_.mask;
    record_ = Meeting{};
    record_.mask = mask;
  }
  if (was_on && around_) around_->saving(status());
  if (had_marks) announce_marks();
  return {};
}

void SavedNotes::set_mask(bool mask) {
  Lock lock(mutex_);
  if (record_.mask == mask) return;
  record_.mask = mask;
  if (record_.path) want_write(lock);
}

Json SavedNotes::status_locked() const {
  const Meeting& m = record_;
  const bool on = m.path.has_value();
  return Json{{"on", on},
              {"transcript", on && m.keep_transcript},
              {"bilingual", on && m.bilingual},
              {"error", m.last_error ? Json(*m.last_error) : Json(nullptr)}};
}

Json SavedNotes::status() const {
  Lock lock(mutex_);
  return status_locked();
}

std::optional<Path> SavedNotes::saving_path() const {
  Lock lock(mutex_);
  return record_.path;
}

bool SavedNotes::saving_on() const { return saving_path().has_value(); }

Json SavedNotes::made() const {
  Lock lock(mutex_);
  return meeting::made(record_.server);
}

std::optional<Json> SavedNotes::translation_for(const Json& notes) const {
  Lock lock(mutex_);
  if (!record_.path || !record_.bilingual || !record_.notes_translation) return std::nullopt;
  return translation_of(notes, *record_.notes_translation);
}

Lines SavedNotes::lines() const {
  Lock lock(mutex_);
  return record_.lines;
}

std::map<std::uint64_t, Json> SavedNotes::line_values() const {
  const Lines shared = lines();
  std::map<std::uint64_t, Json> out;
  for (const auto& [id, line] : shared) out.emplace(id, line ? *line : Json(nullptr));
  return out;
}

std::size_t SavedNotes::line_count() const {
  Lock lock(mutex_);
  return record_.lines.size();
}

std::optional<std::uint64_t> SavedNotes::started() const {
  Lock lock(mutex_);
  return record_.begun_at;
}

std::expected<std::uint64_t, std::string> SavedNotes::mark(std::optional<std::uint64_t> line,
                                                           std::uint64_t at) {
  Lock lock(mutex_);
  Meeting& m = record_;
  std::uint64_t chosen = 0;
  if (line) {
    if (!m.lines.contains(*line) && m.pending_line != line) return std::unexpected("nothing");
    chosen = *line;
  } else {
    if (m.lines.empty()) return std::unexpected("nothing");
    chosen = m.lines.rbegin()->first;
  }
  if (m.marks.add(chosen, at) && m.lines.contains(chosen) && m.path) want_write(lock);
  return chosen;
}

bool SavedNotes::label_mark(std::uint64_t line, std::string_view label) {
  Lock lock(mutex_);
  if (!record_.marks.label(line, label)) return false;
  if (record_.path) want_write(lock);
  return true;
}

bool SavedNotes::unmark(std::uint64_t line) {
  Lock lock(mutex_);
  if (!record_.marks.remove(line)) return false;
  if (record_.path) want_write(lock);
  return true;
}

Json SavedNotes::marks() const {
  Lock lock(mutex_);
  return record_.marks.to_json(record_.lines);
}

Json SavedNotes::kept_marks() const {
  Lock lock(mutex_);
  return record_.marks.saved(record_.lines);
}

std::expected<Json, std::string> SavedNotes::mark_moment(std::optional<std::uint64_t> line) {
  auto marked = mark(line, now_ms());
  if (!marked) return std::unexpected(marked.error());
  announce_marks();
  return Json{{"id", *marked}, {"marks", marks()}};
}

Json SavedNotes::label_moment(std::uint64_t line, std::string_view label) {
  if (label_mark(line, label)) announce_marks();
  return marks();
}

Json SavedNotes::unmark_moment(std::uint64_t line) {
  if (unmark(line)) announce_marks();
  return marks();
}

void SavedNotes::announce_marks() {
  if (around_) around_->marks(marks());
}

void SavedNotes::settle() {
  Lock lock(mutex_);
  const std::uint64_t upto = asked_;
  changed_.wait(lock, [&] { return done_ >= upto; });
}

std::optional<Json> SavedNotes::last_expiry() const {
  std::lock_guard lock(expiry_mutex_);
  return last_expiry_;
}

void SavedNotes::set_last_expiry(Json record) {
  std::lock_guard lock(expiry_mutex_);
  last_expiry_ = std::move(record);
}

}  // namespace lumra::meeting
