#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/vad/listener.hpp"
#include "lumra/vad/turn.hpp"
#include "support.hpp"

namespace lumra::vad {
namespace {

using lumra::testing::TempDir;

class TurnModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_NO_THROW(lumra::testing::run_python(
        std::string(LUMRA_TEST_SOURCE_DIR) + "/tests/fixtures/turn_models.py",
        {dir_->path().string()}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path model(const std::string& name) {
    return dir_->path() / (name + ".onnx");
  }
  static TempDir* dir_;
};
TempDir* TurnModels::dir_ = nullptr;

TEST_F(TurnModels, ProbabilityIsCheckedToLieInZeroToOne) {
  struct Case {
    const char* file;
    std::expected<float, Error> answer;
  };
  const Error invalid("invalid endpoint probability");
  const std::vector<Case> cases = {
      {"const_half", 0.5f},
      {"const_above_half", std::nextafter(0.5f, 1.0f)},
      {"const_one", 1.0f},
      {"const_zero", 0.0f},
      {"const_above_one", std::unexpected(invalid)},
      {"const_below_zero", std::unexpected(invalid)},
      {"const_infinite", std::unexpected(invalid)},
      {"const_nan", std::unexpected(invalid)},
      {"empty", std::unexpected(invalid)},
  };
  std::vector<float> second(16000, 0.1f);
  for (const auto& c : cases) {
    auto m = TurnModel::load(model(c.file));
    ASSERT_TRUE(m) << c.file << ": " << m.error().message();
    EXPECT_EQ(m->probability(second), c.answer) << c.file;
  }
  auto wrong = TurnModel::load(model("wrong_input"));
  ASSERT_TRUE(wrong);
  auto r = wrong->probability(second);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("input_features"), std::string::npos) << r.error().message();

  EXPECT_FALSE(TurnModel::load(dir_->path() / "missing.onnx"));
  auto turns = Turns::load(dir_->path() / "missing.onnx");
  ASSERT_FALSE(turns);
  EXPECT_FALSE(turns.error().message().empty());
}

TEST(TurnWindow, ShortAudioIsPrecededByZerosAndTheWholeWindowNormalised) {
  std::vector<float> second(16000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = std::sin(0.01f * i) * 0.3f + 0.1f;
  auto w = turn_window(second);
  ASSERT_EQ(w.size(), 128000u);
  double sum = 0, sq = 0;
  for (float x : w) sum += x;
  for (float x : w) sq += (x - sum / 128000) * (x - sum / 128000);
  EXPECT_NEAR(sum / 128000, 0.0, 1e-6);
  EXPECT_NEAR(sq / 128000, 1.0, 1e-4);
  for (std::size_t i = 1; i < 112000; ++i) ASSERT_EQ(w[i], w[0]);
  EXPECT_LT(w[0], 0.0f);
  // Samples keep their order and their spacing: a linear map of the input.
  const double scale = (w[112001] - w[112000]) / (second[1] - second[0]);
  EXPECT_NEAR((w[127999] - w[112000]) / scale, second[15999] - second[0], 1e-4);

  // Longer audio keeps only its last 8 s.
  std::vector<float> long_audio(200000, 0.0f);
  long_audio[200000 - 128000] = 1.0f;
  long_audio[200000 - 128001] = 5.0f;  // one sample too early
  auto v = turn_window(long_audio);
  EXPECT_GT(v[0], 100.0f);
  for (std::size_t i = 1; i < v.size(); ++i) ASSERT_EQ(v[i], v[1]);
}

// Whisper's log-mel written plainly: reflect padding, a DFT per frame, Slaney mel
// filters, log10 with a floor 8 below the peak.
std::vector<float> reference_log_mel(const std::vector<float>& x) {
  const int n_fft = 400, hop = 160, bins = 201, mels = 80, frames = 800;
  const int n = static_cast<int>(x.size());
  std::vector<double> padded(n + n_fft);
  for (int i = 0; i < n + n_fft; ++i) {
    int j = i - n_fft / 2;
    if (j < 0) j = -j;
    if (j >= n) j = 2 * (n - 1) - j;
    padded[i] = x[j];
  }
  auto hz_to_mel = [](double f) {
    const double f_sp = 200.0 / 3, min_log_hz = 1000, min_log_mel = min_log_hz / f_sp;
    const double step = std::log(6.4) / 27;
    return f < min_log_hz ? f / f_sp : min_log_mel + std::log(f / min_log_hz) / step;
  };
  auto mel_to_hz = [](double m) {
    const double f_sp = 200.0 / 3, min_log_hz = 1000, min_log_mel = min_log_hz / f_sp;
    const double step = std::log(6.4) / 27;
    return m < min_log_mel ? f_sp * m : min_log_hz * std::exp(step * (m - min_log_mel));
  };
  std::vector<double> points(mels + 2);
  const double top = hz_to_mel(8000);
  for (int i = 0; i < mels + 2; ++i) points[i] = mel_to_hz(top * i / (mels + 1));
  std::vector<float> filters(mels * bins);
  for (int m = 0; m < mels; ++m)
    for (int f = 0; f < bins; ++f) {
      const double hz = 8000.0 * f / (bins - 1);
      const double lower = (hz - points[m]) / (points[m + 1] - points[m]);
      const double upper = (points[m + 2] - hz) / (points[m + 2] - points[m + 1]);
      const double weight = std::max(0.0, std::min(lower, upper));
      filters[m * bins + f] = static_cast<float>(weight * 2.0 / (points[m + 2] - points[m]));
    }
  std::vector<double> window(n_fft), cos_t(n_fft), sin_t(n_fft);
  for (int k = 0; k < n_fft; ++k) {
    window[k] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / n_fft);
    cos_t[k] = std::cos(2 * std::numbers::pi * k / n_fft);
    sin_t[k] = std::sin(2 * std::numbers::pi * k / n_fft);
  }
  std::vector<float> out(mels * frames);
  std::vector<double> frame(n_fft);
  std::vector<float> power(bins);
  for (int t = 0; t < frames; ++t) {
    for (int k = 0; k < n_fft; ++k) frame[k] = padded[t * hop + k] * window[k];
    for (int f = 0; f < bins; ++f) {
      double re = 0, im = 0;
      for (int k = 0; k < n_fft; ++k) {
        const int idx = (f * k) % n_fft;
        re += frame[k] * cos_t[idx];
        im -= frame[k] * sin_t[idx];
      }
      power[f] = static_cast<float>(re * re + im * im);
    }
    for (int m = 0; m < mels; ++m) {
      double sum = 0;
      for (int f = 0; f < bins; ++f) sum += static_cast<double>(power[f]) * filters[m * bins + f];
      out[m * frames + t] = std::log10(std::max(static_cast<float>(sum), 1e-10f));
    }
  }
  const float peak = *std::max_element(out.begin(), out.end());
  for (float& v : out) v = (std::max(v, peak - 8.0f) + 4.0f) / 4.0f;
  return out;
}

TEST(TurnFeatures, CarriedGraphComputesWhispersLogMel) {
  // Tones, a chirp and noise over 3 s, then the usual 8 s window (zeros before).
  std::vector<float> audio(48000);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = i / 16000.0;
    seed = seed * 1664525u + 1013904223u;
    const double noise = (seed >> 8) / double(1 << 24) - 0.5;
    audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                  0.2 * std::sin(2 * std::numbers::pi * (200 + 900 * t) * t) +
                                  0.05 * noise);
  }
  for (const auto& input : {turn_window(audio), std::vector<float>(audio.begin(), audio.end())}) {
    std::vector<float> window = input;
    window.resize(128000, 0.0f);
    auto features = turn_features(window);
    ASSERT_TRUE(features) << features.error().message();
    ASSERT_EQ(features->size(), 80u * 800);
    const auto reference = reference_log_mel(window);
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
      worst = std::max(worst, std::fabs(double((*features)[i]) - reference[i]));
    EXPECT_LT(worst, 2e-4);
  }
}

