#include "os/report.hpp"

#include <sys/sysinfo.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/version.hpp"
#include "lumra/platform/facts.hpp"
#include "os/error.hpp"
#include "settings/catalogue.hpp"
#include "settings/queries.hpp"

namespace fs = std::filesystem;

namespace lumra::os::report {
namespace {

using base::Json;

constexpr std::size_t kMostErrors = 10;

constexpr std::string_view kDetailKeys[] = {
    "wanted",  "used",      "on_cpu", "accelerator", "backend", "device",   "model",
    "tier",    "too_slow",  "drafts_off", "free_mb", "needed_mb", "frames", "seconds",
    "language", "alone",    "denied", "why",         "took_ms", "fallbacks"};

constexpr std::string_view kErrorCodes[] = {
    "audio-dropped",        "cloud-fallback",         "falling-behind",
    "recognition-slow",     "cloud-unavailable",      "cloud-unreachable",
    "notes-unavailable",    "recognition-on-cpu",     "recognition-skipped",
    "recognizer-replaced",  "whisper-unavailable",    "recognition-reloaded",
    "speakers-unavailable", "translation-restarting", "accelerator-unavailable",
    "translation-unavailable"};

bool code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '(' || c == ')' || c == '+' || c == '-' || c == '.' || c == ':' || c == '_';
}

// A device name can carry its owner's name ("Anna phone"): only the engine's own
// lower-case device codes are kept.
std::string personal_detail(std::string_view key, std::string value) {
  if (key != "device") return value;
  bool code = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == ':';
  });
  return code ? value : "(hidden)";
}

std::string read_line_value(std::string_view line) {
  std::string v(base::text::trim(line));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// Far beyond a system file of a few lines.
constexpr std::size_t kLargestSystemFile = 64u << 10;

std::string read_small(const fs::path& p) {
  std::istringstream in(base::read_regular(p, kLargestSystemFile).value_or(""));
  std::string s;
  std::getline(in, s);
  return std::string(base::text::trim(s));
}

}  // namespace

std::optional<std::string> token(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return base::float_text(value.get<double>());
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.empty() || s.size() > 32 || !std::all_of(s.begin(), s.end(), code_char)) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

bool is_code(std::string_view text) { return token(Json(std::string(text))).has_value(); }

std::string age_text(std::uint64_t s) {
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
  return fmt::format("{}h{:02}m", s / 3600, (s % 3600) / 60);
}

void Recent::record(const Json& event) {
  if (!event.is_object()) return;
  auto kind = event.find("kind");
  if (kind == event.end() || !kind->is_string()) return;
  Entry e;
  if (*kind == "notice") {
    auto code = token(event.value("notice", Json()));
    if (!code) return;
    e.line = "notice " + *code;
    for (auto key : kDetailKeys) {
      auto it = event.find(std::string(key));
      if (it == event.end()) continue;
      if (auto v = token(*it)) e.line += fmt::format(" {}={}", key, personal_detail(key, *v));
    }
    if (std::find(std::begin(kErrorCodes), std::end(kErrorCodes), *code) != std::end(kErrorCodes))
      e.error = *code;
  } else if (*kind == "state") {
    auto state = token(event.value("state", Json()));
    if (!state) return;
    std::optional<std::string> code;
    if (auto it = event.find("code"); it != event.end() && it->is_string()) code = token(*it);
    e.line = code ? fmt::format("state {} code={}", *state, *code) : "state " + *state;
    if (*state == "failed") e.error = "failed:" + code.value_or("engine");
  } else {
    return;
  }
  auto guard = entries_.lock();
  if (!guard) return;
  e.at = clock_.now();
  auto& q = **guard;
  if (q.size() >= kMostEntries) q.pop_front();
  q.push_back(std::move(e));
}

