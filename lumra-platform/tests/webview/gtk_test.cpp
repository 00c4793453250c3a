// The WebKitGTK layer in real windows on a private X display.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "lumra/testing/xvfb.hpp"
#include "webview/grabs.hpp"
#include "webview/xkeys.hpp"

namespace lumra::platform::webview {
namespace {

using namespace std::chrono_literals;
using lumra::testing::kPatience;
using nlohmann::json;

constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src "
    "'self'; form-action 'none'; base-uri 'none'";

// The test page: a red box at (20, 30), 100 x 80, on white. It reports every "ping"
// and "news" event it gets, and carries out calls the test hands it on "do".
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%;background:#fff}
#box{position:absolute;left:20px;top:30px;width:100px;height:80px;background:rgb(255,0,0)}</style>
</head><body><div id="box"></div><script>invoke('inline', {});</script>
<script src="t.js"></script></body></html>)";

constexpr const char* kScript = R"(
const seen = (e) => invoke('seen', {event: e.event, payload: e.payload});
const report = (id, p) => p.then((v) => invoke('result', {id: id, ok: true, value: v}),
                                 (err) => invoke('result', {id: id, ok: false, value: err}));
Promise.all([listen('ping', seen), listen('news', seen), listen('do', (e) => {
  report(e.payload.id, invoke(e.payload.cmd, e.payload.args));
})]).then(() => invoke('ready', {label: __LUMRA__.window.label, listening: true}), (err) => {
  invoke('ready', {label: __LUMRA__.window.label, listening: false});
  report('acl', invoke('plugin:window|minimize'));
  report('acl-echo', invoke('echo', {open: 'to every page'}));
});
)";

// A page of another origin paints itself green when the bridge refuses it.
constexpr const char* kForeign = R"(<html><body style="margin:0;background:gray"><script>
const paint = (c) => { document.body.style.background = c; };
(window.invoke ? invoke('echo', {}) : Promise.reject('no bridge')).then(
  () => paint('rgb(0,0,255)'),
  (e) => paint(/not allowed|not available/.test(String(e)) ? 'rgb(0,255,0)' : 'rgb(255,255,0)'));
</script></body></html>)";

// A page with a frame of the program's own origin, which has no shim and no token.
constexpr const char* kHost = R"(<!doctype html><html><body>
<iframe src="frame.html"></iframe><script src="t.js"></script><script src="text.js"></script>
<script src="fetch.js"></script>
</body></html>)";

constexpr const char* kFrame = R"(<!doctype html><html><body><script src="frame.js"></script>
</body></html>)";

constexpr const char* kFrameScript = R"(
const tell = (id, p) => p.then((v) => parent.invoke('result', {id: id, ok: true, value: v}),
                                (e) => parent.invoke('result', {id: id, ok: false, value: String(e)}));
const posted = (handlers) => new Promise((ok) => ok(handlers.lumra.postMessage(
    JSON.stringify({name: 'echo', args: {}})))).then((reply) => JSON.parse(reply));
tell('frame-shim', Promise.resolve(typeof window.invoke + ' ' + typeof window.__LUMRA__));
tell('frame-post', posted(window.webkit.messageHandlers));
tell('frame-parent-post', posted(parent.webkit.messageHandlers));
)";

// A sandboxed frame (an origin of its own) and a frame it makes itself try the bridge.
constexpr const char* kBoxHost = R"js(<!doctype html><html><body>
<iframe sandbox="allow-scripts" src="boxed.html"></iframe><script src="t.js"></script>
<script src="box-relay.js"></script></body></html>)js";
constexpr const char* kBoxRelay = R"js(
window.addEventListener('message', (e) => invoke('result', e.data));
)js";
constexpr const char* kBoxed = R"js(<!doctype html><html><body><script src="boxed.js"></script>
</body></html>)js";
constexpr const char* kBoxedScript = R"js(
const reach = (w) => {
  try {
    return typeof w.webkit.messageHandlers.lumra.postMessage('{"nonce":"x","name":"boxed-call"}');
  } catch (e) {
    return 'no handler';
  }
};
const inner = document.createElement('iframe');
document.body.appendChild(inner);
parent.postMessage({id: 'frame-boxed', ok: true,
                    value: {origin: self.origin, own: reach(window), made: reach(inner.contentWindow)}},
                   '*');
)js";

// A script of the page that tries to take the token and to stand in for the bridge.
constexpr const char* kSpyPage = R"js(<!doctype html><html><body><script src="t.js"></script>
<script src="spy.js"></script></body></html>)js";
constexpr const char* kSpyScript = R"js(
const stolen = [];
const keep = (text) => {
  const found = /"nonce":"([0-9a-f]+)"/.exec(String(text));
  if (found) stolen.push(found[1]);
};
const realStringify = JSON.stringify;
JSON.stringify = function (v, ...rest) {
  if (v && typeof v === 'object' && typeof v.nonce === 'string') stolen.push(v.nonce);
  return realStringify.call(JSON, v, ...rest);
};
Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, value: function () {
  if (typeof this.nonce === 'string') stolen.push(this.nonce);
  return this;
}});
const handler = window.webkit.messageHandlers.lumra;
const realPost = Object.getPrototypeOf(handler).postMessage;
Object.getPrototypeOf(handler).postMessage = function (m) {
  keep(m);
  return realPost.call(this, m);
};
const realApply = Reflect.apply;
Reflect.apply = function (f, self, args) {
  for (const a of args || []) keep(a);
  return realApply(f, self, args);
};
const before = window.invoke;
try { window.invoke = () => Promise.resolve('stood in'); } catch (e) {}
const replaced = window.invoke !== before;
listen('spy', () => {
  invoke('echo', {x: 1}).then((echo) => {
    for (const token of stolen)
      realPost.call(handler, '{"nonce":"' + token + '","name":"stolen","args":{}}');
    delete Object.prototype.toJSON;
    invoke('result', {id: 'spy', ok: true, value: {stolen: stolen.length, replaced, echo}});
  });
});
)js";

// Markup that made its way into a page: a form and a base address, both leading away.
constexpr const char* kInjected = R"js(<!doctype html><html><head><base href="https://example.com/">
</head><body style="margin:0">
<form action="https://example.com/search" method="get">
<input name="q" value="typed words">
<button style="position:absolute;left:0;top:0;width:150px;height:100px">go</button></form>
<a href="away" style="position:absolute;left:160px;top:0;width:150px;height:100px;display:block">
away</a><script src="t.js"></script></body></html>)js";

// Loaded by a path with an escaped character.
constexpr const char* kSpaced = R"js(<!doctype html><html><body><script src="t.js"></script>
<script src="with%20space.js"></script></body></html>)js";
constexpr const char* kSpacedScript = R"js(
listen('spaced', () => invoke('result', {id: 'spaced', ok: true, value: 'loaded'}));
)js";

// The page's own files load by relative paths; other origins stay out of reach.
constexpr const char* kFetchScript = R"(
const own = fetch('data/en.json').then((r) => r.json());
const away = (url) => fetch(url).then(() => 'fetched', () => 'blocked');
listen('fetch', (e) => {
  Promise.all([own, away(e.payload.url), fetch('data/none.json').then((r) => r.status, () => 'failed')])
      .then(([text, other, missing]) => invoke('result', {id: 'fetch', ok: true,
                                                      value: {text, other, missing}}));
});
)";

// Outside text shown through the shim's helper stays text.
constexpr const char* kTextScript = R"(
listen('caption', (e) => {
  const line = __LUMRA__.el('div', e.payload.text, 'line');
  document.body.appendChild(line);
  invoke('result', {id: 'text', ok: true, value: {children: line.children.length,
      text: line.textContent, images: document.images.length, cls: line.className}});
});
)";

constexpr const char* kLinks = R"(<!doctype html><html><body style="margin:0">
<a href="https://example.com/doc?a=1&amp;b=2"
   style="position:absolute;left:0;top:0;width:150px;height:100px;display:block">web</a>
<a href="file:///etc/passwd"
   style="position:absolute;left:160px;top:0;width:150px;height:100px;display:block">file</a>
<script src="t.js"></script></body></html>)";

// A frameless window's grip: a drag region across the top.
constexpr const char* kGrip = R"(<!doctype html><html><body style="margin:0">
<div data-lumra-drag-region style="height:60px;background:#333"></div>
<script src="t.js"></script></body></html>)";

// A stand-in for the user's browser on PATH that writes down each argument it gets.
class StandInOpener {
 public:
  StandInOpener() {
    testing::write_file(
        dir_ / "xdg-open",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.args\"; done\n");
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInOpener() { setenv("PATH", old_path_.c_str(), 1); }
  // What it was given so far, once something came (or after `wait`, short where nothing
  // should come).
  std::string args(std::chrono::milliseconds wait = kPatience) const {
    std::filesystem::path p = dir_ / "xdg-open.args";
    auto end = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(p) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);
    return std::filesystem::exists(p) ? testing::read_file(p) : "";
  }

