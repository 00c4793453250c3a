#pragma once

// Typing assist: the popup over another application's selected text and its tasks.
// Every member may be called from any thread and must not block the window thread,
// unless it says so.

#include <expected>
#include <optional>
#include <string>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/platform/webview/app.hpp"

namespace lumra::features {

using Json = base::Json;

class Typing {
 public:
  virtual ~Typing() = default;
  virtual void act(std::string action) = 0;
  virtual Json view() = 0;
  // {text, replace, undo, id}
  virtual Json selection_current() = 0;
  // The refusal is the page's code or the translation's error; blocking.
  virtual std::expected<Json, base::Error> selection_run(std::string task, std::string text,
                                                         std::optional<std::string> tone) = 0;
  // Both hide the popup first; they touch the other application only outside preview mode.
  virtual std::expected<void, std::string> selection_replace(std::string text) = 0;
  virtual std::expected<void, std::string> selection_undo() = 0;
  // A live session or file captions are starting: a warm dictation engine gives way.
  virtual void speak_to_type_make_room() = 0;
  // Speak-to-type's key handler; true when it took the press or release.
  virtual bool speak_to_type_key(const std::string& keys, bool pressed) = 0;
  // The selection popup's global shortcut.
  virtual void selection_shortcut() = 0;
  // The popup window follows the selection.
  virtual void selection_watch(const platform::webview::WindowPtr& window) = 0;
};

}  // namespace lumra::features
