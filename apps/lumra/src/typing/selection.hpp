#pragma once

// The selection tool: a global shortcut grabs the text selected in the application in
// front and opens the "selection" window by the pointer; its commands paste a result
// over the selection, or undo that paste when the next grab finds nothing selected in
// the same application within two minutes.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/webview/app.hpp"
#include "typing/error.hpp"
#include "typing/grab.hpp"

namespace lumra::typing {

namespace webview = platform::webview;

inline constexpr std::size_t kMostSelected = 4000;
inline constexpr std::chrono::seconds kUndoFor{120};

// Trimmed, at most 4000 characters, trimmed again at the end.
std::string clip(std::string_view text);

// Where the window opens: 14 pixels right of and below the pointer, or left of and above
// it where it would pass the monitor's far edge, and never outside the monitor's origin.
webview::Position place_near(webview::Position pointer, const webview::Rect& monitor, double scale);

struct Replaced {
  Origin origin;
  base::Instant at;
};

// Whether an empty grab from `origin` may take back the last replacement.
bool offers_undo(const std::optional<Replaced>& replaced, std::string_view grabbed,
                 const std::optional<Origin>& origin, base::Instant now);

class Selection {
 public:
  struct Wiring {
    // The window labelled "selection", made from the window table when there is none.
    std::function<std::expected<webview::WindowPtr, Error>()> window;
    // The window when it exists; none otherwise.
    std::function<webview::WindowPtr()> existing;
    std::function<std::optional<webview::Position>()> pointer;
    std::function<std::optional<webview::Monitor>(webview::Position)> monitor_at;
    std::function<bool()> preview;
    // The grab, or none where there is no desktop to grab from.
    std::function<Grab*()> grab;
    const base::Clock* clock = &base::real_clock();
  };

  explicit Selection(Wiring wiring) : w_(std::move(wiring)) {}

  // The global shortcut: one grab at a time, off the caller's thread.
  void on_shortcut();
  // The grab and what follows it, on the calling thread.
  void grab_now();

  base::Json current();
  [[nodiscard]] std::expected<void, std::string> replace(const std::string& text);
  [[nodiscard]] std::expected<void, std::string> undo();
  // The window hides when it loses the focus.
  void watch(const webview::WindowPtr& window);

 private:
  void show();
  void reshow();
  void hide();

  Wiring w_;
  struct Current {
    std::string text;
    std::optional<Origin> origin;
    std::uint64_t id = 0;
  };
  std::mutex current_mu_;  // guards current_
  Current current_;
  std::mutex replaced_mu_;  // guards replaced_
  std::optional<Replaced> replaced_;
  std::atomic<bool> undo_offered_{false};
  std::atomic<bool> grabbing_{false};
  base::Crew crew_;
};

}  // namespace lumra::typing
