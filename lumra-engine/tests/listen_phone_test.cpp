#include <gtest/gtest.h>

#include "listen_system_support.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/listen/phone.hpp"

namespace lumra::engine::listen::phone {
namespace {

using namespace std::chrono_literals;
using system::testing::Provider;
using boost::Piece;
namespace heard = system::heard;

// The cloud stream's script.
struct Cloud {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> asked;
  std::vector<std::pair<std::uint64_t, std::size_t>> fed;
  std::function<std::optional<std::vector<Piece>>(std::uint64_t, std::uint64_t, bool)> answer =
      [](auto, auto, bool) { return std::vector<Piece>{}; };
  int forgotten = 0;
};

class CloudStream final : public boost::Stream {
 public:
  explicit CloudStream(std::shared_ptr<Cloud> c) : c_(std::move(c)) {}
  std::string debug_text() const override { return "cloud"; }
  void feed(std::uint64_t start, std::span<const float> s) override { c_->fed.emplace_back(start, s.size()); }
  std::optional<std::vector<Piece>> heard(std::uint64_t from, std::uint64_t until, bool final) override {
    c_->asked.emplace_back(from, until, final);
    return c_->answer(from, until, final);
  }
  bool streaming() override { return true; }
  void forget() override { ++c_->forgotten; }
  bool rough() const override { return false; }
  std::optional<std::uint64_t> ended(std::uint64_t, std::uint64_t) override { return std::nullopt; }
  void took(std::uint64_t) override {}

 private:
  std::shared_ptr<Cloud> c_;
};

// A detector the test steers: it closes an utterance when told to.
struct Detector {
  std::size_t pushed = 0;
  std::optional<std::uint64_t> open;
  std::deque<std::optional<vad::Span>> closes;  // per pushed frame; empty: nothing
  bool fail = false;
  int made = 0;
  bool cannot_make = false;
};

class ScriptedCuts final : public vad::Cuts {
 public:
  explicit ScriptedCuts(std::shared_ptr<Detector> d) : d_(std::move(d)) {}
  std::expected<std::optional<vad::Span>, vad::Error> push(std::span<const float> frame) override {
    EXPECT_EQ(frame.size(), 512u);
    ++d_->pushed;
    if (d_->fail) return std::unexpected(vad::Error("model broke"));
    if (d_->closes.empty()) return std::nullopt;
    auto c = d_->closes.front();
    d_->closes.pop_front();
    return c;
  }
  std::optional<std::uint64_t> open() const override { return d_->open; }

 private:
  std::shared_ptr<Detector> d_;
};

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  core::EngineConfig config = core::EngineConfig::make("/m", "/p", "/t");
  std::pair<core::EventSender, base::Receiver<core::Event>> events = base::unbounded<core::Event>();
  std::shared_ptr<Cloud> cloud = std::make_shared<Cloud>();
  std::shared_ptr<Detector> detector = std::make_shared<Detector>();
  cloud::soniox::OnStatus on_status;
  Provider provider;
  std::optional<Boost> boost;

