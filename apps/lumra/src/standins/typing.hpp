#pragma once

// Stands in for typing assist until it is built: no popup, no selection, and its tasks
// lack their models. Goes when typing assist lands; its class is bound in
// `app::make_features`.

#include "features/typing.hpp"

namespace lumra::standins {

class Typing : public features::Typing {
 public:
  using Json = features::Json;

  void act(std::string) override {}
  Json view() override { return Json(nullptr); }
  Json selection_current() override {
    return Json{{"text", ""}, {"replace", false}, {"undo", false}, {"id", 0}};
  }
  std::expected<Json, std::string> selection_run(std::string, std::string,
                                                 std::optional<std::string>) override {
    return std::unexpected("models-missing");
  }
  std::expected<void, std::string> selection_replace(std::string) override {
    return std::unexpected("no-target");
  }
  std::expected<void, std::string> selection_undo() override {
    return std::unexpected("no-target");
  }
  bool speak_to_type_key(const std::string&, bool) override { return false; }
  void selection_shortcut() override {}
  void selection_watch(const platform::webview::WindowPtr&) override {}
};

}  // namespace lumra::standins
