#pragma once

// Every language check of the translation stack.

#include "lumra/translate/checks_backchannel.hpp"
#include "lumra/translate/checks_counts.hpp"
#include "lumra/translate/checks_gloss.hpp"
#include "lumra/translate/checks_grounding.hpp"
#include "lumra/translate/checks_hedge.hpp"
#include "lumra/translate/checks_negation.hpp"
#include "lumra/translate/checks_nuance.hpp"
#include "lumra/translate/checks_owners.hpp"
#include "lumra/translate/checks_remark.hpp"
#include "lumra/translate/checks_repeat.hpp"
