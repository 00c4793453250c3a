#include "app/viewing.hpp"

#include "app/state.hpp"
#include "host/json.hpp"
#include "lumra/screen/screen.hpp"

namespace lumra::app {
namespace {

using namespace std::chrono_literals;

class ScreenReader final : public host::ScreenReader {
 public:
  explicit ScreenReader(screen::ScreenReader reader) : reader_(std::move(reader)) {}

 private:
  screen::ScreenReader reader_;
};

class HostViewing final : public host::Viewing {
 public:
  explicit HostViewing(Handle h) : h_(h) {}

  void subtitles_begin(std::uint64_t started) override {
    if (AppState* s = state()) s->subtitle_keeping.subtitles().begin(started);
  }
  void subtitles_feed(const base::Json& object, bool viewing) override {
    // Only these become cues; the settings are not copied for every partial.
    if (!host::is_kind(object, "heard") && !host::is_kind(object, "line")) return;
    AppState* state = this->state();
    if (!state) return;
    keeping(h_).subtitles().feed(object, viewing, state->settings().mask_personal);
  }
  void subtitles_end() override {
    if (state()) keeping(h_).end();
  }
  bool file_captions_busy() override {
    AppState* s = state();
    return s && s->file_captions && s->file_captions->busy();
  }
  [[nodiscard]] std::expected<std::unique_ptr<host::ScreenReader>, host::Error> start_screen_reader(
      const host::ScreenConfig& config,
      std::function<void(const std::string& text)> handler) override {
    LUMRA_TRY(reader,
              screen::ScreenReader::start({config.language, config.period}, std::move(handler)),
              base::passed_on<host::Error>);
    return std::make_unique<ScreenReader>(std::move(*reader));
  }

 private:
  AppState* state() const { return h_.states ? h_.states->find<AppState>() : nullptr; }

  Handle h_;
};

}  // namespace

Keeping::Keeping() : subtitles_(base::real_clock(), [this](const base::Json& s) { tell(s); }) {}

void Keeping::end() {
  if (subtitles_.end()) tell(subtitles_.status());
}

void Keeping::tell(const base::Json& status) {
  if (auto* ui = ui_.load()) ui->emit("subtitles-keeping", status);
}

Keeping& keeping(Handle h) {
  Keeping& k = h.state<AppState>().subtitle_keeping;
  k.bind(h.ui);
  return k;
}

std::shared_ptr<host::Viewing> host_viewing(Handle h) { return std::make_shared<HostViewing>(h); }

void quit_viewing(Handle h, std::chrono::nanoseconds limit) {
  AppState* s = h.states->find<AppState>();
  if (!s) return;
  if (auto& captions = s->file_captions; captions && captions->busy()) {
    captions->cancel();
    const auto until = h.clock->now() + limit;
    while (captions->busy() && h.clock->now() < until) h.clock->sleep_for(20ms);
  }
  (void)s->subtitle_keeping.subtitles().flush();
}

}  // namespace lumra::app
