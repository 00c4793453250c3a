// The saved meetings window in the real web view: a meeting whose texts hold markup
// shows those texts as text, in the list and in the open meeting; a search that finds
// nothing and an export say what they were about, whole.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "lumra/testing/xvfb.hpp"
#include "page_app.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kProbe = R"(
window.addEventListener('error', (e) => invoke('page_error', {text: e.message + ' at ' + e.filename + ':' + e.lineno}));
window.addEventListener('unhandledrejection', (e) => invoke('page_error', {text: String(e.reason)}));
const answer = (id, value) => invoke('result', {id: id, value: value});
const ops = {
  async open() {
    document.querySelector('.s-item').click();
    for (let i = 0; i < 100 && !document.querySelector('.s-actions'); i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    await new Promise((r) => setTimeout(r, 100));
    return {images: document.querySelectorAll('img, script:not([src]), iframe').length,
            bold: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'bold').length,
            ran: window.pwned === 1,
            list: document.getElementById('list').textContent,
            main: document.getElementById('main').textContent};
  },
  async search(query) {
    const box = document.getElementById('search');
    box.value = query;
    box.dispatchEvent(new Event('input'));
    const list = document.getElementById('list');
    for (let i = 0; i < 500 && !list.textContent.includes(query); i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    return {list: list.textContent, cut: await (KCUT)(list, true)};
  },
  // The notice an export leaves (the system's save dialog itself is not driven here).
  async exported(path) {
    const toast = appToast(t('saved.exported', {path}), 60000);
    await new Promise((r) => setTimeout(r, 400));  // its fade-in
    return {toast: toast.textContent, cut: await (KCUT)(toast, true)};
  },
};
document.addEventListener('DOMContentLoaded', () => SavedPage.loaded.then(() => listen('do', (e) => {
  const p = e.payload;
  Promise.resolve().then(() => ops[p.op](p.arg)).then((v) => answer(p.id, v),
      (err) => answer(p.id, {error: String(err)}));
})).then(() => invoke('ready', {})));
)";

const std::string kEvil = "<img src=x onerror=\"window.pwned=1\"><b>bold</b>";

json meeting_doc() {
  return {
      {"lumra_notes", 1},
      {"started", 1767605400000},
      {"made", {{"app", "Lumra 0.1.6"}, {"server", false}}},
      {"notes",
       {{"summary", {{"text", "Summary " + kEvil}}},
        {"topics", {{{"title", "Topic " + kEvil}, {"line", 1}}}},
        {"decisions", {{{"text", "Decision " + kEvil}, {"topic", 0}}}},
        {"actions", {{{"task", "Task " + kEvil}, {"owner", "Owner " + kEvil}}}}}},
      {"marks", {{{"id", 1}, {"at", 5}, {"label", "Label " + kEvil}, {"source", "Mark " + kEvil}}}},
      {"transcript", {{{"id", 1}, {"speaker", 1}, {"source", "Said " + kEvil}}}}};
}

std::map<std::string, std::string> probed_page() {
  auto html = staged_file("saved.html");
  if (!html) throw std::runtime_error("saved.html is not staged");
  html->insert(html->rfind("</body>"), "<script src=\"probe.js\"></script>\n");
  std::string probe = kProbe;
  for (auto at = probe.find("KCUT"); at != std::string::npos; at = probe.find("KCUT"))
    probe.replace(at, 4, kCutTexts);
  return {{"saved.html", *html}, {"probe.js", probe}};
}

json listed(const std::string& query) {
  const json doc = meeting_doc();
  json meetings = json::array();
  if (query.empty())
    meetings.push_back({{"id", "lumra-notes-1767605400000"},
                        {"started", doc["started"]},
                        {"summary", doc["notes"]["summary"]["text"]},
                        {"topics", {doc["notes"]["topics"][0]["title"]}},
                        {"transcript", true},
                        {"match", nullptr}});
  return {{"dir", "/notes"},
          {"meetings", meetings},
          {"keep", {{"days", nullptr}, {"policy_days", nullptr}, {"expired", nullptr}}}};
}