 private:
  testing::TempDir dir_;
  std::string old_path_;
};

struct Outcome {
  bool ok = false;
  json value;
};

std::string text_of(const Outcome& o) { return (o.ok ? "ok " : "err ") + o.value.dump(); }

// One small HTTP server on 127.0.0.1 that answers every request with one page.
class PageServer {
 public:
  explicit PageServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
      throw std::runtime_error("no loopback socket");
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  ~PageServer() {
    thread_.request_stop();
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/foreign.html"; }

 private:
  void serve(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string resp =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
          "Content-Length: " +
          std::to_string(body_.size()) + "\r\n\r\n" + body_;
      (void)!write(c, resp.data(), resp.size());
      close(c);
    }
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

WindowSpec page_window(std::string label, std::string page = "t.html") {
  WindowSpec s;
  s.label = std::move(label);
  s.page = std::move(page);
  s.title = "Lumra";
  s.width = 320;
  s.height = 240;
  return s;
}

// What a script of calls needs from either implementation.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual App& app() = 0;
  virtual void set_handler(CommandHandler h) = 0;
  // Opens a window and waits until its page is up.
  virtual WindowPtr open(const WindowSpec& spec) = 0;
  // A call made by the page of a window; "acl" and "acl-echo" ask for the calls an
  // ungranted page makes by itself (it cannot listen for the test's requests).
  virtual Outcome page_call(const std::string& label, const std::string& cmd, json args) = 0;
  // The "ping" and "news" events a page got; waits for at least `n`.
  virtual std::vector<FakeEvent> received(const std::string& label, std::size_t n) = 0;
  // Lets the window system catch up.
  virtual void settle() = 0;
  // Lets it catch up until `done` holds (asked on this thread), for up to a few minutes:
  // false when it never did.
  virtual bool until(const std::function<bool()>& done) = 0;
};

class FakeDriver final : public Driver {
 public:
  FakeDriver() {
    FakeApp::Options o;
    o.granted = {"a", "b"};
    app_ = std::make_unique<FakeApp>(o);
  }
  App& app() override { return *app_; }
  void set_handler(CommandHandler h) override { app_->set_command_handler(std::move(h)); }
  WindowPtr open(const WindowSpec& spec) override {
    WindowPtr w = *app_->create_window(spec);
    // As the test page does: subscribe, which only granted windows may.
    listening_[spec.label] =
        wait(app_->invoke(spec.label, "plugin:event|listen", {{"event", "ping"}})).ok;
    return w;
  }
  Outcome page_call(const std::string& label, const std::string& cmd, json args) override {
    if (cmd == "acl") {
      app_->invoke(label, "plugin:event|listen", {{"event", "do"}});
      return wait(app_->invoke(label, "plugin:window|minimize"));
    }
    if (cmd == "acl-echo") return wait(app_->invoke(label, "echo", {{"open", "to every page"}}));
    return wait(app_->invoke(label, cmd, std::move(args)));
  }
  std::vector<FakeEvent> received(const std::string& label, std::size_t) override {
    std::vector<FakeEvent> out;
    if (!listening_[label]) return out;
    for (auto& e : app_->events(label)) {
      if (e.event == "ping" || e.event == "news") out.push_back(e);
    }
    return out;
  }
  void settle() override {}
  bool until(const std::function<bool()>& done) override { return done(); }

 private:
  Outcome wait(std::shared_ptr<const FakeAnswer> a) {
    EXPECT_TRUE(testing::eventually([&] { return a->settled.load(); }));
    return Outcome{a->ok, a->value};
  }
  std::unique_ptr<FakeApp> app_;
  std::map<std::string, bool> listening_;
};

class RealDriver final : public Driver {
 public:
  explicit RealDriver(App& app) : app_(app) {
    app_.set_command_handler([this](Call c) { return take(std::move(c)); });
  }
  App& app() override { return app_; }
  void set_handler(CommandHandler h) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  WindowPtr open(const WindowSpec& spec) override {
    auto w = app_.create_window(spec);
    if (!w) throw std::runtime_error(w.error().message());
    spin([&] { return ready_.contains(spec.label); }, kPatience);
    return *w;
  }
  Outcome page_call(const std::string& label, const std::string& cmd, json args) override {
    // Calls the page makes by itself arrive under their own names.
    bool own = cmd.starts_with("acl") || cmd.starts_with("frame-");
    std::string id = own ? cmd : std::to_string(next_id_++);
    if (!own) app_.emit_to(label, "do", {{"id", id}, {"cmd", cmd}, {"args", args}});
    spin([&] { return results_.contains(id); }, kPatience);
    std::lock_guard lock(mutex_);
    return results_.contains(id) ? results_[id] : Outcome{false, "no answer"};
  }
  std::vector<FakeEvent> received(const std::string& label, std::size_t n) override {
    spin([&] { return seen_[label].size() >= n; }, kPatience);
    spin([] { return false; }, 200ms);  // anything more that should not come
    std::lock_guard lock(mutex_);
    return seen_[label];
  }
  void settle() override {
    spin([] { return false; }, 400ms);
  }
  bool until(const std::function<bool()>& done) override {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      spin([] { return false; }, 50ms);
    }
    return true;
  }
  // Sends an event until the page's answer `id` comes: a page subscribes a moment
  // after it reports ready.
  Outcome answer_to(const std::string& id, const std::function<void()>& send) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    do {
      send();
    } while (!spin([&] { return results_.contains(id); }, 1s) &&
             std::chrono::steady_clock::now() < end);
    std::lock_guard lock(mutex_);
    return results_.contains(id) ? results_[id] : Outcome{false, "no answer"};
  }

  // Turns the loop until `done` holds or the time is up.
  template <class P>
  bool spin(P done, std::chrono::milliseconds limit) {
    auto check = [&] {
      std::lock_guard lock(mutex_);
      return done();
    };
    std::jthread watch([&](std::stop_token st) {
      auto end = std::chrono::steady_clock::now() + limit;
      while (!st.stop_requested() && !check() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
      }
      app_.exit(0);
    });
    app_.run();
    watch.join();
    return check();
  }

  std::vector<std::string> unexpected() {
    std::lock_guard lock(mutex_);
    return unexpected_;
  }
  // Hands the page several calls at once and waits for every answer, in the order given.
  std::vector<Outcome> page_calls(const std::string& label, const std::string& cmd,
                                  const std::vector<json>& args) {
    std::vector<std::string> ids;
    for (const json& a : args) {
      ids.push_back(std::to_string(next_id_++));
      app_.emit_to(label, "do", {{"id", ids.back()}, {"cmd", cmd}, {"args", a}});
    }
    auto all = [&] { return std::ranges::all_of(ids, [&](auto& id) { return results_.contains(id); }); };
    spin(all, kPatience);
    std::lock_guard lock(mutex_);
    std::vector<Outcome> out;
    for (const auto& id : ids) {
      out.push_back(results_.contains(id) ? results_[id] : Outcome{false, "no answer"});
    }
    return out;
  }

 private:
  bool take(Call c) {
    std::lock_guard lock(mutex_);
    if (c.name == "ready") {
      ready_[c.window] = c.args.value("listening", false);
    } else if (c.name == "seen") {
      seen_[c.window].push_back(FakeEvent{c.args["event"], c.args["payload"]});
    } else if (c.name == "result") {
      results_[c.args["id"]] = Outcome{c.args["ok"], c.args["value"]};
    } else if (c.name == "inline") {
      unexpected_.push_back("an inline script ran in " + c.window);
    } else {
      if (!handler_) return false;
      CommandHandler h = handler_;
      mutex_.unlock();
      bool handled = h(std::move(c));
      mutex_.lock();
      return handled;
    }
    c.responder->resolve(nullptr);
    return true;
  }

  App& app_;
  std::recursive_mutex mutex_;
  CommandHandler handler_;
  std::map<std::string, bool> ready_;
  std::map<std::string, std::vector<FakeEvent>> seen_;
  std::map<std::string, Outcome> results_;
  std::vector<std::string> unexpected_;
  int next_id_ = 1;
};

