#include "myspeech/camera.hpp"

#include <gtest/gtest.h>

namespace lumra::myspeech {
namespace {

using camera::Activation;
using Kind = Activation::Kind;

struct Record {
  int started = 0;
  int stopped = 0;
  std::vector<std::string> captions;  // "" for a clear
};

class FakeFeed final : public camera::Feed {
 public:
  explicit FakeFeed(Record& r) : r_(r) {}
  ~FakeFeed() override { ++r_.stopped; }
  void set_caption(const std::string& text) override { r_.captions.push_back(text); }
  void clear_caption() override { r_.captions.push_back(""); }
  camera::FeedStatus status() const override { return {true, "Cam 1", false}; }

 private:
  Record& r_;
};

class FakeDevice final : public camera::Device {
 public:
  explicit FakeDevice(Record& r) : r_(r) {}
  Activation state(std::chrono::milliseconds) override { return now; }
  Activation activate(std::chrono::milliseconds) override { return set_up; }
  std::expected<std::unique_ptr<camera::Feed>, Error> start(
      std::optional<std::string> cam, camera::Look,
      std::optional<std::vector<std::uint8_t>>) override {
    webcam = cam;
    if (refuse) return std::unexpected(Error(*refuse));
    ++r_.started;
    return std::make_unique<FakeFeed>(r_);
  }
  Activation now{Kind::Active, ""};
  Activation set_up{Kind::Active, ""};
  std::optional<std::string> refuse;
  std::optional<std::string> webcam;

 private:
  Record& r_;
};

struct Rig {
  Record record;
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>(record);
  bool enabled = true;
  std::string webcam_setting;
  struct Around final : Camera::Surroundings {
    explicit Around(Rig& r) : rig(r) {}
    bool enabled() override { return rig.enabled; }
    std::optional<std::string> webcam() override { return rig.webcam_setting; }
    camera::Look look() override { return {}; }
    std::optional<std::vector<std::uint8_t>> font() override { return std::nullopt; }
    Rig& rig;
  };
  Camera camera{device, std::make_shared<Around>(*this)};
};

TEST(Camera, TheSwitchOffAnswersDisabledAndStopsARunningFeed) {
  Rig rig;
  EXPECT_EQ(rig.camera.command("on")["on"], true);
  rig.enabled = false;
  for (const char* what : {"on", "set_up"}) {
    Json status = rig.camera.command(what);
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["support"], "disabled");
    EXPECT_EQ(rig.record.started, 1);
  }
  EXPECT_TRUE(rig.camera.is_on());  // only the status turns it off
  Json status = rig.camera.command("status");
  EXPECT_EQ(status["on"], false);
  EXPECT_EQ(rig.record.stopped, 1);
}

TEST(Camera, TurningOnTwiceStartsOneFeedAndAnswersItsStatus) {
  Rig rig;
  rig.webcam_setting = "   ";
  rig.camera.command("on");
  EXPECT_EQ(rig.device->webcam, std::nullopt);  // blank counts as none
  Json status = rig.camera.command("on");
  EXPECT_EQ(rig.record.started, 1);
  EXPECT_EQ(status, (Json{{"enabled", true},
                          {"error", nullptr},
                          {"in_use", true},
                          {"no_webcam", false},
                          {"on", true},
                          {"support", "ready"},
                          {"webcam", "Cam 1"}}));
  EXPECT_EQ(rig.camera.command("off")["on"], false);
  EXPECT_EQ(rig.record.stopped, 1);
}

TEST(Camera, SetUpAndStartFailuresBecomeTheStoredError) {
  Rig rig;
  struct Case {
    Activation outcome;
    Json error;
  };
  const std::vector<Case> cases = {
      {{Kind::Active, ""}, nullptr},
      {{Kind::Inactive, ""}, nullptr},
      {{Kind::Unavailable, "entitlement"}, "set-up: entitlement"},
      {{Kind::Failed, "cancelled"}, "cancelled"},
      {{Kind::Failed, "no device"}, "set-up: no device"},
  };
  for (const auto& c : cases) {
    rig.camera.set_error("earlier");
    rig.device->set_up = c.outcome;
    EXPECT_EQ(rig.camera.command("set_up")["error"], c.error) << c.outcome.text;
  }
  rig.device->refuse = "no font";
  EXPECT_EQ(rig.camera.command("on")["error"], "no font");
  rig.device->refuse.reset();
  EXPECT_EQ(rig.camera.command("on")["error"], nullptr);  // a start clears it
  // The extension's words.
  const std::vector<std::pair<Activation, std::string>> words = {
      {{Kind::Active, ""}, "ready"},
      {{Kind::Inactive, ""}, "not-set-up"},
      {{Kind::Unavailable, "missing"}, "missing"},
      {{Kind::Failed, "timed out"}, "not-set-up"}};
  for (const auto& [a, word] : words) {
    rig.device->now = a;
    EXPECT_EQ(rig.camera.support(), word);
  }
}

TEST(Camera, MySpeechEventsSetOrClearTheCaption) {
  Rig rig;
  rig.camera.on_event(Json{{"kind", "line"}, {"target", "dropped while off"}});
  rig.camera.command("on");
  const std::vector<Json> events = {
      Json{{"kind", "line"}, {"target", "  Hello there  "}},
      Json{{"kind", "draft"}, {"target", "we will  meet soon"}, {"masked", 2}},
      Json{{"kind", "draft"}, {"target", "all masked"}, {"masked", 5}},  // no change
      Json{{"kind", "draft"}, {"target", "not counted"}, {"masked", -1}},
      Json{{"kind", "draft"}, {"target", 7}},           // no change
      Json{{"kind", "state"}, {"state", "listening"}},  // no change
      Json{{"kind", "line"}, {"target", "   "}},
      Json{{"kind", "line"}, {"target", "Next"}},
      Json{{"kind", "state"}},
      Json{{"kind", "notice"}, {"notice", "caught-up"}},  // no change
      Json{{"target", "no kind"}},                        // no change
      Json{{"kind", "line"}},
  };
  for (const auto& e : events) rig.camera.on_event(e);
  EXPECT_EQ(rig.record.captions, (std::vector<std::string>{"Hello there", "we will", "not counted",
                                                           "", "Next", "", ""}));
}

}  // namespace
}  // namespace lumra::myspeech
