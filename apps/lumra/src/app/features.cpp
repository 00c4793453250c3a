#include "app/features.hpp"

#include <memory>

#include "app/neighbours.hpp"
#include "app/state.hpp"
#include "meeting/feature/meetings.hpp"
#include "standins/own_voice.hpp"
#include "standins/phones.hpp"
#include "standins/session_context.hpp"
#include "standins/typing.hpp"

namespace lumra::app {

features::Features make_features(Handle h) {
  auto emit = [h](const std::string& event, const base::Json& payload) {
    if (h.ui) h.ui->emit(event, payload);
  };
  // Asked when the page asks, when the application state is there.
  auto camera_enabled = [h] {
    AppState* state = h.states ? h.states->find<AppState>() : nullptr;
    return state && state->settings().virtual_camera;
  };
  features::Features f;
  f.meetings = std::make_shared<meeting::Meetings>(meeting::Meetings::Wiring{
      .emit = emit,
      .settings = [h]() -> std::optional<Settings> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        if (!state) return std::nullopt;
        return state->settings();
      },
      .notes_dir = [](const Settings& s) { return neighbours().notes_dir(s); },
  });
  f.phones = std::make_shared<standins::Phones>();
  f.own_voice = std::make_shared<standins::OwnVoice>(camera_enabled);
  f.typing = std::make_shared<standins::Typing>();
  f.session_context = std::make_shared<standins::SessionContext>();
  return f;
}

}  // namespace lumra::app
