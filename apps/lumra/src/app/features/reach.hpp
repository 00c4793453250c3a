#pragma once

// What a feature's surroundings look up through the handle, each time they are asked:
// the application state comes after the features.

#include "app/handle.hpp"
#include "app/state.hpp"
#include "host/host.hpp"

namespace lumra::app {

class Reach {
 public:
  explicit Reach(Handle h) : h_(h) {}

 protected:
  AppState* state() const { return h_.states ? h_.states->find<AppState>() : nullptr; }
  host::EngineHost* engine() const {
    AppState* s = state();
    return s && s->engine_host ? s->engine_host->engine() : nullptr;
  }

  Handle h_;
};

}  // namespace lumra::app
