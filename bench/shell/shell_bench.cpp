// What the window shell's two long-lived watchers cost while they run: the caption
// band's (80 ms, a visible band in viewing mode with its handles and a moving pointer)
// and the input level's (66 ms, a level that changes at every sample, so an event goes
// out each time). Each figure is the watcher thread's own CPU time per second of
// running, read from the kernel's per-thread accounting; the baseline is a bare GLib
// timeout of the same period doing nothing, on a main loop of its own, in the same run.
// The web-view layer is the in-process fake, so the figures are the shell's own work.

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "lumra/testing/webview/fake.hpp"
#include "shell/shell.hpp"

using namespace lumra;
using namespace std::chrono_literals;
namespace webview = platform::webview;

namespace {

constexpr auto kRun = 10s;

// Nanoseconds a thread of this process has spent on a processor.
std::optional<std::uint64_t> cpu_ns_of(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (stat >> ns) return ns;
  }
  return std::nullopt;
}

class BenchApp final : public shell::App {
 public:
  explicit BenchApp(webview::FakeApp& ui) : ui_(ui) { settings_.profile = "viewing"; }
  webview::App& ui() override { return ui_; }
  shell::Settings settings() override { return settings_; }
  std::expected<shell::Settings, shell::Error> apply_settings(const shell::Json&) override {
    return settings_;
  }
  std::expected<shell::Settings, shell::Error> apply_own_settings(const shell::Json&) override {
    return settings_;
  }
  std::expected<shell::WindowPtr, shell::Error> open(const std::string& label) override {
    return create_on(label, std::nullopt);
  }
  std::expected<shell::WindowPtr, shell::Error> create_on(
      const std::string& label, const std::optional<std::string>&) override {
    webview::WindowSpec spec;
    spec.label = label;
    spec.page = label + ".html";
    spec.width = 1920;
    spec.height = 176;
    auto w = ui_.create_window(spec);
    if (!w) return std::unexpected(w.error());
    return *w;
  }
  std::optional<shell::WindowShape> window_shape(std::string_view) override {
    return shell::WindowShape{620, 520, std::nullopt, true};
  }
  void place(const shell::WindowPtr&) override {}
  // No features: the shell's quiet neighbours.
  int auto_listen_status() override { return 0; }
  void auto_listen_apply() override {}
  void auto_listen_stopped() override {}
  void stop_sharing() override {}
  void leave_phone_link() override {}
  void my_speech_unpause() override {}
  void my_speech_leave(const std::string&) override {}
  bool speak_to_type_key(const std::string&, bool) override { return false; }
  void selection_shortcut() override {}
  void mark_moment() override {}

 private:
  webview::FakeApp& ui_;
  shell::Settings settings_;
};

double per_second(std::uint64_t ns, std::chrono::nanoseconds over) {
  return double(ns) / 1e3 / (double(over.count()) / 1e9);
}

// The thread's CPU microseconds per second while `drive` runs beside it for kRun.
std::optional<double> measure(const std::string& thread, const std::function<void(int)>& drive,
                              std::chrono::milliseconds every) {
  std::jthread driver([&](std::stop_token st) {
    for (int i = 0; !st.stop_requested(); ++i) {
      drive(i);
      std::this_thread::sleep_for(every);
    }
  });
  std::this_thread::sleep_for(200ms);
  auto before = cpu_ns_of(thread);
  std::this_thread::sleep_for(kRun);
  auto after = cpu_ns_of(thread);
  driver.request_stop();
  driver.join();
  if (!before || !after) {
    std::fprintf(stderr, "the thread %s was not found\n", thread.c_str());
    return std::nullopt;
  }
  return per_second(*after - *before, kRun);
}

// A GLib timeout of `period` that does nothing, on a main loop of its own thread.
double glib_baseline(std::chrono::milliseconds period) {
  std::uint64_t spent = 0;
  std::thread t([&] {
    pthread_setname_np(pthread_self(), "bench-glib");
    GMainContext* ctx = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    GSource* tick = g_timeout_source_new(static_cast<guint>(period.count()));
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, ctx);
    GSource* end = g_timeout_source_new(
        static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(kRun).count()));
    g_source_set_callback(
        end,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(end, ctx);
    auto before = cpu_ns_of("bench-glib").value_or(0);
    g_main_loop_run(loop);
    spent = cpu_ns_of("bench-glib").value_or(0) - before;
    g_source_destroy(tick);
    g_source_unref(tick);
    g_source_unref(end);
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  });
  t.join();
  return per_second(spent, kRun);
}

}  // namespace

int main() {
  webview::FakeApp ui;
  BenchApp app(ui);
  shell::Shell shell(app);

  // The band: a visible captions window in viewing mode, handles, the pointer moving
  // across one of them so that clicks switch between passing and caught.
  auto band = app.open("captions");
  if (!band) return 1;
  shell.band_handle({{100, 10, 300, 40}, {900, 10, 200, 40}, {1600, 10, 100, 40}});
  shell.band_watch();
  auto band_us = measure(
      "lumra-band",
      [&](int i) {
        ui.set_cursor(webview::Position{(i % 2) ? 150 : 700, 30});
      },
      500ms);

  // The level: a level that moves a whole step between every two samples.
  shell.level_watch();
  auto level_us = measure(
      "lumra-level",
      [&](int i) {
        shell.level_cell()->store(std::bit_cast<std::uint32_t>((i % 2) ? 0.2f : 0.6f));
      },
      66ms);
  shell.stop();
  if (!band_us || !level_us) return 1;
  std::size_t levels = ui.events("captions").size();

  double glib80 = glib_baseline(80ms);
  double glib66 = glib_baseline(66ms);
  std::printf("band watcher, 80 ms: %.1f us CPU per second (%.4f%% of one core)\n", *band_us,
              *band_us / 1e4);
  std::printf("bare GLib timeout, 80 ms: %.1f us CPU per second\n", glib80);
  std::printf("level watcher, 66 ms: %.1f us CPU per second (%.4f%% of one core)\n", *level_us,
              *level_us / 1e4);
  std::printf("bare GLib timeout, 66 ms: %.1f us CPU per second\n", glib66);
  std::printf("events the captions window received: %zu\n", levels);
  return 0;
}
