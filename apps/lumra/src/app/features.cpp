#include "app/features.hpp"

#include <memory>

#include "app/state.hpp"
#include "context/session_context.hpp"
#include "host/host.hpp"
#include "standins/meetings.hpp"
#include "standins/own_voice.hpp"
#include "standins/phones.hpp"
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
  f.meetings = std::make_shared<standins::Meetings>(emit);
  f.phones = std::make_shared<standins::Phones>();
  f.own_voice = std::make_shared<standins::OwnVoice>(camera_enabled);
  f.typing = std::make_shared<standins::Typing>();
  f.session_context =
      std::make_shared<context::SessionContext>([h]() -> std::optional<engine::core::Controls> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        auto* engine = state && state->engine_host ? state->engine_host->engine() : nullptr;
        return engine ? engine->controls() : std::nullopt;
      });
  return f;
}

}  // namespace lumra::app
