#include "app/features.hpp"

#include <memory>

#include "app/features/meeting.hpp"
#include "app/features/myspeech.hpp"
#include "app/features/phones.hpp"
#include "app/features/typing.hpp"
#include "app/nearby.hpp"
#include "app/neighbours.hpp"
#include "app/pages.hpp"
#include "app/state.hpp"
#include "context/session_context.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/platform/folders.hpp"
#include "myspeech/feature.hpp"
#include "phones/feature.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"
#include "setup/status.hpp"
#include "shell/shell.hpp"
#include "shell/texts.hpp"

namespace lumra::app {

features::Features make_features(Handle h) {
  features::Features f;
  f.meetings = make_meetings(h);
  f.phones = make_phones(h);
  // My speech makes room by asking speak-to-type, which is made after it.
  auto typing_slot = std::make_shared<std::weak_ptr<features::Typing>>();
  auto voice = own_voice(h, typing_slot);
  f.own_voice = voice;
  f.typing = typing_assist(h, voice);
  *typing_slot = f.typing;
  f.session_context =
      std::make_shared<context::SessionContext>([h]() -> std::optional<engine::core::Controls> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        auto* engine = state && state->engine_host ? state->engine_host->engine() : nullptr;
        return engine ? engine->controls() : std::nullopt;
      });
  return f;
}

}  // namespace lumra::app