// --- the worker protocol -----------------------------------------------------------

// A predictor that holds each job until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  int released = 0;
  std::vector<std::size_t> sizes;
  std::expected<float, Error> answer = 0.9f;

  Turns::Predictor predictor() {
    return [this](std::span<const float> samples) {
      std::unique_lock lk(mu);
      sizes.push_back(samples.size());
      int mine = ++entered;
      cv.notify_all();
      cv.wait(lk, [&] { return released >= mine; });
      return answer;
    };
  }
  bool wait_entered(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, lumra::testing::kPatience, [&] { return entered >= n; });
  }
  void release(int n = 1) {
    std::lock_guard lk(mu);
    released += n;
    cv.notify_all();
  }
};

bool wait_answer(const Turns& t, std::size_t n = 1) {
  return lumra::testing::eventually([&] { return t.answers_waiting() >= n; });
}

const std::vector<float> kUnit(20000, 0.2f);
constexpr float kT = 0.5f;
const auto kEnd = Boundary::end(1000);

TEST(Turns, NeverWaitsAndDropsJobsWhileTheWorkerIsBusy) {
  Gate gate;
  auto turns = Turns::start(gate.predictor());
  ASSERT_TRUE(turns);
  OpenUnit unit{kUnit, 0};
  EXPECT_EQ(turns->update(unit, kEnd, 0.1f, kT), Verdict::Unanswered);
  EXPECT_EQ(turns->pending_id(), std::optional<std::uint64_t>(1));
  ASSERT_TRUE(gate.wait_entered(1));            // job 1 is in the worker's hands
  turns->update(unit, std::nullopt, 0.9f, kT);  // voice came back
  EXPECT_FALSE(turns->pending_id());
  turns->update(unit, kEnd, 0.1f, kT);  // job 2 waits in the queue
  EXPECT_EQ(turns->pending_id(), std::optional<std::uint64_t>(2));
  turns->update(unit, std::nullopt, 0.9f, kT);
  turns->update(unit, kEnd, 0.1f, kT);  // the queue is full: job 3 is dropped
  EXPECT_EQ(turns->counter(), 3u);
  EXPECT_FALSE(turns->pending_id());
  EXPECT_TRUE(turns->asked());
  // Many frames go by while the worker is still held.
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(turns->update(unit, std::nullopt, 0.1f, kT), Verdict::Unanswered);
  gate.release(2);
  ASSERT_TRUE(gate.wait_entered(2));
  EXPECT_EQ(gate.sizes, (std::vector<std::size_t>{20000, 20000}));
}

