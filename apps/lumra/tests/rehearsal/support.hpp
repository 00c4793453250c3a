#pragma once

// A coach over a scripted model and a manual clock, with every event it sends recorded.

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/translate/translator/base_model.hpp"
#include "meeting/rehearsal/rehearsal.hpp"

namespace lumra::meeting::rehearsal::test {

using namespace std::chrono_literals;
namespace tr = translate::translator;

// Answers each chat with the next step: a text, nothing, a failure, or nothing once the
// caller's stop test holds (a model that never finishes).
class Scripted final : public tr::Chat {
 public:
  enum class Step { Text, Nothing, Fail, Block };
  struct Call {
    std::vector<tr::Message> messages;
    std::uint32_t max_tokens = 0;
    bool base_model = false;
  };

  void then(Step step, std::string text = {}) {
    std::lock_guard lk(mu_);
    steps_.push_back({step, std::move(text)});
  }
  void then_text(std::string text) { then(Step::Text, std::move(text)); }
  std::vector<Call> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::size_t count() {
    std::lock_guard lk(mu_);
    return calls_.size();
  }

  tr::Answer chat(tr::Messages, std::uint32_t) override {
    return std::unexpected(tr::Error::request("not this call"));
  }
  tr::MaybeAnswer chat_on_device_until(tr::Messages messages, std::uint32_t max_tokens,
                                       const tr::Until& until) override {
    std::pair<Step, std::string> step{Step::Block, ""};
    {
      std::lock_guard lk(mu_);
      calls_.push_back({{messages.begin(), messages.end()}, max_tokens, tr::wants_base_model()});
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
    }
    switch (step.first) {
      case Step::Text:
        return step.second;
      case Step::Nothing:
        return std::optional<std::string>();
      case Step::Fail:
        return std::unexpected(tr::Error::request("status 500"));
      case Step::Block:
        while (!until()) std::this_thread::sleep_for(1ms);
        return std::optional<std::string>();
    }
    return std::optional<std::string>();
  }

 private:
  std::mutex mu_;
  std::deque<std::pair<Step, std::string>> steps_;
  std::vector<Call> calls_;
};

inline const std::string kQuestions = R"({"questions":["Q1?","Q2?","Q3?"]})";
inline std::string feedback(const std::string& tag) {
  return R"({"intentSummary":")" + tag + R"(","missingOrUnclear":"m","suggestedWording":"w"})";
}

struct World {
  base::ManualClock clock;
  std::shared_ptr<Scripted> chat = std::make_shared<Scripted>();
  std::atomic<int> joins{0};
  // The next joins take as long as the model server's start: until they are given up.
  std::atomic<int> slow_joins{0};
  std::atomic<bool> meeting{false};
  std::atomic<bool> engine{false};
  std::atomic<bool> fits{true};
  std::atomic<bool> running{false};
  std::atomic<bool> missing{false};
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  std::unique_ptr<Rehearsal> coach;

  // The program around the coach, as the flags above.
  struct Around final : Rehearsal::Surroundings {
    Around(World& w, EngineConfig config) : w(w), given(std::move(config)) {}
    std::expected<EngineConfig, Code> config() override {
      if (w.missing.load()) return std::unexpected("models-missing");
      return given;
    }
    bool meeting_on() override { return w.meeting.load(); }
    bool engine_exists() override { return w.engine.load(); }
    bool fits(const EngineConfig&) override { return w.fits.load(); }
    void emit(const std::string& event, const Json& payload) override {
      std::lock_guard lk(w.mu);
      w.events.emplace_back(event, payload);
    }
    World& w;
    EngineConfig given;
  };

  explicit World(std::optional<Model> model = std::nullopt, EngineConfig config = EngineConfig{}) {
    Model m;
    if (model) {
      m = std::move(*model);
    } else {
      m.running = [this](const ServerConfig&) { return running.load(); };
      m.join = [this](const ServerConfig&,
                      const StopFlag& abort) -> std::expected<Server, std::string> {
        ++joins;
        if (slow_joins.fetch_sub(1) > 0) {
          while (!abort.load()) std::this_thread::sleep_for(1ms);
          return std::unexpected("the start was given up");
        }
        return Server(chat);
      };
    }
    coach = std::make_unique<Rehearsal>(std::make_shared<Around>(*this, std::move(config)),
                                        std::move(m), clock);
  }
  ~World() { coach.reset(); }

  std::size_t event_count() {
    std::lock_guard lk(mu);
    return events.size();
  }
  std::vector<std::pair<std::string, Json>> seen() {
    std::lock_guard lk(mu);
    return events;
  }
  Rehearsal::Reply start(std::uint64_t id = 7, const std::string& scenario = "A budget review",
                         const std::string& language = "en") {
    return coach->start(id, scenario, language);
  }
  std::future<Rehearsal::Reply> start_later(std::uint64_t id = 7) {
    return std::async(std::launch::async, [this, id] { return start(id); });
  }
};

inline std::string code_of(const Rehearsal::Reply& r) {
  return r ? std::string("ok") : r.error().value("code", std::string("?"));
}

}  // namespace lumra::meeting::rehearsal::test
