#pragma once

// The host's neighbours as tests see them: a fake engine whose event queue the test
// feeds (or blocks, or closes), and a recording of every object fanned out and every
// call made to the features, in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "host/json.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "meeting/feature/meetings.hpp"
#include "phones/feature.hpp"
#include "features/own_voice.hpp"

namespace lumra::host::test {

using namespace std::chrono_literals;
namespace core = engine::core;

// Waits (really, in short naps) until `ready`; false after `limit`.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Everything the neighbours were told, in order.
class Log {
 public:
  void call(std::string what) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lk(mu_);
      calls_.push_back(what);
      hook = hook_;
    }
    if (hook) hook(what);
  }
  // Runs on the calling thread after each call is logged (a test may block there).
  void on_call(std::function<void(const std::string&)> hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
  }
  void call(std::string_view area, const Json& j) {
    auto kind = text_at(j, "kind");
    call(std::string(area) + " " + kind.value_or("?"));
  }
  // The object and its call in one step, so a test that saw the one sees the other.
  void emitted(std::string_view channel, const Json& j) {
    const std::string what =
        "emit " + std::string(channel) + " " + text_at(j, "kind").value_or("?");
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lk(mu_);
      emitted_.emplace_back(std::string(channel), j);
      calls_.push_back(what);
      hook = hook_;
    }
    if (hook) hook(what);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::vector<Json> on(std::string_view channel) const {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (const auto& [c, j] : emitted_)
      if (c == channel) out.push_back(j);
    return out;
  }
  std::vector<Json> engine() const { return on("engine"); }
  // The "engine" objects of one kind (and, for states and notices, one name).
  std::vector<Json> engine(std::string_view kind, std::string_view name = {}) const {
    std::vector<Json> out;
    for (auto& j : engine()) {
      if (!is_kind(j, kind)) continue;
      if (!name.empty() && text_at(j, "state") != name && text_at(j, "notice") != name) continue;
      out.push_back(j);
    }
    return out;
  }
  std::size_t count(std::string_view what) const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& c : calls_) n += c == what;
    return n;
  }
  bool has(std::string_view what) const { return count(what) > 0; }
  // Where the `nth` (from 0) call `what` stands among the calls; their count when none.
  std::size_t position(std::string_view what, std::size_t nth = 0) const {
    std::lock_guard lk(mu_);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < calls_.size(); ++i)
      if (calls_[i] == what && seen++ == nth) return i;
    return calls_.size();
  }
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
    emitted_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, Json>> emitted_;
  std::function<void(const std::string&)> hook_;
};

