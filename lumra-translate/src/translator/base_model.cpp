#include "lumra/translate/translator/base_model.hpp"

namespace lumra::translate::translator {
namespace {

thread_local bool base_model = false;

}  // namespace

bool wants_base_model() { return base_model; }

Restore::Restore(bool on) : previous_(base_model) { base_model = on; }

Restore::~Restore() { base_model = previous_; }

}  // namespace lumra::translate::translator