TEST(Turns, JobsCarryTheLastEightSeconds) {
  Gate gate;
  gate.release(10);
  auto turns = Turns::start(gate.predictor());
  std::vector<float> long_unit(200000, 0.0f);
  turns->update(OpenUnit{long_unit, 0}, kEnd, 0.1f, kT);
  ASSERT_TRUE(gate.wait_entered(1));
  EXPECT_EQ(gate.sizes.at(0), 128000u);
  // No open unit: asked, but nothing sent.
  turns->update(std::nullopt, std::nullopt, 0.9f, kT);
  turns->update(std::nullopt, kEnd, 0.1f, kT);
  EXPECT_TRUE(turns->asked());
  EXPECT_EQ(turns->counter(), 1u);
}

TEST(Turns, AnswersBecomeVerdictsOnlyOnQuietFramesAboutTheSameUnit) {
  struct Case {
    const char* name;
    float answer;
    std::optional<Boundary> between;  // what happens before the answer is read
    float p_between;
    std::uint64_t start_on_read;
    float p_on_read;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"finished", 0.9f, std::nullopt, 0.1f, 0, 0.1f, Verdict::Finished},
      {"exactly half continues", 0.5f, std::nullopt, 0.1f, 0, 0.1f, Verdict::Continues},
      {"just above half", std::nextafter(0.5f, 1.0f), std::nullopt, 0.1f, 0, 0.1f,
       Verdict::Finished},
      {"voice came back", 0.9f, std::nullopt, 0.6f, 0, 0.1f, Verdict::Unanswered},
      {"speech started again", 0.9f, Boundary::start(5), 0.2f, 0, 0.1f, Verdict::Unanswered},
      {"unit was cut", 0.9f, std::nullopt, 0.1f, 4096, 0.1f, Verdict::Unanswered},
      {"hovering frame", 0.9f, std::nullopt, 0.1f, 0, 0.4f, Verdict::Unanswered},
  };
  for (const auto& c : cases) {
    Gate gate;
    gate.answer = c.answer;
    auto turns = Turns::start(gate.predictor());
    ASSERT_TRUE(turns);
    turns->update(OpenUnit{kUnit, 0}, kEnd, 0.1f, kT);
    turns->update(OpenUnit{kUnit, 0}, c.between, c.p_between, kT);
    gate.release();
    ASSERT_TRUE(wait_answer(*turns)) << c.name;
    EXPECT_EQ(turns->update(OpenUnit{kUnit, c.start_on_read}, std::nullopt, c.p_on_read, kT),
              c.verdict)
        << c.name;
    EXPECT_EQ(turns->answers_waiting(), 0u) << c.name;
    EXPECT_FALSE(turns->pending_id()) << c.name;
    // Nothing follows for that pause.
    EXPECT_EQ(turns->update(OpenUnit{kUnit, 0}, std::nullopt, 0.1f, kT), Verdict::Unanswered);
  }
}