// Holds threads until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for_waiter() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::minutes(1), [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// Moves a manual clock on while it lives, so that long waits pass in milliseconds.
class Ticker {
 public:
  Ticker(base::ManualClock& clock, base::Duration step)
      : thread_([&clock, step](std::stop_token stop) {
          while (!stop.stop_requested()) {
            clock.advance(step);
            std::this_thread::sleep_for(1ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

// One session the fake engine started.
struct FakeEngine {
  EngineConfig config;
  base::Sender<Event> to_host;
  base::Receiver<core::ToTranslator> queued;  // what the host asked of the session
  Controls controls;
  std::mutex mu;
  std::vector<GlossaryPair> glossaries;
  std::atomic<bool> dropped{false};

  void send(Event e) { (void)to_host.send(std::move(e)); }
  void state(core::SessionState s) { send(core::state_event(std::move(s))); }
  void notice(core::Notice n) { send(core::notice_event(std::move(n))); }
  // The session ends: its queue closes once the host has taken what is queued.
  void close() { to_host = {}; }
  // The messages the controls queued, of one kind.
  template <class T>
  std::vector<T> taken() {
    std::vector<T> out;
    for (auto& m : queued.drain())
      if (auto* t = std::get_if<T>(&m)) out.push_back(std::move(*t));
    return out;
  }
};

inline Controls fake_controls(base::Sender<core::ToTranslator> to) {
  Controls c;
  c.to_translator = std::move(to);
  c.profile = std::make_shared<std::atomic<std::uint8_t>>(0);
  c.pack = std::make_shared<core::PackSlot>();
  c.finishing = std::make_shared<std::atomic<bool>>(false);
  c.paused = std::make_shared<std::atomic<bool>>(false);
  c.hints = std::make_shared<core::HintRecord>();
  return c;
}

class FakeSessions : public Sessions {
 public:
  explicit FakeSessions(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  std::unique_ptr<Session> start(EngineConfig config) override {
    auto engine = std::make_shared<FakeEngine>();
    auto [to_host, events] = base::unbounded<Event>();
    auto [to, queued] = base::unbounded<core::ToTranslator>();
    engine->config = std::move(config);
    engine->to_host = std::move(to_host);
    engine->queued = std::move(queued);
    engine->controls = fake_controls(std::move(to));
    engine->controls.paused->store(engine->config.start_paused);
    engine->controls.profile->store(engine->config.viewing_profile ? 1 : 0);
    if (on_start) on_start(*engine);
    log_->call("session.start");
    {
      std::lock_guard lk(mu_);
      engines_.push_back(engine);
    }
    cv_.notify_all();
    return std::make_unique<Handle>(engine, std::move(events), log_);
  }
  std::optional<Shortage> room_to_switch(const EngineConfig&, const EngineConfig&) override {
    return shortage;
  }
  bool microphone_refused() override { return refuse_microphone.load(); }

  // The i-th session started (from 0), once it has started.
  std::shared_ptr<FakeEngine> engine(std::size_t i) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::minutes(1), [&] { return engines_.size() > i; }))
      return nullptr;
    return engines_[i];
  }
  std::size_t started() const {
    std::lock_guard lk(mu_);
    return engines_.size();
  }

  std::function<void(FakeEngine&)> on_start;
  std::atomic<bool> refuse_microphone{false};
  std::optional<Shortage> shortage;

 private:
  class Handle final : public Session {
   public:
    Handle(std::shared_ptr<FakeEngine> e, base::Receiver<Event> events, std::shared_ptr<Log> log)
        : e_(std::move(e)), events_(std::move(events)), log_(std::move(log)) {}
    ~Handle() override {
      e_->dropped = true;
      log_->call("session.drop");
    }
    base::Receiver<Event>& events() override { return events_; }
    Controls controls() const override { return e_->controls; }
    void set_glossary(std::string text) override {
      std::lock_guard lk(e_->mu);
      e_->glossaries.emplace_back(std::move(text), "");
    }
    void set_team_glossary(std::string text) override {
      std::lock_guard lk(e_->mu);
      e_->glossaries.back().second = std::move(text);
    }

   private:
    std::shared_ptr<FakeEngine> e_;
    base::Receiver<Event> events_;
    std::shared_ptr<Log> log_;
  };

  std::shared_ptr<Log> log_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<FakeEngine>> engines_;
};

class RecEmitter : public Emitter {
 public:
  explicit RecEmitter(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void emit(std::string_view channel, const Json& payload) override {
    log_->emitted(channel, payload);
  }

 private:
  std::shared_ptr<Log> log_;
};

class FakeSettings : public SettingsSource {
 public:
  explicit FakeSettings(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  Settings settings() override {
    std::lock_guard lk(mu_);
    return s_;
  }
  bool unreadable() override { return unreadable_; }
  std::expected<Settings, Error> apply_own(const Json& patch) override {
    log_->call("settings.apply_own " + base::dump_json(patch));
    std::lock_guard lk(mu_);
    patches_.push_back(patch);
    return s_;
  }
  std::vector<Json> patches() {
    std::lock_guard lk(mu_);
    return patches_;
  }
  std::optional<Cleared> clear_meeting_keys() override {
    if (poisoned) return std::nullopt;
    std::lock_guard lk(mu_);
    bool changed = !s_.meeting_pinned.empty() || !s_.viewing_heard.empty() || s_.viewing_corrected;
    s_.meeting_pinned.clear();
    s_.viewing_heard.clear();
    s_.viewing_corrected = false;
    if (changed && !unreadable_) log_->call("settings.save");
    return Cleared{s_, changed};
  }
  void set(Settings s) {
    std::lock_guard lk(mu_);
    s_ = std::move(s);
  }
  template <class F>
  void change(F&& f) {
    std::lock_guard lk(mu_);
    f(s_);
  }

  bool unreadable_ = false;
  bool poisoned = false;

 private:
  std::shared_ptr<Log> log_;
  std::mutex mu_;
  Settings s_;
  std::vector<Json> patches_;
};

// Answers "shown" at once, or holds the answer until the test releases it.
class FakeCard : public CardOpener {
 public:
  explicit FakeCard(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void open(EndCard card, std::function<void(bool)> shown) override {
    log_->call(std::string("card.open ask=") + (card.ask ? "1" : "0"));
    {
      std::lock_guard lk(mu_);
      cards.push_back(card);
      if (hold) {
        held_.push_back(std::move(shown));
        return;
      }
    }
    shown(show);
  }
  void release(bool answer) {
    std::vector<std::function<void(bool)>> held;
    {
      std::lock_guard lk(mu_);
      held.swap(held_);
    }
    for (auto& f : held) f(answer);
  }
  std::vector<EndCard> opened() {
    std::lock_guard lk(mu_);
    return cards;
  }

  std::atomic<bool> show{true};
  std::atomic<bool> hold{false};

 private:
  std::shared_ptr<Log> log_;
  std::mutex mu_;
  std::vector<EndCard> cards;
  std::vector<std::function<void(bool)>> held_;
};

class RecMeetings : public meeting::Meetings {
 public:
  explicit RecMeetings(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::function<void()> meeting_start() override {
    log_->call("rehearsal.start");
    return [log = log_] { log->call("rehearsal.lower"); };
  }
  void auto_listen_apply() override { log_->call("auto.apply"); }
  void auto_listen_halt() override { log_->call("auto.halt"); }
  void auto_listen_started() override { log_->call("auto.started"); }
  void notes_begin(std::uint64_t started, const PairPack& pair) override {
    log_->call("notes.begin " + std::to_string(started) + " " + pair.name);
  }
  void notes_feed(const Json& j, bool viewing) override {
    log_->call(viewing ? "notes.feed(viewing)" : "notes.feed", j);
  }
  void notes_end() override { log_->call("notes.end"); }
  bool notes_saving_on() override { return true; }
  std::optional<Json> notes_translation_for(const Json&) override { return std::nullopt; }
  Json kept_marks() override { return Json::array(); }
  Lines notes_lines() override { return lines; }
  void close_ask(std::uint64_t started) override {
    log_->call("card.close_ask " + std::to_string(started));
  }
  std::uint64_t resume_listening(std::string_view mode) override {
    log_->call("resume.listening " + std::string(mode));
    return 7;
  }
  void resume_ended(std::uint64_t token) override {
    log_->call("resume.ended " + std::to_string(token));
  }

  Lines lines;

 private:
  std::shared_ptr<Log> log_;
};

class RecContext : public Context {
 public:
  explicit RecContext(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void add_team_glossary(EngineConfig&) override { log_->call("context.team"); }
  void session_packs_clear() override { log_->call("packs.clear"); }
  void session_packs_add(std::string_view p) override { log_->call("packs.add " + std::string(p)); }
  void add_packs(EngineConfig&, const std::vector<std::string>&) override {
    log_->call("context.packs");
  }
  void add_material(EngineConfig&) override { log_->call("context.material"); }
  void material_meeting_ended() override { log_->call("material.ended"); }

 private:
  std::shared_ptr<Log> log_;
};

class RecSessionContext : public SessionContext {
 public:
  explicit RecSessionContext(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void add_auto_packs(EngineConfig&, bool, const std::vector<std::string>&, bool) override {
    log_->call("context.auto_packs");
  }
  void add_term_meanings(EngineConfig&) override { log_->call("context.meanings"); }
  void set_auto_packs(const Settings&) override {}

 private:
  std::shared_ptr<Log> log_;
};

// Phone sharing as the program has it, noting what a run hands it.
class RecPhones : public phones::Feature {
 public:
  explicit RecPhones(std::shared_ptr<Log> log, std::shared_ptr<phones::Surroundings> around =
                                                   std::make_shared<phones::Surroundings>())
      : phones::Feature(std::move(around)), log_(std::move(log)) {}
  void feed_event(Json& j, bool mask, const engine::listen::FeedQueue* heard) override {
    log_->call(mask ? "phones.feed(masked)" : "phones.feed", j);
    phones::Feature::feed_event(j, mask, heard);
  }
  void add_to_config(EngineConfig&, const std::optional<std::filesystem::path>&) override {
    log_->call("phones.config");
  }
  void missed_record(std::uint64_t run, Json& j) override {
    log_->call("missed." + std::to_string(run), j);
    if (keep_missed) phones::Feature::missed_record(run, j);
  }
  // Lines kept for a catch-up as the program keeps them, stamped with their run; off, the
  // pages get the objects just as they were recorded.
  std::atomic<bool> keep_missed{false};

 private:
  std::shared_ptr<Log> log_;
};

class RecNearby : public Nearby {
 public:
  explicit RecNearby(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void feed(const Json& j) override {
    log_->call(j.contains("masked_by_privacy") ? "nearby.feed(masked)" : "nearby.feed", j);
  }
  void set_confirmation_input(bool on) override {
    log_->call(std::string("nearby.confirm ") + (on ? "1" : "0"));
  }

 private:
  std::shared_ptr<Log> log_;
};

class RecOwnSpeech : public features::OwnVoice {
 public:
  explicit RecOwnSpeech(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void make_room_for_meeting(const EngineConfig&) override { log_->call("own.make_room"); }
  void complete(EngineConfig&) override { log_->call("own.complete"); }
  void follow_meeting(bool on) override {
    log_->call(std::string("own.follow ") + (on ? "1" : "0"));
  }
  void reply_heard(const PairPack& p) override { log_->call("own.reply " + p.name); }
  void set_paused(bool on) override { log_->call(std::string("own.paused ") + (on ? "1" : "0")); }

 private:
  std::shared_ptr<Log> log_;
};

class RecViewing : public Viewing {
 public:
  explicit RecViewing(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void subtitles_begin(std::uint64_t started) override {
    log_->call("subtitles.begin " + std::to_string(started));
  }
  void subtitles_feed(const Json& j, bool viewing) override {
    {
      std::lock_guard lk(mu_);
      fed.push_back(j);
    }
    log_->call(viewing ? "subtitles.feed(viewing)" : "subtitles.feed", j);
  }
  void subtitles_end() override { log_->call("subtitles.end"); }
  bool file_captions_busy() override { return busy.load(); }
  std::expected<std::unique_ptr<ScreenReader>, Error> start_screen_reader(
      const ScreenConfig& config, std::function<void(const std::string&)> handler) override {
    log_->call("screen.start " + config.language);
    std::lock_guard lk(mu_);
    if (screen_error) return std::unexpected(Error(*screen_error));
    on_screen = std::move(handler);
    return std::make_unique<ScreenReader>();
  }
  std::vector<Json> subtitles() {
    std::lock_guard lk(mu_);
    return fed;
  }

  std::atomic<bool> busy{false};
  std::optional<std::string> screen_error;
  std::function<void(const std::string&)> on_screen;

 private:
  std::shared_ptr<Log> log_;
  std::mutex mu_;
  std::vector<Json> fed;
};

class RecReports : public Reports {
 public:
  explicit RecReports(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void recent_record(const Json& j) override {
    {
      std::lock_guard lk(mu_);
      recorded_.push_back(j);
    }
    log_->call("report.recent", j);
  }
  void crash_noted(const Json& j) override { log_->call("crash.noted", j); }
  std::vector<Json> recorded() const {
    std::lock_guard lk(mu_);
    return recorded_;
  }

 private:
  std::shared_ptr<Log> log_;
  mutable std::mutex mu_;
  std::vector<Json> recorded_;
};

class RecPrivacy : public Privacy {
 public:
  explicit RecPrivacy(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // Marks what it masked, so the test sees what nearby sharing was given.
  std::optional<Json> masked(const Json& j, bool on) override {
    if (!on) return std::nullopt;
    Json out = j;
    out["masked_by_privacy"] = true;
    return out;
  }
  bool usage_on() override { return usage.load(); }
  void usage_noted(const Json& j) override { log_->call("usage.noted", j); }
  void usage_flush() override { log_->call("usage.flush"); }
  settings::Policy policy() override { return policy_; }

  std::atomic<bool> usage{false};
  settings::Policy policy_;

 private:
  std::shared_ptr<Log> log_;
};

class RecShell : public WindowShell {
 public:
  explicit RecShell(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool window_exists(std::string_view label) override { return label == "setup" && setup_open; }
  void refresh() override { log_->call("shell.refresh"); }
  void sample_cancel() override { log_->call("shell.sample_cancel"); }
  void modes_started() override { log_->call("shell.modes_started"); }
  void watch_input_level() override { log_->call("shell.watch_level"); }

  bool setup_open = false;

 private:
  std::shared_ptr<Log> log_;
};

class FakeSetup : public Setup {
 public:
  bool preview_enabled() override { return preview.load(); }
  Script script_for(const Settings& s, std::uint64_t base) override {
    {
      std::lock_guard lk(mu_);
      bases_.push_back(base);
    }
    if (script) return script(base);
    return Setup::script_for(s, base);
  }
  std::string server_build() override { return build; }

  std::atomic<bool> preview{false};
  std::vector<std::uint64_t> bases() {
    std::lock_guard lk(mu_);
    return bases_;
  }

  std::function<Script(std::uint64_t)> script;
  std::string build = "cpu";

 private:
  std::mutex mu_;
  std::vector<std::uint64_t> bases_;
};

// The whole neighbourhood of one test's host.
struct World {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>(log);
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>(log);
  std::shared_ptr<FakeCard> card = std::make_shared<FakeCard>(log);
  std::shared_ptr<RecMeetings> meetings = std::make_shared<RecMeetings>(log);
  std::shared_ptr<RecContext> context = std::make_shared<RecContext>(log);
  std::shared_ptr<RecSessionContext> session_context = std::make_shared<RecSessionContext>(log);
  std::shared_ptr<RecPhones> phones = std::make_shared<RecPhones>(log);
  std::shared_ptr<RecNearby> nearby = std::make_shared<RecNearby>(log);
  std::shared_ptr<RecOwnSpeech> own = std::make_shared<RecOwnSpeech>(log);
  std::shared_ptr<RecViewing> viewing = std::make_shared<RecViewing>(log);
  std::shared_ptr<RecReports> reports = std::make_shared<RecReports>(log);
  std::shared_ptr<RecPrivacy> privacy = std::make_shared<RecPrivacy>(log);
  std::shared_ptr<RecShell> shell = std::make_shared<RecShell>(log);
  std::shared_ptr<FakeSetup> setup = std::make_shared<FakeSetup>();
  std::shared_ptr<Speech> speech;           // the stand-in unless a test gives one
  std::shared_ptr<Meetings> real_meetings;  // in place of the recording one when given

  std::shared_ptr<const Neighbours> neighbours() const {
    Neighbours n;
    n.emitter = std::make_shared<RecEmitter>(log);
    n.settings = settings;
    n.card = card;
    n.sessions = sessions;
    n.shell = shell;
    n.meetings = real_meetings ? real_meetings : meetings;
    n.context = context;
    n.session_context = session_context;
    n.phones = phones;
    n.nearby = nearby;
    n.own_voice = own;
    n.speech = speech;
    n.viewing = viewing;
    n.reports = reports;
    n.privacy = privacy;
    n.setup = setup;
    return with_quiet(std::move(n));
  }
};

// One test's host on its neighbours; tracing off unless the test gives a tracer.
struct Rig {
  World w;
  std::shared_ptr<base::ManualClock> manual;
  std::unique_ptr<EngineHost> host;

  explicit Rig(bool manual_clock = false, std::shared_ptr<Tracer> tracer = nullptr) {
    if (manual_clock) manual = std::make_shared<base::ManualClock>();
    engine::core::ClockRef clock = manual ? engine::core::ClockRef(manual) : nullptr;
    host = std::make_unique<EngineHost>(w.neighbours(), clock,
                                        tracer ? tracer : std::make_shared<Tracer>());
  }
  ~Rig() {
    w.log->on_call(nullptr);
    std::optional<Ticker> ticking;  // a run waiting on the manual clock sees its stop
    if (manual) ticking.emplace(*manual, 50ms);
    host.reset();
  }
};

// A configuration the fake engine takes: nothing of it is read from disk.
inline EngineConfig config() {
  EngineConfig c;
  c.pack = core::PairPack{"en-ko", "en", "ko"};
  return c;
}

inline core::Line line(std::uint64_t id, std::string source = "Hello.",
                       std::string target = "안녕하세요.") {
  core::Line l;
  l.id = id;
  l.source = std::move(source);
  l.target = std::move(target);
  l.language = "en";
  l.target_language = "ko";
  l.via = "device";
  return l;
}
inline Event line_event(std::uint64_t id) { return core::event::Line{line(id)}; }

// Settings whose required models exist, so that the settings build a configuration.
struct Installed {
  testing::TempDir dir{"lumra-host-models"};
  Settings settings() const {
    std::filesystem::create_directories(dir / "parakeet");
    std::filesystem::create_directories(dir / "whisper-large-v3-turbo");
    testing::write_file(dir / "llama-server", "x");
    testing::write_file(dir / "model.gguf", "x");
    Settings s;
    s.models_dir = dir.path().string();
    s.asr_model = (dir / "parakeet").string();
    s.llama_server = (dir / "llama-server").string();
    s.translation_model = (dir / "model.gguf").string();
    s.source = "system";  // no microphone permission to ask for
    return s;
  }
};

}  // namespace lumra::host::test
