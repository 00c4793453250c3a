#pragma once

// Every language check of the translation stack.

#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/checks/counts.hpp"
#include "lumra/translate/checks/gloss.hpp"
#include "lumra/translate/checks/grounding.hpp"
#include "lumra/translate/checks/hedge.hpp"
#include "lumra/translate/checks/negation.hpp"
#include "lumra/translate/checks/nuance.hpp"
#include "lumra/translate/checks/owners.hpp"
#include "lumra/translate/checks/remark.hpp"
#include "lumra/translate/checks/repeat.hpp"
