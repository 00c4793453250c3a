#include "lumra/platform/webview/gtk.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "lumra/base/error.hpp"
#include "lumra/base/library.hpp"
#include "lumra/base/memory.hpp"
#include "webview/bridge.hpp"
#include "webview/drawing.hpp"
#include "webview/geometry.hpp"
#include "webview/grabs.hpp"
#include "webview/held.hpp"
#include "webview/keys.hpp"
#include "webview/shown.hpp"

namespace lumra::platform::webview {

namespace {

// The tray's library is opened when the tray is first shown, after the first window
// (see base::Library): it and the menu libraries it brings would otherwise be resolved
// before anything is on the screen.
// clang-format off
#define LUMRA_INDICATOR_FUNCTIONS(X) \
  X(app_indicator_new)               \
  X(app_indicator_set_icon_full)     \
  X(app_indicator_set_title)         \
  X(app_indicator_set_status)        \
  X(app_indicator_set_menu)
// clang-format on

LUMRA_LIBRARY_TABLE(Indicators, LUMRA_INDICATOR_FUNCTIONS)

std::expected<Indicators, Error> load_indicators() {
  LUMRA_TRY(lib, base::Library::open("libayatana-appindicator3.so.1"));
  return Indicators::from({&*lib});
}

const std::expected<Indicators, Error>& indicators() {
  static const std::expected<Indicators, Error> once = load_indicators();
  return once;
}

// Only once `indicators()` holds the functions.
const Indicators& ind() { return *indicators(); }

}  // namespace

namespace {

using nlohmann::json;

std::atomic<bool> g_made{false};
std::thread::id g_main;

bool on_main() { return std::this_thread::get_id() == g_main; }

// A web view's construction keeps a few blocks of WebKit's own for the process's life,
// held where the leak checker cannot look, and their frames carry no names to suppress
// them by; nothing of ours runs inside `make`, so it goes unchecked.
template <class F>
GtkWidget* new_web_view(F make) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler webkit_own;
#endif
  return GTK_WIDGET(make());
}

// Queues `f` for the main loop. Never through g_main_context_invoke: that runs the
// task on the calling thread whenever the loop happens to be idle, and GTK must only
// be touched from the main thread.
void idle(std::function<void()> f) {
  auto* task = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Hands `f` to the main loop; runs it at once when already there.
void post(std::function<void()> f) {
  if (on_main()) {
    f();
  } else {
    idle(std::move(f));
  }
}

// Runs `f` on the main loop and waits for its answer.
template <class F>
auto sync(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (on_main()) return f();
  std::packaged_task<R()> task(std::forward<F>(f));
  auto answer = task.get_future();
  post([&task] { task(); });
  return answer.get();
}

std::string_view mime_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".txt", "text/plain"},
      {".ico", "image/x-icon"},      {".wasm", "application/wasm"}, {".jpg", "image/jpeg"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

// The frame guard's folder; refused when the module is not there, since calls would
// then be answered from no page at all.
std::expected<std::filesystem::path, Error> frames_dir(const std::filesystem::path& given) {
  namespace fs = std::filesystem;
  constexpr const char* kModule = "liblumra_webview_frames.so";
  std::vector<fs::path> places;
  if (!given.empty()) {
    places.push_back(given);
  } else {
    std::error_code ec;
    if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec)
      places.push_back(exe.parent_path() / "webview-frames");
    places.push_back(LUMRA_WEBVIEW_FRAMES_DIR);
  }
  for (const auto& p : places) {
    std::error_code ec;
    if (fs::is_regular_file(p / kModule, ec)) return p;
  }
  return std::unexpected(
      Error(fmt::format("the web view's frame guard ({}) is missing", places.front().string())));
}

std::filesystem::path data_home() {
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return d;
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".local/share";
  return std::filesystem::temp_directory_path();
}

GdkWindowEdge edge_of(std::string_view e) {
  if (e == "North") return GDK_WINDOW_EDGE_NORTH;
  if (e == "South") return GDK_WINDOW_EDGE_SOUTH;
  if (e == "East") return GDK_WINDOW_EDGE_EAST;
  if (e == "West") return GDK_WINDOW_EDGE_WEST;
  if (e == "NorthEast") return GDK_WINDOW_EDGE_NORTH_EAST;
  if (e == "NorthWest") return GDK_WINDOW_EDGE_NORTH_WEST;
  if (e == "SouthEast") return GDK_WINDOW_EDGE_SOUTH_EAST;
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

Monitor monitor_from(GdkMonitor* m, int index) {
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  out.name = model && *model ? model : fmt::format("monitor {}", index + 1);
  int s = gdk_monitor_get_scale_factor(m);
  out.scale_factor = s;
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  auto rect = [s](const GdkRectangle& r) {
    return Rect{{r.x * s, r.y * s},
                {static_cast<std::uint32_t>(std::max(0, r.width * s)),
                 static_cast<std::uint32_t>(std::max(0, r.height * s))}};
  };
  out.frame = rect(g);
  out.work_area = rect(w);
  return out;
}

// Pointer position in root-window pixels (logical).
std::optional<std::array<int, 2>> pointer_logical() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!p) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(p, nullptr, &x, &y);
  return std::array<int, 2>{x, y};
}

class GtkApp;

constexpr std::size_t kLargeAnswer = std::size_t{16} << 20;
// How often a page's process measures its own memory (WebKit's default: 30 s).
constexpr double kMemoryCheckSeconds = 120;

// A weak reference to a GObject, cleared when the object goes; made and let go on the
// main loop.
class Weak {
 public:
  explicit Weak(gpointer object) { g_weak_ref_init(&ref_, object); }
  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;
  ~Weak() { g_weak_ref_clear(&ref_); }
  // A new reference, or null once the object is gone.
  gpointer get() { return g_weak_ref_get(&ref_); }

 private:
  GWeakRef ref_;
};

void return_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* v = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

struct LateAnswer {
  WebKitScriptMessageReply* reply;
  std::string text;
};

void return_late(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LateAnswer> a(static_cast<LateAnswer*>(data));
  GError* error = nullptr;
  JSCValue* now = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (now) {
    return_text(a->reply, jsc_value_get_context(now), a->text);
    g_object_unref(now);
  } else {
    // The page is going or gone: nobody is left to read the answer.
    webkit_script_message_reply_return_error_message(
        a->reply, error && error->message ? error->message : "the page could not be answered");
  }
  if (error) g_error_free(error);
  webkit_script_message_reply_unref(a->reply);
}

