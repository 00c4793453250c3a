#pragma once

// A scripted server over the fake chat, and a running translation or caption thread on a
// manual clock with its queue and a captured event channel, for the orchestration tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/server.hpp"
#include "lumra/engine/orchestrate/translation.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/translate/fake_chat.hpp"

namespace lumra::engine::orchestrate::test {

using namespace std::chrono_literals;
namespace msg = core::to_translator;
using lumra::testing::eventually;
using lumra::testing::kPatience;
using tr::FakeChat;

struct ServerScript {
  std::mutex mutex;
  std::deque<std::expected<void, Error>> checks;  // then healthy
  std::optional<ProbeOutcome> probe;
  bool more_time = false;
  std::deque<float> speeds;
  ServerFacts facts;
  std::atomic<int> stopped{0};
  // What the server says of keeping pairs here; the real one knows nothing of pairs.
  bool keeps_on_device = true;
};

class FakeServer final : public Forwarding<Server> {
 public:
  explicit FakeServer(FakeChat chat, std::shared_ptr<ServerScript> script = nullptr,
                      bool in_process = false)
      : chat_(std::move(chat)),
        script_(script ? std::move(script) : std::make_shared<ServerScript>()),
        in_process_(in_process) {}

  std::expected<void, Error> check() override {
    std::lock_guard lock(script_->mutex);
    if (script_->checks.empty()) return {};
    auto c = script_->checks.front();
    script_->checks.pop_front();
    return c;
  }
  ProbeOutcome probe() override {
    std::lock_guard lock(script_->mutex);
    return script_->probe.value_or(ProbeOutcome{});
  }
  bool allow_more_time() override { return script_->more_time; }
  std::optional<float> generation_speed() override {
    std::lock_guard lock(script_->mutex);
    if (script_->speeds.empty()) return std::nullopt;
    float s = script_->speeds.front();
    script_->speeds.pop_front();
    return s < 0 ? std::nullopt : std::optional<float>(s);
  }
  bool in_process() const override { return in_process_; }
  ServerFacts facts() const override { return script_->facts; }
  core::SharedStopper stopper() const override {
    return [s = script_] { ++s->stopped; };
  }

 public:
  bool keeps_on_device(std::string_view) override { return script_->keeps_on_device; }

 protected:
  tr::ChatRef inner() override { return chat_; }

 private:
  FakeChat chat_;
  std::shared_ptr<ServerScript> script_;
  bool in_process_;
};

// The user message of a call: what the model was asked to translate.
inline std::string last_user(const tr::Call& call) {
  for (auto it = call.messages.rbegin(); it != call.messages.rend(); ++it) {
    if (it->role == tr::ChatRole::User) return it->content;
  }
  return {};
}

// The pair a request was made for: named by the call, or else the pair whose system
// prompt opens it (the server sees no pair once the backend decided it stays here).
inline std::string pair_of(const tr::Call& call) {
  if (!call.pair.empty() || call.messages.empty()) return call.pair;
  const auto& system = call.messages.front().content;
  for (const auto& pack : tr::pair_packs()) {
    if (!pack.system.empty() && system.starts_with(pack.system)) return std::string(pack.key);
  }
  return {};
}

// Answers each line by the first table key its request holds, else "Hola".
inline FakeChat table_chat(std::vector<std::pair<std::string, std::string>> table) {
  FakeChat chat;
  chat.set_responder([table = std::move(table)](const tr::Call& call) {
    std::string user = last_user(call);
    for (const auto& [key, answer] : table) {
      if (user.find(key) != std::string::npos) return tr::Reply::text(answer);
    }
    return tr::Reply::text("Hola");
  });
  return chat;
}

inline core::ToTranslator translator_message(ServerBox server, std::string_view pair = "en-es") {
  auto loaded = std::make_unique<Loaded>();
  loaded->translator =
      std::make_unique<Translator>(std::make_shared<Backend>(std::move(server)), *tr::pack(pair));
  return msg::Translator{std::move(loaded)};
}

// The arguments of a translation thread on the test's queue, events and clock, with a
// store of kept lines.
inline TranslationArgs thread_args(base::Receiver<core::ToTranslator> in, core::EventSender events,
                                   core::Flag stop, core::ClockRef clock,
                                   std::string_view pair = "en-es") {
  TranslationArgs args;
  args.queue = std::move(in);
  args.events = events;
  args.stop = std::move(stop);
  args.clock = std::move(clock);
  args.pair = *tr::pack(pair);
  args.memory.kept = std::make_shared<Kept>(std::move(events));
  return args;
}

inline core::ToTranslator heard(std::uint64_t id, std::string text, base::Instant at) {
  core::HeardLine line;
  line.id = id;
  line.text = std::move(text);
  line.heard_at = at;
  line.sent_at = at;
  return msg::Line{std::move(line)};
}

template <class E>
const E* as(const core::Event& e) {
  return std::get_if<E>(&e);
}
template <class N>
const N* notice_of(const core::Event& e) {
  auto* n = std::get_if<core::event::Notice>(&e);
  return n ? std::get_if<N>(&n->notice) : nullptr;
}

// The arguments of an English–Spanish caption thread, with a store of kept lines.
inline CaptionArgs caption_args(base::Receiver<core::ToTranslator> in, core::EventSender events,
                                core::Flag stop, core::ClockRef clock) {
  CaptionArgs args;
  args.queue = std::move(in);
  args.events = events;
  args.stop = std::move(stop);
  args.clock = std::move(clock);
  args.pair = *tr::pack("en-es");
  args.kept = std::make_shared<Kept>(std::move(events));
  return args;
}

// A finished line as the kept lines hold it, translated on the device.
inline core::Line kept_line(std::uint64_t id, std::string source, std::string target,
                            std::string from = "en", std::string into = "es") {
  core::Line l;
  l.id = id;
  l.source = std::move(source);
  l.target = std::move(target);
  l.language = std::move(from);
  l.target_language = std::move(into);
  l.via = "device";
  return l;
}

// A thread under test, its queue, its events and its clock.
class Running {
 public:
  using Body = std::function<void(base::Receiver<core::ToTranslator>, core::EventSender,
                                  core::Flag, core::ClockRef)>;

