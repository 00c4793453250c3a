#pragma once

// An engine host for the file runs of the tests: its windows' channels recorded, fixed
// settings, the live keeping's end counted, and sessions that are either the real engine
// or scripted ones whose events the test sends.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "host/json.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::viewing::test {

namespace core = engine::core;
using host::Json;

class Channels final : public host::Emitter {
 public:
  void emit(std::string_view channel, const Json& payload) override {
    std::function<void(const std::string&, const Json&)> hook;
    {
      std::lock_guard lk(mu_);
      seen_.emplace_back(std::string(channel), payload);
      hook = hook_;
    }
    if (hook) hook(std::string(channel), payload);
  }
  // Runs on the emitting thread after each object is recorded.
  void on_emit(std::function<void(const std::string&, const Json&)> hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
  }
  std::vector<Json> on(std::string_view channel) const {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (const auto& [c, j] : seen_)
      if (c == channel) out.push_back(j);
    return out;
  }
  // The "file-captions" states in order, each once however often it was reported.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& j : on("file-captions"))
      if (out.empty() || out.back() != j["state"]) out.push_back(j["state"]);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Json>> seen_;
  std::function<void(const std::string&, const Json&)> hook_;
};

class FixedSettings final : public host::SettingsSource {
 public:
  explicit FixedSettings(settings::Settings s) : s_(std::move(s)) {}
  settings::Settings settings() override {
    std::lock_guard lk(mu_);
    return s_;
  }
  template <class F>
  void change(F&& f) {
    std::lock_guard lk(mu_);
    f(s_);
  }

 private:
  std::mutex mu_;
  settings::Settings s_;
};

class LiveKeeping final : public host::Viewing {
 public:
  void subtitles_end() override { ++ends; }
  std::atomic<int> ends{0};
};

inline host::Controls controls_of(base::Sender<core::ToTranslator> to) {
  host::Controls c;
  c.to_translator = std::move(to);
  c.profile = std::make_shared<std::atomic<std::uint8_t>>(0);
  c.pack = std::make_shared<core::PackSlot>();
  c.finishing = std::make_shared<std::atomic<bool>>(false);
  c.paused = std::make_shared<std::atomic<bool>>(false);
  c.hints = std::make_shared<core::HintRecord>();
  return c;
}

// A session whose events the test sends; it ends when the test closes it.
struct Scripted {
  host::EngineConfig config;
  base::Sender<host::Event> events;
  base::Receiver<core::ToTranslator> asked;
  host::Controls controls;
  std::atomic<bool> dropped{false};

  void send(host::Event e) { (void)events.send(std::move(e)); }
  void state(core::SessionState s) { send(core::state_event(std::move(s))); }
  void heard(std::uint64_t id, double from, double to) { send(core::event::Heard{id, from, to}); }
  void line(std::uint64_t id, std::string text) {
    core::Line l;
    l.id = id;
    l.source = l.target = std::move(text);
    l.via = "device";
    send(core::event::Line{std::move(l)});
  }
  void close() { events = {}; }
};

class ScriptedSessions final : public host::Sessions {
 public:
  std::unique_ptr<host::Session> start(host::EngineConfig config) override {
    {
      std::unique_lock lk(mu_);
      held_.wait(lk, [&] { return open_; });
    }
    auto s = std::make_shared<Scripted>();
    auto [to_host, events] = base::unbounded<host::Event>();
    auto [to, asked] = base::unbounded<core::ToTranslator>();
    s->config = std::move(config);
    s->events = std::move(to_host);
    s->asked = std::move(asked);
    s->controls = controls_of(std::move(to));
    {
      std::lock_guard lk(mu_);
      started_.push_back(s);
    }
    held_.notify_all();
    return std::make_unique<Handle>(s, std::move(events));
  }

  // Starts wait until `open(true)`.
  void open(bool on) {
    {
      std::lock_guard lk(mu_);
      open_ = on;
    }
    held_.notify_all();
  }
  // The i-th session started (from 0); none when it has not come in time.
  std::shared_ptr<Scripted> session(std::size_t i) {
    std::unique_lock lk(mu_);
    if (!held_.wait_for(lk, lumra::testing::kPatience, [&] { return started_.size() > i; }))
      return nullptr;
    return started_[i];
  }
  std::size_t started() {
    std::lock_guard lk(mu_);
    return started_.size();
  }

 private:
  class Handle final : public host::Session {
   public:
    Handle(std::shared_ptr<Scripted> s, base::Receiver<host::Event> events)
        : s_(std::move(s)), events_(std::move(events)) {}
    ~Handle() override { s_->dropped = true; }
    base::Receiver<host::Event>& events() override { return events_; }
    host::Controls controls() const override { return s_->controls; }
    void set_glossary(std::string) override {}
    void set_team_glossary(std::string) override {}

   private:
    std::shared_ptr<Scripted> s_;
    base::Receiver<host::Event> events_;
  };

  std::mutex mu_;
  std::condition_variable held_;
  bool open_ = true;
  std::vector<std::shared_ptr<Scripted>> started_;
};

}  // namespace lumra::viewing::test
