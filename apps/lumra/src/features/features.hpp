#pragma once

// The features the commands and the engine host share, one object each for the whole
// program, bound in one place (`app::make_features`).

#include <memory>

#include "features/meetings.hpp"
#include "features/own_voice.hpp"
#include "features/phones.hpp"
#include "features/session_context.hpp"
#include "features/typing.hpp"

namespace lumra::features {

struct Features {
  std::shared_ptr<Meetings> meetings;
  std::shared_ptr<Phones> phones;
  std::shared_ptr<OwnVoice> own_voice;
  std::shared_ptr<Typing> typing;
  std::shared_ptr<SessionContext> session_context;
};

}  // namespace lumra::features