TEST(Turns, StaleAnswerIsToldApartByItsJobNumber) {
  Gate gate;
  auto turns = Turns::start(gate.predictor());
  OpenUnit unit{kUnit, 0};
  turns->update(unit, kEnd, 0.1f, kT);  // job 1
  ASSERT_TRUE(gate.wait_entered(1));
  turns->update(unit, std::nullopt, 0.9f, kT);
  turns->update(unit, kEnd, 0.1f, kT);  // job 2, same unit
  gate.answer = 0.2f;
  gate.release();  // answer 1 (read as 0.2 too, but it is stale)
  ASSERT_TRUE(wait_answer(*turns));
  EXPECT_EQ(turns->update(unit, std::nullopt, 0.1f, kT), Verdict::Unanswered);
  EXPECT_EQ(turns->pending_id(), std::optional<std::uint64_t>(2));
  gate.release();
  ASSERT_TRUE(wait_answer(*turns));
  EXPECT_EQ(turns->update(unit, std::nullopt, 0.1f, kT), Verdict::Continues);
}

TEST(Turns, ErrorAnswerStopsTheModelAndIsReportedOnce) {
  Gate gate;
  gate.answer = std::unexpected(Error("missing turn features"));
  gate.release(10);
  auto turns = Turns::start(gate.predictor());
  OpenUnit unit{kUnit, 0};
  turns->update(unit, kEnd, 0.1f, kT);
  ASSERT_TRUE(wait_answer(*turns));
  EXPECT_EQ(turns->update(unit, std::nullopt, 0.1f, kT), Verdict::Failed);
  EXPECT_EQ(turns->failure(), std::optional<std::string>("missing turn features"));
  EXPECT_FALSE(turns->asking());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(turns->update(unit, std::nullopt, 0.9f, kT), Verdict::Unanswered);
    EXPECT_EQ(turns->update(unit, kEnd, 0.1f, kT), Verdict::Unanswered);
  }
  EXPECT_EQ(turns->counter(), 1u);
  EXPECT_EQ(gate.entered, 1);
}

