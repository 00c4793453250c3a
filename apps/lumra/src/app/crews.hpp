#pragma once

// The threads that serve the whole process rather than one call: each area starts its own
// in a crew of the application's, and the ordered exit stops and joins them all.

#include <memory>

#include "app/handle.hpp"
#include "lumra/base/thread.hpp"

namespace lumra::app {

struct Crews {
  base::Crew blank_checks;  // the windows' blank-page checks
  base::Crew drive;         // a scripted session's steps
  base::Crew answers;       // the preview's late answers
  // The runs' errands (the heard language), which the engine host's neighbours carry.
  std::shared_ptr<base::Crew> errands = std::make_shared<base::Crew>();

  // Asks every thread to stop and waits for it, also for one a member started on its
  // way out.
  void join_all();
};

// The application's crews, made on first use.
Crews& crews(Handle h);

}  // namespace lumra::app
