// The saved meetings window in the real web view: a meeting whose texts hold markup
// shows those texts as text, in the list and in the open meeting.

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
  return {{"saved.html", *html}, {"probe.js", kProbe}};
}

TEST(SavedWindow, AMeetingWhoseTextsHoldMarkupShowsThemAsText) {
  testing::XDisplay display;
  PageApp app({"saved"}, probed_page());
  bool ready = false;
  std::map<std::string, json> results;
  app.on_call([&](wv::Call& c) {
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
      const json doc = meeting_doc();
      c.responder->resolve(
          {{"dir", "/notes"},
           {"meetings",
            {{{"id", "lumra-notes-1767605400000"},
              {"started", doc["started"]},
              {"summary", doc["notes"]["summary"]["text"]},
              {"topics", {doc["notes"]["topics"][0]["title"]}},
              {"transcript", true},
              {"match", nullptr}}}},
           {"keep", {{"days", nullptr}, {"policy_days", nullptr}, {"expired", nullptr}}}});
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
  auto window = app.open(spec);
  ASSERT_TRUE(app.spin([&] { return ready; }, 90s)) << "the saved page did not come up";
  app.app().emit_to("saved", "do", {{"id", "1"}, {"op", "open"}, {"arg", json::object()}});
  ASSERT_TRUE(app.spin([&] { return results.contains("1"); }, 60s));
  const json r = results["1"];
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["images"], 0);
  EXPECT_EQ(r["bold"], 0);
  EXPECT_EQ(r["ran"], false);
  EXPECT_NE(r["list"].get<std::string>().find("Topic " + kEvil), std::string::npos);
  for (const char* part :
       {"Summary ", "Topic ", "Decision ", "Task ", "Owner ", "Label ", "Mark ", "Said "})
    EXPECT_NE(r["main"].get<std::string>().find(part + kEvil), std::string::npos) << part;
}

}  // namespace
}  // namespace lumra::web
