// The setup page in the real web view, its commands answered by the test: every step's
// controls fit the window and stay in reach, at the usual text size and at twice it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumra/testing/xvfb.hpp"
#include "page_app.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Shows each step in turn and tells, for each, what does not fit: a page wider than the
// window, a control cut at its sides, one that scrolling does not bring into view, and
// whether Back and Next stay on screen.
constexpr const char* kProbe = R"(
window.addEventListener('error', (e) => invoke('page_error', {text: e.message + ' at ' + e.filename + ':' + e.lineno}));
const answer = (id, value) => invoke('result', {id: id, value: value});
let zoom = 1;
const wide = () => innerWidth / zoom, high = () => innerHeight / zoom;
const inView = (el) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.left >= -1 && r.right <= wide() + 1 &&
         r.top >= -1 && r.bottom <= high() + 1;
};
const ops = {
  async steps(arg) {
    // Boxes are measured before the zoom, so the window is measured so too.
    zoom = arg.zoom || 1;
    document.documentElement.style.zoom = String(zoom);
    const out = [];
    document.getElementById('consent').checked = true;
    for (const step of SetupPage.STEPS) {
      SetupPage.ctx.show(step, false);
      await new Promise((r) => setTimeout(r, 150));
      const section = document.getElementById('step-' + step);
      const controls = [...section.querySelectorAll('h1, p, label, button, select, input, li')]
          .filter((el) => el.offsetParent !== null);
      const cut = [], unreachable = [];
      for (const el of controls) {
        const r = el.getBoundingClientRect();
        if (r.left < -1 || r.right > wide() + 1) cut.push(el.id || el.className || el.tagName);
        el.scrollIntoView({block: 'nearest'});
        if (!inView(el)) unreachable.push(el.id || el.className || el.tagName);
      }
      out.push({step: step, controls: controls.length,
                wide: document.documentElement.scrollWidth > document.documentElement.clientWidth + 1, cut: cut,
                unreachable: unreachable, next: inView(document.getElementById('next')),
                back: step === 'welcome' || inView(document.getElementById('back'))});
    }
    return out;
  },
};
document.addEventListener('DOMContentLoaded', () => SetupPage.loaded.then(() => listen('do', (e) => {
  const p = e.payload;
  Promise.resolve().then(() => ops[p.op](p.arg)).then((v) => answer(p.id, v),
      (err) => answer(p.id, {error: String(err)}));
})).then(() => invoke('ready', {})));
)";

std::map<std::string, std::string> probed_page() {
  auto html = staged_file("setup.html");
  if (!html) throw std::runtime_error("setup.html is not staged");
  html->insert(html->rfind("</body>"), "<script src=\"probe.js\"></script>\n");
  return {{"setup.html", *html}, {"probe.js", kProbe}};
}

json component(const std::string& id, const std::string& role, const std::string& file,
               std::uint64_t size) {
  return {{"id", id},
          {"name", id + " (a model with a long name to wrap)"},
          {"role", role},
          {"size", size},
          {"disk", size},
          {"ready", false},
          {"path", nullptr},
          {"files", {file}},
          {"file_sizes", {size}},
          {"build", role == "server" ? json("cpu") : json(nullptr)}};
}

class SetupWindow {
 public:
  explicit SetupWindow(int width, int height) : app_({"setup"}, probed_page()) {
    app_.on_call([this](wv::Call& c) { return take(c); });
    wv::WindowSpec spec;
    spec.label = "setup";
    spec.page = "setup.html";
    spec.title = "Lumra";
    spec.width = width;
    spec.height = height;
    window_ = app_.open(spec);
    if (!app_.spin([&] { return ready_; }, 90s))
      throw std::runtime_error("the setup page did not come up");
  }

