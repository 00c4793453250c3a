#include "host/screen.hpp"

#include <set>

#include "host/json.hpp"
#include "host/tell.hpp"
#include "lumra/base/text.hpp"
#include "lumra/translate/terms/extract.hpp"

namespace lumra::host {
namespace {

// The handling of each new screen text, on the reader's thread alone.
struct OnScreen {
  Controls controls;
  bool terms = false;
  bool slides = false;
  ScreenHistory history;

  void operator()(const std::string& text) {
    if (terms) {
      history.push_front(translate::terms::extract(text));
      while (history.size() > kScreens) history.pop_back();
      std::vector<engine::core::Entry> hints;
      for (auto& e : screen_hints(history))
        hints.push_back({std::move(e.source), std::move(e.target), false, e.name.has_value()});
      controls.set_screen(std::move(hints));
    }
    if (slides) controls.set_slide(text);
  }
};

}  // namespace

std::string recognition_language(std::string_view heard) {
  if (heard == "ko") return "ko-KR";
  if (heard == "ja") return "ja-JP";
  if (heard == "zh") return "zh-Hans-CN";
  if (heard == "es") return "es-ES";
  return "en-US";
}

ScreenTerms screen_hints(const ScreenHistory& history) {
  ScreenTerms out;
  std::set<std::string> kept;
  for (const auto& screen : history) {
    for (const auto& e : screen) {
      if (out.size() == kScreenHints) return out;
      if (kept.insert(base::text::lower(e.source)).second) out.push_back(e);
    }
  }
  return out;
}

std::unique_ptr<ScreenReader> start_screen(const Neighbours& n, Controls controls, bool terms,
                                           bool slides, std::string_view heard) {
  ScreenConfig config;
  if (slides) config.language = recognition_language(heard);
  auto body = std::make_shared<OnScreen>(OnScreen{std::move(controls), terms, slides, {}});
  auto reader =
      n.viewing->start_screen_reader(config, [body](const std::string& text) { (*body)(text); });
  if (!reader) {
    Json j = notice("screen-unavailable");
    j["reason"] = reader.error().message();
    tell(n, j);
    return nullptr;
  }
  return std::move(*reader);
}

}  // namespace lumra::host
