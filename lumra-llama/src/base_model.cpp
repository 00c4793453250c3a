#include "lumra/llama/base_model.hpp"

namespace lumra::llama {
namespace {
thread_local bool base_model = false;
}

bool wants_base_model() { return base_model; }

bool set_base_model(bool on) {
  bool was = base_model;
  base_model = on;
  return was;
}

}  // namespace lumra::llama