// Answers one page call on the main loop, once.
//
// An answer's value must be made in a script context WebKit holds. The context a call
// comes in lets go as soon as WebKit is done handing the call over, so an answer given
// then is made in it; a later one first asks the page for a value and is made in that
// value's context. No context is kept in between: one kept alive by us through a long
// call (a search of a large meeting on a busy machine), and torn down when we let go,
// crashed JavaScriptCore, and so did one of our own kept beside WebKit's.
class GtkResponder final : public Responder {
 public:
  // Main loop only, while WebKit hands over the call.
  GtkResponder(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(std::make_shared<Weak>(context)),
        view_(std::make_shared<Weak>(view)) {}
  // The call's name, once it is read: it labels an answer the handler dropped.
  void name(std::string name) { name_ = std::move(name); }
  ~GtkResponder() override {
    if (!answered_.exchange(true)) {
      // A handler that dropped its call must not leave the page waiting.
      send(bridge::reply_text(false, fmt::format("Command {} gave no answer", name_)));
    }
    // The weak references go on the main loop: letting one go changes its object's data,
    // which GTK reads there without a lock.
    post([reply = reply_, context = std::move(context_), view = std::move(view_)] {
      webkit_script_message_reply_unref(reply);
    });
  }
  void resolve(json value) override { answer(true, std::move(value)); }
  void reject(json error) override { answer(false, std::move(error)); }

 private:
  void answer(bool ok, json value) {
    if (answered_.exchange(true)) return;
    std::string text = bridge::reply_text(ok, value);
    // Gone before the main loop makes the page's copy of the text. What a large one took
    // goes back to the system, which this thread's memory pool would otherwise keep.
    value = nullptr;
    if (text.size() >= kLargeAnswer) base::give_back_memory();
    send(std::move(text));
  }
  void send(std::string text) {
    auto* reply = webkit_script_message_reply_ref(reply_);
    post([reply, context = context_, view = view_, text = std::move(text)]() mutable {
      if (auto* held = static_cast<JSCContext*>(context->get())) {
        return_text(reply, held, text);
        g_object_unref(held);
        webkit_script_message_reply_unref(reply);
        return;
      }
      auto* page = static_cast<WebKitWebView*>(view->get());
      if (!page) {
        webkit_script_message_reply_unref(reply);  // its page has gone
        return;
      }
      webkit_web_view_evaluate_javascript(page, "0", -1, nullptr, nullptr, nullptr, return_late,
                                          new LateAnswer{reply, std::move(text)});
      g_object_unref(page);
    });
  }

  WebKitScriptMessageReply* reply_;
  std::shared_ptr<Weak> context_;  // the call's context, while it lasts
  std::shared_ptr<Weak> view_;     // the calling page's view, to ask for a late answer
  std::string name_;
  std::atomic<bool> answered_{false};
};

class GtkWin final : public Window, public std::enable_shared_from_this<GtkWin> {
 public:
  GtkWin(GtkApp& app, WindowSpec spec)
      : app_(app),
        spec_(std::move(spec)),
        nonce_(bridge::make_nonce()),
        start_url_(page_url(spec_.page)) {}
  ~GtkWin() override = default;

  // Builds the window and its web view; main loop only.
  std::expected<void, Error> build(WebKitWebContext* context);

  const std::string& label() const override { return spec_.label; }
  void show() override {
    on([](GtkWin& w) { gtk_widget_show_all(w.win_); });
  }
  void hide() override {
    on([](GtkWin& w) { gtk_widget_hide(w.win_); });
  }
  void minimize() override {
    on([](GtkWin& w) { gtk_window_iconify(GTK_WINDOW(w.win_)); });
  }
  void unminimize() override {
    on([](GtkWin& w) { gtk_window_deiconify(GTK_WINDOW(w.win_)); });
  }
  void set_focus() override {
    on([](GtkWin& w) { gtk_window_present(GTK_WINDOW(w.win_)); });
  }
  void close() override {
    on([](GtkWin& w) { gtk_window_close(GTK_WINDOW(w.win_)); });
  }
  void destroy() override {
    on([](GtkWin& w) { gtk_widget_destroy(w.win_); });
  }

  bool is_visible() const override {
    return read(false, [](const GtkWin& w) { return gtk_widget_get_visible(w.win_) != FALSE; });
  }
  bool is_minimized() const override {
    return read(false, [](const GtkWin& w) { return w.state_ & GDK_WINDOW_STATE_ICONIFIED; });
  }
  bool is_focused() const override {
    return read(false, [](const GtkWin& w) { return gtk_window_is_active(GTK_WINDOW(w.win_)); });
  }
  bool is_fullscreen() const override {
    return read(false, [](const GtkWin& w) { return w.state_ & GDK_WINDOW_STATE_FULLSCREEN; });
  }
  bool is_resizable() const override {
    return read(false, [](const GtkWin& w) {
      return !w.fixed_ && gtk_window_get_resizable(GTK_WINDOW(w.win_));
    });
  }
  bool is_destroyed() const override {
    return sync([this] { return win_ == nullptr; });
  }