// The same calls on either implementation; what each step gave, as text.
std::vector<std::string> run_script(Driver& d) {
  std::vector<std::string> log;
  std::vector<std::jthread> workers;
  d.set_handler([&](Call c) {
    if (c.name == "echo") {
      c.responder->resolve(c.args);
      return true;
    }
    if (c.name == "fail") {
      c.responder->reject("disk-full: no room");
      return true;
    }
    if (c.name == "later") {
      workers.emplace_back([r = c.responder] {
        std::this_thread::sleep_for(20ms);
        r->resolve(json{{"later", true}});
      });
      return true;
    }
    return false;
  });
  WindowPtr a = d.open(page_window("a"));
  WindowPtr b = d.open(page_window("b"));
  WindowPtr c = d.open(page_window("c"));

  log.push_back(text_of(d.page_call("a", "echo", {{"x", 1}, {"s", "ü\"</script>"}})));
  log.push_back(text_of(d.page_call("a", "fail", json::object())));
  log.push_back(text_of(d.page_call("b", "nope", json::object())));
  log.push_back(text_of(d.page_call("a", "later", json::object())));
  log.push_back(text_of(d.page_call("b", "plugin:window|set_title", {{"title", "T"}})));
  log.push_back(text_of(d.page_call("a", "plugin:window|set_title", json::object())));
  log.push_back(
      text_of(d.page_call("a", "plugin:event|emit_to",
                          {{"target", "b"}, {"event", "news"}, {"payload", {{"from", "a"}}}})));
  log.push_back(text_of(d.page_call("c", "acl", nullptr)));
  log.push_back(text_of(d.page_call("c", "acl-echo", nullptr)));

  d.app().emit("ping", 1);
  d.app().emit_to("b", "ping", {{"n", 2}});
  for (const char* label : {"a", "b", "c"}) {
    std::string line = std::string(label) + ":";
    for (const FakeEvent& e :
         d.received(label, label == std::string("b") ? 3 : (label == std::string("a") ? 1 : 0))) {
      line += " " + e.event + "=" + e.payload.dump();
    }
    log.push_back(line);
  }

  a->set_size(Size{400, 300});
  d.until([&] { return a->inner_size() == Size{400, 300}; });
  log.push_back("a size " + std::to_string(a->inner_size().width) + "x" +
                std::to_string(a->inner_size().height));

  bool keep = true;
  std::vector<std::string> kinds;
  a->on_window_event([&](WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested) {
      kinds.push_back("close-asked");
      if (keep) e.prevent_close();
    }
    if (e.kind == WindowEvent::Kind::Destroyed) kinds.push_back("destroyed");
  });
  a->close();
  d.settle();
  log.push_back(std::string("a after a kept close: ") +
                (d.app().get_window("a") ? "there" : "gone"));
  keep = false;
  a->close();
  d.until([&] { return !d.app().get_window("a"); });
  log.push_back(std::string("a after close: ") + (d.app().get_window("a") ? "there" : "gone"));
  for (auto& k : kinds) log.push_back("a " + k);
  b->destroy();
  c->destroy();
  d.until([&] { return d.app().windows().empty(); });
  log.push_back("windows left " + std::to_string(d.app().windows().size()));
  return log;
}

class Real : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<testing::XDisplay>();
    GtkConfig config;
    config.assets = [this](std::string_view path) -> std::optional<std::string> {
      auto it = assets_.find(std::string(path));
      if (it == assets_.end()) return std::nullopt;
      return it->second;
    };
    config.content_security_policy = policy_;
    config.granted = {"a", "b", "shot", "keys"};
    config.data_dir = data_ / "web";
    config.languages = languages_;
    auto made = make_gtk_app(config);
    ASSERT_TRUE(made) << made.error().message();
    app_ = std::move(*made);
    // Like the tray does: closing the last window keeps the loop for the next test step.
    app_->on_exit_requested([](ExitRequest& r) {
      if (!r.code) r.prevent_exit();
    });
    driver_ = std::make_unique<RealDriver>(*app_);
  }
  void TearDown() override {
    if (driver_) {
      EXPECT_EQ(driver_->unexpected(), std::vector<std::string>{});
    }
    driver_.reset();
    app_.reset();
    display_.reset();
  }

  std::map<std::string, std::string> assets_{
      {"t.html", kPage},
      {"t.js", kScript},
      {"host.html", kHost},
      {"frame.html", kFrame},
      {"frame.js", kFrameScript},
      {"text.js", kTextScript},
      {"links.html", kLinks},
      {"fetch.js", kFetchScript},
      {"grip.html", kGrip},
      {"data/en.json", R"({"captions.title": "Captions — 자막"})"},
      {"box.html", kBoxHost},
      {"box-relay.js", kBoxRelay},
      {"boxed.html", kBoxed},
      {"boxed.js", kBoxedScript},
      {"spy.html", kSpyPage},
      {"spy.js", kSpyScript},
      {"injected.html", kInjected},
      {"spaced.html", kSpaced},
      {"with space.js", kSpacedScript}};
  // The screen once `holds` is true of it, or after a few minutes; a loaded machine
  // paints late.
  template <class P>
  testing::ScreenImage screen_when(P holds) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    testing::ScreenImage img = display_->capture();
    while (!holds(img) && std::chrono::steady_clock::now() < end) {
      driver_->settle();
      img = display_->capture();
    }
    return img;
  }

  std::string policy_ = kPolicy;
  std::vector<std::string> languages_;
  testing::TempDir data_;
  std::unique_ptr<testing::XDisplay> display_;
  std::unique_ptr<App> app_;
  std::unique_ptr<RealDriver> driver_;
};

TEST_F(Real, SameScriptSameOutcomesAsTheFake) {
  FakeDriver fake;
  std::vector<std::string> want = run_script(fake);
  std::vector<std::string> got = run_script(*driver_);
  EXPECT_EQ(got, want);
  // The fake's outcomes themselves, so that both cannot drift together.
  ASSERT_GE(want.size(), 12u);
  EXPECT_EQ(want[0], R"(ok {"s":"ü\"</script>","x":1})");
  EXPECT_EQ(want[1], R"(err "disk-full: no room")");
  EXPECT_EQ(want[2], R"(err "Command nope not found")");
  EXPECT_EQ(want[3], R"(ok {"later":true})");
  EXPECT_EQ(want[7], R"(err "Command plugin:window|minimize not allowed by ACL")");
  EXPECT_EQ(want[8], R"(ok {"open":"to every page"})");
  EXPECT_EQ(want[9], "a: ping=1");
  EXPECT_EQ(want[10], R"(b: news={"from":"a"} ping=1 ping={"n":2})");
  EXPECT_EQ(want[11], "c:");  // not granted: it could not listen
}

// WebKit lets go of the script context a call came in once it has made no value for
// 10 to 20 s; an answer that comes later still reaches its call, whole, and so do the
// quick ones beside it.
TEST_F(Real, AnswersReachTheirCallsHoweverLongTheyTook) {
  std::vector<std::jthread> workers;
  driver_->set_handler([&](Call c) {
    if (c.name != "late") return false;
    workers.emplace_back([r = c.responder, ms = c.args.value("ms", 0)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::string words;
      for (int i = 0; i < 20000; ++i) words += std::to_string(i + ms) + " 자막 😀 ";
      r->resolve(json{{"ms", ms}, {"words", words}});
    });
    return true;
  });
  WindowPtr w = driver_->open(page_window("a"));
  const std::vector<int> waits{0, 40, 21000, 21300};
  std::vector<json> args;
  for (int ms : waits) args.push_back(json{{"ms", ms}});
  auto got = driver_->page_calls("a", "late", args);
  ASSERT_EQ(got.size(), waits.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].ok) << got[i].value.dump().substr(0, 200);
    EXPECT_EQ(got[i].value["ms"], waits[i]);
    const std::string words = got[i].value["words"];
    EXPECT_TRUE(words.starts_with(std::to_string(waits[i]) + " 자막 😀 "));
    EXPECT_TRUE(words.ends_with(std::to_string(19999 + waits[i]) + " 자막 😀 "));
  }
  // The page still calls and is answered after it.
  EXPECT_EQ(text_of(driver_->page_call("a", "late", json{{"ms", 0}})).substr(0, 11), R"(ok {"ms":0,)");
  driver_->set_handler(nullptr);
}

TEST_F(Real, ScreenShowsThePageWhereItPutIt) {
  WindowPtr w = driver_->open(page_window("shot"));
  w->set_position(Position{200, 150});
  driver_->until([&] { return w->inner_position() == Position{200, 150}; });
  Position at = w->inner_position();
  EXPECT_EQ(at, (Position{200, 150}));
  auto red = [&](const testing::ScreenImage& img) {
    auto p = img.at(at.x + 70, at.y + 70);
    return p.r == 255 && p.g == 0 && p.b == 0;
  };
  testing::ScreenImage img = screen_when(red);
  ASSERT_TRUE(red(img));
  auto corner = img.at(at.x + 5, at.y + 5);
  EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255);  // white page around the box
  auto right = img.at(at.x + 125, at.y + 70);
  EXPECT_EQ(right.r + right.g + right.b, 3 * 255);
  auto below = img.at(at.x + 70, at.y + 115);
  EXPECT_EQ(below.r + below.g + below.b, 3 * 255);
  auto inside_edge = img.at(at.x + 20, at.y + 30);
  EXPECT_EQ(inside_edge.r, 255);
  EXPECT_EQ(inside_edge.g, 0);
}

