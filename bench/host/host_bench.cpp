// The engine host's own cost with a fake engine: events per second from the session's
// queue to the "engine" channel (conversion, the features' fan-out, the text sent to the
// windows), and the time from a start to the run's first state object.
// Baselines: the same events written as JSON text with plain nlohmann code on one
// thread, and one event handed from a new plain std::thread through a mutex and
// condition variable.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "host/neighbours.hpp"

using namespace lumra;
using Clock = std::chrono::steady_clock;
namespace core = engine::core;
namespace ev = core::event;

namespace {

constexpr int kEvents = 20000;
constexpr int kStarts = 200;

// Counts what reaches the windows, written as text as a window would receive it.
class Counting final : public host::Emitter {
 public:
  void emit(std::string_view channel, const host::Json& payload) override {
    if (channel != "engine") return;
    std::string text = base::dump_json(payload);
    std::lock_guard lk(mu_);
    bytes_ += text.size();
    ++count_;
    if (payload.value("kind", "") == "state" && !first_state_) first_state_ = Clock::now();
    cv_.notify_all();
  }
  void wait_for(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return count_ >= n; });
  }
  Clock::time_point wait_state() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return first_state_.has_value(); });
    return *first_state_;
  }
  void reset() {
    std::lock_guard lk(mu_);
    count_ = 0;
    first_state_.reset();
  }
  std::size_t bytes() {
    std::lock_guard lk(mu_);
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::optional<Clock::time_point> first_state_;
};

core::Controls make_controls(base::Sender<core::ToTranslator> to) {
  core::Controls c;
  c.to_translator = std::move(to);
  c.profile = std::make_shared<std::atomic<std::uint8_t>>(0);
  c.pack = std::make_shared<core::PackSlot>();
  c.finishing = std::make_shared<std::atomic<bool>>(false);
  c.paused = std::make_shared<std::atomic<bool>>(false);
  c.hints = std::make_shared<core::HintRecord>();
  return c;
}

// A session whose events are queued before the host takes them.
class Scripted final : public host::Session {
 public:
  // An open queue waits for more; a closed one ends the session after its events.
  Scripted(std::vector<host::Event> events, bool open) {
    auto [tx, rx] = base::unbounded<host::Event>();
    for (auto& e : events) (void)tx.send(std::move(e));
    if (open) keep_ = std::move(tx);
    events_ = std::move(rx);
    auto [to, queued] = base::unbounded<core::ToTranslator>();
    controls_ = make_controls(std::move(to));
    queued_ = std::move(queued);
  }
  base::Receiver<host::Event>& events() override { return events_; }
  core::Controls controls() const override { return controls_; }
  void set_glossary(std::string) override {}
  void set_team_glossary(std::string) override {}

 private:
  base::Sender<host::Event> keep_;
  base::Receiver<host::Event> events_;
  core::Controls controls_;
  base::Receiver<core::ToTranslator> queued_;
};

class Sessions final : public host::Sessions {
 public:
  std::unique_ptr<host::Session> start(host::EngineConfig) override {
    return std::make_unique<Scripted>(next(), open);
  }
  std::function<std::vector<host::Event>()> next;
  bool open = true;
};

core::Line a_line(std::uint64_t id) {
  core::Line l;
  l.id = id;
  l.source = "We should ship the new onboarding flow before the end of the quarter.";
  l.target = "분기 말 전에 새 온보딩 흐름을 출시해야 합니다.";
  l.language = "en";
  l.target_language = "ko";
  l.via = "device";
  l.speaker = {true, 1};
  l.latency = 0.8f;
  return l;
}

// A meeting's mix: partials and drafts between lines, now and then a notice.
std::vector<host::Event> mix() {
  std::vector<host::Event> out;
  for (int i = 0; out.size() < kEvents; ++i) {
    std::uint64_t id = static_cast<std::uint64_t>(i);
    out.push_back(ev::Partial{id, "We should ship the new", "onboarding", {true, 1}, {"en", "ko"}});
    out.push_back(ev::Draft{id,
                            "We should ship the new onboarding flow",
                            "새 온보딩 흐름을 출시해야",
                            {true, 1},
                            {"en", "ko"},
                            2,
                            "chars",
                            120});
    out.push_back(ev::Line{a_line(id)});
    if (i % 10 == 0) out.push_back(core::notice_event(core::notice::FallingBehind{false}));
  }
  out.resize(kEvents);
  return out;
}

