#include "meeting/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::meeting {
namespace fs = std::filesystem;
namespace text = base::text;

namespace {

constexpr std::size_t kBefore = 30;
constexpr std::size_t kAfter = 50;

// The saved meetings' ids in the folder's own order. Only a regular file is a meeting:
// a folder named like one is neither listed, counted nor deleted.
std::vector<std::string> ids_in(const Path& dir) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto id = id_of_file(it->path().filename().string());
    std::error_code kind;
    if (id && it->is_regular_file(kind)) ids.push_back(std::move(*id));
  }
  return ids;
}

// The value at `keys`, null when it is missing: a reference, since a meeting's transcript
// may be as large as its file.
const Json& at(const Json& doc, std::initializer_list<const char*> keys) {
  static const Json missing;
  const Json* v = &doc;
  for (const char* key : keys) {
    if (!v->is_object()) return missing;
    auto it = v->find(key);
    if (it == v->end()) return missing;
    v = &*it;
  }
  return *v;
}

// The snippet of the first text, depth first and objects in key order, that matches.
std::optional<std::string> first_match(const Json& value, std::string_view query) {
  if (value.is_string()) return snippet(value.get_ref<const std::string&>(), query);
  if (value.is_array() || value.is_object())
    for (const Json& v : value)
      if (auto s = first_match(v, query)) return s;
  return std::nullopt;
}

std::optional<std::string> find_match(const Json& doc, std::string_view query) {
  for (const Json* part : {&at(doc, {"notes"}), &at(doc, {"translation", "notes"}),
                           &at(doc, {"marks"}), &at(doc, {"transcript"})})
    if (auto s = first_match(*part, query)) return s;
  return std::nullopt;
}

Json entry(const std::string& id, const Json& doc, std::optional<std::string> match) {
  Json topics = Json::array();
  const Json& listed = at(doc, {"notes", "topics"});
  if (listed.is_array())
    for (const Json& t : listed) topics.push_back(at(t, {"title"}));
  const Json& transcript = at(doc, {"transcript"});
  return Json{{"id", id},
              {"started", at(doc, {"started"})},
              {"updated", at(doc, {"updated"})},
              {"summary", at(doc, {"notes", "summary", "text"})},
              {"topics", std::move(topics)},
              {"transcript", transcript.is_array()},
              {"languages", at(doc, {"languages"})},
              {"opening", transcript.is_array() && !transcript.empty() ? transcript[0] : Json()},
              {"match", match ? Json(*match) : Json(nullptr)}};
}

// A meeting's start for the expiry: its document's, its name's, its file's time.
std::optional<std::uint64_t> start_of(const Path& dir, const std::string& id) {
  if (auto doc = read(dir, id))
    if (auto started = whole_number(at(*doc, {"started"}))) return started;
  const std::string_view digits = std::string_view(id).substr(kIdPrefix.size());
  std::uint64_t named = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), named);
  if (ec == std::errc() && end == digits.data() + digits.size()) return named;
  struct stat st {};
  if (::stat(file_of(dir, id).c_str(), &st) != 0) return std::nullopt;
  const std::int64_t ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? std::nullopt : std::optional<std::uint64_t>(ms);
}

}  // namespace

