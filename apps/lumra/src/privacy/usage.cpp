#include "privacy/usage.hpp"

#include <algorithm>
#include <cstdio>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/saturating.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/base/version.hpp"
#include "lumra/platform/facts.hpp"
#include "privacy/entropy.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"

namespace fs = std::filesystem;

namespace lumra::privacy::usage {
namespace {

using base::Json;
using base::OrderedJson;
using namespace std::chrono_literals;

constexpr std::uint64_t kDayMinutes = 1440;
constexpr std::size_t kMostPairs = 20;
constexpr std::uint32_t kMostCrashes = 50;
constexpr std::uint32_t kMostTries = 5;
// Far beyond a day of counts: a larger file is unreadable and reads as empty.
constexpr std::size_t kLargestFile = 1u << 20;

bool lower_code(std::string_view s) {
  return (s.size() == 2 || s.size() == 3) &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

template <class T>
std::optional<T> unsigned_of(const Json& v) {
  if (!v.is_number_unsigned()) {
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<T>(v.get<std::int64_t>());
    return std::nullopt;
  }
  auto n = v.get<std::uint64_t>();
  if (n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(n);
}

std::optional<Summary> summary_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Summary s;
  auto id = j.find("id");
  auto platform = j.find("platform");
  auto pairs = j.find("pairs");
  auto crashes = j.find("crashes");
  if (id == j.end() || !id->is_string() || platform == j.end() || !platform->is_string() ||
      pairs == j.end() || !pairs->is_array() || crashes == j.end())
    return std::nullopt;
  s.id = id->get<std::string>();
  s.platform = platform->get<std::string>();
  auto c = unsigned_of<std::uint32_t>(*crashes);
  if (!c) return std::nullopt;
  s.crashes = *c;
  for (const auto& p : *pairs) {
    if (!p.is_object() || !p.contains("pair") || !p["pair"].is_string() || !p.contains("minutes"))
      return std::nullopt;
    auto m = unsigned_of<std::uint32_t>(p["minutes"]);
    if (!m) return std::nullopt;
    s.pairs.push_back({p["pair"].get<std::string>(), *m});
  }
  return s;
}

// The three lines the sending pass reports with.
void report_line(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
}

}  // namespace

OrderedJson Summary::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["platform"] = platform;
  OrderedJson list = OrderedJson::array();
  for (const auto& p : pairs) {
    OrderedJson o = OrderedJson::object();
    o["pair"] = p.pair;
    o["minutes"] = p.minutes;
    list.push_back(std::move(o));
  }
  j["pairs"] = std::move(list);
  j["crashes"] = crashes;
  return j;
}

OrderedJson Kept::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["day"] = day;
  OrderedJson secs = OrderedJson::object();
  for (const auto& [k, v] : seconds) secs[k] = v;
  j["seconds"] = std::move(secs);
  j["crashes"] = crashes;
  if (waiting) {
    OrderedJson w = OrderedJson::object();
    w["summary"] = waiting->summary.to_json();
    w["tries"] = waiting->tries;
    j["waiting"] = std::move(w);
  } else {
    j["waiting"] = nullptr;
  }
  return j;
}

Kept Kept::from_text(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  const Json& j = *parsed;
  Kept k;
  if (auto it = j.find("day"); it != j.end()) {
    auto d = unsigned_of<std::uint64_t>(*it);
    if (!d) return {};
    k.day = *d;
  }
  if (auto it = j.find("seconds"); it != j.end()) {
    if (!it->is_object()) return {};
    for (auto s = it->begin(); s != it->end(); ++s) {
      auto v = unsigned_of<std::uint64_t>(*s);
      if (!v) return {};
      k.seconds[s.key()] = *v;
    }
  }
  if (auto it = j.find("crashes"); it != j.end()) {
    auto c = unsigned_of<std::uint32_t>(*it);
    if (!c) return {};
    k.crashes = *c;
  }
  if (auto it = j.find("waiting"); it != j.end() && !it->is_null()) {
    if (!it->is_object() || !it->contains("summary") || !it->contains("tries")) return {};
    auto s = summary_from((*it)["summary"]);
    auto t = unsigned_of<std::uint32_t>((*it)["tries"]);
    if (!s || !t) return {};
    k.waiting = Waiting{std::move(*s), *t};
  }
  return k;
}

