#include "app/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "app/exit.hpp"
#include "app/pages.hpp"
#include "app/setup.hpp"
#include "app/shell_app.hpp"
#include "app/theme.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/large_cache.hpp"
#include "lumra/engine/listen/check.hpp"
#include "lumra/platform/webview/gtk.hpp"
#include "os/instance.hpp"
#include "shell/texts.hpp"

namespace lumra::app {
namespace {

namespace webview = platform::webview;

// The configuration is read from a large nested document by recursive calls; its thread
// gets a fixed 8 MiB (a usual main-thread stack), whatever the user's stack limit makes
// a new thread's default.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// A failure the program cannot start past: the line, then the status a panic ends with.
[[noreturn]] void stop(const std::string& line) {
  base::diag("lumra", line);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(101);
}

[[nodiscard]] std::expected<std::unique_ptr<webview::App>, Error> gtk_ui(const AppConfig& config) {
  webview::GtkConfig g;
  g.identifier = config.identifier;
  g.assets = [](std::string_view path) { return pages::read(path); };
  g.content_security_policy = config.content_security_policy();
  g.granted = config.security.grant.windows;
  // The tray and the windows speak one language: the pages are told the one the native
  // texts choose.
  g.languages = {shell::system_language(g.assets)};
  LUMRA_TRY(made, webview::make_gtk_app(std::move(g)));
  return std::move(*made);
}

int g_quit_pipe[2] = {-1, -1};

std::optional<std::jthread>& signal_waiter() {
  static auto* waiter = new std::optional<std::jthread>;  // the process ends without destructors
  return *waiter;
}

// The desktop's or the terminal's request to quit (logging out, Ctrl+C) ends the
// program the way its own quit does, with the ordered shutdown; a second one ends it
// at once.
void quit_on_signals(Handle h) {
  if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = [](int sig) {
    char c = 1;
    (void)!::write(g_quit_pipe[1], &c, 1);
    std::signal(sig, SIG_DFL);
  };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  auto waiter = base::try_spawn("lumra-signals", "the quit signal", [h](std::stop_token) {
    char c = 0;
    while (::read(g_quit_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    if (c == 1) h.ui->exit(0);  // a 0 only ends the wait
  });
  if (waiter) signal_waiter() = std::move(*waiter);
}

// Before the windows go, so that a late signal cannot reach a web-view layer that is gone.
void stop_waiting_for_signals() {
  auto& waiter = signal_waiter();
  if (!waiter) return;
  char c = 0;
  (void)!::write(g_quit_pipe[1], &c, 1);
  waiter->join();
  waiter.reset();
}

// The shell's threads ask the main loop for the windows' state, so they are joined
// while it turns once more; they would otherwise outlive the ordered quit, some of them
// waiting for a loop that no longer runs. Nothing new starts in that turn: the stopped
// shell refuses threads and drops its tasks, and no request to exit is heard again.
void join_shell(Handle h) {
  auto* shell = h.states->find<shell::Shell>();
  if (!shell) return;
  h.ui->on_exit_requested([](webview::ExitRequest&) {});
  std::atomic<bool> stopped = false;
  auto stopper =
      base::try_spawn("lumra-quit", "quitting", [shell, &stopped, ui = h.ui](std::stop_token) {
        shell->stop();
        stopped.store(true);
        ui->exit(0);
      });
  if (!stopper) {
    base::diag("lumra",
               "the window shell's threads were left running: " + stopper.error().message());
    return;
  }
  // An exit asked before this one may end a turn early.
  while (!stopped.load()) h.ui->run();
}

}  // namespace

void enter() {
  std::signal(SIGPIPE, SIG_IGN);
  engine::core::large_cache::turn_off();
}

void register_shared_states(States& states) {
  // The window shell holds the tray, band, sample and recent-modes states; its view of
  // the application is bound to the handle once the web-view layer exists.
  auto shell_app = std::make_shared<ShellApp>();
  auto shell = std::shared_ptr<shell::Shell>(new shell::Shell(*shell_app),
                                             [shell_app](shell::Shell* s) { delete s; });
  states.manage(std::shared_ptr<shell::Tray>(shell, &shell->tray_state), "tray");
  states.manage(std::shared_ptr<shell::Band>(shell, &shell->band), "caption band");
  states.manage(std::shared_ptr<shell::Sample>(shell, &shell->sample), "caption sample");
  states.manage(std::shared_ptr<shell::Recent>(shell, &shell->recent), "recent modes");
  states.manage(std::make_shared<engine::listen::check::Turns>(), "turn reversal");
  states.manage(shell, "window shell");
  states.manage(shell_app, "window shell's application");
  states.manage(std::make_shared<Neighbours>(), "neighbours");
}

void bind_shared_states(Handle h) {
  if (ShellApp* a = h.states->find<ShellApp>()) a->bind(h);
}

AppConfig build_on_config_thread(const std::function<std::expected<AppConfig, Error>()>& build) {
  std::optional<AppConfig> config;
  std::string failure;
  auto ran = base::run_on_thread(
      "lumra-config", "the configuration", kConfigStack,
      [&] {
        auto made = build();
        if (!made) throw std::runtime_error(made.error().message());
        config = std::move(*made);
      },
      [&](const std::string& text) { failure = text; });
  if (!ran) stop("cannot start the configuration thread: " + ran.error().message());
  if (!config) stop("the generated configuration panicked during creation: " + failure);
  return std::move(*config);
}

void window_event(Handle h, const WindowPtr& window, webview::WindowEvent& event) {
  const auto win = windows_of(h);
  if (event.kind == webview::WindowEvent::Kind::ThemeChanged) {
    emit_system_theme(h);
    win->front_on_event(h, window, event);
    return;
  }
  win->front_on_event(h, window, event);
  if (event.kind == webview::WindowEvent::Kind::Destroyed)
    win->appearance_closed(h, window->label());
}

void run(RunOptions options) {
  // Everything here lives until the process ends, which runs no destructors.
  auto* states = new States;
  register_shared_states(*states);
  if (options.neighbours) options.neighbours(states->get<Neighbours>());
  const AppConfig* config = new AppConfig(build_on_config_thread([] { return build_config(); }));
  auto make = options.make_ui ? options.make_ui : gtk_ui;
  auto made = make(*config);
  if (!made) stop("failed to build the app: " + made.error().message());
  webview::App* ui = made->release();
  Handle h{ui, states, config, &base::real_clock()};
  bind_shared_states(h);

  // Plugins: the single-instance hand-over first; dialogs, the link opener, the
  // clipboard and updates are the web-view layer's own.
  const auto sys = system_of(h);
  if (sys->single_instance(h, options.args) == System::Instance::HandedOver) {
    base::diag("lumra", "already running: the running Lumra was asked to come forward");
    end_now({}, os::instance::kHandedOverStatus);
  }

  quit_on_signals(h);
  if (options.commands) ui->set_command_handler(options.commands(h));
  ui->on_exit_requested([h](webview::ExitRequest& r) { on_exit_request(h, r); });
  ui->run_on_main([h] {
    if (auto done = setup(h); !done)
      stop("the application could not start: " + done.error().message());
  });
  ui->run();

  join_shell(h);
  shut_down(h);
  stop_waiting_for_signals();
  sys->single_instance_end();
  auto cleanup = [ui] { delete ui; };
  if (quitting().restarting.load(std::memory_order_acquire)) restart(cleanup, options.args);
  end_now(cleanup, quitting().code.load(std::memory_order_acquire));
}

}  // namespace lumra::app
