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
      runs_(w_.runs),
      speak_(SpeakWiring{
          .settings = [this] { return w_.speak_settings ? w_.speak_settings() : SpeakSettings{}; },
          .dictation = [this] { return w_.dictation ? w_.dictation() : nullptr; },
          .focused = [this] { return inserter() ? inserter()->focused() : Target{}; },
          .insert = [this](const Target& t, const std::string& text,
                           Method m) -> std::expected<bool, InsertError> {
            if (!inserter()) return std::unexpected(InsertError::Unsupported);
            return inserter()->insert(t, text, m);
          },
          .undo = [this](const Target& t) -> std::expected<void, InsertError> {
            if (!inserter()) return std::unexpected(InsertError::Unsupported);
            return inserter()->undo(t);
          },
          .show = [this](const Json& view, bool protect) { show_card(view, protect); },
          .close_window =
              [this] {
                if (auto w = w_.ui ? w_.ui->get_window("typing") : nullptr) w->destroy();
              },
          .grab_key =
              [this](const std::string& key, bool on) {
                if (!w_.ui) return;
                if (on && !w_.ui->is_shortcut_registered(key)) (void)w_.ui->register_shortcut(key);
                if (!on && w_.ui->is_shortcut_registered(key)) w_.ui->unregister_shortcut(key);
              },
          .save_tone =
              [this](Tone t) {
                if (w_.save_tone) w_.save_tone(t);
              },
      }) {}

Inserter* Feature::inserter() {
  (void)grab();
  return inserter_.get();
}

// The card is made where the pointer is the first time a view is shown after it closed;
// an existing card stays where it is.
void Feature::show_card(const Json& view, bool protect) {
  if (!w_.ui || !w_.window) return;
  auto existing = w_.ui->get_window("typing");
  if (!existing) {
    auto made = w_.window("typing");
    if (!made) return;
    webview::WindowPtr w = *made;
    w->set_content_protected(protect);
    std::optional<webview::Monitor> monitor;
    if (auto at = w_.ui->cursor_position()) monitor = w_.ui->monitor_at(*at);
    if (!monitor) monitor = w_.ui->primary_monitor();
    auto size = w->outer_size();
    if (monitor && size.width && size.height) {
      auto at = place_card(monitor->frame.position.x, monitor->frame.position.y,
                           monitor->frame.size.width, monitor->frame.size.height, size.width,
                           size.height);
      w->set_position({at.x, at.y});
    }
  }
  w_.ui->emit_to("typing", "speak-to-type", view);
}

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

void Feature::act(std::string action) {
  speak_.send(Command{.kind = Command::Kind::Act, .action = std::move(action)});
}

Feature::Json Feature::view() { return speak_.view(); }

bool Feature::speak_to_type_key(const std::string& keys, bool pressed) {
  const SpeakSettings s = w_.speak_settings ? w_.speak_settings() : SpeakSettings{};
  return speak_.on_key(keys, pressed, s.keys);
}

Feature::Json Feature::selection_current() { return selection_.current(); }

std::expected<Feature::Json, Error> Feature::selection_run(std::string task, std::string text,
                                                           std::optional<std::string> tone) {
  if (task != "translate" && task != "polish") return std::unexpected(Error("no such task"));
  std::optional<tr::Tone> chosen;
  if (tone == "casual") chosen = tr::Tone::Casual;
  if (tone == "polite") chosen = tr::Tone::Polite;
  std::string clipped = clip(text);
  if (clipped.empty()) return std::unexpected(Error("empty"));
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
