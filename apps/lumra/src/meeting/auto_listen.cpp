#include "meeting/auto_listen.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "lumra/base/thread.hpp"
#include "settings/queries.hpp"

namespace lumra::meeting {

using namespace std::chrono_literals;

std::uint32_t auto_stop_minutes(std::uint32_t minutes) {
  return std::clamp<std::uint32_t>(minutes, 1, 60);
}

watch::Activity auto_listen_activity(std::uint32_t minutes) {
  return {1500, 4000, auto_stop_minutes(minutes) * 60000};
}

AutoListen::AutoListen(std::shared_ptr<Surroundings> around) : around_(std::move(around)) {}

AutoListen::~AutoListen() { halt(); }

void AutoListen::refresh() const { around_->refresh(); }

void AutoListen::apply() {
  auto s = around_->settings();
  std::optional<std::uint8_t> phase;
  {
    std::lock_guard lock(mu_);
    if (run_) phase = run_->controls.phase();
  }
  halt();
  if (!s) return;
  const bool running = around_->running();
  if (around_->paused() && (running || around_->has_run())) return;
  if (!s->auto_listen || !settings::ready(*s) || around_->phones_on()) {
    refresh();
    return;
  }
  auto input = around_->input(*s);
  if (!input) {
    no_input_->store(true);
    refresh();
    return;
  }
  // The microphone needs no permission of its own here.
  const std::uint8_t start = running ? 1 : phase == 2 ? 2 : 0;
  std::optional<watch::Watcher> watcher;
  try {
    watcher.emplace(watch::Watcher::start_at(std::move(*input),
                                             auto_listen_activity(s->auto_stop_minutes), start));
  } catch (const std::exception&) {
    // Without a thread to hear with, nothing is heard.
    no_input_->store(true);
    refresh();
    return;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto controls = watcher->controls();
  auto thread = base::try_spawn(
      "lumra-autolisten", "automatic listening",
      [this, w = std::move(*watcher), stop](std::stop_token) mutable { loop(std::move(w), stop); });
  if (!thread) {
    no_input_->store(true);
    refresh();
    return;
  }
  no_input_->store(false);
  {
    std::lock_guard lock(mu_);
    run_.emplace(Run{std::move(controls), std::move(stop), std::move(*thread)});
  }
  refresh();
}

void AutoListen::halt() {
  std::optional<Run> run;
  {
    std::lock_guard lock(mu_);
    run.swap(run_);
  }
  if (run) {
    run->stop->store(true);
    if (run->thread.joinable()) run->thread.join();
  }
  no_input_->store(false);
  mic_denied_.store(false);
}

void AutoListen::started() {
  std::lock_guard lock(mu_);
  if (run_) (void)run_->controls.started();
}

void AutoListen::stopped() {
  std::lock_guard lock(mu_);
  if (run_) (void)run_->controls.stopped();
}

int AutoListen::status() {
  std::lock_guard lock(mu_);
  if (no_input_->load()) return NoInput;
  if (run_) {
    switch (run_->controls.phase()) {
      case 1:
        return Listening;
      case 2:
        return Held;
      default:
        return Waiting;
    }
  }
  return mic_denied_.load() ? MicDenied : Off;
}

bool AutoListen::watching() {
  std::lock_guard lock(mu_);
  return run_.has_value();
}

void AutoListen::loop(watch::Watcher watcher, std::shared_ptr<std::atomic<bool>> stop) {
  std::uint8_t phase = watcher.phase();
  bool no_input = no_input_->load();
  while (!stop->load()) {
    auto report = watcher.reports().recv_timeout(250ms);
    if (!report && report.error() == base::RecvFailure::Disconnected) break;
    if (report) {
      std::visit(
          [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, watch::report::Opened>) {
              no_input_->store(false);
            } else if constexpr (std::is_same_v<R, watch::report::Problem> ||
                                 std::is_same_v<R, watch::report::Failed>) {
              no_input_->store(true);
            } else if constexpr (std::is_same_v<R, watch::report::Speech>) {
              if (!around_->running()) around_->show_captions();
            } else if constexpr (std::is_same_v<R, watch::report::Quiet>) {
              if (around_->has_run()) around_->stop_listening();
            }
          },
          *report);
    }
    const std::uint8_t now_phase = watcher.phase();
    const bool now_no_input = no_input_->load();
    if (now_phase != phase || now_no_input != no_input) refresh();
    phase = now_phase;
    no_input = now_no_input;
  }
}

}  // namespace lumra::meeting
