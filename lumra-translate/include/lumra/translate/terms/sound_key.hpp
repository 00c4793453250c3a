#pragma once

#include "lumra/base/sound_key.hpp"

namespace lumra::translate::terms {

// Two words sound alike when their keys are equal.
using base::sound_key;

}  // namespace lumra::translate::terms
