// The settings page in the real web view, answered by the real settings library: a
// change made on the page reaches config.json, also when the window is closed at once.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"
#include "page_window.hpp"
#include "settings/file.hpp"
#include "settings/merge.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace wv = platform::webview;

constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src "
    "'self'";

// Drives the page as a user would, on "do", and answers with "result".
constexpr const char* kProbe = R"(
window.addEventListener('error', (e) => invoke('page_error', {text: e.message + ' at ' + e.filename + ':' + e.lineno}));
window.addEventListener('unhandledrejection', (e) => invoke('page_error', {text: String(e.reason)}));
const answer = (id, value) => invoke('result', {id: id, value: value});
const $ = (s) => document.querySelector(s);
const ops = {
  async click(arg) {
    $(arg.selector).click();
    return {clicked: arg.selector};
  },
  async type(arg) {
    const el = $(arg.selector);
    el.focus();
    el.value = arg.value;
    el.dispatchEvent(new Event('input', {bubbles: true}));
    return {typed: el.value};
  },
  // The glossary reader on the web view's own raw-deflate stream: a workbook made by
  // another writer, and a bomb whose real output passes the cap.
  async inflate(arg) {
    const G = GlossaryFile;
    const book = await G.readGlossaryFile('terms.xlsx', G.fromBase64(arg.book), 'en');
    const block = G.fromBase64('7MExAQAAAMKg9U9tCF+g' + 'A'.repeat(1355) + '+AwAA//8=');
    const data = new Uint8Array(block.length * 60 + 2);
    for (let i = 0; i < 60; i++) data.set(block, i * block.length);
    data.set([3, 0], block.length * 60);
    const name = new TextEncoder().encode('xl/worksheets/sheet1.xml');
    const head = (sig, size) => {
      const b = new Uint8Array(size);
      new DataView(b.buffer).setUint32(0, sig, true);
      return b;
    };
    const local = head(0x04034b50, 30);
    const lv = new DataView(local.buffer);
    lv.setUint16(8, 8, true);
    lv.setUint32(18, data.length, true);
    lv.setUint32(22, 4096, true);
    lv.setUint16(26, name.length, true);
    const central = head(0x02014b50, 46);
    const cv = new DataView(central.buffer);
    cv.setUint16(10, 8, true);
    cv.setUint32(20, data.length, true);
    cv.setUint32(24, 4096, true);
    cv.setUint16(28, name.length, true);
    const end = head(0x06054b50, 22);
    const ev = new DataView(end.buffer);
    const dirAt = 30 + name.length + data.length;
    ev.setUint16(8, 1, true);
    ev.setUint16(10, 1, true);
    ev.setUint32(12, 46 + name.length, true);
    ev.setUint32(16, dirAt, true);
    const bomb = new Uint8Array(dirAt + 46 + name.length + 22);
    bomb.set(local, 0);
    bomb.set(name, 30);
    bomb.set(data, 30 + name.length);
    bomb.set(central, dirAt);
    bomb.set(name, dirAt + 46);
    bomb.set(end, dirAt + 46 + name.length);
    let refused = null;
    try {
      await G.readXlsx(bomb);
    } catch (e) {
      refused = e.code;
    }
    return {entries: book.entries, header: book.header, bomb: refused};
  },
  async look() {
    return {title: document.title, rows: document.querySelectorAll('.srow').length,
            speakers: $('#c-speakers').checked, page: SettingsPage.ctx.page};
  },
};
// The page starts on DOMContentLoaded, whose listeners run in the order they were added.
document.addEventListener('DOMContentLoaded', () => SettingsPage.loaded.then(() => listen('do', (e) => {
  const p = e.payload;
  Promise.resolve().then(() => ops[p.op](p.arg)).then((v) => answer(p.id, v),
      (err) => answer(p.id, {error: String(err)}));
})).then(() => invoke('ready', {})));
)";


std::optional<std::string> asset(std::string_view path) {
  if (path == "probe.js") return kProbe;
  std::filesystem::path rel(path);
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  auto text = read_file(std::filesystem::path(LUMRA_WEB_DIR) / rel);
  if (text && path == "settings.html") {
    auto at = text->rfind("</body>");
    if (at != std::string::npos) text->insert(at, "<script src=\"probe.js\"></script>\n");
  }
  return text;
}

struct NoStore final : settings::CredentialStore {
  std::expected<std::string, settings::Error> read() override { return std::string(); }
  std::expected<void, settings::Error> write(std::string_view) override { return {}; }
  std::string_view name() const override { return "none"; }
};

