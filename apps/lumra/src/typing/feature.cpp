#include "typing/feature.hpp"

#include <unistd.h>

#include "lumra/base/error.hpp"
#include "typing/clipboard.hpp"
#include "typing/x11.hpp"

namespace lumra::typing {

// The selection tool's window, pointer and grab are this feature's.
class Feature::Tool final : public Selection::Surroundings {
 public:
  explicit Tool(Feature& f) : f_(f) {}
  std::expected<webview::WindowPtr, Error> window() override {
    return f_.around_->window("selection");
  }
  webview::WindowPtr existing() override {
    return f_.ui_ ? f_.ui_->get_window("selection") : nullptr;
  }
  std::optional<webview::Position> pointer() override {
    return f_.ui_ ? f_.ui_->cursor_position() : std::nullopt;
  }
  std::optional<webview::Monitor> monitor_at(webview::Position p) override {
    return f_.ui_ ? f_.ui_->monitor_at(p) : std::nullopt;
  }
  bool preview() override { return f_.around_->preview(); }
  Grab* grab() override { return f_.grab(); }

 private:
  Feature& f_;
};

// Speak-to-type types into the desktop this feature opens, and shows its card.
class Feature::Speaking final : public SpeakToType::Surroundings {
 public:
  explicit Speaking(Feature& f) : f_(f) {}
  SpeakSettings settings() override { return f_.around_->speak_settings(); }
  Dictation* dictation() override { return f_.around_->dictation(); }
  Target focused() override { return f_.inserter() ? f_.inserter()->focused() : Target{}; }
  std::expected<bool, InsertError> insert(const Target& t, const std::string& text,
                                          Method m) override {
    if (!f_.inserter()) return std::unexpected(InsertError::Unsupported);
    return f_.inserter()->insert(t, text, m);
  }
  std::string unsure_part() override {
    return f_.inserter() ? f_.inserter()->unsure_part() : std::string();
  }
  std::string untyped_part() override {
    return f_.inserter() ? f_.inserter()->untyped_part() : std::string();
  }
  std::expected<void, InsertError> undo(const Target& t) override {
    if (!f_.inserter()) return std::unexpected(InsertError::Unsupported);
    return f_.inserter()->undo(t);
  }
  void show(const Json& view, bool protect) override { f_.show_card(view, protect); }
  void close_window() override {
    if (auto w = f_.ui_ ? f_.ui_->get_window("typing") : nullptr) w->destroy();
  }
  void grab_key(const std::string& key, bool on) override {
    webview::App* ui = f_.ui_;
    if (!ui) return;
    if (on && !ui->is_shortcut_registered(key)) (void)ui->register_shortcut(key);
    if (!on && ui->is_shortcut_registered(key)) ui->unregister_shortcut(key);
  }
  void save_tone(Tone t) override { f_.around_->save_tone(t); }

 private:
  Feature& f_;
};

Feature::Feature(webview::App* ui, std::shared_ptr<Surroundings> around)
    : ui_(ui),
      around_(std::move(around)),
      selection_(std::make_shared<Tool>(*this)),
      runs_(around_),
      speak_(std::make_shared<Speaking>(*this)) {
  // The keyboard never stays changed past a start: what a killed run lent goes back now,
  // not at the first typing.
  if (ui_) give_back_left_keys();
}

Inserter* Feature::inserter() {
  (void)grab();
  return inserter_.get();
}

// The card is made where the pointer is the first time a view is shown after it closed;
// an existing card stays where it is.
void Feature::show_card(const Json& view, bool protect) {
  if (!ui_) return;
  auto existing = ui_->get_window("typing");
  if (!existing) {
    auto made = around_->window("typing");
    if (!made) return;
    webview::WindowPtr w = *made;
    w->set_content_protected(protect);
    std::optional<webview::Monitor> monitor;
    if (auto at = ui_->cursor_position()) monitor = ui_->monitor_at(*at);
    if (!monitor) monitor = ui_->primary_monitor();
    auto size = w->outer_size();
    if (monitor && size.width && size.height) {
      auto at = place_card(monitor->frame.position.x, monitor->frame.position.y,
                           monitor->frame.size.width, monitor->frame.size.height, size.width,
                           size.height);
      w->set_position({at.x, at.y});
    }
  }
  ui_->emit_to("typing", "speak-to-type", view);
}

Grab* Feature::grab() {
  std::call_once(made_, [this] {
    if (!ui_) return;
    desktop_ = x11_desktop();
    if (!desktop_->available()) return;
    board_ = gtk_pasteboard(
        [ui = ui_](std::function<void()> task) { ui->run_on_main(std::move(task)); });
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
  const SpeakSettings s = around_->speak_settings();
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
  if (around_->preview()) return preview(polish, clipped).json();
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
