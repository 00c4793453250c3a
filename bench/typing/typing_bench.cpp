// Text put into another application's window on a private display: characters per
// second that our insertion types (XTest, in pieces) into a GTK entry, and a dictated
// line's time from the press of Enter to its whole text in the window, through the
// speak-to-type controller. The baseline in the same run is `xdotool type` of the same
// text into the same window, timed from its start to the whole text there, with its
// default delay between keys and with none.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/testing/desktop.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"
#include "typing/insert.hpp"
#include "typing/into_desktop.hpp"
#include "typing/speak.hpp"
#include "typing/x11.hpp"

namespace {

using namespace lumra;
using namespace lumra::typing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr int kLines = 20;
constexpr auto kLimit = 60s;

const std::vector<std::pair<const char*, std::string>> kTexts = {
    {"English",
     "We will ship the release plan on Friday, after the last review with the design team, "
     "and the notes from today's call go to everyone who could not join us this morning."},
    {"Mixed", "회의는 금요일 오후 3시에 시작합니다. 会議は金曜日です。 Thanks 👍🎉 café"},
};

// Typing needs no clipboard.
struct NoBoard final : Pasteboard {
  std::expected<Kept, Error> put_marked(const std::string&) override {
    return std::unexpected(Error("no clipboard here"));
  }
  void restore(const Kept&) override {}
  bool still_ours(const Kept&) override { return false; }
  std::optional<std::string> read_text() override { return std::nullopt; }
  std::optional<std::string> read_primary() override { return std::nullopt; }
};

std::size_t characters(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The GTK entry of another process; its text is written to a file after every change.
struct Entry {
  fs::path out;
  testing::Child child;

  explicit Entry(const fs::path& dir) : out(dir / "entry.txt") {
    testing::ChildOptions o;
    o.stdin_pipe = true;
    child = testing::Child::start({LUMRA_TYPING_ENTRY, "typing-bench", out.string()}, o);
  }
  ~Entry() {
    (void)child.write_stdin("quit\n");
    child.stop(5s);
  }
  std::string text() const {
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Whether the entry comes to show `want`; a text that stopped changing short of it
  // is a failure.
  bool shows(const std::string& want, Clock::time_point until) const {
    std::string last;
    auto changed = Clock::now();
    for (std::string now; (now = text()) != want; std::this_thread::sleep_for(200us)) {
      if (now != last) last = now, changed = Clock::now();
      if (Clock::now() > until || (!now.empty() && Clock::now() - changed > 1500ms)) return false;
    }
    return true;
  }
  bool clear() { return child.write_stdin("set \n") && shows("", Clock::now() + kLimit); }
};

// From `start` to the whole text in the entry; none when it did not arrive intact.
template <class Start>
std::optional<double> time_until_shown(Entry& entry, const std::string& text, Start start) {
  if (!entry.clear()) return std::nullopt;
  const auto t0 = Clock::now();
  if (!start()) return std::nullopt;
  if (!entry.shows(text, t0 + kLimit)) {
    fmt::print(stderr, "wanted \"{}\", the window shows \"{}\"\n", text, entry.text());
    return std::nullopt;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool xdotool_type(const std::string& text, const char* delay_ms) {
  testing::RunOptions o;
  o.timeout = kLimit;
  return testing::run({"xdotool", "type", "--delay", delay_ms, "--", text}, o).ok();
}

struct Figures {
  double median = 0, p95 = 0;
  int failed = 0;
};
Figures figures(std::vector<double> v, int failed) {
  Figures f{.failed = failed};
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.median = v[v.size() / 2];
  f.p95 = v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.95))];
  return f;
}

std::string failures(int n) { return n ? fmt::format(" ({} did not arrive intact)", n) : ""; }

Command command(Command::Kind kind) {
  Command c;
  c.kind = kind;
  return c;
}

// One final line at once, then nothing: the controller's own waits are what is left.
struct OneLine final : Dictation {
  std::string line;
  struct Run final : DictationRun {
    EngineSink sink;
    explicit Run(EngineSink s) : sink(std::move(s)) {}
    ~Run() override { sink.ended(); }
    void stop() override {}
    bool ended() override { return true; }  // started afresh at every press, with the next line
    bool set_tone(Tone, const std::vector<std::uint64_t>&) override { return true; }
  };
  std::expected<std::unique_ptr<DictationRun>, Refusal> start(const std::string&, Tone,
                                                              EngineSink sink) override {
    sink.event(base::Json{{"kind", "state"}, {"state", "listening"}});
    sink.event(base::Json{{"kind", "line"}, {"id", 1}, {"source", line}, {"target", line}});
    return std::make_unique<Run>(std::move(sink));
  }
};

}  // namespace

int main() {
  testing::XDisplay display;
  testing::TempDir dir("typing-bench");
  Entry entry(dir.path());
  bool up = false;
  for (auto until = Clock::now() + kLimit; !up && Clock::now() < until;
       std::this_thread::sleep_for(50ms))
    up = testing::find_window("typing-bench", entry.child.pid()).has_value();
  auto desktop = x11_desktop();
  NoBoard board;
  Inserter inserter(*desktop, board, base::real_clock());
  Target target;
  for (auto until = Clock::now() + kLimit; Clock::now() < until && !target.has;
       std::this_thread::sleep_for(50ms))
    if (desktop->focused().pid == static_cast<std::uint32_t>(entry.child.pid()))
      target = desktop->focused();
  if (!up || !target.has) {
    fmt::print(stderr, "the entry window did not come to the front\n");
    return 1;
  }

  fmt::print("Typing into a GTK entry of another process ({} rounds each), characters a second\n",
             kRounds);
  for (const auto& [name, text] : kTexts) {
    const double chars = static_cast<double>(characters(text));
    auto rate = [&](auto start) {
      std::vector<double> v;
      int failed = 0;
      for (int i = 0; i < kRounds; ++i) {
        if (auto s = time_until_shown(entry, text, start))
          v.push_back(chars / *s);
        else
          ++failed;
      }
      return figures(v, failed);
    };
    const Figures ours =
        rate([&] { return inserter.insert(target, text, Method::Type).has_value(); });
    const Figures xdo = rate([&] { return xdotool_type(text, "12"); });
    const Figures xdo0 = rate([&] { return xdotool_type(text, "0"); });
    fmt::print("  {} ({:.0f} characters)\n", name, chars);
    fmt::print("    lumra insert          median {:8.0f}{}\n", ours.median, failures(ours.failed));
    fmt::print("    xdotool type          median {:8.0f}{}\n", xdo.median, failures(xdo.failed));
    fmt::print("    xdotool type --delay 0 median {:7.0f}{}\n", xdo0.median, failures(xdo0.failed));
  }

  // The controller's way: a press, the line heard, the second press, the preview after
  // its quiet, then Enter timed to the text in the window.
  OneLine dictation;
  struct Around final : IntoDesktop {
    using IntoDesktop::IntoDesktop;
    SpeakSettings settings() override {
      SpeakSettings s;
      s.on = s.toggle = true;
      s.method = Method::Type;
      return s;
    }
  };
  SpeakToType speak(std::make_shared<Around>(dictation, *desktop, inserter));
  auto phase = [&] { return speak.view().value("phase", ""); };
  auto wait_for = [&](const char* p) {
    for (auto until = Clock::now() + kLimit; Clock::now() < until; std::this_thread::sleep_for(5ms))
      if (phase() == p) return true;
    return false;
  };
  std::vector<double> line_ours, line_xdo, line_xdo0;
  int failed_ours = 0, failed_xdo = 0, failed_xdo0 = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string line =
        fmt::format("Line {}: the release plan goes out on Friday, 금요일에 공유할게요 👍", i + 1);
    dictation.line = line;
    if (!entry.clear()) return 1;
    speak.send(command(Command::Kind::Press));
    std::this_thread::sleep_for(50ms);
    speak.send(command(Command::Kind::Press));
    if (!wait_for("preview")) {
      fmt::print(stderr, "line {}: no preview ({})\n", i + 1, speak.view().dump());
      return 1;
    }
    if (auto s = time_until_shown(entry, line, [&] {
          speak.send(command(Command::Kind::Enter));
          return true;
        }))
      line_ours.push_back(*s * 1000);
    else
      ++failed_ours;
    if (auto s = time_until_shown(entry, line, [&] { return xdotool_type(line, "12"); }))
      line_xdo.push_back(*s * 1000);
    else
      ++failed_xdo;
    if (auto s = time_until_shown(entry, line, [&] { return xdotool_type(line, "0"); }))
      line_xdo0.push_back(*s * 1000);
    else
      ++failed_xdo0;
  }
  const Figures ours = figures(line_ours, failed_ours);
  const Figures xdo = figures(line_xdo, failed_xdo);
  const Figures xdo0 = figures(line_xdo0, failed_xdo0);
  fmt::print("A dictated line ({} characters) from Enter to its text in the window, {} lines, ms\n",
             characters(dictation.line), kLines);
  fmt::print("  lumra speak-to-type       median {:7.1f}  p95 {:7.1f}{}\n", ours.median, ours.p95,
             failures(ours.failed));
  fmt::print("  xdotool type              median {:7.1f}  p95 {:7.1f}{}\n", xdo.median, xdo.p95,
             failures(xdo.failed));
  fmt::print("  xdotool type --delay 0    median {:7.1f}  p95 {:7.1f}{}\n", xdo0.median, xdo0.p95,
             failures(xdo0.failed));
  return 0;
}