// The settings window with the settings library behind get_settings and save_settings.
class SettingsWindow {
 public:
  explicit SettingsWindow(std::string ui_language = "")
      : file_(dir_.path() / "config.json", store_) {
    auto loaded = file_.load("en");
    if (!loaded) throw std::runtime_error(loaded.error().message());
    current_ = std::move(*loaded);
    if (!ui_language.empty()) current_.ui_language = std::move(ui_language);
    wv::GtkConfig config;
    config.assets = asset;
    config.content_security_policy = kPolicy;
    config.granted = {"settings"};
    config.data_dir = dir_.path() / "webview";
    auto app = wv::make_gtk_app(std::move(config));
    if (!app) throw std::runtime_error(app.error().message());
    app_ = std::move(*app);
    app_->set_command_handler([this](wv::Call c) { return take(std::move(c)); });
    wv::WindowSpec spec;
    spec.label = "settings";
    spec.page = "settings.html";
    spec.title = "Lumra settings";
    spec.width = 900;
    spec.height = 640;
    spec.centred = true;
    auto w = app_->create_window(spec);
    if (!w) throw std::runtime_error(w.error().message());
    window_ = *w;
    // Told by the window itself: asking it from the waiting thread would need the main
    // loop, which ends on its own once the last window is gone.
    window_->on_window_event([this](wv::WindowEvent& e) {
      if (e.kind != wv::WindowEvent::Kind::Destroyed) return;
      std::lock_guard lock(mutex_);
      destroyed_ = true;
    });
    if (!spin([&] { return ready_; }, 90s)) throw std::runtime_error("the settings page did not come up");
  }

  json ask(const std::string& op, json arg = json::object()) {
    std::string id = std::to_string(next_id_++);
    app_->emit_to("settings", "do", {{"id", id}, {"op", op}, {"arg", std::move(arg)}});
    spin([&] { return results_.contains(id); }, 60s);
    std::lock_guard lock(mutex_);
    return results_.contains(id) ? results_[id] : json{{"error", "no answer"}};
  }

  // The settings file once `done` holds for it, or what it held last.
  json file_when(const std::function<bool(const json&)>& done) {
    json last;
    spin([&] {
      auto text = read_file(file_.path());
      if (!text) return false;
      last = json::parse(*text, nullptr, false);
      return !last.is_discarded() && done(last);
    }, 60s);
    return last;
  }