  Fixture() {
    config.cloud_recognition = core::CloudRecognition{"https://127.0.0.1:1"};
    boost = start(
        config, events.first,
        boost::Cloud{boost::realtime_cloud().tokens,
                     [this](auto, auto, cloud::soniox::OnStatus s) -> boost::StreamBox {
                       on_status = std::move(s);
                       return std::make_unique<CloudStream>(cloud);
                     }},
        [d = detector]() -> std::expected<std::unique_ptr<vad::Cuts>, Error> {
          ++d->made;
          if (d->cannot_make) return std::unexpected(Error("no model"));
          return std::make_unique<ScriptedCuts>(d);
        },
        clock);
  }
  system::ListeningBox listen(std::string want_name = "Boost recognition") {
    auto got = boost->listen(provider, "en", {"ko"});
    EXPECT_TRUE(got);
    if (!got) return nullptr;
    EXPECT_EQ(got->second, want_name);
    return std::move(got->first);
  }
  void sound(std::size_t samples) {
    std::lock_guard lock(provider.sound->mutex);
    provider.sound->reads.emplace_back(std::vector<float>(samples, 0.1f));
  }
  std::vector<core::Notice> notices() {
    std::vector<core::Notice> out;
    while (auto e = events.second.try_recv())
      if (auto* n = std::get_if<core::event::Notice>(&*e)) out.push_back(n->notice);
    return out;
  }
};

TEST(PhoneBoost, NoCloudRecognitionNoBoost) {
  auto config = core::EngineConfig::make("/m", "/p", "/t");
  auto [tx, rx] = base::unbounded<core::Event>();
  EXPECT_FALSE(start(config, tx));
}

TEST(PhoneBoost, TextJoinsPiecesAndSpacesThoseWithoutSpans) {
  const std::pair<std::vector<Piece>, const char*> cases[] = {
      {{{" Hel", 0, std::pair{0ull, 1ull}, {}}, {"lo", 0, std::pair{1ull, 2ull}, {}}}, "Hello"},
      {{{"one", 5, {}, {}}, {"two", 9, {}, {}}, {" three", 12, {}, {}}}, "one two three"},
      {{}, ""},
  };
  for (const auto& [pieces, want] : cases) EXPECT_EQ(text(pieces), want);
}

TEST(PhoneBoost, AudioIsStreamedCutIntoFramesAndFinishedUtterancesBecomeText) {
  Fixture f;
  f.cloud->answer = [](std::uint64_t, std::uint64_t, bool final) -> std::optional<std::vector<Piece>> {
    if (final) return std::vector<Piece>{{" good morning", 10, {}, {}}};
    return std::vector<Piece>{};
  };
  auto hearing = f.listen();
  f.sound(1000);
  EXPECT_FALSE(hearing->next(10ms));
  EXPECT_EQ(f.detector->pushed, 1u) << "one whole frame, 488 samples kept";
  f.sound(24);
  (void)hearing->next(10ms);
  EXPECT_EQ(f.detector->pushed, 2u);
  EXPECT_EQ(f.cloud->fed, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 1000}, {1000, 24}}));

  f.detector->closes = {vad::Span{0, 1024}};
  f.sound(512);
  auto final = hearing->next(10ms);
  ASSERT_TRUE(final);
  EXPECT_EQ(*final, system::Heard(heard::Final{"good morning"}));
  EXPECT_EQ(f.cloud->asked.back(), (std::tuple<std::uint64_t, std::uint64_t, bool>{0, 1024, true}));
}

TEST(PhoneBoost, PartialsAtMostEveryThreeTenthsOfASecondAndOnlyWhenChanged) {
  Fixture f;
  int asked = 0;
  f.cloud->answer = [&](std::uint64_t, std::uint64_t, bool) -> std::optional<std::vector<Piece>> {
    ++asked;
    return std::vector<Piece>{{asked < 3 ? " hello" : " hello there", 0, {}, {}}};
  };
  auto hearing = f.listen();
  f.detector->open = 0;
  std::vector<system::Heard> got;
  for (int i = 0; i < 40; ++i) {  // 40 × 512 samples: 1.28 s
    f.sound(512);
    if (auto h = hearing->next(10ms)) got.push_back(*h);
  }
  EXPECT_EQ(asked, 4) << "at 4800, 9728, 14848 and 19968 samples";
  EXPECT_EQ(got, (std::vector<system::Heard>{heard::Partial{"hello"}, heard::Partial{"hello there"}}));

  // The utterance closes without an answer from the cloud: the partial stands.
  f.cloud->answer = [](auto, auto, bool) { return std::optional<std::vector<Piece>>(); };
  f.detector->open.reset();
  f.detector->closes = {vad::Span{0, 20992}};
  f.sound(512);
  EXPECT_EQ(hearing->next(10ms), system::Heard(heard::Final{"hello there"}));
  f.detector->closes = {vad::Span{20992, 21504}};
  f.sound(512);
  EXPECT_EQ(hearing->next(10ms), system::Heard(heard::Final{""})) << "nothing heard, nothing shown";
}

