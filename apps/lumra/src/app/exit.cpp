#include "app/exit.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/crews.hpp"
#include "app/state.hpp"
#include "app/viewing.hpp"
#include "app/windows.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/folders.hpp"

namespace lumra::app {

Quitting& quitting() {
  static Quitting* q = new Quitting;  // read after destructors would have run
  return *q;
}

void on_exit_request(Handle h, platform::webview::ExitRequest& request) {
  if (!request.code) {
    if (h.ui->tray_by_id("lumra")) request.prevent_exit();
    return;
  }
  quitting().code.store(*request.code == kRestartCode ? 0 : *request.code,
                        std::memory_order_release);
  quitting().restarting.store(*request.code == kRestartCode, std::memory_order_release);
}

void shut_down(Handle h) {
  const auto sys = system_of(h);
  const auto parts = parts_of(h);
  const features::Features& features = h.state<AppState>().features;
  parts->nearby_stop(h);
  features.phones->stop();
  features.meetings->auto_listen_halt();
  h.state<AppState>().engine_host->warm_release();
  h.state<AppState>().engine_host->stop_within(kEngineBound);
  quit_viewing(h, kEngineBound);
  h.state<AppState>().engine_host->warm_release();
  features.own_voice->speech_end();
  parts->restore_ducked();
  platform::remove_instance_temp_dir();
  if (!sys->wait_freed(kModelBound)) {
    base::diag("translation", "the model inside the app was still held when Lumra quit");
  }
  features.meetings->resume_quit();
  sys->crash_end();
  crews(h).join_all();
}

void end_now(const std::function<void()>& cleanup, int code) {
  if (cleanup) cleanup();
  // No thread outlives the process; one that will not end holds it up for a bound only.
  base::join_threads_at_end();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void restart(const std::function<void()>& cleanup, const std::vector<std::string>& args) {
  if (cleanup) cleanup();
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  base::diag("lumra", std::string("cannot start again: ") + std::strerror(errno));
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace lumra::app
