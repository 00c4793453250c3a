#include "myspeech/speaker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "lumra/testing/eventually.hpp"
#include "support.hpp"

namespace lumra::myspeech {
namespace {

using namespace std::chrono_literals;

// What the fake voices spoke, and a gate that holds the first text in the middle.
struct Stage {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> spoken;  // "own:" or "stock:" and the text
  std::vector<Json> told;
  bool hold_first = false;
  bool holding = false;
  bool released = false;
  bool output_fails = false;
  bool own_fails = false;

  void note(std::string what) {
    std::unique_lock lk(mutex);
    spoken.push_back(std::move(what));
    if (hold_first && spoken.size() == 1) {
      holding = true;
      cv.notify_all();
      cv.wait(lk, [&] { return released; });
    }
  }
  void release() {
    std::lock_guard lk(mutex);
    released = true;
    cv.notify_all();
  }
  std::vector<std::string> said() {
    std::lock_guard lk(mutex);
    return spoken;
  }
  std::vector<Json> reports() {
    std::lock_guard lk(mutex);
    return told;
  }
};

class FakeVoice final : public Voice {
 public:
  FakeVoice(Stage& s, std::string kind) : s_(s), kind_(std::move(kind)) {}
  std::expected<void, Error> speak(std::string_view text, const Piece& piece) override {
    s_.note(kind_ + ":" + std::string(text));
    piece(speech::Speech{{0.1f, 0.2f}, 16000});
    return {};
  }
  bool streams() const override { return kind_ == "own"; }

 private:
  Stage& s_;
  std::string kind_;
};

class NullOutput final : public Output {
 public:
  void queue(const speech::Speech&) override {}
  void finish() override {}
};

class FakeVoices final : public Speaker::Surroundings {
 public:
  explicit FakeVoices(Stage& s) : s_(s) {}
  std::expected<std::unique_ptr<Output>, Error> open_output(
      const std::optional<std::string>&) override {
    if (s_.output_fails) return std::unexpected(Error("no device"));
    return std::make_unique<NullOutput>();
  }
  std::unique_ptr<Voice> stock(const speech::WhisperConfig&) override {
    return std::make_unique<FakeVoice>(s_, "stock");
  }
  std::expected<Own, Error> own(const OwnPlan&) override {
    if (s_.own_fails) return std::unexpected(Error("no model"));
    return Own{std::make_unique<FakeVoice>(s_, "own"), 0.2};
  }
  std::uint32_t today() override { return 20'000u; }

 private:
  Stage& s_;
};

// A plan with an own voice whose file is not there (its day is then left alone).
Plan own_plan() {
  Plan p;
  p.own = OwnPlan{"/nowhere", test::print_of(0.5f),
                  std::make_shared<const VoiceFile>("/nonexistent/my-voice.bin", nullptr)};
  return p;
}

struct Running {
  Stage stage;
  base::Crew crew;
  std::optional<Speaker> speaker;
  void start(Plan plan) {
    speaker.emplace(Speaker::start(
        crew, std::move(plan), engine::listen::Hush{},
        [this](const Json& j) {
          std::lock_guard lk(stage.mutex);
          stage.told.push_back(j);
        },
        std::make_shared<FakeVoices>(stage)));
  }
  ~Running() {
    stage.release();
    speaker.reset();
    crew.join_all();
  }
};

TEST(Speaker, OnlyTheNewestWaitingTextIsSpokenAndBlankTextsAreIgnored) {
  Running r;
  r.stage.hold_first = true;
  r.start(Plan{});
  r.speaker->say("one");
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lk(r.stage.mutex);
    return r.stage.holding;
  }));
  r.speaker->say("two");
  r.speaker->say("   ");
  r.speaker->say(" three ");
  r.stage.release();
  ASSERT_TRUE(testing::eventually([&] { return r.stage.said().size() == 2; }));
  EXPECT_EQ(r.stage.said(), (std::vector<std::string>{"stock:one", "stock:three"}));
  EXPECT_EQ(r.stage.reports().front(),
            (Json{{"kind", "voice"}, {"state", "on"}, {"own", false}, {"code", nullptr}}));
}

TEST(Speaker, TheOwnVoiceDisclosesFirstAndForgettingFallsBackToStock) {
  Running r;
  r.start(own_plan());
  ASSERT_TRUE(testing::eventually([&] { return r.speaker->reads_in_own_voice(); }));
  r.speaker->say("hello");
  ASSERT_TRUE(testing::eventually([&] { return r.stage.said().size() == 2; }));
  r.speaker->say("again");
  ASSERT_TRUE(testing::eventually([&] { return r.stage.said().size() == 3; }));
  r.speaker->forget_voice();
  ASSERT_TRUE(testing::eventually([&] { return !r.speaker->reads_in_own_voice(); }));
  r.speaker->say("after");
  ASSERT_TRUE(testing::eventually([&] { return r.stage.said().size() == 4; }));
  EXPECT_EQ(r.stage.said(), (std::vector<std::string>{"own:" + std::string(kDisclosure),
                                                      "own:hello", "own:again", "stock:after"}));
  EXPECT_EQ(r.stage.reports(),
            (std::vector<Json>{{{"kind", "voice"}, {"state", "on"}, {"own", true}, {"slow", true}},
                               {{"kind", "voice"}, {"state", "on"}, {"own", false}}}));
}

TEST(Speaker, FailuresAreReported) {
  {
    Running r;
    r.stage.own_fails = true;
    r.start(own_plan());
    r.speaker->say("text");
    ASSERT_TRUE(testing::eventually([&] { return r.stage.said().size() == 1; }));
    EXPECT_EQ(r.stage.said()[0], "stock:text");  // no disclosure for the stock voice
    EXPECT_EQ(r.stage.reports()[0],
              (Json{{"kind", "voice"}, {"state", "on"}, {"own", false}, {"code", "own-failed"}}));
  }
  Running r;
  r.stage.output_fails = true;
  r.start(Plan{});
  ASSERT_TRUE(testing::eventually([&] { return !r.stage.reports().empty(); }));
  EXPECT_EQ(r.stage.reports()[0],
            (Json{{"kind", "voice"}, {"state", "failed"}, {"code", "output"}}));
  r.speaker->say("never spoken");
  EXPECT_TRUE(r.stage.said().empty());
}

}  // namespace
}  // namespace lumra::myspeech
