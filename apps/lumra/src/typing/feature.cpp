#include "typing/feature.hpp"

#include <unistd.h>

#include "lumra/base/error.hpp"
#include "typing/clipboard.hpp"
#include "typing/x11.hpp"

namespace lumra::typing {

Feature::Feature(Wiring wiring)
    : w_(std::move(wiring)),
      selection_(Selection::Wiring{
          .window = [this] { return w_.window("selection"); },
          .existing = [this] { return w_.ui ? w_.ui->get_window("selection") : nullptr; },
          .pointer = [this] { return w_.ui ? w_.ui->cursor_position() : std::nullopt; },
          .monitor_at =
              [this](webview::Position p) { return w_.ui ? w_.ui->monitor_at(p) : std::nullopt; },
          .preview = [this] { return w_.preview && w_.preview(); },
          .grab = [this] { return grab(); },
      }),
      runs_(w_.runs) {}

Grab* Feature::grab() {
  std::call_once(made_, [this] {
    if (!w_.ui) return;
    desktop_ = x11_desktop();
    if (!desktop_->available()) return;
    board_ = gtk_pasteboard(
        [ui = w_.ui](std::function<void()> task) { ui->run_on_main(std::move(task)); });
    inserter_ = std::make_unique<Inserter>(*desktop_, *board_, base::real_clock());
    grab_ = std::make_unique<Grab>(*inserter_, *desktop_, *board_, base::real_clock(),
                                   static_cast<std::uint32_t>(getpid()));
  });
  return grab_.get();
}

// Speak-to-type is not in this build yet: its view stays empty and its keys pass.
void Feature::act(std::string) {}
Feature::Json Feature::view() { return Json(nullptr); }
bool Feature::speak_to_type_key(const std::string&, bool) { return false; }

Feature::Json Feature::selection_current() { return selection_.current(); }

std::expected<Feature::Json, std::string> Feature::selection_run(std::string task, std::string text,
                                                                 std::optional<std::string> tone) {
  if (task != "translate" && task != "polish") return std::unexpected("no such task");
  std::optional<tr::Tone> chosen;
  if (tone == "casual") chosen = tr::Tone::Casual;
  if (tone == "polite") chosen = tr::Tone::Polite;
  std::string clipped = clip(text);
  if (clipped.empty()) return std::unexpected("empty");
  const bool polish = task == "polish";
  if (w_.preview && w_.preview()) return preview(polish, clipped).json();
  LUMRA_TRY(done, runs_.run(polish, clipped, chosen));
  return done->json();
}

std::expected<void, std::string> Feature::selection_replace(std::string text) {
  return selection_.replace(text);
}

std::expected<void, std::string> Feature::selection_undo() { return selection_.undo(); }

void Feature::selection_shortcut() { selection_.on_shortcut(); }

void Feature::selection_watch(const webview::WindowPtr& window) { selection_.watch(window); }

}  // namespace lumra::typing