std::string percent_encoded(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST_F(Real, PagesOfOtherOriginsCannotCall) {
  PageServer server(kForeign);
  std::atomic<int> calls = 0;
  driver_->set_handler([&](Call c) {
    ++calls;
    c.responder->resolve(nullptr);
    return true;
  });
  const std::string pages[] = {server.url(), "data:text/html," + percent_encoded(kForeign)};
  for (const std::string& page : pages) {
    WindowSpec s = page_window("foreign", page);
    WindowPtr w = *app_->create_window(s);
    w->set_position(Position{100, 100});
    auto green = [&](const testing::ScreenImage& img) {
      Position at = w->inner_position();
      auto p = img.at(at.x + 160, at.y + 120);
      return p.r == 0 && p.g == 255 && p.b == 0;
    };
    EXPECT_TRUE(green(screen_when(green))) << page;
    w->destroy();
    driver_->settle();
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(Real, FramesWithoutTheTokenAreRefused) {
  std::atomic<int> echoes = 0;
  driver_->set_handler([&](Call c) {
    if (c.name != "echo") return false;
    ++echoes;
    c.responder->resolve(nullptr);
    return true;
  });
  driver_->open(page_window("a", "host.html"));
  Outcome shim = driver_->page_call("a", "frame-shim", nullptr);
  Outcome post = driver_->page_call("a", "frame-post", nullptr);
  Outcome parent_post = driver_->page_call("a", "frame-parent-post", nullptr);
  EXPECT_EQ(text_of(shim), R"(ok "undefined undefined")");
  // The frame has no way to the handler of its own, and the page's refuses it the token.
  EXPECT_FALSE(post.ok) << text_of(post);
  EXPECT_NE(post.value.dump().find("TypeError"), std::string::npos) << text_of(post);
  EXPECT_EQ(text_of(parent_post), R"(ok {"err":"calls from this page are not allowed"})");
  EXPECT_EQ(echoes.load(), 0);
}

// Under a policy that lets frames of an origin of their own load the program's scripts.
class RealSchemeScripts : public Real {
 protected:
  RealSchemeScripts() {
    policy_.replace(policy_.find("script-src 'self'"), 17, "script-src 'self' lumra:");
  }
};

// Only the top frame reaches the bridge: a sandboxed frame, and a frame it makes, have
// no handler at all, so a token in their hands would run nothing.
TEST_F(RealSchemeScripts, OnlyTheTopFrameReachesTheBridge) {
  std::atomic<int> boxed = 0;
  driver_->set_handler([&](Call c) {
    if (c.name != "boxed-call") return false;
    ++boxed;
    c.responder->resolve(nullptr);
    return true;
  });
  driver_->open(page_window("a", "box.html"));
  Outcome got = driver_->page_call("a", "frame-boxed", nullptr);
  ASSERT_TRUE(got.ok) << text_of(got);
  EXPECT_EQ(got.value["origin"], "null");
  EXPECT_EQ(got.value["own"], "no handler");
  EXPECT_EQ(got.value["made"], "no handler");
  EXPECT_EQ(boxed.load(), 0);
}

// A script of the page that replaces what the bridge uses cannot read its token, and
// cannot stand in for its entry points.
TEST_F(Real, TheTokenNeverLeavesTheShim) {
  std::atomic<int> stolen = 0;
  driver_->set_handler([&](Call c) {
    if (c.name == "stolen") ++stolen;
    if (c.name != "echo") return false;
    c.responder->resolve(c.args);
    return true;
  });
  driver_->open(page_window("a", "spy.html"));
  Outcome got = driver_->answer_to("spy", [&] { app_->emit("spy", nullptr); });
  ASSERT_TRUE(got.ok) << text_of(got);
  EXPECT_EQ(got.value["stolen"], 0);
  EXPECT_EQ(got.value["replaced"], false);
  EXPECT_EQ(got.value["echo"], (json{{"x", 1}}));
  driver_->settle();
  EXPECT_EQ(stolen.load(), 0);
}

// Markup put into a page can neither send a form nor move the page's links away.
TEST_F(Real, FormsAndBaseAddressesLeadNowhere) {
  StandInOpener opener;
  WindowPtr w = driver_->open(page_window("a", "injected.html"));
  w->set_position(Position{100, 100});
  driver_->settle();
  Position at = w->inner_position();
  click_at(at.x + 50, at.y + 50);  // the form's button
  driver_->settle();
  click_at(at.x + 200, at.y + 50);  // the link, against the base address
  // Asked here on the loop's own thread; a loaded machine may take its time to follow.
  driver_->until([&] { return w->url() == "lumra://app/away"; });
  EXPECT_EQ(opener.args(2s), "");
  EXPECT_EQ(w->url(), "lumra://app/away") << "the link stays on the program's own pages";
}

TEST_F(Real, PagePathsArePercentDecoded) {
  driver_->open(page_window("a", "spaced.html"));
  Outcome got = driver_->answer_to("spaced", [&] { app_->emit("spaced", nullptr); });
  EXPECT_EQ(text_of(got), R"(ok "loaded")");
}

TEST_F(Real, OutsideTextReachesPagesAsText) {
  driver_->open(page_window("a", "host.html"));
  std::string text = R"x(<img src=x onerror="invoke('inline',{})"><b>Kim</b> & "Lee")x";
  Outcome shown = driver_->answer_to("text", [&] { app_->emit("caption", {{"text", text}}); });
  EXPECT_TRUE(shown.ok);
  EXPECT_EQ(shown.value, (json{{"children", 0}, {"text", text}, {"images", 0}, {"cls", "line"}}));
}

TEST_F(Real, PagesLoadTheirOwnFilesOnly) {
  PageServer server(kForeign);
  driver_->open(page_window("a", "host.html"));
  Outcome got = driver_->answer_to("fetch", [&] { app_->emit("fetch", {{"url", server.url()}}); });
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value["text"], (json{{"captions.title", "Captions — 자막"}}));
  EXPECT_EQ(got.value["other"], "blocked");
  EXPECT_EQ(got.value["missing"], 404);
}

TEST_F(Real, DragRegionsMoveTheWindow) {
  WindowPtr w = driver_->open(page_window("a", "grip.html"));
  w->set_position(Position{100, 100});
  driver_->settle();
  // The window manager takes the move over a moment after the press; on a loaded
  // machine the first steps can pass before it does, so a short move is tried again
  // with a longer pause.
  Position before, after;
  for (int tries = 1; tries <= 5; ++tries) {
    before = w->outer_position();
    std::jthread hand(
        [&] { drag(before.x + 50, before.y + 20, before.x + 250, before.y + 170, tries * 600ms); });
    driver_->spin([] { return false; }, tries * 600ms + 1400ms);
    hand.join();
    driver_->settle();
    after = w->outer_position();
    if (std::abs(after.x - before.x - 200) <= 5 && std::abs(after.y - before.y - 150) <= 5) break;
  }
  EXPECT_NEAR(after.x - before.x, 200, 5);
  EXPECT_NEAR(after.y - before.y, 150, 5);
}

TEST_F(Real, EventsFromManyThreadsKeepEachSendersOrder) {
  WindowPtr a = driver_->open(page_window("a"));
  WindowPtr b = driver_->open(page_window("b"));
  constexpr int kThreads = 4, kEach = 150;
  std::atomic<int> started = 0, finished = 0;
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        ++started;
        for (int i = 0; i < kEach; ++i) {
          app_->emit("ping", {{"t", t}, {"i", i}});
          if (t == 0 && i == kEach / 2) b->destroy();  // a window goes while events fly
        }
        ++finished;
      });
    }
    driver_->spin([&] { return started == kThreads; }, kPatience);
    // The senders post to the main loop, which must turn for them to finish.
    EXPECT_TRUE(driver_->spin([&] { return finished == kThreads; }, kPatience));
  }
  auto got = driver_->received("a", kThreads * kEach);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const FakeEvent& e : got) {
    int t = e.payload["t"], i = e.payload["i"];
    EXPECT_EQ(i, next[t]) << "sender " << t;
    next[t] = i + 1;
  }
  EXPECT_EQ(app_->get_window("b"), nullptr);
}

TEST_F(Real, LinksOpenInTheBrowserInstead) {
  StandInOpener opener;
  WindowPtr w = driver_->open(page_window("a", "links.html"));
  w->set_position(Position{100, 100});
  driver_->settle();
  Position at = w->inner_position();
  click_at(at.x + 200, at.y + 50);  // the file link: refused, nothing opens
  driver_->settle();
  click_at(at.x + 50, at.y + 50);
  driver_->spin([] { return false; }, 1s);
  EXPECT_EQ(opener.args(), "https://example.com/doc?a=1&b=2\n");
  EXPECT_EQ(w->url(), "lumra://app/links.html");
}

