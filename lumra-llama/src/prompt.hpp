#pragma once

// The single prompt text of the linked model, in the turn format of Gemma 4: the
// reasoning channel is closed in advance when the caller gives the answer's start,
// and stripped from earlier answers.

#include <string>

#include "lumra/translate/translator/chat.hpp"

namespace lumra::llama::prompt {

std::string gemma4(translate::translator::Messages messages);

}  // namespace lumra::llama::prompt
