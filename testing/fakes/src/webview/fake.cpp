#include "lumra/testing/webview/fake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "lumra/base/error.hpp"
#include "webview/bridge.hpp"
#include "webview/geometry.hpp"
#include "webview/keys.hpp"

namespace lumra::platform::webview {

namespace {

class FakeResponder final : public Responder {
 public:
  explicit FakeResponder(std::shared_ptr<FakeAnswer> answer) : answer_(std::move(answer)) {}
  void resolve(nlohmann::json value) override { settle(true, std::move(value)); }
  void reject(nlohmann::json error) override { settle(false, std::move(error)); }

 private:
  void settle(bool ok, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    if (answer_->settled) return;
    answer_->ok = ok;
    answer_->value = std::move(value);
    answer_->settled = true;
  }
  std::mutex mutex_;
  std::shared_ptr<FakeAnswer> answer_;
};

class FakeTray final : public Tray {
 public:
  explicit FakeTray(TraySpec spec) : spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
  void set_menu(std::vector<MenuItem> menu) override {
    std::lock_guard lock(mutex_);
    spec_.menu = std::move(menu);
  }
  void set_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex_);
    spec_.tooltip = text;
  }
  TraySpec spec() const {
    std::lock_guard lock(mutex_);
    return spec_;
  }

 private:
  mutable std::mutex mutex_;
  TraySpec spec_;
};