TEST_F(Real, AWindowThatIgnoresThePointerGetsNoClicks) {
  StandInOpener opener;
  WindowPtr w = driver_->open(page_window("a", "links.html"));
  w->set_position(Position{100, 100});
  w->set_ignore_cursor_events(true);
  driver_->settle();
  Position at = w->inner_position();
  click_at(at.x + 50, at.y + 50);  // goes through to the root window
  driver_->spin([] { return false; }, 1s);
  EXPECT_EQ(opener.args(500ms), "");
  w->set_ignore_cursor_events(false);
  driver_->settle();
  click_at(at.x + 50, at.y + 50);
  driver_->spin([] { return false; }, 1s);
  EXPECT_EQ(opener.args(), "https://example.com/doc?a=1&b=2\n");
}

// Whether the active window of ours has its keyboard focus in a text field; asked of
// the main loop, which runs the dialogs.
bool typing_in_a_field(App& app) {
  struct Asked {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> field;
  };
  auto asked = std::make_shared<Asked>();
  app.run_on_main([asked] {
    bool field = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
      GtkWindow* w = GTK_WINDOW(it->data);
      if (gtk_window_is_active(w) && GTK_IS_ENTRY(gtk_window_get_focus(w))) field = true;
    }
    g_list_free(toplevels);
    std::lock_guard lock(asked->mutex);
    asked->field = field;
    asked->answered.notify_all();
  });
  std::unique_lock lock(asked->mutex);
  return asked->answered.wait_for(lock, 10s, [&] { return asked->field.has_value(); }) &&
         *asked->field;
}

TEST_F(Real, DialogsAnswerWhatTheUserChose) {
  WindowPtr w = driver_->open(page_window("a"));
  std::atomic<bool> done = false;
  // Pressed once the dialog has come up over the page with the keyboard in its text field
  // when it has one (a slow file chooser would otherwise take Return on another widget),
  // and again until it answers.
  auto keep_pressing = [&](std::string key, bool into_field = false) {
    return std::jthread([&done, key, into_field, app = app_.get()](std::stop_token st) {
      auto dialog_up = [into_field, app] {
        const auto t = active_title();
        return t && *t != "Lumra" && (!into_field || typing_in_a_field(*app));
      };
      while (!done && !st.stop_requested()) {
        if (!testing::eventually([&] { return done || st.stop_requested() || dialog_up(); }))
          return;
        std::this_thread::sleep_for(700ms);
        if (!done && dialog_up()) press_together({key});
      }
    });
  };
  {
    auto escape = keep_pressing("Escape");
    DialogOptions o;
    o.title = "Pick a glossary";
    o.filters = {{"Sheets", {"csv", "xlsx"}}};
    EXPECT_FALSE(app_->open_dialog(o));  // cancelled
    done = true;
  }
  testing::TempDir folder;
  done = false;
  {
    auto enter = keep_pressing("Return", true);
    DialogOptions o;
    o.default_path = folder / "meeting notes.md";
    auto saved = app_->save_dialog(o);
    done = true;
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder / "meeting notes.md");
  }
  done = false;
  {
    auto escape = keep_pressing("Escape");
    EXPECT_TRUE(w->print());  // the print dialog, cancelled: no failure
    done = true;
  }
}

TEST_F(Real, WindowStateUnderTheWindowManager) {
  WindowPtr w = driver_->open(page_window("a"));
  std::vector<WindowEvent> events;
  w->on_window_event([&](WindowEvent& e) { events.push_back(e); });
  auto saw = [&](WindowEvent::Kind k) {
    return std::any_of(events.begin(), events.end(),
                       [k](const WindowEvent& e) { return e.kind == k; });
  };
  w->set_position(Position{300, 200});
  w->set_size(Size{500, 350});
  driver_->until([&] {
    return w->outer_position() == Position{300, 200} && w->outer_size() == Size{500, 350} &&
           saw(WindowEvent::Kind::Moved) && saw(WindowEvent::Kind::Resized);
  });
  EXPECT_EQ(w->outer_position(), (Position{300, 200}));
  EXPECT_EQ(w->outer_size(), (Size{500, 350}));
  EXPECT_TRUE(saw(WindowEvent::Kind::Moved));
  EXPECT_TRUE(saw(WindowEvent::Kind::Resized));
  EXPECT_EQ(w->scale_factor(), 1.0);

  w->hide();
  driver_->until([&] { return !w->is_visible(); });
  EXPECT_FALSE(w->is_visible());
  w->show();
  w->set_focus();
  driver_->until([&] { return w->is_visible() && w->is_focused(); });
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->is_focused());

  w->minimize();
  driver_->until([&] { return w->is_minimized(); });
  EXPECT_TRUE(w->is_minimized());
  w->unminimize();
  driver_->until([&] { return !w->is_minimized(); });
  EXPECT_FALSE(w->is_minimized());

  w->set_fullscreen(true);
  driver_->until([&] { return w->is_fullscreen() && w->outer_size() == Size{1280, 800}; });
  EXPECT_TRUE(w->is_fullscreen());
  EXPECT_EQ(w->outer_size(), (Size{1280, 800}));
  w->set_fullscreen(false);
  driver_->until([&] { return !w->is_fullscreen(); });
  EXPECT_FALSE(w->is_fullscreen());

  w->set_min_size(Size{400, 300});
  w->set_size(Size{100, 100});
  driver_->until([&] { return w->inner_size() == Size{400, 300}; });
  EXPECT_EQ(w->inner_size(), (Size{400, 300}));
  EXPECT_FALSE(w->is_destroyed());
  w->destroy();
  driver_->until([&] { return w->is_destroyed(); });
  EXPECT_TRUE(w->is_destroyed());
  EXPECT_EQ(w->url(), "");  // a window that is gone answers quietly
}

TEST_F(Real, NavigationAwayIsRefused) {
  PageServer server(kForeign);
  WindowPtr w = driver_->open(page_window("a"));
  w->eval("location.href = " + json(server.url()).dump() + ";");
  driver_->settle();
  EXPECT_EQ(w->url(), "lumra://app/t.html");
  w->navigate("lumra://app/missing.html");  // the program's own origin is fine to enter
  driver_->until([&] { return w->url() == "lumra://app/missing.html"; });
  EXPECT_EQ(w->url(), "lumra://app/missing.html");
}

TEST_F(Real, GlobalShortcutsFromTheKeyboard) {
  std::vector<std::string> pressed;
  std::vector<std::string> released;
  std::mutex m;
  app_->on_shortcut([&](const std::string& k, bool down) {
    std::lock_guard lock(m);
    (down ? pressed : released).push_back(k);
  });
  ASSERT_TRUE(app_->register_shortcut("CommandOrControl+Shift+KeyK"));
  auto twice = app_->register_shortcut("Control+Shift+K");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "Control+Shift+K is registered already");
  EXPECT_TRUE(app_->is_shortcut_registered("CommandOrControl+Shift+KeyK"));

  // Runs the loop until so many presses and releases were told, then answers the counts.
  auto told = [&](std::size_t presses, std::size_t releases) {
    driver_->spin(
        [&] {
          std::lock_guard lock(m);
          return pressed.size() >= presses && released.size() >= releases;
        },
        kPatience);
    std::lock_guard lock(m);
    return std::pair(pressed.size(), released.size());
  };
  auto press = [] { press_together({"Control_L", "Shift_L", "k"}); };
  press();
  EXPECT_EQ(told(1, 1), std::pair(std::size_t{1}, std::size_t{1}));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(pressed, (std::vector<std::string>{"CommandOrControl+Shift+KeyK"}));
    EXPECT_EQ(released, (std::vector<std::string>{"CommandOrControl+Shift+KeyK"}));
  }

  // Held (past the keyboard's repeat delay): one press and no release until let go.
  const std::vector<std::string> keys = {"Control_L", "Shift_L", "k"};
  hold_keys(keys, true);
  told(2, 1);
  driver_->spin([] { return false; }, 1500ms);
  EXPECT_EQ(told(2, 1), std::pair(std::size_t{2}, std::size_t{1}))
      << "a held key is one press, not let go while held";
  hold_keys(keys, false);
  EXPECT_EQ(told(2, 2), std::pair(std::size_t{2}, std::size_t{2}));
  app_->unregister_shortcut("CommandOrControl+Shift+KeyK");
  press();
  driver_->settle();
  std::lock_guard lock(m);
  EXPECT_EQ(pressed.size(), 2u);
}