void Kept::roll(std::uint64_t today) {
  if (day == today) return;
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (const auto& [pair, secs] : seconds)
    if (valid_pair(pair)) entries.emplace_back(pair, secs);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::uint64_t budget = kDayMinutes;
  std::vector<PairMinutes> pairs;
  for (std::size_t i = 0; i < entries.size() && i < kMostPairs; ++i) {
    std::uint64_t minutes = std::min(base::sat_add<std::uint64_t>(entries[i].second, 30) / 60, budget);
    if (minutes == 0) continue;
    pairs.push_back({entries[i].first,
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(minutes, UINT32_MAX))});
    budget -= minutes;
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const PairMinutes& a, const PairMinutes& b) { return a.pair < b.pair; });
  if (crashes > 0 || !pairs.empty()) {
    Summary s{random_id(), platform::facts().platform, std::move(pairs),
              std::min(crashes, kMostCrashes)};
    waiting = Waiting{std::move(s), 0};
  }
  day = today;
  seconds.clear();
  crashes = 0;
}

Kept load(const fs::path& folder) {
  auto text = base::read_file(folder / kFile, kLargestFile);
  if (!text) return {};
  return Kept::from_text(*text);
}

void save(const fs::path& folder, const Kept& kept) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Rewritten in place: the record is small and a damaged one reads as empty.
  (void)base::rewrite_in_place(folder / kFile, base::dump_json(kept.to_json()));
}

bool valid_pair(std::string_view text) {
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  auto a = text.substr(0, dash);
  auto b = text.substr(dash + 1);
  if (!lower_code(a) || !lower_code(b)) return false;
  return a.size() != b.size() || a != b;
}

std::optional<std::string> pair_of(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  auto langs = event.find("languages");
  if (langs == event.end() || !langs->is_object()) return std::nullopt;
  if (auto heard = langs->find("as_heard"); heard != langs->end() && heard->is_boolean() &&
                                            heard->get<bool>())
    return std::nullopt;
  auto s = langs->find("source");
  auto t = langs->find("target");
  if (s == langs->end() || t == langs->end() || !s->is_string() || !t->is_string())
    return std::nullopt;
  if (*s == *t) return std::nullopt;
  return s->get<std::string>() + "-" + t->get<std::string>();
}

std::string random_id() { return random_hex_id().value_or(""); }

bool wanted(const settings::Settings& s) {
  return s.usage_counts && service::reachable_server(Policy::current()).has_value();
}

Counter::Counter(const base::Clock& clock) : clock_(clock) {}

Counter::~Counter() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

std::optional<fs::path> Counter::folder() const {
  const fs::path* f = folder_.load();
  if (!f) return std::nullopt;
  return *f;
}

std::uint64_t Counter::today() const {
  auto since = clock_.wall_now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s) / 86400;
}

void Counter::install(const fs::path& folder, std::function<settings::Settings()> current) {
  std::call_once(installed_, [&] {
    folder_storage_ = folder;
    folder_.store(&folder_storage_);
    set(wanted(current()));
    auto started = base::try_spawn(
        "usage-counts", "usage counts",
        [this, current = std::move(current)](std::stop_token stop) {
          if (!clock_.sleep_for(90s, stop)) return;
          do {
            set(wanted(current()));
            send_waiting();
          } while (clock_.sleep_for(3600s, stop));
        });
    // Without the thread counting still follows the setting; nothing is sent.
    if (started) thread_ = std::move(*started);
  });
}

void Counter::use_folder(const fs::path& folder) {
  std::call_once(installed_, [&] {
    folder_storage_ = folder;
    folder_.store(&folder_storage_);
  });
}

