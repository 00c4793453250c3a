#include "os/crash.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"
#include "privacy/usage.hpp"

namespace fs = std::filesystem;

namespace lumra::os::crash {
namespace {

using base::Json;
using base::OrderedJson;

constexpr std::size_t kMostLine = 160;
constexpr std::size_t kMostLocation = 160;
constexpr std::size_t kMostPiece = 64;

constexpr std::string_view kFieldKeys[] = {
    "code",   "used",     "tier",   "backend",  "free_mb",  "wanted",   "on_cpu",
    "device", "frames",   "denied", "model",    "alone",    "accelerator", "drafts_off",
    "too_slow", "language", "took_ms", "seconds", "needed_mb", "fallbacks", "why"};

struct Here {
  fs::path dir;
  std::string version;
};

std::once_flag g_installed;
Here g_here_storage;
std::atomic<const Here*> g_here{nullptr};
base::Poisonable<std::optional<std::string>> g_shown;
std::mutex g_events_mu;  // guards g_events
std::vector<std::string> g_events;
std::atomic<bool> g_panicked{false};
std::atomic<bool> g_wanted{false};
std::terminate_handler g_previous_terminate = nullptr;

const Here* here() { return g_here.load(); }

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// Far beyond a record of kMostEvents lines: a larger file is unreadable, so it counts as none.
constexpr std::size_t kLargestRecord = 1u << 20;

// Rewritten in place; a record is small and an unreadable one counts as none.
void write_in_place(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  (void)base::rewrite_in_place(path, text);
}

std::optional<std::vector<std::string>> events_of(const Json& j) {
  auto it = j.find("events");
  if (it == j.end()) return std::vector<std::string>{};
  if (!it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return l(x) == l(y);
         });
}

bool piece_ok(std::string_view p) {
  return !p.empty() && p.size() <= kMostPiece && std::all_of(p.begin(), p.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

void panic_hook(const base::PanicLocation& where, const base::PanicHook& previous) {
  if (const Here* h = here()) {
    std::vector<std::string> events;
    // The panicking thread may be the one holding the lock: never wait for it.
    if (std::unique_lock lk(g_events_mu, std::try_to_lock); lk.owns_lock()) events = g_events;
    if (!g_panicked.exchange(true)) {
      keep(h->dir, Crash{Kind::Panic, h->version, location(where.file, where.line, where.column),
                         std::move(events)});
    }
  }
  if (previous) previous(where);
}

[[noreturn]] void on_terminate() {
  base::run_panic_hook(std::current_exception());
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Panic:
      return "panic";
    case Kind::InAppTranslation:
      return "in-app-translation";
    case Kind::UnexpectedExit:
      return "unexpected-exit";
    case Kind::TranslationServer:
      return "translation-server";
  }
  return "panic";
}

std::optional<Kind> kind_of(std::string_view name) {
  for (Kind k : {Kind::Panic, Kind::InAppTranslation, Kind::UnexpectedExit, Kind::TranslationServer})
    if (kind_name(k) == name) return k;
  return std::nullopt;
}

std::string Run::to_text() const {
  OrderedJson j = OrderedJson::object();
  j["version"] = version;
  j["events"] = events;
  return base::dump_json(j);
}

std::optional<Run> Run::from_text(std::string_view text) {
  auto j = base::parse_json_strict(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto v = j->find("version");
  if (v == j->end() || !v->is_string()) return std::nullopt;
  auto events = events_of(*j);
  if (!events) return std::nullopt;
  return Run{v->get<std::string>(), std::move(*events)};
}

std::string Crash::to_text() const {
  OrderedJson j = OrderedJson::object();
  j["kind"] = kind_name(kind);
  j["version"] = version;
  j["location"] = location ? OrderedJson(*location) : OrderedJson(nullptr);
  j["events"] = events;
  return base::dump_json(j);
}

std::optional<Crash> Crash::from_text(std::string_view text) {
  auto j = base::parse_json_strict(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto k = j->find("kind");
  auto v = j->find("version");
  if (k == j->end() || !k->is_string() || v == j->end() || !v->is_string()) return std::nullopt;
  auto kind = kind_of(k->get<std::string>());
  if (!kind) return std::nullopt;
  Crash c{*kind, v->get<std::string>(), std::nullopt, {}};
  if (auto l = j->find("location"); l != j->end() && !l->is_null()) {
    if (!l->is_string()) return std::nullopt;
    c.location = l->get<std::string>();
  }
  auto events = events_of(*j);
  if (!events) return std::nullopt;
  c.events = std::move(*events);
  return c;
}

bool safe_line(std::string_view line) {
  if (line.empty() || line.size() > kMostLine) return false;
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    auto sp = line.find(' ', start);
    tokens.push_back(line.substr(start, sp == std::string_view::npos ? sp : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  auto all = [](std::string_view s, auto pred) {
    return !s.empty() && std::all_of(s.begin(), s.end(), pred);
  };
  if (tokens.size() < 3) return false;
  if (!tokens[0].starts_with('-') ||
      !all(tokens[0].substr(1), [](char c) { return (c >= '0' && c <= '9') || c == 'h' || c == 'm' || c == 's'; }))
    return false;
  if (tokens[1] != "notice" && tokens[1] != "state") return false;
  if (!all(tokens[2], [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; }))
    return false;
  std::optional<std::string> value;
  for (std::size_t i = 3; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    auto eq = t.find('=');
    if (eq != std::string_view::npos) {
      if (value && !report::is_code(*value)) return false;
      auto key = t.substr(0, eq);
      if (std::find(std::begin(kFieldKeys), std::end(kFieldKeys), key) == std::end(kFieldKeys))
        return false;
      value = std::string(t.substr(eq + 1));
    } else {
      if (!value || !(t.starts_with('(') || t.ends_with(')'))) return false;
      *value += ' ';
      *value += t;
    }
  }
  return !value || report::is_code(*value);
}

std::string location(std::string_view file, std::uint32_t line, std::uint32_t column) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= file.size();) {
    auto sep = file.find_first_of("/\\", start);
    auto piece = file.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  std::optional<std::string_view> user;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (ascii_ieq(pieces[i], "home") || ascii_ieq(pieces[i], "users") ||
        ascii_ieq(pieces[i], "documents and settings")) {
      if (i + 1 < pieces.size()) user = pieces[i + 1];
      break;
    }
  }
  const std::string place = fmt::format(":{}:{}", line, column);
  if (pieces.empty()) return "(unknown)" + place;
  std::size_t start = pieces.size() - 1;
  for (std::size_t i = pieces.size(); i-- > 0;) {
    if (pieces[i] == "src") {
      if (i > 0) start = i - 1;
      break;
    }
  }
  if (user && std::find(pieces.begin() + static_cast<std::ptrdiff_t>(start), pieces.end(), *user) != pieces.end())
    start = pieces.size() - 1;
  std::string kept;
  for (std::size_t i = start; i < pieces.size(); ++i) {
    if (!piece_ok(pieces[i]) || (user && pieces[i] == *user)) return "(unknown)" + place;
    if (!kept.empty()) kept += '/';
    kept += pieces[i];
  }
  return kept + place;
}

Crash checked(Crash c) {
  std::vector<std::string> events;
  for (auto& e : c.events) {
    if (events.size() == kMostEvents) break;
    if (safe_line(e)) events.push_back(std::move(e));
  }
  c.events = std::move(events);
  if (c.location) {
    const auto& l = *c.location;
    bool ok = l.size() <= kMostLocation && std::all_of(l.begin(), l.end(), [](char ch) {
                return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                       ch == '.' || ch == '_' || ch == '-' || ch == '/' || ch == ':' || ch == '(' || ch == ')';
              });
    if (!ok) c.location.reset();
  }
  if (!report::is_code(c.version)) c.version = "(unknown)";
  return c;
}

fs::path run_file(const fs::path& dir, std::uint32_t pid) {
  return dir / "runs" / fmt::format("run-{}.json", pid);
}

void write_run(const fs::path& dir, std::uint32_t pid, const Run& run) {
  write_in_place(run_file(dir, pid), run.to_text());
}

std::optional<Crash> pending(const fs::path& dir) {
  auto text = base::read_file(dir / kRecordFile, kLargestRecord);
  if (!text) return std::nullopt;
  auto c = Crash::from_text(*text);
  if (!c) return std::nullopt;
  return checked(std::move(*c));
}

void keep(const fs::path& dir, const Crash& c) {
  if (c.kind == Kind::UnexpectedExit || c.kind == Kind::TranslationServer) {
    if (pending(dir)) {
      if (c.kind == Kind::TranslationServer) privacy::usage::counter().crashed();
      return;
    }
  }
  privacy::usage::counter().crashed();
  write_in_place(dir / kRecordFile, checked(c).to_text());
}

bool alive(std::uint32_t pid, const fs::path& proc) {
  std::error_code ec;
  if (!fs::exists(proc / "self", ec)) return true;
  std::ifstream in(proc / std::to_string(pid) / "comm");
  std::string name;
  if (!in || !std::getline(in, name)) return false;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return name.find("lumra") != std::string::npos;
}

void install(const fs::path& dir, std::string_view version) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::call_once(g_installed, [&] {
    g_here_storage = Here{dir, std::string(version)};
    g_here.store(&g_here_storage);
    auto previous = std::make_shared<base::PanicHook>();
    *previous = base::set_panic_hook(
        [previous](const base::PanicLocation& where) { panic_hook(where, *previous); });
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

bool begin(bool in_app_translation_crashed) {
  const Here* h = here();
  if (!h) return false;
  std::optional<Run> remembered;
  fs::file_time_type latest = fs::file_time_type::min();
  std::error_code ec;
  for (fs::directory_iterator it(h->dir / "runs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!base::text::is_valid_utf8(name) || !name.starts_with("run-") || !name.ends_with(".json"))
      continue;
    std::string_view id = std::string_view(name).substr(4, name.size() - 9);
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    std::uint64_t pid = std::stoull(std::string(id));
    if (pid > UINT32_MAX) continue;
    if (pid == own_pid() || alive(static_cast<std::uint32_t>(pid))) continue;
    std::error_code tec;
    auto when = fs::last_write_time(it->path(), tec);
    if (tec) when = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    auto text = base::read_file(it->path(), kLargestRecord);
    std::optional<Run> run = text ? Run::from_text(*text) : std::nullopt;
    std::error_code rec;
    fs::remove(it->path(), rec);
    if (!remembered || when >= latest) {
      remembered = run.value_or(Run{});
      latest = when;
    }
  }
  std::optional<Crash> crash;
  if (in_app_translation_crashed) {
    crash = Crash{Kind::InAppTranslation, {}, std::nullopt, remembered ? remembered->events : std::vector<std::string>{}};
  } else if (remembered) {
    crash = Crash{Kind::UnexpectedExit, {}, std::nullopt, remembered->events};
  }
  if (crash) {
    crash->version = remembered && !remembered->version.empty() ? remembered->version : h->version;
    keep(h->dir, *crash);
  }
  write_run(h->dir, own_pid(), Run{h->version, {}});
  return pending(h->dir).has_value();
}

void noted(const Json& event, const report::Recent& recent) {
  const Here* h = here();
  if (!h || !event.is_object()) return;
  auto kind = event.find("kind");
  if (kind == event.end() || !(*kind == "notice" || *kind == "state")) return;
  std::vector<std::string> lines = recent.lines();
  {
    std::lock_guard lk(g_events_mu);
    g_events = lines;
  }
  write_run(h->dir, own_pid(), Run{h->version, lines});
  if (*kind == "notice" && event.value("notice", Json()) == "translation-restarting")
    keep(h->dir, Crash{Kind::TranslationServer, h->version, std::nullopt, std::move(lines)});
}

void end() {
  if (const Here* h = here()) {
    std::error_code ec;
    fs::remove(run_file(h->dir, own_pid()), ec);
  }
}

void show(platform::webview::App& app, OpenWindow open) {
  g_wanted.store(true);
  app.run_on_main([&app, open = std::move(open)] {
    if (open && open("settings")) app.emit("open-crash", Json());
  });
}

std::string render(const Crash& c, const report::Facts& f) {
  std::string out;
  auto line = [&](std::string_view l) {
    out += l;
    out += '\n';
  };
  static constexpr std::string_view kWhat[] = {
      "the app stopped on an internal error (panic)",
      "the app stopped inside the translation model (llama.cpp)",
      "the app ended without being quit",
      "the translation server stopped and was restarted",
  };
  line("Lumra crash report");
  line("No captions, transcripts, names, paths or audio.");
  line("");
  line(c.version != f.version ? fmt::format("App: Lumra {} (now {})", c.version, f.version)
                              : fmt::format("App: Lumra {}", c.version));
  line(fmt::format("System: {} ({}), {} GB memory", f.system, f.arch, f.memory_gb));
  if (f.gpus.empty()) line("GPU: none found");
  for (const auto& g : f.gpus) line("GPU: " + g);
  line("Accelerator (this build's choice): " + f.accelerator);
  line("");
  line(fmt::format("What happened: {}", kWhat[static_cast<int>(c.kind)]));
  line(fmt::format("Where: {}", c.location.value_or("not known")));
  line("");
  line("Recent events of that run:");
  if (c.events.empty()) line("  none");
  for (const auto& e : c.events) line("  " + e);
  return out;
}

bool crash_wanted() { return g_wanted.exchange(false); }

Json crash_report(const std::function<std::optional<report::Facts>()>& gather) {
  const Here* h = here();
  if (!h) return nullptr;
  auto record = pending(h->dir);
  if (!record) return nullptr;
  std::optional<report::Facts> facts = gather ? gather() : std::nullopt;
  std::string text = render(*record, facts.value_or(report::Facts{}));
  if (auto shown = g_shown.lock()) **shown = text;
  const bool send = privacy::service::reachable_server(privacy::Policy::current()).has_value();
  return Json{{"text", text}, {"send", send}};
}

std::expected<void, std::string> crash_report_send() {
  std::optional<std::string> text;
  if (auto shown = g_shown.lock()) text = **shown;
  if (!text) return std::unexpected("no-report");
  auto base_url = privacy::service::reachable_server(privacy::Policy::current());
  if (!base_url) return std::unexpected("no-server");
  auto sent = privacy::service::send_crash_report(*base_url, *text);
  if (!sent) return sent;
  crash_report_discard();
  return {};
}

void crash_report_discard() {
  if (auto shown = g_shown.lock()) (*shown)->reset();
  if (const Here* h = here()) {
    std::error_code ec;
    fs::remove(h->dir / kRecordFile, ec);
  }
}

}  // namespace lumra::os::crash