// The same events as plain JSON text, written without the host.
std::size_t plain(const std::vector<host::Event>& events) {
  std::size_t bytes = 0;
  for (const auto& e : events) {
    nlohmann::json j;
    if (const auto* p = std::get_if<ev::Partial>(&e)) {
      j = {{"kind", "partial"},
           {"id", p->id},
           {"source", p->source},
           {"tail", p->tail},
           {"speaker", p->speaker.label},
           {"lang", {{"source", p->lang[0]}, {"target", p->lang[1]}}}};
    } else if (const auto* d = std::get_if<ev::Draft>(&e)) {
      j = {{"kind", "draft"},
           {"id", d->id},
           {"source", d->source},
           {"target", d->target},
           {"masked", d->masked},
           {"masked_unit", d->masked_unit},
           {"speaker", d->speaker.label},
           {"lang", {{"source", d->lang[0]}, {"target", d->lang[1]}}},
           {"delay_ms", *d->delay_ms}};
    } else if (const auto* l = std::get_if<ev::Line>(&e)) {
      const auto& x = l->line;
      j = {{"kind", "line"},
           {"id", x.id},
           {"source", x.source},
           {"target", x.target},
           {"lang", {{"source", x.language}, {"target", x.target_language}}},
           {"numbers", x.numbers},
           {"checked", nlohmann::json::array()},
           {"untranslated", x.untranslated},
           {"negation_flipped", x.negation_flipped},
           {"latency", static_cast<double>(x.latency)},
           {"error", nullptr},
           {"speaker", x.speaker.label},
           {"overlapping", x.overlapping},
           {"nuance", nullptr},
           {"unsure", x.unsure},
           {"glossary", nlohmann::json::array()},
           {"jargon", nlohmann::json::array()},
           {"brief", x.brief},
           {"via", x.via}};
    } else {
      j = {{"kind", "notice"}, {"notice", "falling-behind"}, {"drafts_off", false}};
    }
    bytes += j.dump().size();
  }
  return bytes;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main() {
  auto counting = std::make_shared<Counting>();
  auto sessions = std::make_shared<Sessions>();
  host::Neighbours n;
  n.emitter = counting;
  n.sessions = sessions;
  host::EngineHost h(host::with_quiet(std::move(n)), nullptr, std::make_shared<host::Tracer>());

  // Events per second.
  auto events = mix();
  sessions->next = [&] { return events; };
  auto t0 = Clock::now();
  h.start_run({}, std::nullopt, false, false, false);
  counting->wait_for(kEvents);
  double ours = ms_since(t0, Clock::now());
  h.stop();
  auto b0 = Clock::now();
  std::size_t plain_bytes = plain(events);
  double base = ms_since(b0, Clock::now());
  std::printf("events relayed: %d (%zu bytes to the windows, %zu bytes plain)\n", kEvents,
              counting->bytes(), plain_bytes);
  std::printf(
      "host to the engine channel: %.0f events/s (plain nlohmann text %.0f events/s, ratio %.1f)\n",
      kEvents / ours * 1000, kEvents / base * 1000, ours / base);

  // Start to the first state object; the session then ends by itself.
  sessions->open = false;
  sessions->next = [] {
    return std::vector<host::Event>{
        core::state_event(core::SessionState::loading("speech recognition"))};
  };
  std::vector<double> starts, threads;
  for (int i = 0; i < kStarts; ++i) {
    counting->reset();
    auto s0 = Clock::now();
    h.start_run({}, std::nullopt, false, false, false);
    starts.push_back(ms_since(s0, counting->wait_state()));
    h.stop();

    std::mutex m;
    std::condition_variable cv;
    std::deque<int> q;
    auto p0 = Clock::now();
    std::thread t([&] {
      std::lock_guard lk(m);
      q.push_back(1);
      cv.notify_all();
    });
    {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return !q.empty(); });
    }
    threads.push_back(ms_since(p0, Clock::now()));
    t.join();
  }
  double s = median(starts), p = median(threads);
  std::printf(
      "start to the first state object: %.3f ms median of %d (plain thread and queue %.3f ms, "
      "ratio %.1f)\n",
      s, kStarts, p, s / p);
  return 0;
}