  int saves() {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  bool closed_within(std::chrono::seconds limit) {
    return spin([&] { return destroyed_; }, limit);
  }

  // The JSON value of an expression evaluated in the page.
  json probe(const std::string& expression) {
    std::string id = "probe" + std::to_string(next_id_++);
    window_->eval("Promise.resolve().then(() => (" + expression +
                  ")).then((v) => invoke('result', {id: '" + id +
                  "', value: v}), (e) => invoke('result', {id: '" + id +
                  "', value: {error: String(e)}}));");
    spin([&] { return results_.contains(id); }, 60s);
    std::lock_guard lock(mutex_);
    return results_.contains(id) ? results_[id] : json{{"error", "no answer"}};
  }

  // Tells the probe to act without waiting for its answer (the window may be gone).
  void tell(const std::string& op, json arg) {
    app_->emit_to("settings", "do", {{"id", "told"}, {"op", op}, {"arg", std::move(arg)}});
  }

 private:
  template <class P>
  bool spin(P done, std::chrono::milliseconds limit) {
    return web::spin(*app_, mutex_, done, limit);
  }

  bool take(wv::Call c) {
    std::lock_guard lock(mutex_);
    if (c.name == "ready") {
      ready_ = true;
    } else if (c.name == "page_error") {
      std::fprintf(stderr, "settings page: %s\n", c.args.value("text", "").c_str());
    } else if (c.name == "result") {
      results_[c.args.value("id", "")] = c.args.value("value", json());
    } else if (c.name == "get_settings") {
      c.responder->resolve({{"settings", current_.to_json(settings::Form::Pages)},
                            {"version", "0.1.6"},
                            {"platform", "linux"},
                            {"policy", {{"locked", json::array()}, {"path", "/etc/lumra/policy.json"}}}});
      return true;
    } else if (c.name == "save_settings") {
      auto m = settings::merged(current_, c.args.value("patch", json::object()));
      if (!m) {
        c.responder->reject(m.error().message());
        return true;
      }
      if (auto saved = file_.save(m->settings); !saved) {
        c.responder->reject(saved.error().message());
        return true;
      }
      current_ = std::move(m->settings);
      ++saves_;
      app_->emit("settings", current_.to_json(settings::Form::Pages));
      c.responder->resolve({{"restarting", false}});
      return true;
    }
    // Commands of subsystems not built here answer as nothing, which every row takes.
    c.responder->resolve(nullptr);
    return true;
  }

  testing::TempDir dir_;
  NoStore store_;
  settings::SettingsFile file_;
  settings::Settings current_;
  std::unique_ptr<wv::App> app_;
  wv::WindowPtr window_;
  std::recursive_mutex mutex_;
  bool ready_ = false;
  bool destroyed_ = false;
  int saves_ = 0;
  std::map<std::string, json> results_;
  int next_id_ = 1;
};

TEST(SettingsWindow, AChangeOnThePageReachesTheSettingsFile) {
  testing::XDisplay display;
  SettingsWindow w;
  json look = w.ask("look");
  ASSERT_FALSE(look.contains("error")) << look.dump();
  EXPECT_EQ(look["title"], "Lumra settings");
  EXPECT_EQ(look["page"], "general");
  EXPECT_GT(look["rows"].get<int>(), 10);
  bool before = look["speakers"].get<bool>();

  ASSERT_FALSE(w.ask("click", {{"selector", "#c-speakers"}}).contains("error"));
  json saved = w.file_when([&](const json& f) { return f.value("speakers", before) != before; });
  EXPECT_EQ(saved.value("speakers", before), !before) << saved.dump();
  EXPECT_EQ(w.ask("look")["speakers"], !before) << "the page follows the settings event";
}

TEST(SettingsWindow, TypedTextIsSavedWhenTheWindowClosesAtOnce) {
  testing::XDisplay display;
  SettingsWindow w;
  ASSERT_FALSE(w.ask("type", {{"selector", "#c-my_names"}, {"value", "Kim Minji, 민지"}})
                   .contains("error"));
  // Done closes the window before the 600 ms timer would have fired.
  w.tell("click", {{"selector", "#done"}});
  json saved = w.file_when([](const json& f) { return f.value("my_names", "") == "Kim Minji, 민지"; });
  EXPECT_EQ(saved.value("my_names", ""), "Kim Minji, 민지") << saved.dump();
  EXPECT_EQ(w.saves(), 1);
  // The window goes once the save is out; on a busy machine a little after it.
  EXPECT_TRUE(w.closed_within(60s));
}

TEST(SettingsWindow, GlossaryWorkbooksInflateOnTheWebViewsOwnStream) {
  testing::XDisplay display;
  SettingsWindow w;
  // A workbook with a deflated sheet, written by Python's zipfile.
  const std::string book =
      "UEsDBBQAAAAIAABGm13msVsPawAAAPkAAAAYAAAAeGwvd29ya3NoZWV0cy9zaGVldDEueG1ssynPL8ouzkhNLbGzAVMu"
      "iSWJdjZF+eUKRbZKhkp2NskKJbZKmXk5mXmpwSVFQIHMYjubEruQ1KJcG32gLn0QXz8Zt8KixLzinMSSzPw8VPX6QEvg"
      "Nhnhtsk7kziLXu1swGaBPpK39BG+BQBQSwECFAMUAAAACAAARptd5rFbD2sAAAD5AAAAGAAAAAAAAAAAAAAAgAEAAAAA"
      "eGwvd29ya3NoZWV0cy9zaGVldDEueG1sUEsFBgAAAAABAAEARgAAAKEAAAAAAA==";
  json r = w.ask("inflate", {{"book", book}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["header"], true);
  ASSERT_EQ(r["entries"].size(), 1u) << r.dump();
  EXPECT_EQ(r["entries"][0]["source"], "Kim");
  EXPECT_EQ(r["entries"][0]["target"], "김");
  EXPECT_EQ(r["bomb"], "packed") << "60 MiB of zeros declared as 4 KiB: refused in words of its own";
}

TEST(SettingsWindow, EveryPageShowsWholeAt200PercentTextInItsLongestLanguage) {
  testing::XDisplay display;
  SettingsWindow w("es");
  set_text_scale(2);
  ASSERT_TRUE(w.probe(zoomed_to(450)).is_number());
  json pages = w.probe(
      "Array.from(document.querySelectorAll('#sidebar [data-page]'), (b) => b.dataset.page)");
  ASSERT_GE(pages.size(), 5u) << pages.dump();
  for (const json& page : pages) {
    std::string id = page.get<std::string>();
    w.probe("document.querySelector('#sidebar [data-page=\"" + id + "\"]').click()");
    EXPECT_EQ(w.probe(std::string(kCutTexts) + "(document.body, false)"), json::array()) << id;
  }
}

}  // namespace
}  // namespace lumra::web
