// The check of words a user cannot read well, as the window tour runs it, in the real web
// view over a page of known colours: each text counts whatever element holds it, and
// what a user cannot see or act on does not.

#include "lumra/testing/contrast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumra/testing/xvfb.hpp"
#include "page_app.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Case {
  const char* words;
  const char* html;  // a block holding the words
  bool low;          // reported as standing under 4.5:1
};

// On a light page (#f4f5f8); the amber pair is the warning's old light colour on its tint.
const Case kCases[] = {
    {"amber on its tint",
     R"h(<span style="color:#a86400;background:rgba(242,180,90,.18)">amber on its tint</span>)h",
     true},
    {"darker amber",
     R"h(<span style="color:#8a5200;background:rgba(242,180,90,.18)">darker amber</span>)h", false},
    {"plain words", R"h(<p style="color:#15171b">plain words</p>)h", false},
    {"grey words", R"h(<p style="color:#9a9ea6">grey words</p>)h", true},
    {"faded words", R"h(<div style="opacity:.3"><p style="color:#15171b">faded words</p></div>)h",
     true},
    {"dim button",
     R"h(<button style="color:#a0a0a0;background:#fff;border:0">dim button</button>)h", true},
    {"off button",
     R"h(<button disabled style="color:#a0a0a0;background:#fff;border:0">off button</button>)h",
     false},
    {"hidden words", R"h(<div hidden><p style="color:#ddd">hidden words</p></div>)h", false},
    {"covered words",
     R"h(<div style="position:relative"><p style="color:#ddd">covered words</p><div style="position:absolute;inset:0;background:#15171b"></div></div>)h",
     false},
    {"words on a gradient",
     R"h(<p style="color:#ddd;background-image:linear-gradient(#fff,#eee)">words on a gradient</p>)h",
     false},
    {"a value", R"h(<input style="color:#c0c0c0;background:#fff" value="a value">)h", true},
    {"a hint", R"h(<input style="background:#fff" placeholder="a hint">)h", true},
    {"a dark hint", R"h(<input class="dark" style="background:#fff" placeholder="a dark hint">)h",
     false},
    {"a choice",
     R"h(<select style="color:#c0c0c0;background:#fff"><option>a choice</option></select>)h", true},
    {"shadowed words", R"h(<span class="shadow-host" style="color:#c0c0c0"></span>)h", true},
    {"words off the window",
     R"h(<p style="position:absolute;left:-2000px;color:#ddd">words off the window</p>)h", false},
};

std::map<std::string, std::string> fixture() {
  std::string body;
  for (const Case& c : kCases) body += std::string("<div class=\"case\">") + c.html + "</div>\n";
  return {{"contrast.html",
           "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
           "body{margin:0;background:#f4f5f8;font:14px sans-serif;color-scheme:light}"
           "input::placeholder{color:#c8c8c8}.dark::placeholder{color:var(--ink)}"
           ":root{--ink:#15171b}"
           ".case{display:inline-block;width:180px;height:60px;margin:4px;vertical-align:top}"
           "</style></head><body>" +
               body + "<script src=\"ready.js\"></script></body></html>"},
          {"ready.js",
           "document.querySelector('.shadow-host').attachShadow({mode: 'open'}).textContent = "
           "'shadowed words';\nwindow.__LUMRA__.invoke('ready', {});"}};
}

TEST(Contrast, EveryTextCountsAndWhatIsNotSeenOrOffDoesNot) {
  testing::XDisplay display;
  PageApp app({"contrast"}, fixture());
  bool ready = false;
  app.on_call([&](wv::Call& c) {
    if (c.name == "ready") ready = true;
    c.responder->resolve(nullptr);
    return true;
  });
  wv::WindowSpec spec;
  spec.label = "contrast";
  spec.page = "contrast.html";
  spec.title = "contrast";
  spec.width = 900;
  spec.height = 600;
  auto window = app.open(spec);
  ASSERT_TRUE(app.spin([&] { return ready; }, 90s));
  const json found =
      app.probe(*window, std::string(testing::kLowContrastTexts) + "(document.body)");
  ASSERT_TRUE(found.is_array()) << found.dump();
  for (const Case& c : kCases) {
    bool reported = false;
    for (const json& f : found)
      reported |=
          f.get<std::string>().find(std::string(": ") + c.words + " in ") != std::string::npos;
    EXPECT_EQ(reported, c.low) << c.words << " in " << found.dump();
  }
  // The figure of the amber pair laid over the page.
  EXPECT_NE(std::find(found.begin(), found.end(), "contrast 3.91: amber on its tint in span"),
            found.end())
      << found.dump();
}

}  // namespace
}  // namespace lumra::web