void Counter::set(bool on) {
  on_.exchange(on);
  if (on) return;
  {
    auto timer = timer_.lock_anyway();
    timer->reset();
  }
  auto f = folder();
  if (!f) return;
  std::lock_guard lk(file_mu_);
  std::error_code ec;
  fs::remove(*f / kFile, ec);
}

void Counter::change_file(const std::function<void(Kept&)>& change) {
  auto f = folder();
  if (!f) return;
  Kept k = load(*f);
  k.roll(today());
  change(k);
  save(*f, k);
}

void Counter::noted(const Json& event) {
  if (!on_.load()) return;
  if (event.is_object() && event.value("kind", Json()) == "state") {
    if (event.value("state", Json()) == "listening") {
      if (auto pair = pair_of(event)) {
        flush(Change::start(std::move(*pair)));
        return;
      }
    }
    flush(Change::stop());
    return;
  }
  bool due = false;
  {
    auto timer = timer_.lock();
    if (!timer) return;
    due = **timer && clock_.now() - (**timer)->since >= 60s;
  }
  if (due) flush(Change::keep());
}

void Counter::flush(const Change& change) {
  auto timer = timer_.lock();
  if (!timer) return;
  auto& timed = **timer;
  const base::Instant now = clock_.now();
  if (timed && on_.load() && folder()) {
    auto amount = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - timed->since).count()));
    std::lock_guard lk(file_mu_);
    change_file([&](Kept& k) {
      if (amount > 0 && valid_pair(timed->pair)) {
        auto& secs = k.seconds[timed->pair];
        secs = base::sat_add(secs, amount);
      }
    });
  }
  switch (change.kind) {
    case Change::Kind::Stop:
      timed.reset();
      break;
    case Change::Kind::Keep:
      if (timed) timed->since = now;
      break;
    case Change::Kind::Start:
      timed = Timed{change.pair, now};
      break;
  }
}

void Counter::crashed() {
  if (!on_.load() || !folder()) return;
  // Never waits: the thread that holds the file may be the one that failed.
  std::unique_lock lk(file_mu_, std::try_to_lock);
  if (!lk.owns_lock()) return;
  change_file([](Kept& k) { k.crashes = base::sat_add<std::uint32_t>(k.crashes, 1); });
}

void Counter::send_waiting() {
  if (!on_.load() || !folder()) return;
  std::optional<Summary> copy;
  {
    std::lock_guard lk(file_mu_);
    change_file([&](Kept& k) {
      if (!k.waiting) return;
      if (k.waiting->summary.id.empty()) k.waiting->summary.id = random_id();
      copy = k.waiting->summary;
    });
  }
  if (!copy || copy->id.empty()) return;
  auto base_url = service::reachable_server(Policy::current());
  if (!base_url) return;

  auto sent = service::client_for(*base_url).usage(copy->to_json());
  bool finished = false;  // sent, or given up
  if (sent) {
    report_line("usage summary sent\n");
    finished = true;
  } else if (sent.error().kind() == ServiceClientError::Kind::Rejected) {
    const std::string& code = sent.error().detail();
    if (code == "internal" || code == "rate_limited" || code.starts_with("http_5")) {
      report_line("usage summary failed\n");
    } else {
      report_line("usage summary failed (refused)\n");
      finished = true;
    }
  } else {
    report_line("usage summary failed\n");
  }
  if (!on_.load() || !folder()) return;
  std::lock_guard lk(file_mu_);
  change_file([&](Kept& k) {
    if (!k.waiting || k.waiting->summary.id != copy->id) return;
    k.waiting->tries = base::sat_add<std::uint32_t>(k.waiting->tries, 1);
    if (finished || k.waiting->tries >= kMostTries) k.waiting.reset();
  });
}

Counter& counter() {
  // Never destroyed: its thread lives as long as the process and is not joined at exit.
  static Counter* const c = new Counter();
  return *c;
}

}  // namespace lumra::privacy::usage
