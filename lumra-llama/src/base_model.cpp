#include "lumra/llama/base_model.hpp"

#include "lumra/translate/translator/base_model.hpp"

namespace lumra::llama {

bool wants_base_model() { return translate::translator::wants_base_model(); }

bool set_base_model(bool on) { return translate::translator::set_base_model(on); }

}  // namespace lumra::llama
