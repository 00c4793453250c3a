#include "lumra/translate/translator/base_model.hpp"

#include <utility>

namespace lumra::translate::translator {
namespace {

thread_local bool base_model = false;

}  // namespace

bool wants_base_model() { return base_model; }

bool set_base_model(bool on) { return std::exchange(base_model, on); }

Restore::Restore(bool on) : previous_(set_base_model(on)) {}

Restore::~Restore() { base_model = previous_; }

}  // namespace lumra::translate::translator
