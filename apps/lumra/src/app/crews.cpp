#include "app/crews.hpp"

namespace lumra::app {

void Crews::join_all() {
  for (base::Crew* crew : {&blank_checks, &drive, &answers, errands.get()}) {
    do {
      crew->join_all();
    } while (crew->running() > 0);
  }
}

Crews& crews(Handle h) {
  if (Crews* c = h.states->find<Crews>()) return *c;
  h.states->manage(std::make_shared<Crews>(), "crews");
  return h.state<Crews>();
}

}  // namespace lumra::app