  json probe(const std::string& expression) { return app_.probe(*window_, expression); }
  void emit(const std::string& event, const json& payload) {
    app_.app().emit_to("setup", event, payload);
  }
  // From now on the models step finds every model in place and the settings made; the
  // answer is held until `answer_models`, as a slow disk holds it.
  void installed() {
    std::lock_guard lock(app_.mutex());
    installed_ = true;
  }
  // The page asked for the models again (true), within a minute.
  bool models_asked() {
    return app_.spin([&] { return !held_.empty(); }, std::chrono::minutes(1));
  }
  void answer_models() {
    std::lock_guard lock(app_.mutex());
    for (auto& responder : held_) responder->resolve(models_answer());
    held_.clear();
  }

  json ask(const std::string& op, json arg = json::object()) {
    const std::string id = std::to_string(next_++);
    app_.app().emit_to("setup", "do", {{"id", id}, {"op", op}, {"arg", std::move(arg)}});
    app_.spin([&] { return results_.contains(id); }, 60s);
    std::lock_guard lock(app_.mutex());
    return results_.contains(id) ? results_[id] : json{{"error", "no answer"}};
  }

 private:
  bool take(wv::Call& c) {
    if (c.name == "ready") {
      ready_ = true;
    } else if (c.name == "page_error") {
      ADD_FAILURE() << "setup page: " << c.args.value("text", "");
    } else if (c.name == "result") {
      results_[c.args.value("id", "")] = c.args.value("value", json());
    } else if (c.name == "get_settings") {
      c.responder->resolve({{"settings", {{"ui_language", "en"}, {"meeting_pair", "en-ko"}}},
                            {"notice_version", 4},
                            {"meeting_pairs", json::array()}});
      return true;
    } else if (c.name == "models") {
      if (installed_)
        held_.push_back(c.responder);
      else
        c.responder->resolve(models_answer());
      return true;
    } else if (c.name == "system_check") {
      c.responder->resolve(
          {{"warnings", {{{"kind", "low_ram"}, {"gb", 8}}, {{"kind", "low_disk"}, {"gb", 9}}}}});
      return true;
    } else if (c.name == "devices") {
      c.responder->resolve(
          {{{"name", "Built-in Audio Analog Stereo Microphone"}, {"is_default", true}}});
      return true;
    }
    c.responder->resolve(nullptr);
    return true;
  }

