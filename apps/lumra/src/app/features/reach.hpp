#pragma once

// What a feature's surroundings look up through the handle, each time they are asked:
// the application state comes after the features.

#include "app/handle.hpp"
#include "app/state.hpp"
#include "host/host.hpp"

namespace lumra::app {

inline AppState* app_state(Handle h) { return h.states ? h.states->find<AppState>() : nullptr; }

inline host::EngineHost* engine_of(Handle h) {
  AppState* s = app_state(h);
  return s && s->engine_host ? s->engine_host->engine() : nullptr;
}

class Reach {
 public:
  explicit Reach(Handle h) : h_(h) {}

 protected:
  AppState* state() const { return app_state(h_); }
  host::EngineHost* engine() const { return engine_of(h_); }

  Handle h_;
};

}  // namespace lumra::app