  Position inner_position() const override {
    return read(Position{}, [](const GtkWin& w) {
      GdkWindow* g = gtk_widget_get_window(w.win_);
      int x = 0, y = 0;
      if (g) gdk_window_get_origin(g, &x, &y);
      int s = w.scale();
      return Position{x * s, y * s};
    });
  }
  Position outer_position() const override {
    return read(Position{}, [](const GtkWin& w) { return w.frame().position; });
  }
  Size inner_size() const override {
    return read(Size{}, [](const GtkWin& w) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w.win_), &width, &height);
      return w.physical(width, height);
    });
  }
  Size outer_size() const override {
    return read(Size{}, [](const GtkWin& w) { return w.frame().size; });
  }
  double scale_factor() const override {
    return read(1.0, [](const GtkWin& w) { return static_cast<double>(w.scale()); });
  }
  std::optional<Monitor> current_monitor() const override {
    return read(std::optional<Monitor>{}, [](const GtkWin& w) -> std::optional<Monitor> {
      GdkWindow* g = gtk_widget_get_window(w.win_);
      GdkDisplay* d = gdk_display_get_default();
      if (!g || !d) return std::nullopt;
      GdkMonitor* m = gdk_display_get_monitor_at_window(d, g);
      if (!m) return std::nullopt;
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        if (gdk_display_get_monitor(d, i) == m) return monitor_from(m, i);
      }
      return std::nullopt;
    });
  }

  void set_position(Position p) override {
    on([p](GtkWin& w) {
      int s = w.scale();
      gtk_window_move(GTK_WINDOW(w.win_), p.x / s, p.y / s);
    });
  }
  void set_size(Size size) override {
    on([size](GtkWin& w) {
      int s = w.scale();
      const int width = std::max<int>(1, static_cast<int>(size.width / s));
      const int height = std::max<int>(1, static_cast<int>(size.height / s));
      // GTK holds a window the user cannot resize at its content's natural size at least;
      // its own code sizes it all the same, and the hints keep the user from doing so.
      if (!gtk_window_get_resizable(GTK_WINDOW(w.win_)) || w.fixed_) {
        w.fixed_ = true;
        gtk_window_set_resizable(GTK_WINDOW(w.win_), TRUE);
        w.min_ = w.max_ = size;
        w.apply_hints();
      }
      gtk_window_resize(GTK_WINDOW(w.win_), width, height);
    });
  }
  void set_min_size(std::optional<Size> size) override {
    on([size](GtkWin& w) {
      w.min_ = size;
      w.apply_hints();
    });
  }
  void set_max_size(std::optional<Size> size) override {
    on([size](GtkWin& w) {
      w.max_ = size;
      w.apply_hints();
    });
  }
  void set_resizable(bool on_) override {
    on([on_](GtkWin& w) {
      if (w.fixed_) {
        w.fixed_ = false;
        w.min_ = w.max_ = std::nullopt;
        w.apply_hints();
      }
      gtk_window_set_resizable(GTK_WINDOW(w.win_), on_);
    });
  }
  void set_fullscreen(bool on_) override {
    on([on_](GtkWin& w) {
      if (on_) {
        gtk_window_fullscreen(GTK_WINDOW(w.win_));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(w.win_));
      }
    });
  }
  void set_title(const std::string& title) override {
    on([title](GtkWin& w) { gtk_window_set_title(GTK_WINDOW(w.win_), title.c_str()); });
  }
  void set_always_on_top(bool on_) override {
    on([on_](GtkWin& w) { gtk_window_set_keep_above(GTK_WINDOW(w.win_), on_); });
  }
  void set_always_below(bool on_) override {
    on([on_](GtkWin& w) { gtk_window_set_keep_below(GTK_WINDOW(w.win_), on_); });
  }
  void raise() override {
    on([](GtkWin& w) {
      if (GdkWindow* g = gtk_widget_get_window(w.win_)) gdk_window_raise(g);
    });
  }
  void set_visible_on_all_workspaces(bool on_) override {
    on([on_](GtkWin& w) {
      if (on_) {
        gtk_window_stick(GTK_WINDOW(w.win_));
      } else {
        gtk_window_unstick(GTK_WINDOW(w.win_));
      }
    });
  }
  void set_ignore_cursor_events(bool on_) override {
    on([on_](GtkWin& w) {
      w.ignore_cursor_ = on_;
      w.apply_input_shape();
    });
  }
  // X11 offers no way to keep a window out of other programs' captures; the choice is
  // kept so that the window code reads back what it asked for.
  void set_content_protected(bool on_) override {
    on([on_](GtkWin& w) { w.spec_.content_protected = on_; });
  }
  void set_theme(std::optional<Theme> theme) override {
    on([theme](GtkWin& w) { w.spec_.theme = theme; });
  }
  void start_dragging() override {
    on([](GtkWin& w) {
      auto p = pointer_logical();
      if (!p) return;
      gtk_window_begin_move_drag(GTK_WINDOW(w.win_), 1, (*p)[0], (*p)[1], GDK_CURRENT_TIME);
    });
  }
  [[nodiscard]] std::expected<void, Error> start_resize_dragging(std::string_view edge) override {
    if (!geometry::edge_known(edge)) return std::unexpected(Error(fmt::format("no edge {}", edge)));
    GdkWindowEdge e = edge_of(edge);
    on([e](GtkWin& w) {
      auto p = pointer_logical();
      if (!p) return;
      gtk_window_begin_resize_drag(GTK_WINDOW(w.win_), e, 1, (*p)[0], (*p)[1], GDK_CURRENT_TIME);
    });
    return {};
  }

  std::string url() const override {
    return read(std::string(), [](const GtkWin& w) {
      const char* u = webkit_web_view_get_uri(w.view_);
      return std::string(u ? u : "");
    });
  }
  void navigate(const std::string& url) override {
    on([url](GtkWin& w) { webkit_web_view_load_uri(w.view_, url.c_str()); });
  }
  void eval(const std::string& script) override {
    on([script](GtkWin& w) {
      webkit_web_view_evaluate_javascript(w.view_, script.data(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }
  void emit(const std::string& event, const json& payload) override {
    eval(bridge::event_script(event, payload));
  }
  [[nodiscard]] std::expected<void, Error> print() override {
    return sync([this]() -> std::expected<void, Error> {
      if (!win_) return std::unexpected(Error("the window is gone"));
      WebKitPrintOperation* op = webkit_print_operation_new(view_);
      webkit_print_operation_run_dialog(op, GTK_WINDOW(win_));
      g_object_unref(op);
      return {};
    });
  }
  void on_window_event(EventHandler handler) override {
    on([h = std::move(handler)](GtkWin& w) mutable { w.handlers_.push_back(std::move(h)); });
  }

  // --- for the app
  WebKitWebView* view() const { return view_; }
  const std::string& nonce() const { return nonce_; }
  // The frame guard spoke for this view's page process.
  bool guarded() const { return guarded_; }
  void fire(WindowEvent& e) {
    auto handlers = handlers_;
    for (auto& h : handlers) h(e);
  }

 private:
  template <class F>
  void on(F f) {
    post([self = shared_from_this(), f = std::move(f)]() mutable {
      if (self->win_) f(*self);
    });
  }
  template <class T, class F>
  T read(T fallback, F f) const {
    return sync([&]() -> T { return win_ ? T(f(*this)) : fallback; });
  }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(win_)); }
  Size physical(int width, int height) const {
    int s = scale();
    return Size{static_cast<std::uint32_t>(std::max(0, width) * s),
                static_cast<std::uint32_t>(std::max(0, height) * s)};
  }
  // The window with the frame the window manager drew, in physical pixels.
  Rect frame() const {
    int s = scale();
    GdkWindow* g = gtk_widget_get_window(win_);
    if (!g) {
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
      gtk_window_get_size(GTK_WINDOW(win_), &width, &height);
      return Rect{{x * s, y * s}, physical(width, height)};
    }
    GdkRectangle r;
    gdk_window_get_frame_extents(g, &r);
    return Rect{{r.x * s, r.y * s}, physical(r.width, r.height)};
  }
  void apply_hints() {
    GdkGeometry g{};
    int mask = 0;
    int s = scale();
    if (min_) {
      g.min_width = static_cast<int>(min_->width / s);
      g.min_height = static_cast<int>(min_->height / s);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (max_) {
      g.max_width = static_cast<int>(max_->width / s);
      g.max_height = static_cast<int>(max_->height / s);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  void apply_input_shape() {
    GdkWindow* g = gtk_widget_get_window(win_);
    if (!g) return;
    if (ignore_cursor_) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(g, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(g, nullptr, 0, 0);
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                            gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);

  GtkApp& app_;
  WindowSpec spec_;
  std::string nonce_;
  std::string start_url_;
  bool guarded_ = false;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<GtkWin> keep_;  // alive while the widget is
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<Size> min_;
  std::optional<Size> max_;
  // Not resizable by the user, sized by its code: resizable for GTK with hints that hold it.
  bool fixed_ = false;
  bool ignore_cursor_ = false;
  Position last_position_;
  Size last_size_;
  int last_scale_ = 1;
  std::vector<EventHandler> handlers_;
};

class GtkTray final : public Tray {
 public:
  GtkTray(GtkApp& app, TraySpec spec);
  ~GtkTray() override;
  const std::string& id() const override { return id_; }
  void set_menu(std::vector<MenuItem> menu) override;
  void set_tooltip(const std::string& text) override;
  void remove();

 private:
  GtkApp& app_;
  std::string id_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

class GtkApp final : public App {
 public:
  explicit GtkApp(GtkConfig config) : config_(std::move(config)) {}
  ~GtkApp() override;

  std::expected<void, Error> start();

  WindowPtr get_window(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<WindowPtr> windows() const override {
    std::lock_guard lock(mutex_);
    std::vector<WindowPtr> out;
    for (const auto& [l, w] : windows_) out.push_back(w);
    return out;
  }
  [[nodiscard]] std::expected<WindowPtr, Error> create_window(const WindowSpec& spec) override {
    return sync([&]() -> std::expected<WindowPtr, Error> {
      if (get_window(spec.label)) {
        return std::unexpected(
            Error(fmt::format("a window labelled {} already exists", spec.label)));
      }
      auto w = std::make_shared<GtkWin>(*this, spec);
      {
        std::lock_guard lock(mutex_);
        windows_[spec.label] = w;
      }
      if (auto built = w->build(context_); !built) {
        std::lock_guard lock(mutex_);
        windows_.erase(spec.label);
        return std::unexpected(built.error());
      }
      return w;
    });
  }
  void set_command_handler(CommandHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void emit(const std::string& event, const json& payload) override {
    std::string script = bridge::event_script(event, payload);
    for (auto& w : windows()) w->eval(script);
  }
  void emit_to(const std::string& label, const std::string& event, const json& payload) override {
    if (auto w = get_window(label)) w->emit(event, payload);
  }

  std::vector<Monitor> monitors() const override {
    return sync([] {
      std::vector<Monitor> out;
      GdkDisplay* d = gdk_display_get_default();
      if (!d) return out;
      GdkMonitor* primary = gdk_display_get_primary_monitor(d);
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        if (m == primary) {
          out.insert(out.begin(), monitor_from(m, i));
        } else {
          out.push_back(monitor_from(m, i));
        }
      }
      return out;
    });
  }
  // A display that marks no monitor primary has its first one as the primary.
  std::optional<Monitor> primary_monitor() const override {
    auto all = monitors();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  std::optional<Monitor> monitor_at(Position p) const override {
    return geometry::monitor_at(monitors(), p);
  }
  std::optional<Position> cursor_position() const override {
    return sync([]() -> std::optional<Position> {
      auto p = pointer_logical();
      if (!p) return std::nullopt;
      GdkDisplay* d = gdk_display_get_default();
      GdkMonitor* m = gdk_display_get_monitor_at_point(d, (*p)[0], (*p)[1]);
      int s = m ? gdk_monitor_get_scale_factor(m) : 1;
      return Position{(*p)[0] * s, (*p)[1] * s};
    });
  }

  std::optional<bool> left_button_down() const override {
    return sync([]() -> std::optional<bool> {
      GdkDisplay* d = gdk_display_get_default();
      GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
      GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr;
      GdkScreen* screen = d ? gdk_display_get_default_screen(d) : nullptr;
      GdkWindow* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
      if (!p || !root) return std::nullopt;
      GdkModifierType mask = GdkModifierType(0);
      gdk_device_get_state(p, root, nullptr, &mask);
      return (mask & GDK_BUTTON1_MASK) != 0;
    });
  }
  std::optional<Theme> system_theme() const override {
    return sync([this] { return current_theme(); });
  }
  bool draws_flat() const override { return drawing::flat(); }

  [[nodiscard]] std::expected<std::shared_ptr<Tray>, Error> create_tray(TraySpec spec) override {
    return sync([&]() -> std::expected<std::shared_ptr<Tray>, Error> {
      std::lock_guard lock(mutex_);
      if (trays_.contains(spec.id)) {
        return std::unexpected(
            Error(fmt::format("a tray icon with the id {} already exists", spec.id)));
      }
      if (spec.id.empty()) return std::unexpected(Error("a tray icon needs an id"));
      if (!indicators())
        return std::unexpected(Error("no tray icon: " + indicators().error().message()));
      std::string id = spec.id;
      auto tray = std::make_shared<GtkTray>(*this, std::move(spec));
      trays_[id] = tray;
      watch_tray_clicks();
      return tray;
    });
  }
  std::shared_ptr<Tray> tray_by_id(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
  }
  void remove_tray(const std::string& id) override {
    sync([&] {
      std::shared_ptr<GtkTray> tray;
      {
        std::lock_guard lock(mutex_);
        auto it = trays_.find(id);
        if (it == trays_.end()) return;
        tray = it->second;
        trays_.erase(it);
      }
      tray->remove();
    });
  }
  // Linux desktops have no menu bar of the application's own outside its windows; the
  // menu is kept and its choices come through the same handler as the tray's.
  void set_menu_bar(std::vector<MenuItem> menu) override {
    std::lock_guard lock(mutex_);
    menu_bar_ = std::move(menu);
  }
  void on_menu_event(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
  }
  void on_tray_activated(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    tray_handler_ = std::move(handler);
  }
  // The indicator library hears no click on the icon itself, so the item's calls are
  // read off the session bus: "Activate" (a plain click on most trays) and
  // "SecondaryActivate" (a middle click). The library answers the latter itself.
  void watch_tray_clicks() {
    if (bus_) return;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    filter_ = g_dbus_connection_add_filter(
        bus_,
        [](GDBusConnection* bus, GDBusMessage* m, gboolean incoming,
           gpointer self) -> GDBusMessage* {
          if (!incoming || g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return m;
          const char* iface = g_dbus_message_get_interface(m);
          const char* member = g_dbus_message_get_member(m);
          const char* path = g_dbus_message_get_path(m);
          if (!iface || !member || !path || std::string_view(iface) != "org.kde.StatusNotifierItem")
            return m;
          std::string_view call = member;
          if (call != "Activate" && call != "SecondaryActivate") return m;
          constexpr std::string_view kItems = "/org/ayatana/NotificationItem/";
          std::string_view p = path;
          if (!p.starts_with(kItems)) return m;
          std::string item(p.substr(kItems.size()));
          idle([self, item] { static_cast<GtkApp*>(self)->item_clicked(item); });
          if (call == "SecondaryActivate") return m;
          GDBusMessage* reply = g_dbus_message_new_method_reply(m);
          g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                         nullptr);
          g_object_unref(reply);
          g_object_unref(m);
          return nullptr;
        },
        this, nullptr);
  }
  // `item` is the indicator's object name: the tray id with anything but letters and
  // digits made "_".
  void item_clicked(const std::string& item) {
    std::string id;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [tray_id, t] : trays_) {
        std::string clean = tray_id;
        for (char& c : clean) {
          if (!g_ascii_isalnum(c)) c = '_';
        }
        if (clean == item) id = tray_id;
      }
    }
    if (!id.empty()) tray_activated(id);
  }
  void tray_activated(const std::string& id) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mutex_);
      h = tray_handler_;
    }
    if (h) h(id);
  }
  void menu_chosen(const std::string& id) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mutex_);
      h = menu_handler_;
    }
    if (h) h(id);
  }

  [[nodiscard]] std::expected<void, Error> register_shortcut(const std::string& text) override {
    LUMRA_TRY(parsed, keys::parse(text));
    return sync([&]() -> std::expected<void, Error> {
      std::lock_guard lock(mutex_);
      if (shortcuts_.contains(text)) {
        return std::unexpected(Error(fmt::format("{} is registered already", text)));
      }
      std::string accel = keys::accelerator(*parsed);
      for (const auto& [t, a] : shortcuts_) {
        if (a == accel)
          return std::unexpected(Error(fmt::format("{} is registered already", text)));
      }
      guint keyval = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(accel.c_str(), &keyval, &modifiers);
      if (!grabs_ || !grabs_->grab(text, keyval, modifiers)) {
        return std::unexpected(Error(fmt::format("{} is taken by another program", text)));
      }
      shortcuts_[text] = accel;
      return {};
    });
  }
  void unregister_shortcut(const std::string& text) override {
    sync([&] {
      std::lock_guard lock(mutex_);
      auto it = shortcuts_.find(text);
      if (it == shortcuts_.end()) return;
      if (grabs_) grabs_->ungrab(text);
      shortcuts_.erase(it);
    });
  }
  void unregister_all_shortcuts() override {
    sync([&] {
      std::lock_guard lock(mutex_);
      if (grabs_) {
        for (const auto& [t, a] : shortcuts_) grabs_->ungrab(t);
      }
      shortcuts_.clear();
    });
  }
  bool is_shortcut_registered(const std::string& text) const override {
    std::lock_guard lock(mutex_);
    return shortcuts_.contains(text);
  }
  void on_shortcut(std::function<void(const std::string&, bool)> handler) override {
    std::lock_guard lock(mutex_);
    shortcut_handler_ = std::move(handler);
  }
  void shortcut_pressed(const std::string& text) {
    std::function<void(const std::string&, bool)> h;
    std::string accel;
    {
      std::lock_guard lock(mutex_);
      // A held key repeats: one press until it is let go.
      if (!held_.insert(text).second) return;
      h = shortcut_handler_;
      if (auto it = shortcuts_.find(text); it != shortcuts_.end()) accel = it->second;
    }
    if (h) h(text, true);
    watch_release(text, accel);
  }
  // The grab tells presses only, so the key is looked at until it is up; up twice in a row,
  // so that a repeat's instant between its release and its press is not taken for it.
  void watch_release(const std::string& text, const std::string& accel) {
    struct Watch {
      std::string text;
      guint keyval = 0;
      int up = 0;
    };
    auto* watch = new Watch{text};
    GdkModifierType mods{};
    gtk_accelerator_parse(accel.c_str(), &watch->keyval, &mods);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer p) -> gboolean {
          auto* w = static_cast<Watch*>(p);
          GtkApp* self = g_app_;
          if (!self) return G_SOURCE_REMOVE;
          w->up = w->keyval && key_is_down(w->keyval) ? 0 : w->up + 1;
          if (w->up < 2) return G_SOURCE_CONTINUE;
          self->shortcut_released(w->text);
          return G_SOURCE_REMOVE;
        },
        watch, [](gpointer p) { delete static_cast<Watch*>(p); });
  }
  void shortcut_released(const std::string& text) {
    std::function<void(const std::string&, bool)> h;
    {
      std::lock_guard lock(mutex_);
      held_.erase(text);
      h = shortcut_handler_;
    }
    if (h) h(text, false);
  }

  [[nodiscard]] std::expected<void, Error> write_clipboard(const std::string& text) override {
    return sync([&]() -> std::expected<void, Error> {
      GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!c) return std::unexpected(Error("no clipboard"));
      gtk_clipboard_set_text(c, text.data(), static_cast<gint>(text.size()));
      gtk_clipboard_store(c);
      return {};
    });
  }
  [[nodiscard]] std::expected<std::string, Error> read_clipboard() override {
    return sync([]() -> std::expected<std::string, Error> {
      GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gchar* t = c ? gtk_clipboard_wait_for_text(c) : nullptr;
      if (!t) return std::unexpected(Error("the clipboard holds no text"));
      std::string out(t);
      g_free(t);
      return out;
    });
  }
  std::optional<std::vector<std::filesystem::path>> open_dialog(const DialogOptions& o) override {
    return sync([&] { return run_dialog(o, false); });
  }
  std::optional<std::filesystem::path> save_dialog(const DialogOptions& o) override {
    return sync([&]() -> std::optional<std::filesystem::path> {
      auto picked = run_dialog(o, true);
      if (!picked || picked->empty()) return std::nullopt;
      return picked->front();
    });
  }
  [[nodiscard]] std::expected<void, Error> open_url(const std::string& url) override {
    if (!opener_allows(url))
      return std::unexpected(Error(fmt::format("not allowed to open {}", url)));
    return xdg_open(url);
  }
  [[nodiscard]] std::expected<void, Error> open_path(const std::filesystem::path& p) override {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    if (ec || !std::filesystem::exists(abs, ec)) {
      return std::unexpected(Error(fmt::format("{} does not exist", p.string())));
    }
    return xdg_open(abs.string());
  }
  [[nodiscard]] std::expected<void, Error> clear_web_data() override;

  void run_on_main(std::function<void()> task) override { idle(std::move(task)); }
  void on_exit_requested(std::function<void(ExitRequest&)> handler) override {
    std::lock_guard lock(mutex_);
    exit_handler_ = std::move(handler);
  }
  void exit(int code) override {
    post([this, code] {
      ExitRequest r{code};
      if (auto h = exit_handler()) h(r);
      exit_code_ = code;
      if (running_) gtk_main_quit();
    });
  }
  int run() override {
    exit_code_.reset();
    running_ = true;
    gtk_main();
    running_ = false;
    return exit_code_.value_or(0);
  }

  // --- for windows
  void destroyed(const std::string& label) {
    bool last;
    {
      std::lock_guard lock(mutex_);
      windows_.erase(label);
      last = windows_.empty();
    }
    if (!last) return;
    ExitRequest r;
    if (auto h = exit_handler()) h(r);
    if (!r.prevented) {
      exit_code_ = 0;
      if (running_) gtk_main_quit();
    }
  }
  void call(GtkWin& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string message;
    if (jsc_value_is_string(value)) {
      gchar* s = jsc_value_to_string(value);
      message = s ? s : "";
      g_free(s);
    }
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    auto responder = std::make_shared<GtkResponder>(reply, jsc_value_get_context(value), w.view());
    CommandHandler named;
    if (handler) {
      named = [&handler, responder](Call c) {
        responder->name(c.name);
        return handler(std::move(c));
      };
    }
    // Without the frame guard in its page process, nothing tells the top frame from the
    // others: such a view is answered as a page of no origin of ours.
    const char* uri = w.guarded() ? webkit_web_view_get_uri(w.view()) : nullptr;
    bridge::Context ctx{this, &config_.granted, &named};
    bridge::dispatch(ctx, w.label(), w.nonce(), uri ? uri : "", message, std::move(responder));
  }
  void serve(WebKitURISchemeRequest* request);
  // The desktop's light or dark choice: its colour-scheme setting when it states one,
  // else GTK's theme settings; main loop only.
  Theme current_theme() const;
  void theme_changed();

  static inline GtkApp* g_app_ = nullptr;

 private:
  std::function<void(ExitRequest&)> exit_handler() {
    std::lock_guard lock(mutex_);
    return exit_handler_;
  }
  std::optional<std::vector<std::filesystem::path>> run_dialog(const DialogOptions& o, bool save);
  [[nodiscard]] std::expected<void, Error> xdg_open(const std::string& target) {
    // An argument list: the address is never read by a shell.
    const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
    GError* error = nullptr;
    gboolean ok = g_spawn_async(
        nullptr, const_cast<gchar**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, &error);
    if (!ok) {
      std::string text = error ? error->message : "xdg-open could not be started";
      if (error) g_error_free(error);
      return std::unexpected(Error(text));
    }
    return {};
  }

  GtkConfig config_;
  mutable std::recursive_mutex mutex_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWin>> windows_;
  std::map<std::string, std::shared_ptr<GtkTray>> trays_;
  std::map<std::string, std::string> shortcuts_;  // as registered → accelerator
  std::unique_ptr<KeyGrabs> grabs_;               // main loop only
  std::set<std::string> held_;                    // shortcuts pressed and not let go yet
  CommandHandler handler_;
  std::vector<MenuItem> menu_bar_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(const std::string&)> tray_handler_;
  std::function<void(const std::string&, bool)> shortcut_handler_;
  std::function<void(ExitRequest&)> exit_handler_;
  GSettings* interface_ = nullptr;  // the desktop's colour-scheme setting, where installed
  GDBusConnection* bus_ = nullptr;  // where the tray's clicks arrive
  guint filter_ = 0;
  std::optional<int> exit_code_;
  bool running_ = false;
};