std::vector<Monitor> default_monitors() {
  Monitor a{"fake-1", {{0, 0}, {1920, 1080}}, {{0, 32}, {1920, 1048}}, 1.0};
  Monitor b{"fake-2", {{1920, 0}, {2880, 1800}}, {{1920, 0}, {2880, 1800}}, 2.0};
  return {a, b};
}

}  // namespace

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApp& app, const WindowSpec& spec, const Monitor& on)
      : app_(app),
        label_(spec.label),
        url_(page_url(spec.page)),
        title_(spec.title),
        visible_(spec.visible),
        resizable_(spec.resizable),
        fullscreen_(spec.fullscreen),
        on_top_(spec.always_on_top),
        protected_(spec.content_protected),
        theme_(spec.theme),
        scale_(on.scale_factor) {
    size_ = Size{geometry::physical(spec.width, scale_), geometry::physical(spec.height, scale_)};
    position_ = spec.centred ? geometry::centred(on.work_area, size_) : on.work_area.position;
    if (spec.min_size) {
      min_ = Size{geometry::physical((*spec.min_size)[0], scale_),
                  geometry::physical((*spec.min_size)[1], scale_)};
    }
    // Focus comes from create_window, which takes it from the window that had it.
    scripts_ = spec.init_scripts;
  }

  const std::string& label() const override { return label_; }
  void show() override { lock(), visible_ = true; }
  void hide() override {
    auto l = lock();
    visible_ = false;
    focused_ = false;
  }
  void minimize() override { lock(), minimized_ = true; }
  void unminimize() override { lock(), minimized_ = false; }
  void set_focus() override {
    {
      auto l = lock();
      if (!visible_ || minimized_ || focused_) return;
    }
    for (auto& w : app_.windows()) {
      if (w.get() != this) static_cast<FakeWindow&>(*w).lose_focus();
    }
    lock(), focused_ = true;
    fire(geometry::focus_event(true));
  }
  void close() override {
    if (destroyed_) return;
    WindowEvent e = geometry::event(WindowEvent::Kind::CloseRequested);
    fire_ref(e);
    if (!e.prevented) destroy();
  }
  void destroy() override {
    {
      auto l = lock();
      if (destroyed_) return;
      destroyed_ = true;
      visible_ = false;
    }
    fire(geometry::event(WindowEvent::Kind::Destroyed));
    app_.destroyed(label_);
  }

  bool is_visible() const override { return lock(), visible_; }
  bool is_minimized() const override { return lock(), minimized_; }
  bool is_focused() const override { return lock(), focused_; }
  bool is_fullscreen() const override { return lock(), fullscreen_; }
  bool is_resizable() const override { return lock(), resizable_; }
  bool is_destroyed() const override { return lock(), destroyed_; }
  Position inner_position() const override { return lock(), position_; }
  Position outer_position() const override { return lock(), position_; }
  Size inner_size() const override { return lock(), size_; }
  Size outer_size() const override { return lock(), size_; }
  double scale_factor() const override { return lock(), scale_; }
  std::optional<Monitor> current_monitor() const override {
    Rect r = [&] {
      auto l = lock();
      return Rect{position_, size_};
    }();
    return geometry::monitor_of(app_.monitors(), r);
  }

  void set_position(Position p) override {
    {
      auto l = lock();
      if (position_ == p) return;
      position_ = p;
    }
    fire(geometry::moved_event(p));
    follow_scale();
  }
  void set_size(Size s) override {
    {
      auto l = lock();
      if (min_) s = Size{std::max(s.width, min_->width), std::max(s.height, min_->height)};
      if (max_) s = Size{std::min(s.width, max_->width), std::min(s.height, max_->height)};
      if (size_ == s) return;
      size_ = s;
    }
    fire(geometry::resized_event(s));
  }
  void set_min_size(std::optional<Size> s) override { lock(), min_ = s; }
  void set_max_size(std::optional<Size> s) override { lock(), max_ = s; }
  void set_resizable(bool on) override { lock(), resizable_ = on; }
  void set_fullscreen(bool on) override { lock(), fullscreen_ = on; }
  void set_title(const std::string& title) override { lock(), title_ = title; }
  void set_always_on_top(bool on) override { lock(), on_top_ = on; }
  void set_always_below(bool on) override { lock(), below_ = on; }
  void raise() override { lock(), ++raised_; }
  void set_visible_on_all_workspaces(bool on) override { lock(), all_workspaces_ = on; }
  void set_ignore_cursor_events(bool on) override { lock(), ignore_cursor_ = on; }
  void set_content_protected(bool on) override { lock(), protected_ = on; }
  void set_theme(std::optional<Theme> theme) override { lock(), theme_ = theme; }
  void start_dragging() override { lock(), ++drags_; }
  [[nodiscard]] std::expected<void, Error> start_resize_dragging(std::string_view edge) override {
    if (!geometry::edge_known(edge)) return std::unexpected(Error(fmt::format("no edge {}", edge)));
    lock(), ++drags_;
    return {};
  }

  std::string url() const override { return lock(), url_; }
  void navigate(const std::string& url) override { lock(), url_ = url; }
  void eval(const std::string& script) override { lock(), scripts_.push_back(script); }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    auto l = lock();
    if (destroyed_) return;
    events_.push_back(FakeEvent{event, payload});
  }
  [[nodiscard]] std::expected<void, Error> print() override {
    return lock(), ++prints_, std::expected<void, Error>{};
  }
  void on_window_event(EventHandler handler) override {
    lock(), handlers_.push_back(std::move(handler));
  }

  // --- what tests read
  FakeWindowState state() const {
    auto l = lock();
    return FakeWindowState{theme_,     on_top_,        below_, all_workspaces_,
                           protected_, ignore_cursor_, raised_};
  }
  void notify(WindowEvent e) { fire(e); }
  std::vector<FakeEvent> events() const { return lock(), events_; }
  std::vector<std::string> scripts() const { return lock(), scripts_; }
  const std::string& nonce() const { return nonce_; }
  void lose_focus() {
    bool was;
    {
      auto l = lock();
      was = focused_;
      focused_ = false;
    }
    if (was) fire(geometry::focus_event(false));
  }

 private:
  std::unique_lock<std::recursive_mutex> lock() const {
    return std::unique_lock<std::recursive_mutex>(app_.mutex_);
  }
  void fire(WindowEvent e) { fire_ref(e); }
  void fire_ref(WindowEvent& e) {
    std::vector<EventHandler> handlers = (lock(), handlers_);
    for (auto& h : handlers) h(e);
  }
  // Moving onto a screen of another scale changes the window's scale.
  void follow_scale() {
    auto m = current_monitor();
    if (!m) return;
    {
      auto l = lock();
      if (m->scale_factor == scale_) return;
      scale_ = m->scale_factor;
    }
    fire(geometry::scale_event(m->scale_factor));
  }

  FakeApp& app_;
  std::string label_;
  std::string url_;
  std::string title_;
  std::string nonce_ = bridge::make_nonce();
  bool visible_;
  bool minimized_ = false;
  bool focused_ = false;
  bool resizable_;
  bool fullscreen_;
  bool on_top_;
  bool below_ = false;
  bool all_workspaces_ = false;
  int raised_ = 0;
  bool protected_;
  bool ignore_cursor_ = false;
  bool destroyed_ = false;
  std::optional<Theme> theme_;
  double scale_;
  Position position_;
  Size size_;
  std::optional<Size> min_;
  std::optional<Size> max_;
  int drags_ = 0;
  int prints_ = 0;
  std::vector<EventHandler> handlers_;
  std::vector<FakeEvent> events_;
  std::vector<std::string> scripts_;
};

FakeApp::FakeApp() : FakeApp(Options{}) {}

FakeApp::FakeApp(Options options) : options_(std::move(options)) {
  if (options_.monitors.empty()) options_.monitors = default_monitors();
}

FakeApp::~FakeApp() = default;

WindowPtr FakeApp::get_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<WindowPtr> FakeApp::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowPtr> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

