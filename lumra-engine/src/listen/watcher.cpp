#include "lumra/engine/listen/watcher.hpp"

#include <chrono>
#include <stdexcept>

#include "lumra/base/thread.hpp"
#include "lumra/vad/activity.hpp"

namespace lumra::engine::listen::watcher {

using namespace std::chrono_literals;

namespace {

std::uint8_t phase_of(vad::ActivityState state) { return static_cast<std::uint8_t>(state); }

struct Watching {
  base::Receiver<Told> told;
  base::Sender<Watch> out;
  vad::Activity tracker;
  Phase phase;
  std::shared_ptr<std::atomic<bool>> stop;
  Opener open;
  ListenerMaker make;
  core::ClockRef clock;

  void publish() { phase->store(phase_of(tracker.state()), std::memory_order_relaxed); }

  // False once the owner has gone.
  bool say(Watch w) { return out.send(std::move(w)).has_value(); }

  [[nodiscard]] std::expected<void, Error> run(std::stop_token halt) {
    LUMRA_TRY(listener, make());
    SourceBox input;
    while (!stop->load() && !halt.stop_requested()) {
      while (auto told_now = told.try_recv()) {
        if (*told_now == Told::Started)
          tracker.started();
        else
          tracker.stopped();
      }
      publish();
      if (!input) {
        auto opened = open();
        if (opened) {
          input = std::move(*opened);
        } else {
          (void)say(report::Problem{opened.error().message()});
          (void)clock->sleep_for(1s, halt);
        }
        continue;
      }
      while (auto status = input->status()) {
        if (auto* o = std::get_if<status::Opened>(&*status)) {
          (void)say(report::Opened{o->name});
        } else if (auto* s = std::get_if<status::Stopped>(&*status)) {
          listener->reset();
          (void)say(report::Problem{s->reason});
        } else if (auto* p = std::get_if<status::Permission>(&*status)) {
          (void)say(report::Problem{std::string("waiting for permission to record (") +
                                    (p->system ? "System" : "Mic") + ")"});
        }
      }
      auto batch = input->frames();
      if (batch.ended) {
        listener->reset();
        input->close();
        input.reset();
        (void)say(report::Problem{"audio capture stopped; restarting it"});
        (void)clock->sleep_for(1s, halt);
        continue;
      }
      for (const auto& frame : batch.frames) {
        bool voiced = false;
        if (auto step = listener->push(frame)) {
          voiced = listener->triggered();
        } else {
          LUMRA_TRY(fresh, make());
          listener = std::move(fresh);
        }
        auto change = tracker.push(voiced);
        if (change) {
          bool delivered = say(*change == vad::ActivityChange::Started ? Watch(report::Speech{})
                                                                      : Watch(report::Quiet{}));
          publish();
          if (!delivered) return {};
        }
        publish();
      }
    }
    return {};
  }
};

}  // namespace

ListenerMaker loop_listener() {
  return []() -> std::expected<vad::Listener, Error> {
    LUMRA_TRY(listener,
              vad::Listener::create(vad::Thresholds{}, vad::kNormalCloseMs, vad::kLongestUnitMs),
              base::passed_on<Error>);
    return std::move(*listener);
  };
}

bool WatchControls::started() const {
  auto to = to_;
  return to.send(Told::Started).has_value();
}
bool WatchControls::stopped() const {
  auto to = to_;
  return to.send(Told::Stopped).has_value();
}
std::uint8_t WatchControls::phase() const {
  auto p = phase_->load(std::memory_order_relaxed);
  return p == 1 || p == 2 ? p : 0;
}

Watcher Watcher::start_at(Opener input, Activity activity, std::uint8_t phase,
                          ListenerMaker listener, core::ClockRef clock) {
  Watcher w;
  auto [report_to, reports] = base::unbounded<Watch>();
  auto [told_to, told] = base::unbounded<Told>();
  w.reports_ = std::move(reports);
  w.to_ = told_to;
  w.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto tracker = vad::Activity::at(activity.voice_ms, activity.window_ms, activity.quiet_ms, phase);
  w.phase_ = std::make_shared<std::atomic<std::uint8_t>>(phase_of(tracker.state()));
  auto watching = std::make_shared<Watching>(Watching{std::move(told), report_to, tracker, w.phase_,
                                                      w.stop_, std::move(input),
                                                      std::move(listener), std::move(clock)});
  auto thread =
      base::try_spawn("lumra-watch", "the speech watcher", [watching](std::stop_token halt) {
        if (auto done = watching->run(halt); !done)
          (void)watching->say(report::Failed{done.error().message()});
      });
  if (!thread) throw std::runtime_error("failed to start the watcher thread");
  w.thread_ = std::move(*thread);
  return w;
}

Watcher::~Watcher() {
  if (stop_) stop_->store(true);
  // Wakes a pause between two tries to open the input.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::uint8_t Watcher::phase() const { return controls().phase(); }

WatchControls Watcher::controls() const { return WatchControls(to_, phase_); }

}  // namespace lumra::engine::listen::watcher
