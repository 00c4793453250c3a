#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "listen_tape_support.hpp"
#include "lumra/engine/listen/separation.hpp"

namespace lumra::engine::listen {
namespace {

std::vector<core::Frame> batch(std::size_t frames, float seed = 0.0f) {
  std::vector<core::Frame> out;
  for (std::size_t f = 0; f < frames; ++f) {
    core::Frame frame(512);
    for (std::size_t i = 0; i < 512; ++i)
      frame[i] = 0.3f * std::sin(0.05f * float(f * 512 + i) + seed);
    out.push_back(std::move(frame));
  }
  return out;
}

// A separator whose output and failures the test decides.
struct Script {
  std::size_t fail_at = SIZE_MAX;   // the push that fails
  std::size_t slow_from = SIZE_MAX;  // keeps up no longer after this push
  std::size_t out_per_push = 512;
  std::size_t tail = 0;
  bool finish_fails = false;
  std::size_t pushes = 0;
};

class Scripted final : public VoiceSeparator {
 public:
  explicit Scripted(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::expected<std::vector<float>, Error> push(std::span<const float>) override {
    if (s_->pushes++ == s_->fail_at) return std::unexpected(Error("masks went wrong"));
    return std::vector<float>(s_->out_per_push, 1.0f);
  }
  std::expected<std::vector<float>, Error> finish() override {
    if (s_->finish_fails) return std::unexpected(Error("no tail"));
    return std::vector<float>(std::exchange(s_->tail, 0), 2.0f);
  }
  bool keeps_up() const override { return s_->pushes <= s_->slow_from; }

 private:
  std::shared_ptr<Script> s_;
};

SeparatorLoader scripted(std::shared_ptr<Script> s, int* loads = nullptr) {
  return
      [s, loads](
          const std::filesystem::path&) -> std::expected<std::unique_ptr<VoiceSeparator>, Error> {
        if (loads) ++*loads;
        return std::make_unique<Scripted>(s);
      };
}

SeparatorLoader builtin() {
  return [](const std::filesystem::path&) -> std::expected<std::unique_ptr<VoiceSeparator>, Error> {
    LUMRA_TRY(separator, separate::Separator::builtin(), base::passed_on<Error>);
    return voice_separator(std::move(*separator));
  };
}

std::size_t samples_in(const std::vector<core::Frame>& frames) {
  return std::accumulate(frames.begin(), frames.end(), std::size_t{0},
                         [](std::size_t n, const core::Frame& f) { return n + f.size(); });
}

TEST(Voices, WithoutAModelEveryBatchPassesUntouched) {
  Voices voices(
      std::nullopt,
      [](const std::filesystem::path&) -> std::expected<std::unique_ptr<VoiceSeparator>, Error> {
        ADD_FAILURE() << "nothing is loaded";
        return std::unexpected(Error("no"));
      });
  auto in = batch(3);
  auto out = voices.filter(in, true);
  EXPECT_EQ(out.frames, in);
  EXPECT_FALSE(out.separated);
  EXPECT_FALSE(out.notice);
}

TEST(Voices, TheRealSeparatorSeparatesThenHandsBackItsTailWhenSwitchedOff) {
  Voices voices("/nowhere", builtin());
  std::size_t in = 0, out = 0;
  for (int i = 0; i < 6; ++i) {
    auto b = batch(10, float(i));
    in += samples_in(b);
    auto f = voices.filter(std::move(b), true);
    ASSERT_FALSE(f.notice) << f.notice->error;
    EXPECT_TRUE(f.separated);
    for (const auto& frame : f.frames) EXPECT_EQ(frame.size(), 512u);
    out += samples_in(f.frames);
  }
  EXPECT_LT(out, in) << "the separator's delay holds some voice back";

  auto plain = batch(2, 9.0f);
  auto f = voices.filter(plain, false);
  EXPECT_TRUE(f.separated);
  ASSERT_GT(f.frames.size(), plain.size());
  std::size_t released = f.frames.size() - plain.size();
  EXPECT_GE(out + released * 512, in) << "everything held comes out, padded to a frame";
  EXPECT_LT(out + (released - 1) * 512, in);
  EXPECT_EQ(f.frames[released], plain[0]);
  EXPECT_EQ(f.frames[released + 1], plain[1]);

  auto again = voices.filter(plain, false);
  EXPECT_EQ(again.frames, plain) << "released once only";
  EXPECT_FALSE(again.separated);
  EXPECT_FALSE(voices.filter(batch(2), true).notice) << "the same separator goes on";
}

TEST(Voices, AnEmptyBatchWhileEnabledLoadsNothingButReleasesTheTail) {
  auto s = std::make_shared<Script>();
  s->out_per_push = 300;
  s->tail = 100;
  int loads = 0;
  Voices voices("/m", scripted(s, &loads));
  EXPECT_TRUE(voices.filter({}, true).frames.empty());
  EXPECT_EQ(loads, 0);
  auto f = voices.filter(batch(1), true);
  EXPECT_TRUE(f.frames.empty()) << "300 samples are not a frame yet";
  auto tail = voices.filter({}, true);
  ASSERT_EQ(tail.frames.size(), 1u);
  EXPECT_EQ(tail.frames[0][299], 1.0f);
  EXPECT_EQ(tail.frames[0][300], 2.0f);
  EXPECT_EQ(tail.frames[0][399], 2.0f);
  EXPECT_EQ(tail.frames[0][400], 0.0f);
  EXPECT_TRUE(tail.separated);
}

TEST(Voices, ReleaseCutsWholeFramesAndPadsTheLast) {
  auto s2 = std::make_shared<Script>();
  s2->out_per_push = 600;
  Voices other("/m", scripted(s2));
  ASSERT_EQ(other.filter(batch(1), true).frames.size(), 1u);  // 600 in, 88 held
  ASSERT_EQ(other.filter(batch(1), true).frames.size(), 1u);  // 688 held, 176 left
  auto released = other.release(512);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(std::count(released[0].begin(), released[0].end(), 1.0f), 176);
  EXPECT_EQ(std::count(released[0].begin(), released[0].end(), 0.0f), 512 - 176);
}

TEST(Voices, FailuresSwitchSeparationOffForGood) {
  struct Case {
    const char* name;
    std::size_t fail_at, slow_from;
    bool load_fails;
    std::size_t separated_frames;  // frames whose voice came out
    bool slow;
    const char* error;
  };
  const Case cases[] = {
      {"load fails", SIZE_MAX, SIZE_MAX, true, 0, false, "no model here"},
      {"fails on the third frame", 2, SIZE_MAX, false, 2, false, "masks went wrong"},
      {"falls behind on the second frame", SIZE_MAX, 1, false, 2, true,
       "this device cannot keep up"},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<Script>();
    s->fail_at = c.fail_at;
    s->slow_from = c.slow_from;
    SeparatorLoader load = scripted(s);
    if (c.load_fails)
      load = [](const std::filesystem::path&)
          -> std::expected<std::unique_ptr<VoiceSeparator>, Error> {
        return std::unexpected(Error("no model here"));
      };
    Voices voices("/m", load);
    auto in = batch(5);
    auto f = voices.filter(in, true);
    ASSERT_TRUE(f.notice) << c.name;
    EXPECT_EQ(*f.notice, (core::notice::SeparationOff{c.error, c.slow})) << c.name;
    EXPECT_TRUE(f.separated) << c.name;
    ASSERT_EQ(f.frames.size(), 5u) << c.name;
    for (std::size_t i = 0; i < 5; ++i) {
      if (i < c.separated_frames)
        EXPECT_EQ(f.frames[i], core::Frame(512, 1.0f)) << c.name << " frame " << i;
      else
        EXPECT_EQ(f.frames[i], in[i]) << c.name << " frame " << i;
    }
    EXPECT_TRUE(voices.off());
    auto later = voices.filter(in, true);
    EXPECT_EQ(later.frames, in) << c.name;
    EXPECT_FALSE(later.notice) << c.name;
  }
}

TEST(Voices, AFailingFinishLosesOnlyTheSeparatorsTail) {
  auto s = std::make_shared<Script>();
  s->out_per_push = 300;
  s->finish_fails = true;
  Voices voices("/m", scripted(s));
  (void)voices.filter(batch(1), true);
  auto released = voices.release(512);
  ASSERT_EQ(released.size(), 1u) << "the pending voice still comes out";
  EXPECT_EQ(std::count(released[0].begin(), released[0].end(), 1.0f), 300);
  EXPECT_TRUE(voices.off());
  EXPECT_FALSE(voices.filter(batch(1), true).notice) << "off without a notice";
}

TEST(Voices, AResetDropsWhatTheOldAudioLeftAndRestartsTheSeparator) {
  for (bool finish_fails : {false, true}) {
    auto s = std::make_shared<Script>();
    s->out_per_push = 300;
    s->tail = 100;
    s->finish_fails = finish_fails;
    Voices voices("/m", scripted(s));
    (void)voices.filter(batch(1), true);
    voices.reset();
    EXPECT_TRUE(voices.release(512).empty()) << "nothing of the old audio comes out";
    EXPECT_EQ(s->tail, finish_fails ? 100u : 0u) << "the separator was finished";
    EXPECT_EQ(voices.off(), finish_fails);
  }
}

TEST(Voices, TheLoopHearsTheSeparatedVoiceAndEveryLastSampleOfIt) {
  support::Session s;
  s.context.profile->store(1);  // watching: separation runs
  s.config.separation_model = "/unused";
  auto track = std::make_shared<support::Track>();
  track->pause(0.6);
  track->say(support::espeak("The storm reached the coast early this morning."), "the storm came");
  track->pause(1.6);
  // Still speaking when the session finishes: the separator's tail is needed.
  track->say(support::espeak("Roads are closed in the north."), "roads are closed");
  track->pause(0.2);
  ASSERT_NE(track->samples.size() % (16 * 512), 0u) << "the last batch is a short one";

  // The recogniser hears the track's words, and keeps what it was given.
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::vector<float>>> heard;
  s.script->respond([&](const asr::FakeRequest& r) -> asr::FakeAnswer {
    const auto from = r.position.value_or(0);
    {
      std::lock_guard lock(mutex);
      heard.emplace_back(from, r.samples);
    }
    auto k = track->covering(from, from + r.samples.size());
    if (!k) return asr::Transcript{};
    return asr::fake_transcript(track->said[*k].text);
  });
  auto tape = std::make_shared<support::Tape>();
  tape->samples = track->samples;
  // The last batch is read with the session finishing, and nothing after it.
  const std::uint64_t last = (tape->frame_count() - 1) / tape->per * tape->per * 512;
  tape->on_read = [&](std::uint64_t at) {
    if (at == last) s.context.finishing->store(true);
  };
  auto env = support::taped(tape);
  env.separators = builtin();
  auto played = support::play(s, tape, env);
  ASSERT_TRUE(played.result);

  EXPECT_EQ(support::texts_of(played), (std::vector<std::string>{"The storm came", "roads are closed"}));
  for (const auto& e : played.events) {
    auto* n = std::get_if<core::event::Notice>(&e);
    EXPECT_FALSE(n && std::holds_alternative<core::notice::SeparationOff>(n->notice));
  }
  std::uint64_t fed = 0;
  for (const auto& call : s.script->calls())
    if (call.operation == "feed") fed += call.samples;
  EXPECT_EQ(fed, tape->frame_count() * 512) << "the separator's tail reached the listener";
  // Sample k of the voice stands for sample k of the input, but is not the input.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(heard.empty());
  for (const auto& [from, samples] : heard) {
    float most = 0;
    for (std::size_t i = 0; i < samples.size() && from + i < track->samples.size(); ++i)
      most = std::max(most, std::fabs(samples[i] - track->samples[from + i]));
    EXPECT_GT(most, 0.01f) << "recognised at " << from;
  }
}

}  // namespace
}  // namespace lumra::engine::listen
