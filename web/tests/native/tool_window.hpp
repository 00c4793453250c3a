#pragma once

// One page in its window for the real-page tests of the smaller windows: its calls
// answered from a table (null for the rest), its expressions read back, and what it
// shows measured at a system text size.

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "page_app.hpp"

namespace lumra::web {

class ToolWindow {
 public:
  using json = nlohmann::json;

  // Ready once the page made `ready_call`, the last of its start; or, when that names
  // no call but an expression (it holds a "."), once the expression is true.
  ToolWindow(const wv::WindowSpec& spec, std::map<std::string, json> answers,
             const std::string& ready_call)
      : app_({spec.label}), answers_(std::move(answers)) {
    using namespace std::chrono_literals;
    app_.on_call([this](wv::Call& c) {
      ++calls_[c.name];
      auto it = answers_.find(c.name);
      c.responder->resolve(it != answers_.end() ? it->second : json());
      return true;
    });
    window_ = app_.open(spec);
    bool up = false;
    if (ready_call.find('.') == std::string::npos) {
      up = app_.spin([&] { return calls_[ready_call] > 0; }, 180s);
    } else {
      for (int i = 0; i < 180 && !up; ++i) {
        up =
            probe(fmt::format("Promise.resolve((() => {{ try {{ return ({}); }} catch (e) {{ return"
                              " false; }} }})()).then((v) => !!v)",
                              ready_call)) == true;
        if (!up) app_.spin([] { return false; }, 1s);
      }
    }
    if (!up) throw std::runtime_error(spec.page + " did not start");
  }

  json probe(const std::string& expression) { return app_.probe(*window_, expression); }

  void emit(const std::string& channel, const json& payload) { app_.app().emit(channel, payload); }

  void answer(const std::string& call, json value) {
    std::lock_guard lock(app_.mutex());
    answers_[call] = std::move(value);
  }

  int calls(const std::string& name) {
    std::lock_guard lock(app_.mutex());
    return calls_[name];
  }

  // The texts cut in `element` (a page expression) at `scale`, once it is scrolled into
  // view; `width` is the window's at 100 %.
  json cut_at(double scale, int width, const std::string& element) {
    set_text_scale(scale);
    if (!probe(zoomed_to(static_cast<int>(width / scale))).is_number()) return "no zoom";
    probe(fmt::format("({}).scrollIntoView({{block: 'nearest'}}), true", element));
    return cut_after_zoom(*this, element);
  }

  // Texts of `element` over each other, and its controls under 4.5:1 in each look.
  json overlaps(const std::string& element) {
    return probe(std::string(kOverlaps) + "(" + element + ")");
  }
  json low_contrast(const std::string& element, const std::string& theme) {
    return probe(std::string(kLowContrast) + "(" + element + ", " + json(theme).dump() + ")");
  }

 private:
  PageApp app_;
  std::map<std::string, json> answers_;
  wv::WindowPtr window_;
  std::map<std::string, int> calls_;
};

inline wv::WindowSpec window_spec(const std::string& label, int width, int height,
                                  const std::string& page = "") {
  wv::WindowSpec s;
  s.label = label;
  s.page = page.empty() ? label + ".html" : page;
  s.title = "Lumra";
  s.width = width;
  s.height = height;
  return s;
}

}  // namespace lumra::web