std::expected<WindowPtr, Error> FakeApp::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(spec.label)) {
    return std::unexpected(Error(fmt::format("a window labelled {} already exists", spec.label)));
  }
  auto primary = primary_monitor();
  if (!primary) return std::unexpected(Error("no screen to put the window on"));
  auto w = std::make_shared<FakeWindow>(*this, spec, *primary);
  windows_[spec.label] = w;
  if (spec.visible && spec.focused && spec.focusable) w->set_focus();
  return w;
}

void FakeApp::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeApp::emit(const std::string& event, const nlohmann::json& payload) {
  for (auto& w : windows()) w->emit(event, payload);
}

void FakeApp::emit_to(const std::string& label, const std::string& event,
                      const nlohmann::json& payload) {
  if (auto w = get_window(label)) w->emit(event, payload);
}

std::vector<Monitor> FakeApp::monitors() const {
  std::lock_guard lock(mutex_);
  return options_.monitors;
}

std::optional<Monitor> FakeApp::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (options_.monitors.empty()) return std::nullopt;
  return options_.monitors.front();
}

std::optional<Monitor> FakeApp::monitor_at(Position p) const {
  return geometry::monitor_at(monitors(), p);
}

std::optional<Position> FakeApp::cursor_position() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::optional<bool> FakeApp::left_button_down() const {
  std::lock_guard lock(mutex_);
  return left_button_;
}

std::optional<Theme> FakeApp::system_theme() const {
  std::lock_guard lock(mutex_);
  return system_theme_;
}

bool FakeApp::draws_flat() const {
  std::lock_guard lock(mutex_);
  return draws_flat_;
}

void FakeApp::set_draws_flat(bool flat) {
  std::lock_guard lock(mutex_);
  draws_flat_ = flat;
}

std::expected<std::shared_ptr<Tray>, Error> FakeApp::create_tray(TraySpec spec) {
  std::lock_guard lock(mutex_);
  if (trays_.contains(spec.id)) {
    return std::unexpected(
        Error(fmt::format("a tray icon with the id {} already exists", spec.id)));
  }
  std::string id = spec.id;
  auto tray = std::make_shared<FakeTray>(std::move(spec));
  trays_[id] = tray;
  return tray;
}

std::shared_ptr<Tray> FakeApp::tray_by_id(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

void FakeApp::remove_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  trays_.erase(id);
}

void FakeApp::set_menu_bar(std::vector<MenuItem> menu) {
  std::lock_guard lock(mutex_);
  menu_bar_ = std::move(menu);
}

void FakeApp::on_menu_event(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}

void FakeApp::on_tray_activated(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  tray_handler_ = std::move(handler);
}

std::expected<void, Error> FakeApp::register_shortcut(const std::string& keys) {
  LUMRA_TRY(parsed, keys::parse(keys));
  std::lock_guard lock(mutex_);
  if (std::find(shortcuts_.begin(), shortcuts_.end(), keys) != shortcuts_.end()) {
    return std::unexpected(Error(fmt::format("{} is registered already", keys)));
  }
  shortcuts_.push_back(keys);
  return {};
}

void FakeApp::unregister_shortcut(const std::string& keys) {
  std::lock_guard lock(mutex_);
  std::erase(shortcuts_, keys);
}

void FakeApp::unregister_all_shortcuts() {
  std::lock_guard lock(mutex_);
  shortcuts_.clear();
}

bool FakeApp::is_shortcut_registered(const std::string& keys) const {
  std::lock_guard lock(mutex_);
  return std::find(shortcuts_.begin(), shortcuts_.end(), keys) != shortcuts_.end();
}

void FakeApp::on_shortcut(std::function<void(const std::string&, bool)> handler) {
  std::lock_guard lock(mutex_);
  shortcut_handler_ = std::move(handler);
}

std::expected<void, Error> FakeApp::write_clipboard(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
  return {};
}

std::expected<std::string, Error> FakeApp::read_clipboard() {
  std::lock_guard lock(mutex_);
  if (!clipboard_) return std::unexpected(Error("the clipboard holds no text"));
  return *clipboard_;
}

std::optional<std::vector<std::filesystem::path>> FakeApp::open_dialog(
    const DialogOptions& options) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(options);
  std::optional<std::vector<std::filesystem::path>> answer;
  if (!open_answers_.empty()) {
    answer.swap(open_answers_.front());
    open_answers_.pop_front();
  }
  return answer;
}

std::optional<std::filesystem::path> FakeApp::save_dialog(const DialogOptions& options) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(options);
  std::optional<std::filesystem::path> answer;
  if (!save_answers_.empty()) {
    answer.swap(save_answers_.front());
    save_answers_.pop_front();
  }
  return answer;
}

