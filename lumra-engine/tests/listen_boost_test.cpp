#include <gtest/gtest.h>

#include <deque>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/listen/boost.hpp"

namespace lumra::engine::listen::boost {
namespace {

// What a scripted stream was asked, and what it answers.
struct StreamScript {
  std::deque<std::optional<std::vector<Piece>>> answers;
  std::vector<std::tuple<Position, Position, bool>> asked;
  std::vector<std::pair<Position, std::size_t>> fed;
  bool live = true;
  bool rough = false;
  int forgotten = 0;
  bool dropped = false;
  std::vector<Position> took;
};

class ScriptedStream final : public Stream {
 public:
  explicit ScriptedStream(std::shared_ptr<StreamScript> s) : s_(std::move(s)) {}
  ~ScriptedStream() override { s_->dropped = true; }
  std::string debug_text() const override { return "scripted"; }
  void feed(Position start, std::span<const float> samples) override {
    s_->fed.emplace_back(start, samples.size());
  }
  std::optional<std::vector<Piece>> heard(Position from, Position until, bool final) override {
    s_->asked.emplace_back(from, until, final);
    if (s_->answers.empty()) return std::vector<Piece>{};
    auto next = s_->answers.front();
    s_->answers.pop_front();
    return next;
  }
  bool streaming() override { return s_->live; }
  void forget() override { ++s_->forgotten; }
  bool rough() const override { return s_->rough; }
  std::optional<Position> ended(Position from, Position) override { return from + 7; }
  void took(Position position) override { s_->took.push_back(position); }

 private:
  std::shared_ptr<StreamScript> s_;
};

struct Fixture {
  std::shared_ptr<StreamScript> stream = std::make_shared<StreamScript>();
  std::shared_ptr<asr::FakeScript> device;
  core::RecognizerBox slot;
  core::EngineConfig config = core::EngineConfig::make("/m", "/p", "/t");
  std::pair<core::EventSender, base::Receiver<core::Event>> events =
      base::unbounded<core::Event>();
  std::optional<cloud::soniox::RealtimeConfig> settings;
  cloud::soniox::OnStatus on_status;

