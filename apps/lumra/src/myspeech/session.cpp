#include "myspeech/session.hpp"

#include "host/json.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/base/diag.hpp"
#include "settings/configs.hpp"

namespace lumra::myspeech {
namespace {

using namespace std::chrono_literals;
namespace ev = engine::core::event;

constexpr auto kTurn = 150ms;
constexpr std::uint64_t kMb = 1'000'000;
// What a second engine needs beyond its models.
constexpr std::uint64_t kBeside = 600'000'000;

const Json kPaused = Json{{"kind", "state"}, {"state", "paused"}};

// Sleeps `total`; false when the stop came first.
bool wait_unless(std::stop_token stop, std::chrono::milliseconds total) {
  return base::real_clock().sleep_for(total, stop);
}

bool read_aloud(const engine::core::Event& e) {
  const auto* line = std::get_if<ev::Line>(&e);
  return line && line->line.target_language == "en" && !line->line.error &&
         !line->line.untranslated;
}

bool is_device(const EngineConfig& c) { return c.input.kind == engine::core::Input::Kind::Capture; }

}  // namespace

MySpeech::MySpeech(std::shared_ptr<Surroundings> around, std::shared_ptr<Camera> camera)
    : around_(std::move(around)), camera_(std::move(camera)) {
  microphone_.set_on(false);
}

MySpeech::~MySpeech() { stop(); }

// --- watchers -------------------------------------------------------------------------

void MySpeech::set_microphone(const std::set<std::string>& viewers) {
  microphone_.set_on(viewers.contains("room"));
}

bool MySpeech::join(const std::string& label) {
  std::lock_guard lk(viewers_mutex_);
  const bool known = label == "room" || label == "meeting" || label == "speak";
  if (known) viewers_.insert(label);
  set_microphone(viewers_);
  return known;
}

std::vector<std::string> MySpeech::viewers() {
  std::lock_guard lk(viewers_mutex_);
  return {viewers_.begin(), viewers_.end()};
}

void MySpeech::leave(const std::string& label) {
  bool others = false;
  bool any = false;
  {
    std::lock_guard lk(viewers_mutex_);
    viewers_.erase(label);
    set_microphone(viewers_);
    any = !viewers_.empty();
    others = std::ranges::any_of(viewers_, [](const std::string& v) { return v != "meeting"; });
  }
  if (!any) {
    stop();
    return;
  }
  if (label == "speak") camera_->on_event(kPaused);
  // Only the meeting still watches: the run serves its captions, or stops.
  if (!others && !words_run_.load()) words();
}

bool MySpeech::is_running() {
  {
    std::lock_guard lk(last_mutex_);
    if (last_state_ && host::text_at(*last_state_, "state") == "failed") return false;
  }
  std::lock_guard lk(run_mutex_);
  return run_ && !run_->thread.get_stop_token().stop_requested() && !run_->ended->load();
}

// --- events ---------------------------------------------------------------------------

void MySpeech::emit(const Json& value) {
  if (host::is_kind(value, "state")) {
    std::lock_guard lk(last_mutex_);
    last_state_ = value;
  }
  std::vector<std::string> labels;
  for (auto& v : viewers())
    if (v != "meeting") labels.push_back(std::move(v));
  if (std::ranges::find(labels, "speak") != labels.end()) camera_->on_event(value);
  for (const auto& label : labels) around_->emit_to(label, "my-speech", value);
  if (auto line = my_line(value)) {
    around_->emit_to("captions", "my-line", *line);
    around_->emit_to("room", "my-line", *line);
  }
}

void MySpeech::tell(const Json& value) {
  {
    std::lock_guard lk(last_mutex_);
    last_voice_ = value;
  }
  for (const auto& label : viewers())
    if (label != "meeting") around_->emit_to(label, "my-speech", value);
}

void MySpeech::replay(const std::string& label) {
  std::optional<Json> state, voice;
  {
    std::lock_guard lk(last_mutex_);
    state = last_state_;
    voice = last_voice_;
  }
  if (state) around_->emit_to(label, "my-speech", *state);
  if (voice) around_->emit_to(label, "my-speech", *voice);
}

void MySpeech::refuse(const std::string& code, const Json& extra) {
  Json value{{"kind", "state"}, {"state", "failed"}, {"code", code}};
  if (extra.is_object())
    for (const auto& [k, v] : extra.items()) value[k] = v;
  emit(value);
}

// --- the reader -----------------------------------------------------------------------

void MySpeech::start_reader() {
  std::optional<Speaker> old;
  {
    std::lock_guard lk(speaker_mutex_);
    old = std::exchange(speaker_, std::nullopt);
  }
  old.reset();
  const Settings s = around_->settings();
  if (!s.my_speech_speak) {
    tell(Json{{"kind", "voice"}, {"state", "off"}});
    return;
  }
  auto plan = around_->plan(s);
  if (!plan) {
    tell(Json{{"kind", "voice"}, {"state", "failed"}, {"code", plan.error()}});
    return;
  }
  Speaker made = Speaker::start(
      voices_, std::move(*plan), hush_, [this](const Json& value) { tell(value); },
      around_->voices());
  std::lock_guard lk(speaker_mutex_);
  speaker_ = std::move(made);
}

void MySpeech::forget_voice() {
  std::lock_guard lk(speaker_mutex_);
  if (speaker_) speaker_->forget_voice();
}

bool MySpeech::reads_in_own_voice() {
  std::lock_guard lk(speaker_mutex_);
  return speaker_ && speaker_->reads_in_own_voice();
}

// --- starting and stopping ------------------------------------------------------------

void MySpeech::start_for(const std::string& label) {
  if (!join(label)) return;
  if (is_running() && !words_run_.load()) {
    replay(label);
    return;
  }
  if (around_->preview()) {
    start_preview();
    return;
  }
  const Settings s = around_->settings();
  auto config = settings::my_speech_config(s);
  if (!config) {
    refuse(settings::my_speech_missing_code(s), Json{{"error", config.error().message()}});
    return;
  }
  config->pack = reply_.pack();
  around_->restrict(*config);
  config->microphone = microphone_;
  const bool meeting = around_->meeting_running();
  around_->release(meeting);
  std::optional<std::uint64_t> notice_mb;
  if (meeting) {
    if (auto room = around_->room(*config); !room) {
      if (room.error().free_mb) {
        refuse("no-room",
               Json{{"free_mb", *room.error().free_mb}, {"needed_mb", room.error().needed_mb}});
        if (is_running()) start_reader();
        return;
      }
      notice_mb = room.error().needed_mb;
    }
  }
  words_run_ = false;
  start(std::move(*config), true);
  if (notice_mb)
    emit(Json{{"kind", "notice"}, {"notice", "gpu-memory-unknown"}, {"needed_mb", *notice_mb}});
  if (is_running()) start_reader();
}

void MySpeech::spawn(std::function<void(std::stop_token)> body) {
  std::lock_guard lk(run_mutex_);
  run_.reset();  // stops and joins the old thread while the lock serialises starts
  {
    std::lock_guard last(last_mutex_);
    last_state_.reset();
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::try_spawn("my-speech", "my speech",
                                [ended, body = std::move(body)](std::stop_token stop) {
                                  struct Mark {
                                    std::atomic<bool>& flag;
                                    ~Mark() { flag.store(true); }
                                  } mark{*ended};
                                  body(stop);
                                });
  if (!thread) {
    base::diag("my-speech", "the run did not start: " + thread.error().message());
    return;
  }
  run_ = Run{ended, std::move(*thread)};
}

void MySpeech::start(EngineConfig config, bool follows) {
  config.hush = hush_.record();
  spawn([this, follows, config = std::move(config)](std::stop_token stop) mutable {
    run(std::move(config), follows, stop);
  });
}

void MySpeech::start_preview() {
  words_run_ = false;
  spawn([this](std::stop_token stop) { play_script(stop); });
}

void MySpeech::play_script(std::stop_token stop) {
  for (const auto& step : around_->script()) {
    if (!wait_unless(stop, std::chrono::milliseconds(step.delay_ms))) return;
    emit(step.event);
  }
  while (wait_unless(stop, 1h)) {
  }
}

bool MySpeech::after_meeting_start(std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + around_->meeting_wait();
  while (around_->meeting_starting() && std::chrono::steady_clock::now() < deadline) {
    if (!wait_unless(stop, 100ms)) return false;
  }
  return !stop.stop_requested();
}

void MySpeech::run(EngineConfig config, bool follows, std::stop_token stop) {
  if (is_device(config) && around_->microphone_denied()) {
    emit(host::permission_json(false, true));
    return;
  }
  if (around_->meeting_starting()) {
    emit(Json{{"kind", "state"}, {"state", "loading"}, {"what", "translation model"}});
    if (!after_meeting_start(stop)) return;
  }
  config.start_paused = paused_->load();
  std::string key = config.pack.name;
  auto engine = around_->start_engine(std::move(config));
  if (!engine) return;
  auto controls = engine->controls();
  while (!stop.stop_requested()) {
    if (const bool p = paused_->load(); p != controls.is_paused()) controls.pause(p);
    if (follows) {
      PairPack wanted = reply_.pack();
      if (wanted.name != key) {
        key = wanted.name;
        controls.set_pack(std::move(wanted));
      }
    }
    auto event = engine->events().recv_timeout(kTurn);
    if (!event) {
      if (event.error() == base::RecvFailure::Disconnected) break;
      continue;
    }
    if (read_aloud(*event)) {
      std::lock_guard lk(speaker_mutex_);
      if (speaker_) speaker_->say(std::get<ev::Line>(*event).line.target);
    }
    if (auto value = for_window(*event)) {
      emit(*value);
    } else if (std::holds_alternative<ev::Timing>(*event)) {
      emit(host::to_json(*event));
    }
  }
}

void MySpeech::stop() {
  words_run_ = false;
  std::optional<Run> old;
  {
    std::lock_guard lk(run_mutex_);
    old = std::exchange(run_, std::nullopt);
  }
  old.reset();  // stops and joins the run
  std::optional<Speaker> speaker;
  {
    std::lock_guard lk(speaker_mutex_);
    speaker = std::exchange(speaker_, std::nullopt);
  }
  speaker.reset();
  {
    std::lock_guard lk(last_mutex_);
    last_state_.reset();
    last_voice_.reset();
  }
  camera_->on_event(kPaused);
}

// --- the meeting ----------------------------------------------------------------------

std::optional<EngineConfig> MySpeech::words_config(const Settings& s) {
  auto config = settings::my_speech_config(s);
  if (!config || !runtime::is_gpu(config->accelerator)) return std::nullopt;
  config->notes = false;
  config->pack = *engine::core::pack("ko-en");
  around_->restrict(*config);
  config->microphone = microphone_;
  if (around_->meeting_running() && !around_->room(*config)) return std::nullopt;
  return std::move(*config);
}

void MySpeech::words() {
  if (around_->preview()) {
    start_preview();
    words_run_ = true;
    return;
  }
  auto config = words_config(around_->settings());
  if (!config) {
    stop();
    return;
  }
  words_run_ = true;
  start(std::move(*config), false);
}

void MySpeech::follow_meeting(bool on) {
  const Settings s = around_->settings();
  if (on && s.my_words && s.notice_accepted > 3 && (s.profile.empty() || s.profile == "meeting") &&
      s.source == "system") {
    bool fresh = false;
    {
      std::lock_guard lk(viewers_mutex_);
      fresh = viewers_.insert("meeting").second;
      set_microphone(viewers_);
    }
    if (fresh && !is_running()) words();
    return;
  }
  bool watching = false;
  {
    std::lock_guard lk(viewers_mutex_);
    watching = viewers_.contains("meeting");
  }
  if (watching) leave("meeting");
}

void MySpeech::make_room_for_meeting(const EngineConfig& meeting) {
  around_->make_room_for_typing();
  if (is_running() && !around_->room(meeting)) {
    stop();
    refuse("meeting-first", Json::object());
  }
}

void MySpeech::complete(EngineConfig& meeting) const { meeting.microphone = microphone_; }

}  // namespace lumra::myspeech