std::string lowered_text(std::string_view raw) {
  if (std::all_of(raw.begin(), raw.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(raw);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return text::lower(raw);
}

std::optional<std::string> snippet(std::string_view raw, std::string_view query) {
  const std::string lowered = lowered_text(raw);
  const std::size_t at = lowered.find(query);
  if (at == std::string::npos) return std::nullopt;
  // Positions count characters; the match's is taken in the lowered text.
  const std::size_t n = text::char_count(raw);
  const std::size_t s = std::min(text::char_count(std::string_view(lowered).substr(0, at)), n);
  const std::size_t q = text::char_count(query);
  const std::size_t from = s > kBefore ? s - kBefore : 0;
  const std::size_t upto = std::min(n, s + q + kAfter);
  const std::u32string chars = text::to_u32(raw);
  std::string out = s > kBefore ? "\u2026" : "";
  out += text::to_utf8(std::u32string_view(chars).substr(from, upto - from));
  if (s + q + kAfter < n) out += "\u2026";
  return out;
}

Json list(const Path& dir, std::string_view raw_query) {
  const std::string query = lowered_text(text::trim(raw_query));
  std::vector<std::pair<std::uint64_t, Json>> entries;
  for (const std::string& id : ids_in(dir)) {
    auto doc = read(dir, id);
    if (!doc) continue;
    std::optional<std::string> match;
    if (!query.empty()) {
      match = find_match(*doc, query);
      if (!match) continue;
    }
    entries.emplace_back(whole_number(at(*doc, {"started"})).value_or(0), entry(id, *doc, match));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json meetings = Json::array();
  for (auto& [started, e] : entries) meetings.push_back(std::move(e));
  return Json{{"dir", dir.string()}, {"meetings", std::move(meetings)}};
}

std::optional<std::uint32_t> retention_days(std::optional<std::uint32_t> mine,
                                            std::optional<std::uint32_t> policy) {
  if (policy == 0u) policy.reset();
  if (mine == 0u) mine.reset();
  if (mine && policy) return std::min(*mine, *policy);
  return mine ? mine : policy;
}

Json retention_of(std::optional<std::uint32_t> mine, std::optional<std::uint32_t> policy,
                  const std::optional<Json>& last_expiry) {
  auto or_null = [](std::optional<std::uint32_t> v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"days", or_null(retention_days(mine, policy))},
              {"policy_days", or_null(policy == 0u ? std::nullopt : policy)},
              {"expired", last_expiry ? *last_expiry : Json(nullptr)}};
}

std::vector<std::string> older_than(const Path& dir, std::uint32_t days, std::uint64_t now,
                                    const std::optional<Path>& left_out) {
  const std::uint64_t span = std::uint64_t(days) * kDayMs;
  const std::uint64_t cutoff = now > span ? now - span : 0;
  std::vector<std::pair<std::uint64_t, std::string>> old;
  for (std::string& id : ids_in(dir)) {
    if (left_out && file_of(dir, id) == *left_out) continue;
    auto start = start_of(dir, id);
    if (start && *start < cutoff) old.emplace_back(*start, std::move(id));
  }
  std::sort(old.begin(), old.end());
  std::vector<std::string> ids;
  for (auto& [start, id] : old) ids.push_back(std::move(id));
  return ids;
}

Json expire(const Path& dir, std::uint32_t days, std::uint64_t now,
            const std::optional<Path>& left_out) {
  std::uint64_t count = 0;
  for (const std::string& id : older_than(dir, days, now, left_out))
    if (remove(dir, id)) ++count;
  return Json{{"at", now}, {"count", count}, {"days", days}};
}

std::optional<Json> expire_now(const Path& dir, std::optional<std::uint32_t> mine,
                               std::optional<std::uint32_t> policy, SavedNotes& notes,
                               std::uint64_t now) {
  const auto days = retention_days(mine, policy);
  if (!days) return std::nullopt;
  Json record = expire(dir, *days, now, notes.saving_path());
  if (record["count"].get<std::uint64_t>() > 0) notes.set_last_expiry(record);
  return record;
}

void remove_leftovers(const Path& dir) {
  base::AtomicWriteOptions temps;
  temps.temp_suffix = std::string(kTempSuffix);
  std::error_code ec;
  std::vector<std::string> ids;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // ".<id>.json.<unique>.json.tmp" from an atomic write, "<id>.json.tmp" from elsewhere.
    std::string name = it->path().filename().string();
    if (name.starts_with('.')) name.erase(0, 1);
    const auto json = name.find(".json.");
    if (json == std::string::npos || !name.ends_with(".tmp")) continue;
    if (auto id = id_of_file(name.substr(0, json + 5))) ids.push_back(std::move(*id));
  }
  for (const std::string& id : ids) {
    const Path file = file_of(dir, id);
    base::remove_atomic_leftovers(file, temps);
    if (fs::is_regular_file(file.string() + ".tmp", ec)) fs::remove(file.string() + ".tmp", ec);
  }
}

void delete_all(const Path& dir, bool remove_folder) {
  remove_leftovers(dir);
  std::error_code ec;
  for (const std::string& id : ids_in(dir)) fs::remove(file_of(dir, id), ec);
  if (remove_folder) fs::remove(dir, ec);  // refused while other files remain
}

std::expected<void, base::Error> Expiry::start(std::function<void()> run, Clock clock) {
  std::expected<void, base::Error> started;
  std::call_once(once_, [&] {
    started = crew_.start("lumra-expiry", "expiring saved notes",
                          [run = std::move(run), clock](std::stop_token stop) {
                            std::mutex mutex;  // guards nothing: the wait needs one
                            std::condition_variable_any wake;
                            std::optional<std::uint64_t> last;
                            std::unique_lock lock(mutex);
                            while (!stop.stop_requested()) {
                              const std::uint64_t now = clock.now_ms();
                              if (!last || (now > *last && now - *last >= kDayMs)) {
                                lock.unlock();
                                run();
                                lock.lock();
                                last = now;
                              }
                              wake.wait_for(lock, stop, clock.look, [] { return false; });
                            }
                          });
  });
  return started;
}

}  // namespace lumra::meeting