  Fixture() {
    auto [r, s] = asr::FakeRecognizer::make();
    slot = std::move(r);
    device = s;
    config.cloud_recognition = core::CloudRecognition{"https://127.0.0.1:1"};
  }
  Cloud how() {
    return Cloud{[](const core::CloudRecognition& c) { return realtime_cloud().tokens(c); },
                 [this](cloud::soniox::RealtimeConfig c, std::shared_ptr<cloud::tokens::Tokens>,
                        cloud::soniox::OnStatus status) -> StreamBox {
                   settings = c;
                   on_status = std::move(status);
                   return std::make_unique<ScriptedStream>(stream);
                 }};
  }
  std::optional<Boost> boosted() { return start(config, slot, events.first, how()); }
};

Piece spanned(std::string text, Position from, std::optional<std::string> language = {}) {
  return Piece{std::move(text), from + 100, std::pair{from, from + 100}, std::move(language)};
}

TEST(Boost, WithoutCloudRecognitionNothingStartsAndTheSlotKeepsItsRecognizer) {
  Fixture f;
  f.config.cloud_recognition.reset();
  auto* before = f.slot.get();
  EXPECT_FALSE(f.boosted());
  EXPECT_EQ(f.slot.get(), before);
  EXPECT_FALSE(f.settings) << "no stream was opened";
}

TEST(Boost, TheStreamHearsBothLanguagesOfThePairAndStatusesBecomeNotices) {
  Fixture f;
  f.config.pack = *core::pack("ko-en");
  auto boost = f.boosted();
  ASSERT_TRUE(boost);
  ASSERT_TRUE(f.settings);
  EXPECT_EQ(f.settings->language_hints, (std::vector<std::string>{"ko", "en"}));
  EXPECT_EQ(f.settings->longest_wait, cloud::soniox::RealtimeConfig{}.longest_wait);

  f.on_status({cloud::soniox::Status::Kind::Streaming, ""});
  f.on_status({cloud::soniox::Status::Kind::Failed, "socket closed"});
  auto notice = [&] {
    auto e = f.events.second.try_recv();
    EXPECT_TRUE(e);
    return std::get<core::event::Notice>(*e).notice;
  };
  EXPECT_EQ(notice(), core::Notice(core::notice::RecognitionInCloud{}));
  EXPECT_EQ(notice(), core::Notice(core::notice::RecognitionOnDevice{"socket closed"}));
}

TEST(Boost, AFailureFlagIsRaisedWhenTheCloudFails) {
  Fixture f;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto stream = open_cloud(f.config, f.events.first, flag, f.how());
  ASSERT_TRUE(stream);
  f.on_status({cloud::soniox::Status::Kind::Streaming, ""});
  EXPECT_FALSE(flag->load());
  f.on_status({cloud::soniox::Status::Kind::Failed, "gone"});
  EXPECT_TRUE(flag->load());
}

TEST(Boost, RequestsTheCloudCannotAnswerFallBackToTheDevice) {
  Fixture f;
  auto boost = f.boosted();
  f.device->push_text("from the device");
  f.device->push_text("second");
  auto& r = *f.slot;

  f.stream->answers = {std::nullopt};
  auto t = r.recognize_at(16000, std::vector<float>(32000), false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text(), "from the device") << "stream not live";
  EXPECT_EQ(r.heard_in(), std::nullopt);

  f.stream->answers = {std::vector<Piece>{}};
  t = r.recognize_at(16000, std::vector<float>(32000), false);
  EXPECT_EQ(t->text(), "second") << "a final request the cloud heard nothing for";
  EXPECT_EQ(r.heard_in(), std::nullopt);

  f.stream->answers = {std::vector<Piece>{}};
  t = r.recognize_at(16000, std::vector<float>(32000), true);
  EXPECT_TRUE(t->tokens.empty()) << "an interim request is not handed to the device";
  EXPECT_EQ(f.stream->asked,
            (std::vector<std::tuple<Position, Position, bool>>{
                {16000, 48000, true}, {16000, 48000, true}, {16000, 48000, false}}));
}

TEST(Boost, PiecesBecomeTokensWithTimesThatNeverGoBack) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::pair<std::string, float>> tokens;
  };
  const Position start = 32000;  // request of 2 s
  const Case cases[] = {
      {"a word in syllables, then a new word",
       {spanned("Sy", start + 1600), spanned("lla", start + 3200), spanned("ble", start + 1000),
        spanned(" next", start + 8000)},
       {{" Sy", 0.1f}, {"lla", 0.2f}, {"ble", 0.2f}, {" next", 0.5f}}},
      {"no span, two words, first in the transcript",
       {Piece{"hello there", start + 16000, std::nullopt, std::nullopt}},
       {{" hello", 0.2f}, {" there", 0.4f}}},
      {"a span before the request and one past its end",
       {spanned(" early", start - 4000), spanned(" late", start + 64000)},
       {{" early", 0.0f}, {" late", 2.0f}}},
      {"an empty first piece becomes a space",
       {spanned("", start)}, {{" ", 0.0f}}},
      {"a piece without a span continues the previous token",
       {spanned(" wor", start + 3200), Piece{"ds again", start + 16000, std::nullopt, std::nullopt},
        Piece{"", start + 20000, std::nullopt, std::nullopt}},
       {{" wor", 0.2f}, {"ds", 0.3f}, {" again", 0.4f}}},
  };
  for (const auto& c : cases) {
    auto t = tokens_of(c.pieces, start, 32000);
    ASSERT_EQ(t.tokens.size(), c.tokens.size()) << c.name;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(t.tokens[i].text, c.tokens[i].first) << c.name << " token " << i;
      EXPECT_NEAR(t.tokens[i].time, c.tokens[i].second, 1e-5) << c.name << " token " << i;
      EXPECT_FALSE(t.tokens[i].logprob) << c.name;
    }
    EXPECT_FALSE(t.mean_logprob);
  }
}