std::vector<std::string> Recent::lines() const {
  const base::Instant now = clock_.now();
  auto guard = entries_.lock();
  if (!guard) return {};
  std::vector<std::string> out;
  for (const auto& e : **guard) {
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - e.at).count();
    out.push_back(fmt::format("-{} {}", age_text(age < 0 ? 0 : static_cast<std::uint64_t>(age)), e.line));
  }
  return out;
}

std::vector<std::string> Recent::errors() const {
  auto guard = entries_.lock();
  if (!guard) return {};
  std::vector<std::string> out;
  const auto& q = **guard;
  for (auto it = q.rbegin(); it != q.rend() && out.size() < kMostErrors; ++it)
    if (it->error && std::find(out.begin(), out.end(), *it->error) == out.end())
      out.push_back(*it->error);
  return out;
}

std::vector<std::pair<std::string, std::string>> settings_lines(const settings::Settings& s) {
  auto blank = [](std::string_view t) { return base::text::trim(t).empty(); };
  std::string mode = s.profile == "talk"      ? "talk"
                     : s.profile == "viewing" ? "watching"
                     : s.mode == "room"       ? "in_person"
                                              : "online";
  auto p = settings::pair(s);
  std::size_t glossary = 0;
  std::size_t start = 0;
  while (start <= s.glossary.size()) {
    auto nl = s.glossary.find('\n', start);
    std::string_view line = std::string_view(s.glossary).substr(start, nl == std::string::npos ? nl : nl - start);
    if (!blank(line)) ++glossary;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::vector<std::pair<std::string, Json>> values = {
      {"mode", mode},
      {"profile", s.profile},
      {"languages", p.source + "-" + p.target},
      {"ui_language", s.ui_language},
      {"caption_language", s.caption_language},
      {"source", s.source},
      {"translation", s.translation},
      {"translation_in_app", s.translation_in_app},
      {"accelerator", s.accelerator},
      {"translation_gpu", s.translation_gpu},
      {"speakers", s.speakers},
      {"earphone_voice", s.whisper},
      {"voice_quality", s.voice_quality},
      {"auto_listen", s.auto_listen},
      {"mask_personal", s.mask_personal},
      {"own_recognizer", !blank(s.asr_model)},
      {"recording", !blank(s.recording)},
      {"glossary_entries", glossary},
      {"term_packs", s.term_packs.size()},
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [k, v] : values) out.emplace_back(k, token(v).value_or("(other)"));
  return out;
}

std::string system_name(const fs::path& os_release) {
  std::istringstream in(base::read_regular(os_release, kLargestSystemFile).value_or(""));
  std::string line;
  std::string name;
  while (std::getline(in, line)) {
    if (line.starts_with("PRETTY_NAME=")) return read_line_value(std::string_view(line).substr(12));
    if (line.starts_with("NAME=")) name = read_line_value(std::string_view(line).substr(5));
  }
  return name.empty() ? std::string(platform::facts().platform) : name;
}

std::vector<std::string> graphics_devices(const fs::path& drm) {
  std::vector<std::string> out;
  std::error_code ec;
  std::vector<fs::path> cards;
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // card0, card1: one per device; card0-HDMI-A-1 are its connectors.
    if (name.starts_with("card") && name.size() > 4 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos)
      cards.push_back(it->path());
  }
  std::sort(cards.begin(), cards.end());
  for (const auto& card : cards) {
    fs::path dev = card / "device";
    std::string vendor = read_small(dev / "vendor");
    std::string device = read_small(dev / "device");
    std::string driver = fs::read_symlink(dev / "driver", ec).filename().string();
    auto strip = [](std::string v) { return v.starts_with("0x") ? v.substr(2) : v; };
    std::string text = driver.empty() ? "graphics" : driver;
    if (!vendor.empty() && !device.empty()) text += fmt::format(" ({}:{})", strip(vendor), strip(device));
    out.push_back(std::move(text));
  }
  return out;
}

std::uint64_t total_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::vector<std::string> installed_models(const fs::path& models_dir) {
  std::vector<std::string> out;
  for (const auto& c : settings::catalogue())
    if (settings::locate(c, models_dir)) out.push_back(fmt::format("{} ({})", c.id, c.id));
  return out;
}