// A shortcut is grabbed with each state of the lock keys and nothing more: with Caps Lock
// or Num Lock on it is heard, with Alt or Super added it is another combination. A press
// not to be heard is followed by one of another shortcut, heard after it, so that it was
// not merely late.
TEST_F(Real, GlobalShortcutsHoldThroughTheLockKeysOnly) {
  const std::string shortcut = "CommandOrControl+Shift+KeyK", other = "CommandOrControl+Shift+KeyJ";
  // Counted on the loop's thread, read by the driver's watcher: [0] the shortcut, [1] the other.
  std::atomic<int> presses[2] = {0, 0}, releases[2] = {0, 0};
  app_->on_shortcut([&](const std::string& k, bool down) {
    if (k == shortcut || k == other) ++(down ? presses : releases)[k == other];
  });
  ASSERT_TRUE(app_->register_shortcut(shortcut));
  ASSERT_TRUE(app_->register_shortcut(other));
  struct Case {
    const char* lock;   // on for the press, then off again
    const char* added;  // held with the shortcut's keys
    bool heard;
  };
  const Case cases[] = {
      {"Caps_Lock", nullptr, true},
      {"Num_Lock", nullptr, true},
      {nullptr, "Alt_L", false},
      {nullptr, "Super_L", false},
  };
  int heard = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock ? c.lock : c.added);
    if (c.lock) {
      press_together({c.lock});
      ASSERT_NE(locked_modifiers(), 0u) << "the lock did not go on";
    }
    std::vector<std::string> keys = {"Control_L", "Shift_L"};
    if (c.added) keys.emplace_back(c.added);
    keys.emplace_back("k");
    press_together(keys);
    if (c.heard) {
      ++heard;
      // Let go before the next: a key still down is one press.
      EXPECT_TRUE(
          driver_->spin([&] { return presses[0] >= heard && releases[0] >= heard; }, kPatience));
    } else {
      const int others = presses[1];
      press_together({"Control_L", "Shift_L", "j"});
      EXPECT_TRUE(
          driver_->spin([&] { return presses[1] > others && releases[1] > others; }, kPatience));
    }
    EXPECT_EQ(presses[0].load(), heard);
    if (c.lock) {
      press_together({c.lock});
      ASSERT_EQ(locked_modifiers(), 0u) << "the lock did not go off";
    }
  }
}

// One name is grabbed once: a second grab under it is refused and leaves the first in
// place, and letting the name go frees the first key for other programs.
TEST_F(Real, AShortcutNameGrabbedTwiceIsRefused) {
  // Written on the loop's thread, read by the driver's watcher.
  std::mutex m;
  std::vector<std::string> heard;
  KeyGrabs grabs([&](const std::string& name) {
    std::lock_guard lock(m);
    heard.push_back(name);
  });
  const auto mods = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  ASSERT_TRUE(grab_is_free("j", mods));
  ASSERT_TRUE(grab_is_free("l", mods));
  ASSERT_TRUE(grabs.grab("ask", GDK_KEY_j, mods));
  EXPECT_FALSE(grabs.grab("ask", GDK_KEY_l, mods));
  EXPECT_TRUE(grab_is_free("l", mods));
  press_together({"Control_L", "Shift_L", "l"});
  press_together({"Control_L", "Shift_L", "j"});
  EXPECT_TRUE(driver_->spin(
      [&] {
        std::lock_guard lock(m);
        return !heard.empty();
      },
      kPatience));
  driver_->settle();
  {
    std::lock_guard lock(m);
    EXPECT_EQ(heard, std::vector<std::string>{"ask"});
  }
  EXPECT_FALSE(grab_is_free("j", mods));
  grabs.ungrab("ask");
  EXPECT_TRUE(grab_is_free("j", mods));
  EXPECT_TRUE(grab_is_free("l", mods));
}

// The keymap is said to change whenever it is touched, mostly with the shortcut's keys
// where they were: another keyboard typing, a program typing a character the keymap
// lacks. No press may be lost meanwhile, and a shortcut whose key moved goes with it.
TEST_F(Real, GlobalShortcutsThroughKeymapChanges) {
  std::atomic<int> presses = 0, releases = 0;
  app_->on_shortcut([&](const std::string&, bool down) { ++(down ? presses : releases); });
  ASSERT_TRUE(app_->register_shortcut("CommandOrControl+Shift+KeyK"));
  const unsigned spare = spare_keycode();
  ASSERT_NE(spare, 0u);
  // Each press a different moment after a change, while the program takes it in.
  constexpr int kPresses = 20;
  std::atomic<int> heard = 0;
  std::atomic<bool> done = false;
  {
    std::jthread typist([&] {
      for (int i = 1; i <= kPresses; ++i) {
        set_keysyms(spare, {i % 2 ? "F33" : "F34"});
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
        press_together({"Control_L", "Shift_L", "k"});
        // Let go before the next: a key still down is one press.
        if (!testing::eventually([&] { return presses >= i && releases >= i; })) break;
        heard = i;
      }
      done = true;
    });
    driver_->spin([&] { return done.load(); }, 2 * kPatience);
  }
  ASSERT_EQ(heard.load(), kPresses) << "press " << heard + 1 << " was never heard";
  EXPECT_EQ(presses.load(), kPresses);

  const unsigned old_key = keycode_of("k");
  set_keysyms(spare, {"k", "K"});
  set_keysyms(old_key, {"F35"});
  // Pressed until heard: the program follows the keymap once its loop reads the change.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  do {
    press_together({"Control_L", "Shift_L", "k"});
  } while (!driver_->spin([&] { return presses > kPresses && releases > kPresses; }, 1s) &&
           std::chrono::steady_clock::now() < end);
  ASSERT_GT(presses.load(), kPresses) << "the moved key was never heard";
  const int before = presses;
  press_together({"Control_L", "Shift_L", "F35"});
  driver_->settle();
  EXPECT_EQ(presses.load(), before) << "the key's old place still acts";
}

// Calls `f` with every labelled item of the tray menus that live in popup windows;
// submenus are menus of their own among the toplevels.
template <class F>
void each_menu_item(F f) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* k = kids; k; k = k->next) {
      if (!GTK_IS_MENU_ITEM(k->data)) continue;
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(k->data));
      if (label) f(GTK_MENU_ITEM(k->data), std::string(label));
    }
    g_list_free(kids);
  }
  g_list_free(toplevels);
}

TEST_F(Real, ClipboardLinksTrayAndWebData) {
  ASSERT_TRUE(app_->write_clipboard("회의 메모 ✓"));
  EXPECT_EQ(app_->read_clipboard().value_or(""), "회의 메모 ✓");

  StandInOpener opener;
  std::string url = "https://example.com/a b?q=1;touch /tmp/x&y=$(id)";
  ASSERT_TRUE(app_->open_url(url));
  auto refused = app_->open_url("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not allowed to open file:///etc/passwd");
  EXPECT_EQ(opener.args(), url + "\n");  // one argument, untouched

  std::vector<std::string> chosen;
  app_->on_menu_event([&](const std::string& id) { chosen.push_back(id); });
  auto tray = app_->create_tray(
      TraySpec{"lumra", "Lumra", {}, {{MenuItem::Kind::Normal, "quit", "Quit", true, false, {}}}});
  ASSERT_TRUE(tray) << tray.error().message();
  EXPECT_EQ(app_->tray_by_id("lumra"), *tray);
  (*tray)->set_menu({{MenuItem::Kind::Normal, "open-captions", "Captions", true, false, {}},
                     {MenuItem::Kind::Separator, "", "", true, false, {}},
                     {MenuItem::Kind::Submenu,
                      "",
                      "Mode",
                      true,
                      false,
                      {{MenuItem::Kind::Check, "mode-online", "Online", true, true, {}}}},
                     {MenuItem::Kind::Normal, "quit", "Quit", false, false, {}}});
  // The user picks items of the menu the tray shows.
  auto pick = [](const char* text) {
    each_menu_item([&](GtkMenuItem* item, const std::string& label) {
      if (label == text && gtk_widget_get_sensitive(GTK_WIDGET(item))) gtk_menu_item_activate(item);
    });
  };
  pick("Captions");
  pick("Online");
  pick("Quit");  // disabled: nothing
  EXPECT_EQ(chosen, (std::vector<std::string>{"open-captions", "mode-online"}));
  EXPECT_FALSE(app_->create_tray(TraySpec{"lumra", "", {}, {}}));
  app_->remove_tray("lumra");
  EXPECT_EQ(app_->tray_by_id("lumra"), nullptr);

  auto cleared = app_->clear_web_data();  // also with no window open
  EXPECT_TRUE(cleared) << cleared.error().message();
}

// The labels of the tray menus that still live in popup windows.
std::vector<std::string> menu_labels() {
  std::vector<std::string> out;
  each_menu_item([&](GtkMenuItem*, const std::string& label) { out.push_back(label); });
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Real, EveryMenuChangeFreesTheMenuBeforeWithoutAComplaint) {
  static std::atomic<int> complaints{0};
  const guint handler = g_log_set_handler(
      "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
        ++complaints;
        ADD_FAILURE() << message;
      },
      nullptr);
  auto item = [](std::string text) {
    return MenuItem{MenuItem::Kind::Normal, "id-" + text, text, true, false, {}};
  };
  auto tray = app_->create_tray(TraySpec{"lumra", "Lumra", {}, {item("first")}});
  ASSERT_TRUE(tray) << tray.error().message();
  for (int i = 0; i < 20; ++i) {
    (*tray)->set_menu(
        {item("Menu " + std::to_string(i)),
         {MenuItem::Kind::Submenu, "", "Sub " + std::to_string(i), true, false, {item("inner")}}});
  }
  driver_->settle();
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Menu 19", "Sub 19", "inner"}))
      << "only the newest menu lives on";
  app_->remove_tray("lumra");
  driver_->settle();
  EXPECT_EQ(menu_labels(), std::vector<std::string>{});
  g_log_remove_handler("Gtk", handler);
  EXPECT_EQ(complaints.load(), 0);
}

