#include "lumra/base/diag.hpp"
#include "shell/shell.hpp"

namespace lumra::shell {

using namespace std::chrono_literals;
using Kind = webview::WindowEvent::Kind;

Shell::Shell(App& app)
    : app_(app),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      level_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

Shell::~Shell() { stop(); }

void Shell::stop() {
  alive_->store(false);
  {
    std::lock_guard lk(crew_mu_);
    crew_stopped_ = true;
  }
  crew_.join_all();
}

int Shell::threads_running() const { return static_cast<int>(crew_.running()); }

WindowPtr Shell::window(std::string_view label) const {
  return app_.ui().get_window(std::string(label));
}

void Shell::emit(const std::string& event, const Json& payload) { app_.ui().emit(event, payload); }

void Shell::emit_to(std::string_view label, const std::string& event, const Json& payload) {
  app_.ui().emit_to(std::string(label), event, payload);
}

bool Shell::spawn(std::string name, std::function<void(std::stop_token)> body) {
  std::lock_guard lk(crew_mu_);
  return !crew_stopped_ && crew_.start(std::move(name), "the window shell", std::move(body));
}

void Shell::post(std::function<void()> task) {
  app_.ui().run_on_main([alive = alive_, task = std::move(task)] {
    if (alive->load()) task();
  });
}

std::string_view Shell::main_window(const Settings& s) const {
  return shell::main_window(s, one_on_one.load());
}

std::expected<WindowPtr, Error> Shell::open_main() {
  std::string label(main_window(app_.settings()));
  const bool existed = window(label) != nullptr;
  LUMRA_TRY(w, app_.open(label));
  if (existed) {
    recent.resume_asked(label);
    emit("resume", nullptr);
  }
  return *w;
}

void Shell::show_captions() {
  post([this] {
    (void)open_main();
    refresh();
  });
}

std::expected<void, Error> Shell::open_on_page(const std::string& label, const std::string& page) {
  if (!page_name_ok(page)) return std::unexpected(Error("no page " + page));
  if (!window(label)) {
    LUMRA_TRY(made, app_.create_on(label, page));
    return {};
  }
  LUMRA_TRY(w, app_.open(label));
  (*w)->eval(page_script(page));
  return {};
}

void Shell::switch_mode() {
  std::string_view other = other_main(main_window(app_.settings()));
  WindowPtr w = window(other);
  if (!w) return;
  const bool visible = w->is_visible();
  w->destroy();
  if (visible) show_captions();
}

void Shell::shown(const WindowPtr& captions, const Settings& s) {
  if (main_window(s) == kRoom) return;
  if (bar(s)) lay_out(captions, s);
}

void Shell::hide_captions(const WindowPtr& window) {
  notes_hide();
  window->hide();
}

void Shell::hide_captions_command() {
  if (sample.window()) {
    sample_end();
  } else {
    stop_listening();
  }
}

void Shell::stop_listening() {
  app_.trace(Json{{"kind", "command"}, {"what", "end"}});
  if (app_.paused()) {
    app_.clear_paused();
    if (app_.running_or_starting()) {
      app_.my_speech_unpause();
      app_.auto_listen_apply();
    }
  }
  app_.auto_listen_stopped();
  app_.stop_sharing();
  app_.leave_phone_link();
  app_.end_session();
  if (WindowPtr captions = window(kCaptions)) {
    notes_hide();
    captions->hide();
  }
  if (WindowPtr room = window(kRoom)) {
    room->hide();
    auto leave = [this](std::stop_token) { app_.my_speech_leave(std::string(kRoom)); };
    // Without a thread of its own the leave still happens, on this one.
    if (!spawn("lumra-leave", leave)) app_.my_speech_leave(std::string(kRoom));
  }
  if (one_on_one.exchange(false)) switch_mode();
  emit("engine", Json{{"kind", "state"}, {"state", "stopped"}});
  refresh();
}

void Shell::ask_before_close(const WindowPtr& window) {
  std::weak_ptr<webview::Window> weak = window;
  window->on_window_event([this, alive = alive_, weak](webview::WindowEvent& e) {
    if (e.kind != Kind::CloseRequested || !alive->load()) return;
    WindowPtr w = weak.lock();
    if (!w || (w->label() != kCaptions && w->label() != kRoom)) return;
    if (!app_.is_running()) return;
    e.prevent_close();
    w->set_focus();
    w->emit("close-asked", w->label());
  });
}

void Shell::watch(const WindowPtr& captions) {
  band_watch();
  captions->on_window_event([this, alive = alive_](webview::WindowEvent& e) {
    if (!alive->load()) return;
    if (e.kind == Kind::Moved) {
      snap_moved();
      stamp();
    } else if (e.kind == Kind::Resized) {
      stamp();
    }
  });
}

void Shell::stamp() {
  bool was_empty;
  {
    std::lock_guard lk(tray_state.move_mu);
    was_empty = !tray_state.pending_move;
    tray_state.pending_move = app_.clock().now();
  }
  if (!was_empty) return;
  if (!spawn("lumra-remember", [this](std::stop_token stop) { remember_loop(stop); })) {
    // No thread to wait with: the next move tries again.
    std::lock_guard lk(tray_state.move_mu);
    tray_state.pending_move.reset();
  }
}

void Shell::remember_loop(std::stop_token stop) {
  const base::Clock& clock = app_.clock();
  for (;;) {
    if (!clock.sleep_for(kMovePoll, stop)) return;
    {
      std::lock_guard lk(tray_state.move_mu);
      if (!tray_state.pending_move || clock.now() - *tray_state.pending_move < kMoveSettled) {
        continue;
      }
      tray_state.pending_move.reset();
    }
    remember();
    return;
  }
}

void Recent::resume_asked(const std::string& label) {
  std::lock_guard lk(resume_mu);
  resume = label;
}

void Recent::started() {
  std::lock_guard lk(resume_mu);
  resume.reset();
}

}  // namespace lumra::shell
