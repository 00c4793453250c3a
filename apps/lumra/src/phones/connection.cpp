#include "phones/connection.hpp"

#include "lumra/audio/capture.hpp"
#include "lumra/base/diag.hpp"

namespace lumra::phones {

namespace {

using State = Switch::State;

std::string_view state_name(State s) {
  switch (s) {
    case State::Connecting:
      return "connecting";
    case State::Connected:
      return "connected";
    case State::Dropped:
      return "dropped";
  }
  return "connecting";
}

Step emit(Json object) { return Step{Step::Kind::Emit, std::move(object)}; }
Step hold(bool on) { return Step{Step::Kind::Hold, nullptr, on}; }
Step microphone(bool on) { return Step{Step::Kind::Microphone, nullptr, on}; }

// The windows show the device as listening while the computer's captions stand in.
Json held_state() {
  return Json{{"kind", "state"}, {"state", "listening"}, {"device", ""}, {"connected", true}};
}

std::optional<std::uint64_t> line_id(const Json& event) {
  auto it = event.find("id");
  return it == event.end() ? std::nullopt : link::non_negative(*it);
}

class CaptureSource final : public FrameSource {
 public:
  explicit CaptureSource(audio::Capture capture) : capture_(std::move(capture)) {}
  std::optional<std::vector<float>> frame(std::chrono::milliseconds wait) override {
    auto got = capture_.frames.recv_timeout(wait);
    if (!got) return std::nullopt;
    return std::move(*got);
  }

 private:
  audio::Capture capture_;
};

}  // namespace

std::unique_ptr<FrameSource> default_microphone() {
  audio::CaptureOptions options;
  options.capacity = 312;
  auto capture = audio::Capture::start(std::move(options));
  if (!capture) return nullptr;
  return std::make_unique<CaptureSource>(std::move(*capture));
}

// --- the switch ------------------------------------------------------------------------

Json Switch::status() const { return Json{{"pc", pc}, {"state", state_name(state)}}; }

Json Switch::notice(const std::string& pc, std::string_view code) {
  return Json{{"kind", "notice"}, {"notice", code}, {"pc", pc}};
}

std::vector<Step> Switch::through() {
  bool was = state == State::Connected;
  state = State::Connected;
  if (was) return {};
  return {hold(true), microphone(true), emit(notice(pc, "connected"))};
}

std::vector<Step> Switch::fall_back() {
  std::vector<Step> steps;
  if (state == State::Connected) {
    steps.push_back(microphone(false));
    steps.push_back(hold(false));
  }
  if (open_line) {
    steps.push_back(emit(Json{{"id", *open_line}, {"kind", "discard"}, {"run", "pc"}}));
    open_line.reset();
  }
  return steps;
}

// --- the microphone --------------------------------------------------------------------

std::expected<std::unique_ptr<Microphone>, base::Error> Microphone::open(
    std::shared_ptr<Connection::Surroundings> device, Sink sink) {
  std::unique_ptr<Microphone> mic(new Microphone());
  auto started = base::try_spawn(
      "link-mic", "the computer link's microphone",
      [stop = mic->stop_, device, sink = std::move(sink)](std::stop_token) {
        auto source = device->microphone();
        if (!source) return;  // the link goes on without audio
        while (!stop->load()) {
          auto frame = source->frame(std::chrono::milliseconds(100));
          if (!frame) continue;
          if (device->user_paused() && (device->session_running() || device->meeting_held()))
            continue;
          std::optional<base::Sender<link::Block>> sender;
          if (auto g = sink->lock()) sender = **g;
          if (sender) (void)sender->send(std::move(*frame));
        }
      });
  if (!started) return std::unexpected(std::move(started).error());
  mic->thread_ = std::move(*started);
  return mic;
}

Microphone::~Microphone() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

// --- the connection --------------------------------------------------------------------

Connection::Connection(std::shared_ptr<Surroundings> device) : device_(std::move(device)) {}

Connection::~Connection() {
  std::optional<Running> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(running_);
  }
  if (!running) return;
  if (auto g = running->inner->lock()) {
    (*g)->left = true;
    (*g)->microphone.reset();
  }
  device_->set_connected(false);
  running->link->stop();
}

std::optional<Json> Connection::status() {
  std::shared_ptr<base::Poisonable<Inner>> inner;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    inner = running_->inner;
  }
  auto g = inner->lock();
  if (!g) return std::nullopt;
  return (*g)->change.status();
}

std::expected<void, std::string> Connection::connect(std::string_view text) {
  auto target = link::Target::parse(text);
  if (!target) return std::unexpected("not-a-link");
  return connect(std::move(*target));
}