TEST_F(Real, MonitorsAndPointer) {
  auto ms = app_->monitors();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].frame, (Rect{{0, 0}, {1280, 800}}));
  EXPECT_EQ(ms[0].scale_factor, 1.0);
  EXPECT_EQ(app_->primary_monitor(), ms[0]);
  EXPECT_TRUE(app_->monitor_at({640, 400}));
  EXPECT_FALSE(app_->monitor_at({5000, 400}));
  EXPECT_TRUE(app_->cursor_position());
  WindowPtr w = driver_->open(page_window("a"));
  EXPECT_EQ(w->current_monitor(), ms[0]);
}

TEST_F(Real, ThemeChangesReachEveryWindow) {
  WindowPtr a = driver_->open(page_window("a"));
  WindowPtr b = driver_->open(page_window("b"));
  std::vector<std::string> seen;
  for (const WindowPtr& w : {a, b}) {
    w->on_window_event([&, label = w->label()](WindowEvent& e) {
      if (e.kind == WindowEvent::Kind::ThemeChanged) {
        seen.push_back(label + (e.theme == Theme::Dark ? " dark" : " light"));
      }
    });
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  driver_->until([&] { return seen.size() >= 2; });
  driver_->settle();  // nothing more
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a dark", "b dark"}));
}

TEST_F(Real, TheDesktopsColourSchemeDecidesTheSystemTheme) {
  WindowPtr a = driver_->open(page_window("a"));
  std::vector<Theme> heard;
  a->on_window_event([&](WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::ThemeChanged) heard.push_back(e.theme);
  });
  EXPECT_EQ(app_->system_theme(), Theme::Light);
  GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(desktop, "color-scheme", "prefer-dark");
  driver_->until([&] { return app_->system_theme() == Theme::Dark && !heard.empty(); });
  EXPECT_EQ(app_->system_theme(), Theme::Dark);
  // A stated light scheme wins over a dark GTK theme; "default" leaves it to the theme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_settings_set_string(desktop, "color-scheme", "prefer-light");
  driver_->until([&] { return app_->system_theme() == Theme::Light; });
  EXPECT_EQ(app_->system_theme(), Theme::Light);
  g_settings_set_string(desktop, "color-scheme", "default");
  driver_->until([&] { return app_->system_theme() == Theme::Dark; });
  EXPECT_EQ(app_->system_theme(), Theme::Dark);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  g_settings_reset(desktop, "color-scheme");
  driver_->settle();
  g_object_unref(desktop);
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.front(), Theme::Dark);
}

TEST_F(Real, TheLeftButtonAsTheServerHasIt) {
  EXPECT_EQ(app_->left_button_down(), false);
  left_button(true);
  driver_->until([&] { return app_->left_button_down() == true; });
  EXPECT_EQ(app_->left_button_down(), true);
  left_button(false);
  driver_->until([&] { return app_->left_button_down() == false; });
  EXPECT_EQ(app_->left_button_down(), false);
}

TEST_F(Real, WindowsKeptAboveBelowRaisedAndOnEveryWorkspace) {
  auto titled = [](std::string label) {
    WindowSpec s = page_window(label);
    s.title = "stack-" + label;
    return s;
  };
  WindowPtr a = driver_->open(titled("a"));
  WindowPtr b = driver_->open(titled("b"));
  auto has = [](const std::vector<std::string>& all, const char* atom) {
    return std::find(all.begin(), all.end(), atom) != all.end();
  };
  a->set_always_below(true);
  b->set_always_on_top(true);
  b->set_visible_on_all_workspaces(true);
  driver_->until([&] {
    return has(wm_state("stack-a"), "_NET_WM_STATE_BELOW") &&
           has(wm_state("stack-b"), "_NET_WM_STATE_ABOVE") && wm_desktop("stack-b") == 0xFFFFFFFFul;
  });
  EXPECT_TRUE(has(wm_state("stack-a"), "_NET_WM_STATE_BELOW"));
  EXPECT_TRUE(has(wm_state("stack-b"), "_NET_WM_STATE_ABOVE"));
  EXPECT_EQ(wm_desktop("stack-b"), 0xFFFFFFFFul);
  a->set_always_below(false);
  b->set_always_on_top(false);
  b->set_visible_on_all_workspaces(false);
  driver_->until([&] {
    return !has(wm_state("stack-a"), "_NET_WM_STATE_BELOW") &&
           !has(wm_state("stack-b"), "_NET_WM_STATE_ABOVE") && wm_desktop("stack-b") == 0ul;
  });
  EXPECT_FALSE(has(wm_state("stack-a"), "_NET_WM_STATE_BELOW"));
  EXPECT_FALSE(has(wm_state("stack-b"), "_NET_WM_STATE_ABOVE"));
  EXPECT_EQ(wm_desktop("stack-b"), 0ul);

  auto order = [] {
    auto all = stacking();
    auto at = [&](const char* t) { return std::find(all.begin(), all.end(), t) - all.begin(); };
    return at("stack-a") < at("stack-b") ? "a under b" : "b under a";
  };
  b->raise();
  driver_->until([&] { return std::string(order()) == "a under b"; });
  EXPECT_STREQ(order(), "a under b");
  a->raise();
  driver_->until([&] { return std::string(order()) == "b under a"; });
  EXPECT_STREQ(order(), "b under a");
}

// Whether a pixel of a window (0xAARRGGBB) is within three steps of `want` in each colour,
// and in its alpha too where the screen keeps the window's alpha.
bool alike(std::uint32_t got, std::uint32_t want, bool with_alpha) {
  for (int shift = 0; shift < (with_alpha ? 32 : 24); shift += 8) {
    int a = static_cast<int>((got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
    if (std::abs(a - b) > 3) return false;
  }
  return true;
}

// A see-through page: a half-white background and three boxes that each step moves,
// hides or shortens, as lines, notices and hints come and go in the program's windows.
// As the program's pages do, it keeps its translucent colours below its root.
constexpr const char* kSeeThrough = R"(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%}body{background:rgba(255,255,255,0.5)}
div{position:absolute;width:40px;height:40px}
#a{left:20px;top:20px;background:rgb(255,0,0)}
#b{left:20px;top:100px;background:rgba(0,0,255,0.5)}
#c{left:20px;top:170px;width:200px;background:rgb(0,160,0)}</style>
</head><body><div id="a"></div><div id="b"></div><div id="c"></div>
<script src="t.js"></script><script src="steps.js"></script></body></html>)";
constexpr const char* kSteps = R"(
listen('step', (e) => {
  for (const [id, style] of Object.entries(e.payload)) Object.assign(document.getElementById(id).style, style);
});
)";