// --- GtkWin

std::expected<void, Error> GtkWin::build(WebKitWebContext* context) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, spec_.title.c_str());
  gtk_window_set_default_size(gw, std::max(1, static_cast<int>(std::lround(spec_.width))),
                              std::max(1, static_cast<int>(std::lround(spec_.height))));
  gtk_window_set_resizable(gw, spec_.resizable);
  gtk_window_set_decorated(gw, spec_.decorations);
  gtk_window_set_keep_above(gw, spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, spec_.skip_taskbar);
  gtk_window_set_accept_focus(gw, spec_.focusable);
  gtk_window_set_focus_on_map(gw, spec_.focused && spec_.focusable);
  if (spec_.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (spec_.min_size) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(std::lround((*spec_.min_size)[0]));
    g.min_height = static_cast<int>(std::lround((*spec_.min_size)[1]));
    gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto add_script = [ucm](const std::string& source) {
    WebKitUserScript* s =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  add_script(bridge::shim_script(spec_.label, nonce_));
  // Drawn without compositing, a page's motion repaints what it covers at every step: the
  // page is told, so that it moves as little of itself as it can.
  if (drawing::flat()) add_script("window.LUMRA_FLAT_DRAWING = true;");
  for (const auto& s : spec_.init_scripts) add_script(s);
  std::string signal = fmt::format("script-message-with-reply-received::{}", bridge::kHandler);
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm, std::string(bridge::kHandler).c_str(), nullptr);

  GtkWidget* view = new_web_view([&] {
    return g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                        nullptr);
  });
  g_object_unref(ucm);
  view_ = WEBKIT_WEB_VIEW(view);
  GdkRGBA bg{0, 0, 0, 0};
  if (!spec_.transparent) {
    auto c = spec_.background.value_or(std::array<std::uint8_t, 4>{255, 255, 255, 255});
    bg = GdkRGBA{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
  }
  webkit_web_view_set_background_color(view_, &bg);
  if (spec_.transparent && drawing::flat()) shown::from_the_page(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!drawing::through_gl())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  gtk_container_add(GTK_CONTAINER(win), view);
  win_ = win;
  keep_ = shared_from_this();
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(win, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);

  webkit_web_view_load_uri(view_, start_url_.c_str());
  if (spec_.fullscreen) gtk_window_fullscreen(gw);
  if (spec_.visible) {
    gtk_widget_show_all(win);
  } else {
    gtk_widget_realize(win);
    gtk_widget_show(view);
  }
  last_scale_ = scale();
  return {};
}

gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  WindowEvent e = geometry::event(WindowEvent::Kind::CloseRequested);
  w.fire(e);
  return e.prevented ? TRUE : FALSE;
}

void GtkWin::on_destroy(GtkWidget*, gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  auto keep = std::move(w.keep_);
  w.win_ = nullptr;
  w.view_ = nullptr;
  WindowEvent e = geometry::event(WindowEvent::Kind::Destroyed);
  w.fire(e);
  w.app_.destroyed(w.spec_.label);
}

gboolean GtkWin::on_configure(GtkWidget*, GdkEventConfigure* c, gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  int s = w.scale();
  int x = c->x, y = c->y;
  if (GdkWindow* g = gtk_widget_get_window(w.win_)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(g, &r);
    x = r.x;
    y = r.y;
  }
  Position p{x * s, y * s};
  Size size{static_cast<std::uint32_t>(c->width * s), static_cast<std::uint32_t>(c->height * s)};
  if (p != w.last_position_) {
    w.last_position_ = p;
    WindowEvent e = geometry::moved_event(p);
    w.fire(e);
  }
  if (size != w.last_size_) {
    w.last_size_ = size;
    WindowEvent e = geometry::resized_event(size);
    w.fire(e);
  }
  return FALSE;
}

gboolean GtkWin::on_focus(GtkWidget*, GdkEventFocus* f, gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  WindowEvent e = geometry::focus_event(f->in != 0);
  w.fire(e);
  return FALSE;
}