std::expected<void, std::string> Connection::connect(link::Target target) {
  leave(LeaveReason::Replace);
  std::string lang = device_->reading_language();
  auto inner = std::make_shared<base::Poisonable<Inner>>();
  // The own session runs beside the link, to take over whenever the computer is away.
  if (!device_->session_running()) device_->start_meeting();
  std::weak_ptr<base::Poisonable<Inner>> weak = inner;
  auto started =
      link::Link::start(std::move(target), "", std::move(lang), [this, weak](link::Update update) {
        if (auto held = weak.lock()) apply(held, std::move(update));
      });
  if (!started) {
    base::diag("phones", "the computer link did not start: " + started.error().message());
    return std::unexpected("unavailable: " + started.error().message());
  }
  auto link = std::make_unique<link::Link>(std::move(*started));
  Json status;
  if (auto g = inner->lock()) {
    if (auto s = (*g)->sink->lock()) **s = link->audio();
    status = (*g)->change.status();
  }
  {
    std::lock_guard lock(mutex_);
    running_ = Running{std::move(link), inner};
  }
  device_->emit("connection", status);
  return {};
}

void Connection::leave(LeaveReason reason) {
  std::optional<Running> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(running_);
  }
  if (!running) return;
  bool was_connected = false;
  std::string pc;
  if (auto g = running->inner->lock()) {
    Inner& in = **g;
    in.left = true;
    in.microphone.reset();
    was_connected = in.change.state == State::Connected;
    pc = in.change.pc;
  }
  device_->set_connected(false);
  if (reason != LeaveReason::StopListening) {
    if (device_->session_running()) device_->pause_session(device_->user_paused());
    if (reason == LeaveReason::Disconnect && was_connected)
      device_->emit("engine", Switch::notice(pc, "connected-ended"));
  }
  if (reason != LeaveReason::Replace) device_->emit("connection", nullptr);
  // The stop joins the link's threads, one of which may be the caller.
  auto link = std::make_shared<std::unique_ptr<link::Link>>(std::move(running->link));
  auto stopping = crew_.start("link-stop", "the computer link's end",
                              [link](std::stop_token) { (*link)->stop(); });
  if (!stopping) base::diag("phones", "the computer link's end: " + stopping.error().message());
}

void Connection::carry_out(const std::vector<Step>& steps, Inner& inner, bool& leave) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::Emit:
        device_->emit("engine", step.object);
        break;
      case Step::Kind::Hold: {
        device_->set_connected(step.on);
        bool running = device_->session_running();
        if (running) device_->pause_session(step.on || device_->user_paused());
        if (step.on && !running) device_->emit("engine", held_state());
        break;
      }
      case Step::Kind::Microphone:
        if (step.on) {
          auto mic = Microphone::open(device_, inner.sink);
          if (!mic) base::diag("phones", "the link microphone: " + mic.error().message());
          inner.microphone = mic ? std::move(*mic) : nullptr;
        } else {
          inner.microphone.reset();
        }
        break;
      case Step::Kind::Leave:
        leave = true;
        break;
    }
  }
}

void Connection::apply(const std::shared_ptr<base::Poisonable<Inner>>& shared,
                       link::Update update) {
  bool leave_after = false;
  Json before, after;
  {
    auto g = shared->lock();
    if (!g || (*g)->left) return;
    Inner& inner = **g;
    Switch& change = inner.change;
    before = change.status();
    std::vector<Step> steps;
    std::visit(
        [&]<class U>(U& u) {
          if constexpr (std::is_same_v<U, link::update::Joined>) {
            if (!u.pc.empty()) change.pc = u.pc;
            steps = change.through();
          } else if constexpr (std::is_same_v<U, link::update::Back>) {
            steps = change.through();
          } else if constexpr (std::is_same_v<U, link::update::Lost>) {
            steps = change.fall_back();
            change.state = State::Dropped;
            steps.push_back(emit(Switch::notice(change.pc, "connected-dropped")));
          } else if constexpr (std::is_same_v<U, link::update::Ended>) {
            steps = change.fall_back();
            steps.push_back(emit(Switch::notice(change.pc, "connected-ended")));
            steps.push_back(Step{Step::Kind::Leave, nullptr});
          } else if constexpr (std::is_same_v<U, link::update::Event>) {
            if (change.state != State::Connected || !u.value.is_object()) return;
            Json& event = u.value;
            if (auto id = line_id(event)) {
              auto k = event.find("kind");
              std::string kind = k != event.end() && k->is_string() ? k->get<std::string>() : "";
              if (kind == "draft" || kind == "partial") {
                change.open_line = *id;
              } else if ((kind == "line" || kind == "discard") && change.open_line == *id) {
                change.open_line.reset();
              }
            }
            event["run"] = "pc";
            steps.push_back(emit(std::move(event)));
          }
        },
        update);
    carry_out(steps, inner, leave_after);
    after = change.status();
  }
  if (leave_after) {
    // Not on this thread, which the link's stop joins, nor under the inner lock.
    auto started = crew_.start("link-leave", "the computer link's end",
                               [this](std::stop_token) { leave(LeaveReason::Disconnect); });
    if (!started) base::diag("phones", "the computer link's end: " + started.error().message());
  } else if (after != before) {
    device_->emit("connection", after);
  }
}

}  // namespace lumra::phones
