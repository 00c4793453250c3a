#pragma once

// The selection tool: a global shortcut grabs the text selected in the application in
// front and opens the "selection" window by the pointer; its commands paste a result
// over the selection, or undo that paste when the next grab finds nothing selected in
// the same application within two minutes.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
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
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    // The window labelled "selection", made from the window table when there is none.
    virtual std::expected<webview::WindowPtr, Error> window() = 0;
    // The window when it exists; none otherwise.
    virtual webview::WindowPtr existing() = 0;
    virtual std::optional<webview::Position> pointer() = 0;
    virtual std::optional<webview::Monitor> monitor_at(webview::Position p) = 0;
    virtual bool preview() = 0;
    // The grab, or none where there is no desktop to grab from.
    virtual Grab* grab() = 0;
    virtual const base::Clock& clock() { return base::real_clock(); }
  };

  explicit Selection(std::shared_ptr<Surroundings> around) : around_(std::move(around)) {}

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

  std::shared_ptr<Surroundings> around_;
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
