#pragma once

// A world for the shell's tests: the fake web-view layer, a manual clock, and an
// application that keeps the settings in memory, makes windows from a small table as the
// program's does (with the captions window's hooks), and notes what the shell handed it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "settings/merge.hpp"
#include "shell/shell.hpp"

namespace lumra::shell::test {

namespace webview = platform::webview;

class TestApp final : public App {
 public:
  TestApp(webview::App& ui, const base::Clock& clock) : ui_(ui), clock_(clock) {}
  void bind(Shell& shell) { shell_ = &shell; }

  webview::App& ui() override { return ui_; }
  const base::Clock& clock() override { return clock_; }

  Settings settings() override {
    std::lock_guard lk(mu_);
    return settings_;
  }
  void set(const Settings& s) {
    std::lock_guard lk(mu_);
    settings_ = s;
  }
  std::expected<Settings, Error> apply_settings(const Json& patch) override {
    note("apply " + patch.dump());
    if (refusal) return std::unexpected(Error(*refusal));
    return merge(patch);
  }
  std::expected<Settings, Error> apply_own_settings(const Json& patch) override {
    note("own " + patch.dump());
    if (own_refusal) return std::unexpected(Error(*own_refusal));
    bool changed = false;
    auto s = merge(patch, &changed);
    // The settings' own follow-up to a change: the captions window is laid out again.
    if (s && changed && shell_ && lay_out_after_own) {
      if (auto w = ui_.get_window("captions")) shell_->lay_out(w, *s);
    }
    return s;
  }