std::expected<void, Error> FakeApp::open_url(const std::string& url) {
  if (!opener_allows(url))
    return std::unexpected(Error(fmt::format("not allowed to open {}", url)));
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

std::expected<void, Error> FakeApp::open_path(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) {
    return std::unexpected(Error(fmt::format("{} does not exist", p.string())));
  }
  std::lock_guard lock(mutex_);
  opened_.push_back(p.string());
  return {};
}

std::expected<void, Error> FakeApp::clear_web_data() {
  std::lock_guard lock(mutex_);
  ++cleared_;
  return {};
}

void FakeApp::run_on_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

void FakeApp::on_exit_requested(std::function<void(ExitRequest&)> handler) {
  std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

void FakeApp::exit(int code) {
  std::function<void(ExitRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = exit_handler_;
  }
  ExitRequest r{code};
  if (handler) handler(r);
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

int FakeApp::run() {
  for (;;) {
    drain();
    if (auto code = exit_code()) return *code;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::shared_ptr<const FakeAnswer> FakeApp::invoke(const std::string& label, const std::string& name,
                                                  nlohmann::json args) {
  auto answer = std::make_shared<FakeAnswer>();
  auto responder = std::make_shared<FakeResponder>(answer);
  auto w = std::static_pointer_cast<FakeWindow>(get_window(label));
  if (!w) {
    responder->reject(fmt::format("window {} not found", label));
    return answer;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  bridge::Context ctx{this, &options_.granted, &handler};
  std::string message = bridge::call_message(w->nonce(), name, args);
  bridge::dispatch(ctx, label, w->nonce(), w->url(), message, responder);
  return answer;
}

std::vector<FakeEvent> FakeApp::events(const std::string& label) const {
  auto w = std::static_pointer_cast<FakeWindow>(get_window(label));
  return w ? w->events() : std::vector<FakeEvent>{};
}

std::vector<std::string> FakeApp::scripts(const std::string& label) const {
  auto w = std::static_pointer_cast<FakeWindow>(get_window(label));
  return w ? w->scripts() : std::vector<std::string>{};
}

void FakeApp::user_close(const std::string& label) {
  if (auto w = get_window(label)) w->close();
}

void FakeApp::set_cursor(std::optional<Position> p) {
  std::lock_guard lock(mutex_);
  cursor_ = p;
}

void FakeApp::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  options_.monitors = std::move(monitors);
}

void FakeApp::set_left_button(std::optional<bool> down) {
  std::lock_guard lock(mutex_);
  left_button_ = down;
}

void FakeApp::set_system_theme(std::optional<Theme> theme) {
  std::lock_guard lock(mutex_);
  system_theme_ = theme;
}

void FakeApp::activate_tray(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!trays_.contains(id)) return;
    handler = tray_handler_;
  }
  if (handler) handler(id);
}

std::optional<FakeWindowState> FakeApp::state_of(const std::string& label) const {
  auto w = std::static_pointer_cast<FakeWindow>(get_window(label));
  if (!w) return std::nullopt;
  return w->state();
}

void FakeApp::change_theme(Theme theme) {
  set_system_theme(theme);
  for (auto& w : windows()) {
    WindowEvent e = geometry::event(WindowEvent::Kind::ThemeChanged);
    e.theme = theme;
    std::static_pointer_cast<FakeWindow>(w)->notify(e);
  }
}

void FakeApp::focus_elsewhere() {
  for (auto& w : windows()) std::static_pointer_cast<FakeWindow>(w)->lose_focus();
}

std::optional<TraySpec> FakeApp::tray_spec(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return std::static_pointer_cast<FakeTray>(it->second)->spec();
}

void FakeApp::choose_menu(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  if (handler) handler(id);
}

void FakeApp::press_shortcut(const std::string& keys, bool pressed) {
  std::function<void(const std::string&, bool)> handler;
  {
    std::lock_guard lock(mutex_);
    if (std::find(shortcuts_.begin(), shortcuts_.end(), keys) == shortcuts_.end()) return;
    handler = shortcut_handler_;
  }
  if (handler) handler(keys, pressed);
}

void FakeApp::queue_open_answer(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

void FakeApp::queue_save_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}

std::vector<DialogOptions> FakeApp::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<std::string> FakeApp::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<MenuItem> FakeApp::menu_bar() const {
  std::lock_guard lock(mutex_);
  return menu_bar_;
}

int FakeApp::web_data_cleared() const {
  std::lock_guard lock(mutex_);
  return cleared_;
}

void FakeApp::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeApp::destroyed(const std::string& label) {
  std::function<void(ExitRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    if (!windows_.empty()) return;
    handler = exit_handler_;
  }
  // The last window gone is a request to exit that handlers may turn down.
  ExitRequest r;
  if (handler) handler(r);
  if (!r.prevented) {
    std::lock_guard lock(mutex_);
    exit_code_ = 0;
  }
}

}  // namespace lumra::platform::webview
