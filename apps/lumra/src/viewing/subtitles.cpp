#include "viewing/subtitles.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/json.hpp"
#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostSidecar = 1 << 20;
constexpr std::string_view kKinds[] = {".json", ".srt", ".vtt"};

Json status_of(const Session& s) {
  return Json{{"on", s.base.has_value()},
              {"original", s.base.has_value() && s.original},
              {"cues", s.cues.size()},
              {"error", s.error ? Json(*s.error) : Json(nullptr)}};
}

std::optional<double> seconds_at(const Json& event, std::string_view key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string trimmed_text(const Json& event, std::string_view key) {
  return std::string(base::text::trim(host::text_at(event, key).value_or("")));
}

template <class Map>
void keep_newest(Map& map) {
  while (map.size() > kMostCues) map.erase(map.begin());
}

// A kept file's name without a trailing ".tmp", and without the unique part the atomic
// writer gives its temporaries (".{name}.{8 hex}.tmp").
std::string without_temporary(std::string name) {
  if (!name.ends_with(".tmp")) return name;
  name.resize(name.size() - 4);
  constexpr std::size_t kUnique = 8;
  if (name.size() > kUnique + 2 && name.front() == '.' && name[name.size() - kUnique - 1] == '.') {
    const auto unique = std::string_view(name).substr(name.size() - kUnique);
    if (std::all_of(unique.begin(), unique.end(),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      return name.substr(1, name.size() - kUnique - 2);
  }
  return name;
}

std::uint64_t started_key(const Json& entry) { return host::as_id(entry["started"]).value_or(0); }

}  // namespace

Subtitles::Subtitles(const base::Clock& clock, std::function<void(const Json&)> told)
    : clock_(clock), told_(std::move(told)) {}

Subtitles::~Subtitles() {
  {
    std::lock_guard lk(queue_);
    closing_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::uint64_t Subtitles::now_ms() const {
  const auto since = clock_.wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void Subtitles::begin(std::uint64_t run_start_ms) {
  if (auto s = session_.lock()) (*s)->run_start = run_start_ms;
}

std::expected<void, std::string> Subtitles::set(const fs::path& folder, bool on, bool original) {
  std::lock_guard io(io_);
  std::optional<Contents> contents;
  if (!on) write_owed();
  {
    auto s = session_.lock();
    if (!s) return std::unexpected(std::string(kPoisoned));
    Session& x = **s;
    if (!on) {
      x.base.reset();
      x.error.reset();
      return {};
    }
    if (!x.base) {
      const std::uint64_t number = x.run_start.value_or(now_ms());
      x.base = folder / (std::string(kSessionPrefix) + std::to_string(number));
      x.started = number;
    }
    x.original = original;
    contents = x.contents(now_ms());
  }
  auto failed = write_files(*contents);
  auto s = session_.lock();
  if (!s) return std::unexpected(std::string(kPoisoned));
  if ((*s)->base == contents->base) {
    (*s)->error = failed;
    if (failed) (*s)->base.reset();
  }
  if (failed) return std::unexpected(*failed);
  return {};
}

void Subtitles::feed(const Json& event, bool viewing, bool mask) {
  if (!viewing) return;
  bool owe = false;
  {
    auto s = session_.lock();
    if (!s) return;
    Session& x = **s;
    x.mask = mask;
    const auto id = host::id_at(event, "id");
    if (!id) return;
    const auto kind = host::text_at(event, "kind");
    if (kind == "heard") {
      const auto from = seconds_at(event, "from");
      const auto to = seconds_at(event, "to");
      if (!from || !to) return;
      x.times[*id] = {*from, *to};
      keep_newest(x.times);
      return;
    }
    if (kind != "line") return;
    Cue cue{trimmed_text(event, "source"), trimmed_text(event, "target"), 0, 0};
    if (auto kept = x.cues.find(*id); kept != x.cues.end()) {
      cue.from = kept->second.from;
      cue.to = kept->second.to;
    } else if (auto heard = x.times.find(*id); heard != x.times.end()) {
      std::tie(cue.from, cue.to) = heard->second;
      x.times.erase(heard);
    } else {
      return;
    }
    if (cue.source.empty() && cue.target.empty()) return;
    const auto via = host::text_at(event, "via");
    if (via == "cloud" || via == "retranslated") x.server = true;
    if (auto lang = event.find("lang"); lang != event.end() && lang->is_object())
      x.languages = *lang;
    x.cues[*id] = std::move(cue);
    keep_newest(x.cues);
    owe = x.base.has_value();
  }
  if (owe) owe_write();
}

Json Subtitles::status() {
  auto s = session_.lock();
  if (!s) return Json{{"on", false}};
  return status_of(**s);
}

bool Subtitles::end() {
  std::lock_guard io(io_);
  write_owed();
  auto s = session_.lock();
  if (!s) return false;
  const bool open = (*s)->base.has_value();
  **s = Session{};
  return open;
}

std::optional<std::string> Subtitles::flush() {
  bool write_here = false;
  {
    std::unique_lock lk(queue_);
    changed_.wait(lk, [&] { return !writing_ && (!owed_ || writer_gone_); });
    write_here = std::exchange(owed_, false);
  }
  if (write_here) write_newest();
  return error();
}

std::size_t Subtitles::cue_count() {
  auto s = session_.lock();
  return s ? (*s)->cues.size() : 0;
}

std::optional<std::string> Subtitles::error() {
  auto s = session_.lock();
  if (!s) return std::string(kPoisoned);
  return (*s)->error;
}

std::optional<std::string> Subtitles::name() {
  auto s = session_.lock();
  if (!s || !(*s)->base) return std::nullopt;
  return (*s)->base->filename().string();
}

std::expected<void, std::string> Subtitles::delete_saved(const fs::path& folder,
                                                         std::string_view id) {
  std::optional<fs::path> open;
  if (auto s = session_.lock()) open = (*s)->base;
  if (open && *open == folder / id) {
    // Closed first, so that no rewrite brings the files back.
    if (set(folder, false, false) && told_) told_(status());
  }
  return delete_files(folder, id);
}

void Subtitles::owe_write() {
  {
    std::lock_guard lk(queue_);
    if (!writer_.joinable() && !closing_ && !writer_gone_) {
      auto started = base::try_spawn("lumra-subtitles", "subtitle keeping",
                                     [this](std::stop_token stop) { writer(stop); });
      if (started) writer_ = std::move(*started);
    }
    if (writer_.joinable() && !writer_gone_) {
      owed_ = true;
      changed_.notify_all();
      return;
    }
  }
  write_newest();  // no writer thread could be had
}

void Subtitles::write_newest() {
  std::lock_guard io(io_);
  write_newest_held();
}

void Subtitles::write_owed() {
  bool owed = false;
  {
    std::lock_guard lk(queue_);
    owed = std::exchange(owed_, false);
  }
  if (owed) write_newest_held();
}

void Subtitles::write_newest_held() {
  std::optional<Contents> contents;
  if (auto s = session_.lock()) contents = (*s)->contents(now_ms());
  if (!contents) return;
  auto failed = write_files(*contents);
  Json told;
  {
    auto s = session_.lock();
    if (!s) return;
    if ((*s)->base == contents->base) (*s)->error = failed;
    if (failed) told = status_of(**s);
  }
  if (failed && told_) told_(told);
}

void Subtitles::writer(std::stop_token) {
  std::unique_lock lk(queue_);
  // However the body ends, nobody waits for this thread any more.
  struct Gone {
    Subtitles& s;
    std::unique_lock<std::mutex>& lk;
    ~Gone() {
      if (!lk.owns_lock()) lk.lock();
      s.writing_ = false;
      s.writer_gone_ = true;
      s.changed_.notify_all();
    }
  } gone{*this, lk};
  while (true) {
    changed_.wait(lk, [&] { return owed_ || closing_; });
    if (!owed_) return;
    writing_ = true;
    lk.unlock();
    {
      // The debt is taken with the disk held, so a closing that holds the disk first
      // makes this write itself.
      std::lock_guard io(io_);
      write_owed();
    }
    lk.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

Json list_saved(const fs::path& folder) {
  std::vector<Json> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!base::text::is_valid_utf8(name) || !name.ends_with(".json")) continue;
    const std::string stem = name.substr(0, name.size() - 5);
    if (!is_session_name(stem)) continue;
    auto text = base::read_file(it->path(), kMostSidecar);
    if (!text) continue;
    auto sidecar = base::parse_json(*text);
    if (!sidecar || !sidecar->is_object() || !host::id_at(*sidecar, "lumra_subtitles")) continue;
    Json entry{{"id", stem}};
    for (const char* key : {"started", "updated", "languages", "cues"})
      entry[key] = sidecar->contains(key) ? (*sidecar)[key] : Json(nullptr);
    entry["srt"] = (folder / (stem + ".srt")).string();
    entry["vtt"] = (folder / (stem + ".vtt")).string();
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Json& a, const Json& b) { return started_key(a) > started_key(b); });
  return entries;
}

std::expected<void, std::string> delete_files(const fs::path& folder, std::string_view id) {
  if (!is_session_name(id)) return std::unexpected("not a saved session: " + std::string(id));
  for (auto kind : kKinds) {
    std::error_code ec;
    fs::remove(folder / (std::string(id) + std::string(kind)), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(write_error(ec));
  }
  return {};
}

void delete_all(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!base::text::is_valid_utf8(name)) continue;
    const std::string kept = without_temporary(name);
    for (auto kind : kKinds) {
      if (!kept.ends_with(kind) || !is_session_name(kept.substr(0, kept.size() - kind.size())))
        continue;
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace lumra::viewing