TEST(PhoneBoost, TheCloudFailingMidUtteranceFinishesTheTextAndHandsOverOnce) {
  Fixture f;
  f.cloud->answer = [](auto, auto, bool) {
    return std::optional<std::vector<Piece>>(std::vector<Piece>{{" half said", 0, {}, {}}});
  };
  auto hearing = f.listen();
  f.detector->open = 0;
  for (int i = 0; i < 10; ++i) f.sound(512);
  EXPECT_EQ(hearing->next(10ms), system::Heard(heard::Partial{"half said"}));
  f.on_status({cloud::soniox::Status::Kind::Failed, "dropped"});
  EXPECT_EQ(hearing->next(10ms), system::Heard(heard::Final{"half said"}));
  EXPECT_EQ(hearing->next(10ms),
            system::Heard(heard::Stopped{
                "Boost recognition stopped: the cloud recognizer cannot hear the audio now"}));
  EXPECT_EQ(hearing->next(10ms), system::Heard(heard::Stopped{"Boost recognition stopped"}));
  hearing.reset();
  EXPECT_EQ(f.notices(), std::vector<core::Notice>{core::notice::RecognitionOnDevice{"dropped"}})
      << "the cloud client's own notice only";
  auto provider_stream = f.listen("Host Speech");
  EXPECT_TRUE(f.boost->gave_up());
  EXPECT_TRUE(f.notices().empty()) << "no second notice";
  f.listen("Host Speech");
  EXPECT_EQ(f.provider.captured, 1);
}

TEST(PhoneBoost, ACaptureThatStopsRestartsAndTheStreamClockGoesOn) {
  Fixture f;
  auto hearing = f.listen();
  f.sound(1500);
  {
    std::lock_guard lock(f.provider.sound->mutex);
    f.provider.sound->reads.emplace_back(std::unexpected(Error("phone hung up")));
  }
  EXPECT_EQ(hearing->next(10ms), system::Heard(heard::Stopped{"the capture stopped: phone hung up"}));
  hearing.reset();
  auto again = f.listen();
  EXPECT_FALSE(f.boost->gave_up()) << "a capture failure is not giving up";
  f.sound(100);
  (void)again->next(10ms);
  EXPECT_EQ(f.cloud->fed.back(), (std::pair<std::uint64_t, std::size_t>{1500, 100}));
  EXPECT_EQ(f.detector->made, 2) << "a new detector, counting from 0 again";
}

TEST(PhoneBoost, GivingUpOnTheDeviceSide) {
  struct Case {
    const char* name;
    bool capture_fails, detector_missing, detector_fails;
    const char* reason;
  };
  const Case cases[] = {
      {"the capture cannot start", true, false, false, "microphone busy"},
      {"the detector cannot start", false, true, false, "the voice detector did not start: no model"},
      {"the detector fails", false, false, true, "the voice detector failed: model broke"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.capture_fails) f.provider.captures = {std::unexpected(Error("microphone busy"))};
    f.detector->cannot_make = c.detector_missing;
    if (c.detector_fails) {
      auto hearing = f.listen();
      f.detector->fail = true;
      f.sound(512);
      EXPECT_EQ(hearing->next(10ms),
                system::Heard(heard::Stopped{std::string("Boost recognition stopped: ") + c.reason}))
          << c.name;
    }
    auto stream = f.listen("Host Speech");
    EXPECT_EQ(f.notices(), std::vector<core::Notice>{core::notice::RecognitionOnDevice{c.reason}})
        << c.name;
  }

  Fixture p;
  p.provider.captures = {std::unexpected(Error::permission())};
  auto refused = p.boost->listen(p.provider, "en", {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().permission_missing());
  EXPECT_FALSE(p.boost->gave_up()) << "waits for the permission instead";
}

}  // namespace
}  // namespace lumra::engine::listen::phone