gboolean GtkWin::on_state(GtkWidget*, GdkEventWindowState* s, gpointer self) {
  static_cast<GtkWin*>(self)->state_ = s->new_window_state;
  return FALSE;
}

void GtkWin::on_scale(GObject*, GParamSpec*, gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  if (!w.win_) return;
  int s = w.scale();
  if (s == w.last_scale_) return;
  w.last_scale_ = s;
  WindowEvent e = geometry::scale_event(double(s));
  w.fire(e);
}

void GtkWin::on_realize(GtkWidget*, gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  w.apply_input_shape();
  if (w.min_ || w.max_) w.apply_hints();
}

gboolean GtkWin::on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                           gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  auto same_page = [&](std::string_view a, std::string_view b) {
    return a.substr(0, a.find('#')) == b.substr(0, b.find('#'));
  };
  bool allowed = t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                 (bridge::is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
                  same_page(uri, w.start_url_));
  if (allowed) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  // Links away from the program's pages open in the user's browser instead.
  if (webkit_navigation_action_is_user_gesture(action) && opener_allows(uri)) {
    (void)w.app_.open_url(uri);
  }
  webkit_policy_decision_ignore(d);
  return TRUE;
}

gboolean GtkWin::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (std::string_view(webkit_user_message_get_name(message)) != "lumra-frame-guard") return FALSE;
  static_cast<GtkWin*>(self)->guarded_ = true;
  return TRUE;
}