  json models_answer() const {
    json answer = {
        {"dir", "/home/someone/.local/share/lumra/models-in-a-folder-with-a-long-name"},
        {"free", 40'000'000'000},
        {"components",
         {component("parakeet-v3", "recognizer", "encoder-model.onnx.data", 2'436'562'944),
          component("gemma", "translator", "gemma-4-E4B_q4_0-it.gguf", 5'000'000'000),
          component("titanet", "speaker", "nemo_en_titanet_small.onnx", 40'000'000),
          component("endpoint", "endpoint", "smart-turn-v3.1-cpu.onnx", 8'000'000)}},
        {"servers", {component("llama", "server", "llama-b11981-bin-ubuntu-x64.tar.gz", 9e6)}},
        {"server", {{"build", "cpu"}, {"gpu", nullptr}, {"small_gpu", false}}},
        {"configured", installed_}};
    if (installed_) {
      for (json& part : answer["components"]) part["ready"] = true;
      for (json& part : answer["servers"]) part["ready"] = true;
    }
    return answer;
  }

  PageApp app_;
  wv::WindowPtr window_;
  bool ready_ = false;
  bool installed_ = false;
  std::vector<std::shared_ptr<wv::Responder>> held_;
  std::map<std::string, json> results_;
  int next_ = 1;
};

void expect_every_step_fits(const json& steps) {
  ASSERT_TRUE(steps.is_array()) << steps.dump();
  ASSERT_EQ(steps.size(), 5u);
  for (const json& s : steps) {
    SCOPED_TRACE(s["step"].get<std::string>());
    EXPECT_GT(s["controls"].get<int>(), 1);
    EXPECT_FALSE(s["wide"].get<bool>()) << "the page is wider than the window";
    EXPECT_TRUE(s["cut"].empty()) << s["cut"].dump();
    EXPECT_TRUE(s["unreachable"].empty()) << s["unreachable"].dump();
    EXPECT_TRUE(s["next"].get<bool>()) << "Next is off the screen";
    EXPECT_TRUE(s["back"].get<bool>()) << "Back is off the screen";
  }
}

TEST(SetupWindow, EveryStepFitsItsWindow) {
  testing::XDisplay display;
  SetupWindow w(760, 640);
  expect_every_step_fits(w.ask("steps"));
  // A short step stands on a panel down to the foot: it left a band of one colour.
  ASSERT_EQ(w.probe("(SetupPage.ctx.show('welcome', false), true)"), true);
  EXPECT_LE(w.probe("new Promise((done) => requestAnimationFrame(() => { const m ="
                    " document.querySelector('.setup-main'); const s ="
                    " m.querySelector('.step:not([hidden])'); done(Math.round("
                    "m.getBoundingClientRect().bottom - s.getBoundingClientRect().bottom)); }))")
                .get<int>(),
            24);
}

// The page at twice its size: the smallest window still shows every control, wrapping
// and scrolling rather than cutting, with Back and Next in reach.
TEST(SetupWindow, EveryStepFitsAtTwiceTheTextSize) {
  testing::XDisplay display;
  SetupWindow w(640, 560);
  expect_every_step_fits(w.ask("steps", {{"zoom", 2}}));
}

// Every step's controls, and a file row the install refused, stand out from what they
// stand on in the dark and the light look.
TEST(SetupWindow, EveryStepsControlsReadableInBothLooks) {
  testing::XDisplay display;
  SetupWindow w(760, 640);
  for (const char* step : {"welcome", "sound", "languages", "models", "done"}) {
    ASSERT_EQ(w.probe(fmt::format("(document.getElementById('consent').checked = true,"
                                  " SetupPage.ctx.show('{}', false), true)",
                                  step)),
              true);
    if (std::string(step) == "models") {
      w.probe(
          "new Promise((done) => { const look = () => document.querySelector('.part') ?"
          " done(true) : setTimeout(look, 20); look(); })");
    }
    for (const char* theme : {"dark", "light"}) {
      EXPECT_EQ(w.probe(std::string(kLowContrast) + "(document.body, '" + theme + "')"),
                json::array())
          << step << " " << theme;
    }
  }
}

// The keyboard on the models step: Install gives way to Pause while the models come, and
// when they are in place the focus is on Next, not on the page's body.
TEST(SetupWindow, WhenTheModelsAreInPlaceTheKeyboardIsOnNext) {
  testing::XDisplay display;
  SetupWindow w(760, 640);
  const std::string focused = "document.activeElement && document.activeElement.id";
  ASSERT_EQ(w.probe("(SetupPage.ctx.show('models'), new Promise((done) => { const look = () =>"
                    " !document.getElementById('install').hidden ? done(true) :"
                    " setTimeout(look, 20); look(); }))"),
            true);
  ASSERT_EQ(w.probe("(document.getElementById('install').focus(),"
                    " document.getElementById('install').click(), true)"),
            true);
  EXPECT_EQ(w.probe(focused), "pause");
  w.emit("install", {{"state", "progress"},
                     {"step", "download"},
                     {"file", "encoder-model.onnx.data"},
                     {"done", 1000},
                     {"total", 2'436'562'944}});
  // As the program does: the settings name the models, then the job says it is done.
  w.installed();
  w.emit("settings", {{"ui_language", "en"}, {"meeting_pair", "en-ko"}, {"asr_model", "/m/p"}});
  w.emit("install", {{"state", "done"}, {"reused", 0}, {"downloaded", 5}, {"verified", 0}});
  // Drawn, with Pause gone from the screen, while the models are read again.
  const std::string drawn =
      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>"
      " done([document.activeElement && document.activeElement.id,"
      " document.getElementById('next').disabled, document.getElementById('install-state')"
      ".textContent]))))";
  ASSERT_TRUE(w.models_asked());
  EXPECT_EQ(w.probe(drawn), json::array({"next", false, "The models are installed."}));
  w.answer_models();
  EXPECT_EQ(w.probe(drawn), json::array({"next", false, "The models are installed."}));
}

}  // namespace
}  // namespace lumra::web