// After each change the window holds exactly what the page now draws: where a box was,
// the page's background and nothing of the box; so do the boxes that stayed. Without a
// compositing manager the screen shows the window's colours alone; under one, its alpha
// too, and the page's translucent background stays translucent. The manager comes and
// goes while the window is open, as it does when a desktop turns its effects on and off.
TEST_F(Real, SeeThroughWindowsKeepNothingOfWhatTheyShowedBefore) {
  assets_["see-through.html"] = kSeeThrough;
  assets_["steps.js"] = kSteps;
  WindowSpec spec = page_window("shot", "see-through.html");
  spec.title = "See through";
  spec.transparent = true;
  WindowPtr w = driver_->open(spec);

  constexpr std::uint32_t kRed = 0xffff0000, kGreen = 0xff00a000;
  constexpr std::uint32_t kBackground = 0x80808080;  // half white, premultiplied
  // The picture of each step: a box colour at a point, the background elsewhere.
  struct Step {
    const char* what;
    json style;
    std::vector<std::tuple<int, int, std::uint32_t>> points;
  };
  // A translucent box over the half-white background: blue half over half white.
  constexpr std::uint32_t kBlueOverBackground = 0xc04040c0;
  const json kFirst = {{"a", {{"left", "20px"}}},
                       {"b", {{"display", "block"}, {"left", "20px"}}},
                       {"c", {{"display", "block"}, {"width", "200px"}}}};
  const Step kSteps[] = {
      {"shown first", kFirst,
       {{40, 40, kRed}, {40, 120, kBlueOverBackground}, {200, 190, kGreen}, {150, 60, kBackground}}},
      {"a box moved, a translucent one hidden, a bar shortened",
       {{"a", {{"left", "200px"}}}, {"b", {{"display", "none"}}}, {"c", {{"width", "60px"}}}},
       {{220, 40, kRed},
        {40, 40, kBackground},
        {25, 25, kBackground},
        {40, 120, kBackground},
        {60, 190, kGreen},
        {150, 190, kBackground},
        {210, 185, kBackground}}},
      {"moved again, shown elsewhere, gone",
       {{"a", {{"left", "110px"}}}, {"b", {{"display", "block"}, {"left", "200px"}}},
        {"c", {{"display", "none"}}}},
       {{130, 40, kRed},
        {220, 40, kBackground},
        {220, 120, kBlueOverBackground},
        {40, 120, kBackground},
        {40, 190, kBackground},
        {150, 60, kBackground}}},
  };
  bool with_alpha = false;
  auto near = [&](std::uint32_t got, std::uint32_t want) { return alike(got, want, with_alpha); };
  auto shows = [&](const Step& step, const char* how) {
    app_->emit_to("shot", "step", step.style);
    // The step's first point is where something opaque now shows: once it does, the
    // frame is in.
    const auto& [x0, y0, first] = step.points.front();
    std::optional<WindowPixels> px;
    const bool in = driver_->until([&] {
      px = window_pixels(spec.title);
      return px && px->width > x0 && px->height > y0 && near(px->at(x0, y0), first);
    });
    ASSERT_TRUE(in) << how << ", " << step.what << ": the window never showed it at " << x0 << ","
                    << y0;
    driver_->settle();
    px = window_pixels(spec.title);
    ASSERT_TRUE(px) << "no window titled " << spec.title;
    for (const auto& [x, y, want] : step.points)
      EXPECT_PRED2(near, px->at(x, y), want)
          << how << ", " << step.what << ": at " << x << "," << y << std::hex << " 0x"
          << px->at(x, y) << " where the page has 0x" << want;
  };

  // A step the window never showed ends the test: the rest would only wait it out again.
  auto all_shown = [&](const char* how) {
    for (const Step& step : kSteps) {
      shows(step, how);
      if (HasFatalFailure()) return false;
    }
    return true;
  };
  auto composited = [] { return gdk_screen_is_composited(gdk_screen_get_default()) != FALSE; };
  if (!all_shown("no compositing manager")) return;
  {
    auto manager = testing::Child::start({"xcompmgr"});
    ASSERT_TRUE(driver_->until(composited)) << "the compositing manager never came";
    with_alpha = true;
    if (!all_shown("under a compositing manager")) return;
    manager.stop();
  }
  ASSERT_TRUE(driver_->until([&] { return !composited(); }))
      << "the screen still counts as composited after the manager went";
  with_alpha = false;
  all_shown("the compositing manager gone");
}

// A see-through page as the captions window is: nothing behind its rounded glass, the
// glass translucent, a colour scheme named on its root; "turn.js" may turn it light, as a
// page does once it hears the theme chosen.
constexpr const char* kGlass = R"(<!doctype html><html><head><meta charset="utf-8">
<style>:root{color-scheme:dark}:root.light{color-scheme:light}
html,body{margin:0;height:100%;background:transparent}
#g{position:absolute;inset:0;border-radius:24px;background:rgba(250,250,252,0.9)}</style>
</head><body><div id="g"></div><script src="t.js"></script><script src="turn.js"></script>
</body></html>)";

// Where no compositing manager lays a see-through window over the desktop, the screen
// shows it over black from its first frame on, whatever colour scheme its page names
// and however late the page turns to another: its corners, which the page leaves clear,
// are never the scheme's own canvas (WebKit's white, or its dark grey), and its glass is
// the glass over black.
TEST_F(Real, SeeThroughWindowsShowTheirPagesOverBlackFromTheFirstFrame) {
  assets_["glass.html"] = kGlass;
  constexpr std::uint32_t kBlack = 0xff000000, kGlassOverBlack = 0xffe1e1e3;
  auto near = [](std::uint32_t got, std::uint32_t want) { return alike(got, want, false); };
  struct Page {
    const char* what;
    const char* turn;
  };
  const Page kPages[] = {
      {"a dark page", ""},
      {"a page that turns light as it starts", "document.documentElement.classList.add('light');"},
  };
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.what);
    assets_["turn.js"] = page.turn;
    WindowSpec spec = page_window("shot", "glass.html");
    spec.title = "Glass";
    spec.transparent = true;
    WindowPtr w = driver_->open(spec);
    // Every frame from the window's first until its glass has shown for a while.
    std::vector<std::uint32_t> corners;
    std::optional<WindowPixels> px;
    int since = 0;
    const bool glass = driver_->until([&] {
      px = window_pixels(spec.title);
      if (!px || px->width < 200 || px->height < 200) return false;
      corners.push_back(px->at(1, 1));
      if (since == 0 && !near(px->at(160, 120), kGlassOverBlack)) return false;
      return ++since > 10;
    });
    EXPECT_TRUE(glass) << "the glass never showed over black: 0x" << std::hex
                       << (px && px->width > 160 && px->height > 120 ? px->at(160, 120) : 0);
    const auto off =
        std::ranges::find_if(corners, [&](std::uint32_t c) { return !near(c, kBlack); });
    EXPECT_EQ(off, corners.end()) << std::hex << "a corner 0x" << *off << " in frame " << std::dec
                                  << off - corners.begin() << " of " << corners.size();
    w->destroy();
    ASSERT_TRUE(driver_->until([&] { return !driver_->app().get_window("shot"); }));
  }
}

// The desktop's side of a tray on the session bus: the watcher that items register with.
class TrayWatcher {
 public:
  explicit TrayWatcher(GDBusConnection* bus) : bus_(bus) {
    static const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      <signal name="StatusNotifierHostRegistered"/></interface></node>)";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* params, GDBusMethodInvocation* call, gpointer self) {
          auto& w = *static_cast<TrayWatcher*>(self);
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* item = nullptr;
            g_variant_get(params, "(&s)", &item);
            std::lock_guard lock(w.mutex_);
            w.sender_ = sender;
            w.item_ = item ? item : "";
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
            gpointer) -> GVariant* {
          std::string n = name;
          if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (n == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  ~TrayWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
  }
  // The item's bus name and object path once it registered.
  std::pair<std::string, std::string> item() {
    std::lock_guard lock(mutex_);
    return {sender_, item_};
  }

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  std::mutex mutex_;
  std::string sender_;
  std::string item_;
};

// What the program tells the web view is what its pages read, whatever the locale says.
class RealLanguages : public Real {
 protected:
  RealLanguages() { languages_ = {"ja"}; }
  testing::ScopedEnv language_{"LANGUAGE", "fr_FR:ko_KR"};
};

TEST_F(RealLanguages, PagesReadTheLanguagesTheProgramGave) {
  assets_["lang.html"] = R"(<!doctype html><body><script src="lang.js"></script></body>)";
  assets_["lang.js"] =
      "invoke('result', {id: 'languages', ok: true, value: [navigator.language, "
      "navigator.languages]});";
  ASSERT_TRUE(app_->create_window(page_window("a", "lang.html")));
  Outcome got = driver_->answer_to("languages", [] {});
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value, json::array({"ja", json::array({"ja"})}));
}

// The desktop's tray host calls the icon's item over the session bus; so does the test,
// as a peer of its own.
TEST_F(Real, ClicksOnTheTrayIconReachTheirHandler) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  TrayWatcher watcher(bus);
  driver_->settle();
  std::vector<std::string> clicked;
  app_->on_tray_activated([&](const std::string& id) { clicked.push_back(id); });
  auto tray = app_->create_tray(TraySpec{"lumra", "Lumra", {}, {}});
  ASSERT_TRUE(tray);
  driver_->spin([&] { return !watcher.item().second.empty(); }, kPatience);
  auto [name, path] = watcher.item();
  ASSERT_TRUE(path.starts_with("/")) << "the icon never registered with the tray: " << path;
  auto click = [&, name = name, path = path](const char* method) {
    std::string call = std::string("org.kde.StatusNotifierItem.") + method;
    const gchar* argv[] = {
        "gdbus",      "call",     "--session",  "--dest", name.c_str(), "--object-path",
        path.c_str(), "--method", call.c_str(), "10",     "10",         nullptr};
    GPid pid = 0;
    g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, &pid, nullptr);
    std::atomic<bool> ended = false;
    g_child_watch_add(
        pid, +[](GPid, gint, gpointer done) { static_cast<std::atomic<bool>*>(done)->store(true); },
        &ended);
    // The click is queued before the call is answered, so it is in once the caller ends.
    driver_->spin([&] { return ended.load(); }, kPatience);
    driver_->settle();
  };
  click("Activate");
  click("SecondaryActivate");
  EXPECT_EQ(clicked, (std::vector<std::string>{"lumra", "lumra"}));
  app_->remove_tray("lumra");
  driver_->settle();
  click("Activate");
  EXPECT_EQ(clicked.size(), 2u) << "a removed icon still answers";
  g_object_unref(bus);
}

}  // namespace
}  // namespace lumra::platform::webview