gboolean GtkWin::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto& w = *static_cast<GtkWin*>(self);
  if (!w.view_) return FALSE;
  w.app_.call(w, value, reply);
  return TRUE;
}

// --- GtkTray

void build_menu(GtkApp& app, GtkWidget* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        w = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
        break;
      case MenuItem::Kind::Submenu: {
        w = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        build_menu(app, sub, item.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      case MenuItem::Kind::Normal:
        w = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(w, item.enabled);
    if (item.kind == MenuItem::Kind::Normal || item.kind == MenuItem::Kind::Check) {
      auto* id = new std::string(item.id);
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            if (GtkApp::g_app_) GtkApp::g_app_->menu_chosen(*static_cast<std::string*>(data));
          }),
          id, [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
}

// Ends a tray menu that the tray holds a reference on.
void drop_menu(GtkWidget* menu) {
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

GtkTray::GtkTray(GtkApp& app, TraySpec spec) : app_(app), id_(spec.id) {
  indicator_ = ind().app_indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!spec.icon.empty()) {
    ind().app_indicator_set_icon_full(indicator_, spec.icon.c_str(), spec.tooltip.c_str());
  }
  ind().app_indicator_set_title(indicator_, spec.tooltip.c_str());
  set_menu(std::move(spec.menu));
  ind().app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

GtkTray::~GtkTray() { remove(); }

void GtkTray::set_menu(std::vector<MenuItem> menu) {
  sync([&] {
    if (!indicator_) return;
    // Our own reference: the indicator drops its one on the menu it replaces, which
    // would leave the old menu's pointer dangling for the destroy below.
    GtkWidget* m = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    build_menu(app_, m, menu);
    ind().app_indicator_set_menu(indicator_, GTK_MENU(m));
    // The menu shown before lives on in its popup window unless destroyed.
    if (menu_) drop_menu(menu_);
    menu_ = m;
  });
}

void GtkTray::set_tooltip(const std::string& text) {
  sync([&] {
    if (indicator_) ind().app_indicator_set_title(indicator_, text.c_str());
  });
}

void GtkTray::remove() {
  if (!indicator_) return;
  AppIndicator* gone = indicator_;
  GtkWidget* menu = menu_;
  indicator_ = nullptr;
  menu_ = nullptr;
  post([gone, menu] {
    ind().app_indicator_set_status(gone, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(gone);
    if (menu) drop_menu(menu);
  });
}

// --- GtkApp

GtkApp::~GtkApp() {
  {
    // Windows closed here are no request to exit: nobody is left to hear it.
    std::lock_guard lock(mutex_);
    exit_handler_ = nullptr;
    handler_ = nullptr;
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_handlers_disconnect_by_data(settings, this);
  }
  if (on_main()) {
    for (auto& w : windows()) w->destroy();
    {
      std::lock_guard lock(mutex_);
      grabs_.reset();
      shortcuts_.clear();
      for (auto& [id, tray] : trays_) tray->remove();
      trays_.clear();
    }
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  } else if (grabs_) {
    // Only the main loop may touch GDK.
    idle([grabs = std::shared_ptr<KeyGrabs>(std::move(grabs_))] {});
  }
  if (bus_) {
    g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
  }
  if (interface_) {
    g_signal_handlers_disconnect_by_data(interface_, this);
    g_object_unref(interface_);
  }
  if (context_) g_object_unref(context_);
  g_app_ = nullptr;
  g_made = false;
}

std::expected<void, Error> GtkApp::start() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(Error("no display to show windows on"));
  }
  grabs_ = std::make_unique<KeyGrabs>([](const std::string& text) {
    if (g_app_) g_app_->shortcut_pressed(text);
  });
  std::filesystem::path dir =
      config_.data_dir.empty() ? data_home() / config_.identifier / "webview" : config_.data_dir;
  std::string data = (dir / "data").string(), cache = (dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // A page's process measures its memory by reading all of /proc/self/smaps, about 20 ms of
  // a core each time: at WebKit's default, the two pages of a paused meeting spent a tenth of
  // its whole budget on it. Our pages stay far below WebKit's limits.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                             manager, "memory-pressure-settings", pressure,
                                             nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  if (!config_.languages.empty()) {
    std::vector<const gchar*> tags;
    for (const std::string& l : config_.languages) tags.push_back(l.c_str());
    tags.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_, tags.data());
  }
  auto frames = frames_dir(config_.frames_dir);
  if (!frames) return std::unexpected(frames.error());
  webkit_web_context_set_web_extensions_directory(context_, frames->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context_, g_variant_new_string(std::string(kOrigin).c_str()));
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkApp*>(self)->serve(r); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    auto changed =
        +[](GObject*, GParamSpec*, gpointer self) { static_cast<GtkApp*>(self)->theme_changed(); };
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed),
                     this);
  }
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema && g_settings_schema_has_key(schema, "color-scheme")) {
      interface_ = g_settings_new("org.gnome.desktop.interface");
      g_signal_connect(interface_, "changed::color-scheme",
                       G_CALLBACK(+[](GSettings*, gchar*, gpointer self) {
                         static_cast<GtkApp*>(self)->theme_changed();
                       }),
                       this);
    }
    if (schema) g_settings_schema_unref(schema);
  }
  g_app_ = this;
  return {};
}

