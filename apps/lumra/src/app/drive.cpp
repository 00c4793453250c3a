#include "app/drive.hpp"

#include <chrono>
#include <cstdlib>

#include "app/crews.hpp"
#include "app/shell_app.hpp"
#include "app/state.hpp"
#include "host/session.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"
#include "shell/shell.hpp"

namespace lumra::app {

void drive_act(Handle h, meeting::drive::Step step) {
  using meeting::drive::Step;
  AppState* state = h.states ? h.states->find<AppState>() : nullptr;
  host::EngineHost* engine = state && state->engine_host ? state->engine_host->engine() : nullptr;
  switch (step) {
    case Step::Start:
      if (engine) host::start(*engine);
      break;
    case Step::End:
      if (auto* shell = h.states ? h.states->find<shell::Shell>() : nullptr)
        shell->stop_listening();
      break;
    case Step::Pause:
    case Step::Resume:
      if (engine) host::pause_listening(*engine, step == Step::Pause);
      break;
    case Step::Restart:
      if (engine && engine->exists()) host::restart_engine(*engine, state->settings());
      break;
    case Step::Quit:
      if (h.ui) h.ui->exit(0);
      break;
  }
}

void drive_run(Handle h) {
  const char* text = std::getenv("LUMRA_DRIVE");
  if (!text || !base::text::is_valid_utf8(text)) return;
  const auto since = std::chrono::steady_clock::now();
  // The steps' thread lives until the ordered exit.
  auto started = meeting::drive::run(crews(h).drive, meeting::drive::steps(text), since,
                                     [h](meeting::drive::Step step) {
                                       if (h.ui)
                                         h.ui->run_on_main([h, step] { drive_act(h, step); });
                                     });
  if (!started)
    base::diag("drive", "the scripted session did not start: " + started.error().message());
}

}  // namespace lumra::app