TEST(Turns, StaleErrorAnswerStillStopsTheModelAndIsReportedOnce) {
  Gate gate;
  gate.answer = std::unexpected(Error("inference failed"));
  auto turns = Turns::start(gate.predictor());
  OpenUnit unit{kUnit, 0};
  turns->update(unit, kEnd, 0.1f, kT);  // job 1
  ASSERT_TRUE(gate.wait_entered(1));
  turns->update(unit, std::nullopt, 0.9f, kT);  // voice came back: job 1 is stale
  turns->update(unit, kEnd, 0.1f, kT);          // job 2 waits
  gate.release();
  ASSERT_TRUE(wait_answer(*turns));
  EXPECT_EQ(turns->update(unit, std::nullopt, 0.1f, kT), Verdict::Failed);
  EXPECT_FALSE(turns->asking());
  EXPECT_FALSE(turns->pending_id());
  gate.release();  // job 2 fails too, but that is not reported again
  ASSERT_TRUE(gate.wait_entered(2));
  ASSERT_TRUE(wait_answer(*turns));
  EXPECT_EQ(turns->update(unit, std::nullopt, 0.1f, kT), Verdict::Unanswered);
  EXPECT_EQ(turns->failure(), std::optional<std::string>("inference failed"));
}

TEST(Turns, EscapedFailureOfTheModelComesBackAsAnErrorAnswer) {
  auto turns = Turns::start([](std::span<const float>) -> std::expected<float, Error> {
    throw std::runtime_error("out of tensors");
  });
  ASSERT_TRUE(turns);
  turns->update(OpenUnit{kUnit, 0}, kEnd, 0.1f, kT);
  ASSERT_TRUE(wait_answer(*turns));
  EXPECT_EQ(turns->update(OpenUnit{kUnit, 0}, std::nullopt, 0.1f, kT), Verdict::Failed);
  EXPECT_EQ(turns->failure(),
            std::optional<std::string>("internal error in endpoint: out of tensors"));
}

TEST(Turns, DroppingWaitsForTheJobInHand) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    auto turns = Turns::start([done](std::span<const float>) -> std::expected<float, Error> {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *done = true;
      return 0.3f;
    });
    turns->update(OpenUnit{kUnit, 0}, kEnd, 0.1f, kT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(*done);
}

TEST_F(TurnModels, ListenerAsksTheRealModelThroughItsWorker) {
  auto script = std::make_shared<testing::Script>();
  for (int i = 0; i < 20; ++i) script->scores.push_back(0.9f);
  Listener l = Listener::with_scorer(std::make_unique<testing::ScriptedScorer>(script),
                                     Thresholds{}, kNormalCloseMs, kLongestUnitMs);
  ASSERT_TRUE(l.enable_turns(model("const_finished")));
  std::vector<float> frame(512, 0.05f);
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(l.push(frame));
  ASSERT_TRUE(l.turns()->pending_id());
  EXPECT_TRUE(lumra::testing::eventually([&] { return l.turns()->answers_waiting() > 0; }));
  auto out = l.push(frame);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->unit);
  EXPECT_EQ(out->unit->samples.size(), 32u * 512);

  // A model whose answers are invalid is reported once, then listening goes on.
  ASSERT_TRUE(l.enable_turns(model("const_above_one")));
  for (int i = 0; i < 20; ++i) script->scores.push_back(0.9f);
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(l.push(frame));
  ASSERT_TRUE(l.turns()->pending_id());
  EXPECT_TRUE(lumra::testing::eventually([&] { return l.turns()->answers_waiting() > 0; }));
  auto failed = l.push(frame);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->turn_error, std::optional<std::string>("invalid endpoint probability"));
  int closed = 0;
  for (int i = 0; i < 40; ++i) {
    auto o = l.push(frame);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->turn_error);
    closed += o->unit ? 1 : 0;
  }
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace lumra::vad
