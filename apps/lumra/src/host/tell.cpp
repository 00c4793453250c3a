#include "host/tell.hpp"

namespace lumra::host {

void record(const Neighbours& n, const Json& object) {
  n.reports->recent_record(object);
  n.reports->crash_noted(object);
  n.privacy->usage_noted(object);
}

void tell(const Neighbours& n, const Json& object) {
  record(n, object);
  n.emitter->emit("engine", object);
}

}  // namespace lumra::host