Facts facts(const settings::Settings& s, const Recent& recent, const fs::path& models_dir) {
  Facts f;
  f.version = std::string(base::kVersion);
  f.system = system_name();
  f.arch = platform::facts().arch;
  f.gpus = graphics_devices();
  f.accelerator = "CPU";
  f.models = installed_models(models_dir);
  f.settings = settings_lines(s);
  f.recent = recent.lines();
  f.errors = recent.errors();
  f.memory_gb = (total_memory() + 500'000'000) / 1'000'000'000;
  return f;
}

std::string render(const Facts& f) {
  std::string out;
  auto line = [&](std::string_view l) {
    out += l;
    out += '\n';
  };
  line("Lumra problem report");
  line("No captions, transcripts, glossary, names or audio.");
  line("Please say what happened above this report.");
  line("");
  line(fmt::format("App: Lumra {}", f.version));
  line(fmt::format("System: {} ({}), {} GB memory", f.system, f.arch, f.memory_gb));
  if (f.gpus.empty()) line("GPU: none found");
  for (const auto& g : f.gpus) line("GPU: " + g);
  line("Accelerator (this build's choice): " + f.accelerator);
  line("");
  line("Models:");
  if (f.models.empty()) line("  none found");
  for (const auto& m : f.models) line("  " + m);
  line("");
  line("Settings:");
  for (const auto& [k, v] : f.settings) line(fmt::format("  {}: {}", k, v));
  line("");
  line(fmt::format("Last errors: {}", f.errors.empty() ? "none" : fmt::format("{}", fmt::join(f.errors, ", "))));
  line("");
  line("Recent events (this run):");
  if (f.recent.empty()) line("  none found");
  for (const auto& r : f.recent) line("  " + r);
  return out;
}

std::string encode(std::string_view text) {
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  std::string out;
  for (char ch : lf) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "%0D%0A";
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Mail mailto(std::string_view address, std::string_view version, std::string_view text) {
  Mail m;
  std::string body = encode(text);
  m.fits = body.size() <= kMostMailBody;
  if (!m.fits) {
    body = encode(
        "Please paste the problem report here (Lumra copied it), and say what happened.\n\n");
  }
  m.link = fmt::format("mailto:{}?subject={}&body={}", address,
                       encode(fmt::format("Lumra {}: problem report", version)), body);
  return m;
}

Json problem_report(const Facts& f) {
  std::string text = render(f);
  Mail m = mailto(kSupportAddress, f.version, text);
  return Json{{"text", text}, {"email", kSupportAddress}, {"mailto", m.link}, {"fits", m.fits}};
}

std::expected<void, Error> problem_report_copy(platform::webview::App& app,
                                               const std::string& text) {
  LUMRA_TRY(copied, app.write_clipboard(text));
  return {};
}

std::expected<void, Error> problem_report_save(const fs::path& path, std::string_view text) {
  std::string ext = path.extension().string();
  bool txt = ext.size() == 4 && (ext[1] | 0x20) == 't' && (ext[2] | 0x20) == 'x' &&
             (ext[3] | 0x20) == 't';
  if (!txt) return std::unexpected(Error("not a text file"));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected(
        Error(fmt::format("{}: {}", path.string(), std::generic_category().message(errno))));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out)
    return std::unexpected(
        Error(fmt::format("{}: {}", path.string(), std::generic_category().message(errno))));
  return {};
}

bool report_wanted(std::atomic<bool>& wanted) { return wanted.exchange(false); }

void show_report(platform::webview::App& app, std::atomic<bool>& wanted, OpenWindow open) {
  wanted.store(true);
  app.run_on_main([&app, open = std::move(open)] {
    if (open && open("settings")) app.emit("open-report", Json());
  });
}

void open_help(platform::webview::App& app) { (void)app.open_url(std::string(kHelpPage)); }

}  // namespace lumra::os::report