// The saved page in a window of its own, its commands answered as the program would.
struct SavedPageWindow {
  testing::XDisplay display;
  PageApp app{{"saved"}, probed_page()};
  wv::WindowPtr window;
  bool ready = false;
  std::map<std::string, json> results;
  int next = 1;

  SavedPageWindow() {
    app.on_call([this](wv::Call& c) {
      if (c.name == "ready") {
        ready = true;
      } else if (c.name == "page_error") {
        ADD_FAILURE() << "saved page: " << c.args.value("text", "");
      } else if (c.name == "result") {
        results[c.args.value("id", "")] = c.args.value("value", json());
      } else if (c.name == "get_settings") {
        c.responder->resolve({{"settings", {{"ui_language", "en"}}}, {"mobile", false}});
        return true;
      } else if (c.name == "saved_notes_list") {
        c.responder->resolve(listed(c.args.value("query", "")));
        return true;
      } else if (c.name == "saved_notes_get") {
        c.responder->resolve(meeting_doc());
        return true;
      }
      c.responder->resolve(nullptr);
      return true;
    });
    wv::WindowSpec spec;
    spec.label = "saved";
    spec.page = "saved.html";
    spec.title = "Lumra";
    spec.width = 1000;
    spec.height = 700;
    // As the program opens it: in the window manager's frame, without a bar of its own.
    spec.decorations = true;
    spec.init_scripts = {"window.LUMRA_NATIVE_FRAME = true;"};
    window = app.open(spec);
  }

  bool up() {
    return app.spin([&] { return ready; }, 90s);
  }

  // What the page's operation answered; {"error": ...} when it did not.
  json run(const std::string& op, const json& arg = json::object()) {
    const std::string id = std::to_string(next++);
    app.app().emit_to("saved", "do", {{"id", id}, {"op", op}, {"arg", arg}});
    if (!app.spin([&] { return results.contains(id); }, 60s)) return {{"error", "no answer"}};
    return results[id];
  }
};

TEST(SavedWindow, AMeetingWhoseTextsHoldMarkupShowsThemAsText) {
  SavedPageWindow w;
  ASSERT_TRUE(w.up()) << "the saved page did not come up";
  const json r = w.run("open");
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["images"], 0);
  EXPECT_EQ(r["bold"], 0);
  EXPECT_EQ(r["ran"], false);
  EXPECT_NE(r["list"].get<std::string>().find("Topic " + kEvil), std::string::npos);
  for (const char* part :
       {"Summary ", "Topic ", "Decision ", "Task ", "Owner ", "Label ", "Mark ", "Said "})
    EXPECT_NE(r["main"].get<std::string>().find(part + kEvil), std::string::npos) << part;
}

// A long query and a long path, each with a run of letters without a space: the words
// still show whole.
TEST(SavedWindow, ASearchThatFindsNothingAndAnExportNameWhatTheyWereAbout) {
  SavedPageWindow w;
  ASSERT_TRUE(w.up()) << "the saved page did not come up";
  ASSERT_FALSE(w.run("open").contains("error"));
  const std::string path =
      "/home/someone/Documents/" + std::string(120, 'n') + "/Lumra 2026-01-05 0930.md";
  const json exported = w.run("exported", path);
  ASSERT_FALSE(exported.contains("error")) << exported.dump();
  EXPECT_EQ(exported["toast"], "Exported to " + path);
  EXPECT_EQ(exported["cut"], json::array()) << exported.dump();

  const std::string query = "budget " + kEvil + std::string(90, 'q');
  const json searched = w.run("search", query);
  ASSERT_FALSE(searched.contains("error")) << searched.dump();
  EXPECT_EQ(searched["list"], "No meeting matches \"" + query + "\".");
  EXPECT_EQ(searched["cut"], json::array()) << searched.dump();
}

}  // namespace
}  // namespace lumra::web