Theme GtkApp::current_theme() const {
  if (interface_) {
    gchar* scheme = g_settings_get_string(interface_, "color-scheme");
    std::string value = scheme ? scheme : "";
    g_free(scheme);
    if (value == "prefer-dark") return Theme::Dark;
    if (value == "prefer-light") return Theme::Light;
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ? Theme::Dark
                                                                             : Theme::Light;
}

void GtkApp::theme_changed() {
  Theme now = current_theme();
  for (auto& w : windows()) {
    WindowEvent e = geometry::event(WindowEvent::Kind::ThemeChanged);
    e.theme = now;
    std::static_pointer_cast<GtkWin>(w)->fire(e);
  }
}

void GtkApp::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> path;
  if (bridge::is_app_origin(uri))
    path = bridge::page_file(webkit_uri_scheme_request_get_path(request));
  std::optional<std::string> body;
  if (path && config_.assets) body = config_.assets(*path);
  // A page file that is not there is answered as such, under the same policy.
  const bool found = body.has_value();
  if (!found) body.emplace();
  auto* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(
      response, found ? std::string(mime_of(*path)).c_str() : "text/plain");
  if (found) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!config_.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                config_.content_security_policy.c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::expected<void, Error> GtkApp::clear_web_data() {
  auto done = std::make_shared<std::promise<std::expected<void, Error>>>();
  auto answer = done->get_future();
  auto* slot = new std::shared_ptr<std::promise<std::expected<void, Error>>>(done);
  post([this, slot] {
    // The data manager needs the context's network side, which only a web view starts.
    GtkWidget* view = GTK_WIDGET(g_object_ref_sink(
        new_web_view([&] { return webkit_web_view_new_with_context(context_); })));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    struct Pending {
      std::shared_ptr<std::promise<std::expected<void, Error>>> done;
      GtkWidget* view;
    };
    auto* pending = new Pending{*slot, view};
    delete slot;
    WebKitWebsiteDataManager* m = webkit_web_context_get_website_data_manager(context_);
    webkit_website_data_manager_clear(
        m, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                       &error)) {
            p->done->set_value({});
          } else {
            p->done->set_value(std::unexpected(Error(error ? error->message : "clearing failed")));
            if (error) g_error_free(error);
          }
          gtk_widget_destroy(p->view);
          g_object_unref(p->view);
          delete p;
        },
        pending);
  });
  if (!on_main()) return answer.get();
  // On the loop's own thread: turn it until the data manager answers.
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, TRUE);
  }
  return answer.get();
}

std::optional<std::vector<std::filesystem::path>> GtkApp::run_dialog(const DialogOptions& o,
                                                                     bool save) {
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      o.title.empty() ? nullptr : o.title.c_str(), nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const FileFilter& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, fmt::format("*.{}", ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (!o.default_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(o.default_path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, o.default_path.c_str());
    } else if (save) {
      if (o.default_path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, o.default_path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, o.default_path.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, o.default_path.c_str());
    }
  }
  std::optional<std::vector<std::filesystem::path>> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    out.emplace();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      out->emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(native);
  return out;
}

}  // namespace

std::expected<std::unique_ptr<App>, Error> make_gtk_app(GtkConfig config) {
  if (g_made.exchange(true)) return std::unexpected(Error("the web-view layer is started already"));
  g_main = std::this_thread::get_id();
  auto app = std::make_unique<GtkApp>(std::move(config));
  if (auto started = app->start(); !started) {
    g_made = false;
    return std::unexpected(started.error());
  }
  return app;
}

}  // namespace lumra::platform::webview