  std::expected<WindowPtr, Error> open(const std::string& label) override {
    note("open " + label);
    WindowPtr w = ui_.get_window(label);
    if (!w) return create_on(label, std::nullopt);
    w->unminimize();
    w->show();
    if (label == "captions" && shell_) shell_->shown(w, settings());
    w->set_focus();
    if (shell_) shell_->front_opened(w);
    return w;
  }
  std::expected<WindowPtr, Error> create_on(const std::string& label,
                                            const std::optional<std::string>& page) override {
    note("create " + label + (page ? "#" + *page : ""));
    if (fail_create.contains(label)) return std::unexpected(Error("cannot make " + label));
    auto shape = window_shape(label);
    if (!shape) return std::unexpected(Error("no window " + label));
    webview::WindowSpec spec;
    spec.label = label;
    spec.page = label + ".html" + (page ? "#" + *page : "");
    spec.title = label + ".html";
    spec.width = shape->width;
    spec.height = shape->height;
    spec.min_size = shape->min_size;
    spec.always_on_top = shape->always_on_top;
    spec.focused = label != "snapboard";
    spec.visible = label != "snapboard";
    auto made = ui_.create_window(spec);
    if (!made) return std::unexpected(made.error());
    WindowPtr w = *made;
    if (shell_ && label == "captions") {
      shell_->lay_out(w, settings());
      shell_->watch(w);
      shell_->ask_before_close(w);
    } else if (shell_ && label == "room") {
      shell_->ask_before_close(w);
    }
    if (shell_) {
      w->on_window_event([this, weak = std::weak_ptr<webview::Window>(w)](webview::WindowEvent& e) {
        if (auto self = weak.lock()) shell_->front_on_event(self, e);
      });
      shell_->front_opened(w);
    }
    return w;
  }
  std::optional<WindowShape> window_shape(std::string_view label) override {
    static const std::map<std::string, WindowShape, std::less<>> table = {
        {"captions", {620, 520, std::array<double, 2>{560, 360}, true}},
        {"room", {1280, 800, std::nullopt, false}},
        {"notes", {340, 460, std::nullopt, true}},
        {"snapboard", {1280, 120, std::nullopt, true}},
        {"typing", {600, 150, std::nullopt, true}},
        {"settings", {1000, 700, std::nullopt, false}},
        {"start", {560, 760, std::nullopt, false}},
        {"saved", {1000, 700, std::nullopt, false}},
        {"speak", {960, 460, std::nullopt, false}},
    };
    auto it = table.find(label);
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  void place(const WindowPtr& w) override {
    note("place " + w->label());
    auto m = w->current_monitor();
    if (!m) m = ui_.primary_monitor();
    if (!m) return;
    auto size = w->outer_size();
    auto half = [](std::uint32_t room, std::uint32_t used) {
      return static_cast<std::int32_t>(room > used ? (room - used) / 2 : 0);
    };
    w->set_position({m->work_area.position.x + half(m->work_area.size.width, size.width),
                     m->work_area.position.y + half(m->work_area.size.height, size.height)});
  }
  void apply_look(const WindowPtr& w, const Settings&) override { note("look " + w->label()); }
  void clear_effects(const WindowPtr& w) override { note("clear effects " + w->label()); }

  bool is_running() override { return running; }
  bool paused() override { return paused_flag; }
  void clear_paused() override {
    note("clear paused");
    paused_flag = false;
  }
  bool running_or_starting() override { return running || starting; }
  void pause(bool on) override { note(on ? "pause" : "resume"); }
  void end_session() override {
    note("end session");
    running = false;
  }
  void trace(const Json& record) override { note("trace " + record.dump()); }
  int auto_listen_status() override { return auto_status; }
  void auto_listen_apply() override { note("auto apply"); }
  void auto_listen_stopped() override { note("auto stopped"); }
  std::optional<std::string> pending_version() override { return pending; }
  void open_help() override { note("help"); }
  void show_report() override { note("report"); }
  std::string website() override { return "https://lumra.invalid/"; }
  void stop_sharing() override { note("stop sharing"); }
  void leave_phone_link() override { note("leave phone link"); }
  void my_speech_unpause() override { note("my speech unpause"); }
  void my_speech_leave(const std::string& label) override { note("my speech leave " + label); }
  bool speak_to_type_key(const std::string& keys, bool pressed) override {
    note(std::string("speak to type ") + keys + (pressed ? " down" : " up"));
    return keys == speak_to_type_keys;
  }
  void selection_shortcut() override { note("selection"); }
  void mark_moment() override { note("mark"); }
  void sync_shortcuts() override { note("sync shortcuts"); }
  std::optional<os::shortcuts::Action> shortcut_action(const std::string& keys) override {
    for (os::shortcuts::Action a : os::shortcuts::kDeclared) {
      if (os::shortcuts::keys(settings(), a) == keys) return a;
    }
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> input_devices() override { return devices; }
  PageFiles page_files() override {
    return [](std::string_view path) -> std::optional<std::string> {
      std::ifstream in(std::string(LUMRA_WEB_DIR) + "/" + std::string(path));
      if (!in) return std::nullopt;
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    };
  }
  std::string version() override { return "0.1.6"; }

  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool called(std::string_view what) const {
    for (const auto& c : calls()) {
      if (c == what) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

  std::atomic<bool> running{false};
  std::atomic<bool> starting{false};
  std::atomic<bool> paused_flag{false};
  std::atomic<int> auto_status{0};
  std::optional<std::string> pending;
  std::optional<std::string> refusal;
  std::optional<std::string> own_refusal;
  std::optional<std::vector<std::string>> devices = std::vector<std::string>{"Built-in"};
  std::string speak_to_type_keys;
  std::set<std::string> fail_create;
  bool lay_out_after_own = true;

 private:
  void note(std::string what) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(what));
  }
  std::expected<Settings, Error> merge(const Json& patch, bool* changed = nullptr) {
    std::lock_guard lk(mu_);
    auto m = settings::merged(settings_, patch);
    if (!m) return std::unexpected(Error(m.error().message()));
    settings_ = m->settings;
    if (changed) *changed = !m->changed.empty();
    return settings_;
  }

  webview::App& ui_;
  const base::Clock& clock_;
  Shell* shell_ = nullptr;
  mutable std::mutex mu_;
  Settings settings_;
  std::vector<std::string> calls_;
};

// Monitors of the fake: a 1920 × 1080 screen (menu bar 32) and, right of it, a
// 2880 × 1800 one at scale 2.
inline std::vector<webview::Monitor> two_screens() {
  return {{"one", {{0, 0}, {1920, 1080}}, {{0, 32}, {1920, 1048}}, 1.0},
          {"two", {{1920, 0}, {2880, 1800}}, {{1920, 50}, {2880, 1750}}, 2.0}};
}

// A clock that moves only when told, stopping at every sleeper's deadline on the way and
// letting the woken thread run until it sleeps again or ends, so that the watchers' ticks
// come out the same on any machine however busy.
class StepClock final : public base::Clock {
 public:
  base::Instant now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  base::WallTime wall_now() const override {
    return base::WallTime{} +
           std::chrono::duration_cast<base::WallTime::duration>(now() - base::Instant{});
  }
  void sleep_for(base::Duration d) const override {
    std::stop_source never;
    sleep_for(d, never.get_token());
  }
  bool sleep_for(base::Duration d, std::stop_token stop) const override {
    std::unique_lock lk(mu_);
    base::Instant until = now_ + d;
    auto it = deadlines_.insert(until);
    ++sleepers_;
    bool done = cv_.wait(lk, stop, [&] { return now_ >= until; });
    deadlines_.erase(it);
    --sleepers_;
    return done;
  }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                  base::Instant deadline, const std::function<bool()>& ready) const override {
    while (!ready() && now() < deadline) cv.wait_for(lk, std::chrono::milliseconds(1));
    return ready();
  }
  // `running` counts the threads that may sleep on this clock.
  void advance(base::Duration d, const std::function<int()>& running) {
    base::Instant end;
    {
      std::lock_guard lk(mu_);
      end = now_ + d;
    }
    for (;;) {
      {
        std::lock_guard lk(mu_);
        base::Instant next = deadlines_.empty() ? end : std::min(end, *deadlines_.begin());
        if (next > now_) now_ = next;
        cv_.notify_all();
      }
      quiet(running);
      std::lock_guard lk(mu_);
      if (now_ >= end) return;
    }
  }
  // Waits (really, at most two minutes) until no sleeper is due and every thread sleeps
  // or ended.
  void quiet(const std::function<int()>& running) const {
    auto limit = std::chrono::steady_clock::now() + lumra::testing::kPatience;
    while (std::chrono::steady_clock::now() < limit) {
      int threads = running();
      {
        std::lock_guard lk(mu_);
        bool due = !deadlines_.empty() && *deadlines_.begin() <= now_;
        if (!due && sleepers_ >= threads) return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ADD_FAILURE() << "the shell's threads did not come to rest";
  }
  int sleepers() const {
    std::lock_guard lk(mu_);
    return sleepers_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  base::Instant now_ = base::Instant{} + std::chrono::hours(1);
  mutable std::multiset<base::Instant> deadlines_;
  mutable int sleepers_ = 0;
};

struct World {
  explicit World(std::vector<webview::Monitor> monitors = two_screens())
      : ui(webview::FakeApp::Options{std::move(monitors), {}}), app(ui, clock), shell(app) {
    app.bind(shell);
  }
  ~World() {
    shell.stop();
    ui.drain();
  }
  // Posted tasks run, as the main loop would run them, and the threads they start rest.
  void drain() {
    ui.drain();
    rest();
  }
  void rest() {
    clock.quiet([this] { return shell.threads_running(); });
  }
  WindowPtr captions() {
    auto w = app.open("captions");
    EXPECT_TRUE(w.has_value());
    drain();
    return w ? *w : nullptr;
  }
  // Time moves on; posted tasks run after.
  void advance(std::chrono::milliseconds d) {
    rest();
    clock.advance(d, [this] { return shell.threads_running(); });
    drain();
  }
  std::vector<webview::FakeEvent> events(const std::string& label, const std::string& name) {
    std::vector<webview::FakeEvent> out;
    for (auto& e : ui.events(label)) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }
  bool has_script(const std::string& label, std::string_view part) {
    for (auto& s : ui.scripts(label)) {
      if (s.find(part) != std::string::npos) return true;
    }
    return false;
  }

  StepClock clock;
  webview::FakeApp ui;
  TestApp app;
  Shell shell;
};

}  // namespace lumra::shell::test