TEST(Boost, HeardInIsTheLanguageWithMostLettersAndTheLaterOnATie) {
  struct Case {
    std::vector<Piece> pieces;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{spanned(" 안녕하세요", 0, "ko-KR"), spanned(" hi", 0, "en")}, "ko"},
      {{spanned(" ab", 0, "en"), spanned(" 가나", 0, "ko")}, "ko"},
      {{spanned(" 가나", 0, "ko"), spanned(" ab", 0, "en")}, "en"},
      {{spanned(" ...", 0, "ja"), spanned(" x", 0)}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(spoken_in(c.pieces), c.want);

  Fixture f;
  auto boost = f.boosted();
  f.stream->answers = {std::vector<Piece>{spanned(" 네", 0, "ko"), spanned(" yes yes", 0, "en")}};
  ASSERT_TRUE(f.slot->recognize_at(0, std::vector<float>(16000), false));
  EXPECT_EQ(f.slot->heard_in(), "en");
}

TEST(Boost, TheBoostedRecognizerPassesTheRestToTheDeviceAndTheCloud) {
  Fixture f;
  f.device->set_repeats(true);
  f.device->set_rough_timing(false);
  auto boost = f.boosted();
  auto& r = *f.slot;
  EXPECT_FALSE(r.repeats()) << "even though the device repeats";
  EXPECT_FALSE(r.rough_timing());
  f.stream->rough = true;
  EXPECT_TRUE(r.rough_timing());
  f.stream->live = false;
  EXPECT_FALSE(r.rough_timing());
  r.feed(512, std::vector<float>(512));
  r.took(1024);
  r.forget();
  EXPECT_EQ(r.ended(100, 200), 107u) << "the cloud's end";
  EXPECT_EQ(f.stream->fed, (std::vector<std::pair<Position, std::size_t>>{{512, 512}}));
  EXPECT_EQ(f.stream->took, std::vector<Position>{1024});
  EXPECT_EQ(f.stream->forgotten, 1);
  std::vector<std::string> ops;
  for (const auto& call : f.device->calls()) ops.push_back(call.operation);
  EXPECT_NE(std::ranges::find(ops, "feed"), ops.end());
  EXPECT_NE(std::ranges::find(ops, "took"), ops.end());
  EXPECT_NE(std::ranges::find(ops, "forget"), ops.end());
}

TEST(Boost, GivingBackEndsTheStreamAndRestoresTheDevice) {
  Fixture f;
  auto* device = f.slot.get();
  auto boost = f.boosted();
  EXPECT_NE(f.slot.get(), device);
  std::move(*boost).give_back(f.slot);
  EXPECT_EQ(f.slot.get(), device);
  EXPECT_TRUE(f.stream->dropped);
  EXPECT_GE(f.stream->forgotten, 1);
}

TEST(Boost, GivingBackAfterAReloadLeavesTheSlotAlone) {
  Fixture f;
  auto boost = f.boosted();
  auto [reloaded, script] = asr::FakeRecognizer::make();
  auto* fresh = reloaded.get();
  f.slot = std::move(reloaded);  // the Boosted is dropped by the reload
  EXPECT_TRUE(f.stream->dropped);
  std::move(*boost).give_back(f.slot);
  EXPECT_EQ(f.slot.get(), fresh);
}

TEST(Boost, GoneAnswersLikeAStoppedRecognizer) {
  Gone gone;
  EXPECT_EQ(gone.recognize(std::vector<float>(10)).error().message(), "the recognizer stopped");
  EXPECT_EQ(gone.recognize_at(0, std::vector<float>(10), false).error().message(),
            "the recognizer stopped");
  EXPECT_EQ(gone.set_language("ko").error().message(), "unexpected model: cannot switch to \"ko\"");
  EXPECT_EQ(gone.identify(std::vector<float>(10)).value(), std::nullopt);
  EXPECT_FALSE(gone.repeats());
  EXPECT_FALSE(gone.streams());
  EXPECT_EQ(gone.speed(), asr::Speed::RealTime);
}

TEST(Boost, TheCoreServiceGivesTheSlotBack) {
  Fixture f;
  auto* device = f.slot.get();
  auto back = service(f.how())(f.config, f.slot, f.events.first);
  ASSERT_TRUE(back);
  EXPECT_NE(f.slot.get(), device);
  back(f.slot);
  EXPECT_EQ(f.slot.get(), device);
  f.config.cloud_recognition.reset();
  EXPECT_FALSE(service(f.how())(f.config, f.slot, f.events.first));
}

}  // namespace
}  // namespace lumra::engine::listen::boost
