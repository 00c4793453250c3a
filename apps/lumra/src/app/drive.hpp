#pragma once

// Scripted sessions as the program runs them: LUMRA_DRIVE read at the end of start-up,
// each step done on the main thread as the user's own command would do it.

#include "app/handle.hpp"
#include "meeting/drive.hpp"

namespace lumra::app {

// Starts the steps' thread; nothing without the variable (or with one not UTF-8).
void drive_run(Handle h);
// One step, on the main thread.
void drive_act(Handle h, meeting::drive::Step step);

}  // namespace lumra::app