  explicit Running(Body body) : clock_(std::make_shared<base::ManualClock>()) {
    auto [to, in] = base::unbounded<core::ToTranslator>();
    auto [events, events_in] = base::unbounded<core::Event>();
    to_ = std::move(to);
    events_ = std::move(events_in);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([body = std::move(body), in = std::move(in),
                           events = std::move(events), stop = stop_, clock = clock_,
                           this]() mutable {
      body(std::move(in), std::move(events), stop, clock);
      done_.store(true);
    });
  }
  ~Running() {
    stop_->store(true);
    to_ = {};
    if (thread_.joinable()) thread_.join();
  }

  base::ManualClock& clock() { return *clock_; }
  base::Instant now() const { return clock_->now(); }
  void send(core::ToTranslator m) { ASSERT_TRUE(to_.send(std::move(m)).has_value()); }
  void close() { to_ = {}; }
  // The thread ended by itself.
  bool ended(std::chrono::milliseconds limit = kPatience) {
    return eventually([&] { return done_.load(); }, limit);
  }

  // The next event (real time), or nothing. While ticking, the clock moves 200 ms every
  // few real milliseconds of the wait, so the thread's timed waits run out.
  std::optional<core::Event> next(std::chrono::milliseconds limit = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return std::nullopt;
      auto step = ticking_ ? std::min<std::chrono::nanoseconds>(left, 5ms) : left;
      auto r = events_.recv_timeout(step);
      if (r) {
        seen_.push_back(*r);
        return *r;
      }
      if (r.error() == base::RecvFailure::Disconnected) return std::nullopt;
      if (ticking_) clock_->advance(200ms);
    }
  }
  void ticking(bool on) { ticking_ = on; }
  // Lets the thread take what was sent and go back to its timed wait. With work left
  // it goes through waits of no length instead of sleeping.
  void settle() {
    EXPECT_TRUE(eventually([&] { return done_.load() || to_.len() == 0; }));
    const auto begun = clock_->sleeps_begun();
    EXPECT_TRUE(eventually([&] {
      return done_.load() || clock_->sleeps_begun() > begun || clock_->wait_for_sleepers(1, 0ms);
    }));
  }
  // The next event that `pick` accepts; events skipped on the way are kept in `seen`.
  template <class Pick>
  auto next_where(Pick pick, std::chrono::milliseconds limit)
      -> std::optional<std::remove_cvref_t<decltype(*pick(std::declval<const core::Event&>()))>> {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return std::nullopt;
      auto e = next(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (!e) return std::nullopt;
      if (auto* hit = pick(*e)) return *hit;
    }
  }
  template <class E>
  std::optional<E> next_of(std::chrono::milliseconds limit = kPatience) {
    return next_where([](const core::Event& e) { return as<E>(e); }, limit);
  }
  template <class N>
  std::optional<N> next_notice(std::chrono::milliseconds limit = kPatience) {
    return next_where([](const core::Event& e) { return notice_of<N>(e); }, limit);
  }
  // Nothing more arrives within a short real wait.
  bool quiet(std::chrono::milliseconds limit = 150ms) {
    auto e = next(limit);
    return !e.has_value();
  }
  const std::vector<core::Event>& seen() const { return seen_; }

 private:
  std::shared_ptr<base::ManualClock> clock_;
  core::TranslatorSender to_;
  base::Receiver<core::Event> events_;
  core::Flag stop_;
  std::thread thread_;
  std::vector<core::Event> seen_;
  std::atomic<bool> done_{false};
  bool ticking_ = false;
};

}  // namespace lumra::engine::orchestrate::test
