#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "lumra/engine/notes/voices.hpp"

namespace lumra::engine::notes {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::uint64_t, Label>>;
using Merged = std::vector<std::pair<Label, Label>>;

// A scripted speaker model: voices handed out in order, shared with the test.
struct Script {
  std::mutex mutex;
  std::deque<std::expected<std::optional<Voice>, Error>> assigned;
  std::deque<std::optional<Voice>> guessed;
  std::vector<std::size_t> guess_sizes;
  std::deque<std::vector<std::pair<Voice, Voice>>> merges_after_assign;
  std::map<Voice, std::vector<Voice>> ranking;
  std::chrono::milliseconds assign_delay{0};
  bool differs = true;
  int loads = 0;
  std::deque<std::string> load_errors;
};

class FakeVoices final : public VoiceModel {
 public:
  explicit FakeVoices(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::expected<std::optional<Voice>, Error> assign(std::span<const float>) override {
    std::this_thread::sleep_for(s_->assign_delay);
    std::lock_guard lock(s_->mutex);
    if (!s_->merges_after_assign.empty()) {
      pending_ = s_->merges_after_assign.front();
      s_->merges_after_assign.pop_front();
    }
    if (s_->assigned.empty()) return std::nullopt;
    auto v = s_->assigned.front();
    s_->assigned.pop_front();
    return v;
  }
  std::expected<std::optional<Voice>, Error> guess(std::span<const float> audio) override {
    std::lock_guard lock(s_->mutex);
    s_->guess_sizes.push_back(audio.size());
    if (s_->guessed.empty()) return std::nullopt;
    auto v = s_->guessed.front();
    s_->guessed.pop_front();
    return v;
  }
  std::expected<bool, Error> differ(std::span<const float>, std::span<const float>) override {
    return s_->differs;
  }
  bool merge(Voice, Voice) override { return true; }
  std::vector<Voice> ranked(Voice voice) const override {
    auto it = s_->ranking.find(voice);
    return it == s_->ranking.end() ? std::vector<Voice>{} : it->second;
  }
  std::vector<std::pair<Voice, Voice>> take_merges() override { return std::exchange(pending_, {}); }

 private:
  std::shared_ptr<Script> s_;
  std::vector<std::pair<Voice, Voice>> pending_;
};

std::vector<float> seconds(double s) {
  return std::vector<float>(static_cast<std::size_t>(s * 16000), 0.0F);
}

struct Thread {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::pair<base::Sender<core::ToSpeakers>, base::Receiver<core::ToSpeakers>> requests =
      base::unbounded<core::ToSpeakers>();
  std::pair<base::Sender<Said>, base::Receiver<Said>> answers = base::unbounded<Said>();
  std::shared_ptr<GuessSlot> slot = std::make_shared<GuessSlot>();
  std::shared_ptr<std::mutex> reports_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> reports = std::make_shared<std::vector<std::string>>();
  std::jthread thread;

  explicit Thread(std::optional<std::uint32_t> participants = std::nullopt, bool consented = true) {
    VoicesInputs in;
    in.config = {participants, "speaker.onnx", consented, true};
    auto script_copy = script;
    in.load = [script_copy](const std::filesystem::path&, std::optional<std::uint32_t>)
        -> std::expected<std::unique_ptr<VoiceModel>, Error> {
      std::lock_guard lock(script_copy->mutex);
      ++script_copy->loads;
      if (!script_copy->load_errors.empty()) {
        auto e = script_copy->load_errors.front();
        script_copy->load_errors.pop_front();
        return std::unexpected(Error(e));
      }
      return std::make_unique<FakeVoices>(script_copy);
    };
    in.requests = std::move(requests.second);
    in.answers = std::move(answers.first);
    in.slot = slot;
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.report = [m = reports_mutex, r = reports](const std::string& text) {
      std::lock_guard lock(*m);
      r->push_back(text);
    };
    thread = std::jthread([in = std::move(in)]() mutable { run_voices(std::move(in)); });
  }
  ~Thread() {
    requests.first = {};
    if (thread.joinable()) thread.join();
  }
  void send(core::ToSpeakers r) { ASSERT_TRUE(requests.first.send(std::move(r))); }
  Said line(std::uint64_t id, std::optional<Voice> voice, double s) {
    if (s > 0) {
      std::lock_guard lock(script->mutex);
      script->assigned.emplace_back(voice);
    }
    send(core::to_speakers::LineAudio{seconds(s), id});
    auto a = answers.second.recv_timeout(5s);
    EXPECT_TRUE(a);
    return a ? *a : Said{};
  }
};

struct Step {
  std::uint64_t line;
  std::optional<Voice> voice;
  double seconds;
  std::optional<Label> speaker;
  Pairs lines;
};

void play(Thread& t, std::span<const Step> steps) {
  for (const auto& s : steps) {
    Said said = t.line(s.line, s.voice, s.seconds);
    EXPECT_EQ(said.line, s.line);
    EXPECT_EQ(said.speaker, s.speaker) << "line " << s.line;
    EXPECT_EQ(said.lines, s.lines) << "line " << s.line;
  }
}

TEST(Voices, OneVoiceIsNeverLabelled) {
  Thread t;
  for (std::uint64_t id = 1; id <= 20; ++id) {
    Said s = t.line(id, 1, 3);
    EXPECT_EQ(s, (Said{id, std::nullopt, {}, {}}));
  }
}

TEST(Voices, WithoutACountNewVoicesBorrowALabelUntilTheyQualify) {
  Thread t;
  t.script->ranking[3] = {2, 1};
  const Step steps[] = {
      {1, 1, 3, std::nullopt, {}},
      {2, 1, 0.5, std::nullopt, {}},  // 0.5 s adds time but no utterance
      {3, 2, 3, std::nullopt, {}},
      {4, 2, 1, std::nullopt, {}},    // voice 2 qualifies, voice 1 not yet
      {5, 1, 1, 1, {{1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {6, 3, 1, 2, {}},               // shown as the most similar labelled voice
      {7, 3, 3, 3, {{6, 3}}},         // 4 s over two utterances: a label of its own
      {8, std::nullopt, 1, std::nullopt, {}},
  };
  play(t, steps);
}

TEST(Voices, WithACountEveryNewVoiceIsLabelledAtOnce) {
  Thread t(3);
  const Step steps[] = {
      {1, 1, 3, std::nullopt, {}},
      {2, 1, 1, std::nullopt, {}},
      {3, 2, 1, std::nullopt, {}},
      {4, 2, 3, 2, {{1, 1}, {2, 1}, {3, 2}}},
      {5, 3, 0.5, 3, {}},
  };
  play(t, steps);
}

TEST(Voices, MergesMoveLinesAndTravelWithTheNextAnswer) {
  Thread t(2);
  const Step steps[] = {
      {1, 1, 3, std::nullopt, {}}, {2, 1, 1, std::nullopt, {}}, {3, 2, 3, std::nullopt, {}},
      {4, 2, 1, 2, {{1, 1}, {2, 1}, {3, 2}}},
  };
  play(t, steps);
  t.send(core::to_speakers::Merge{9, 1});  // no voice carries 9: nothing changes
  t.send(core::to_speakers::Merge{2, 1});
  Said said = t.line(5, std::nullopt, 0);  // no audio, yet the changes come with it
  EXPECT_EQ(said, (Said{5, std::nullopt, {{3, 1}, {4, 1}}, {{2, 1}}}));

  // A merge the model makes itself while assigning.
  t.script->merges_after_assign.push_back({{1, 3}});
  said = t.line(6, 3, 1);
  EXPECT_EQ(said.speaker, 1U);  // voice 3 took label 1 over
  EXPECT_TRUE(said.merged.empty());
}

TEST(Voices, OnlyTheNewestGuessIsWorkedOn) {
  Thread t(2);
  const Step steps[] = {{1, 1, 3, std::nullopt, {}}, {2, 1, 1, std::nullopt, {}},
                        {3, 2, 3, std::nullopt, {}}, {4, 2, 1, 2, {{1, 1}, {2, 1}, {3, 2}}}};
  play(t, steps);
  t.script->assign_delay = 200ms;
  t.script->guessed.push_back(2);
  t.script->assigned.emplace_back(1);
  t.send(core::to_speakers::LineAudio{seconds(1), 5});
  t.send(core::to_speakers::Guess{seconds(0.5), 100});
  t.send(core::to_speakers::Guess{seconds(1), 101});
  t.send(core::to_speakers::Guess{seconds(3), 102});
  ASSERT_TRUE(t.answers.second.recv_timeout(5s));
  for (int i = 0; i < 100 && !guess_for(*t.slot, 102); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(guess_for(*t.slot, 102), 2U);
  EXPECT_EQ(guess_for(*t.slot, 101), std::nullopt);
  std::lock_guard lock(t.script->mutex);
  EXPECT_EQ(t.script->guess_sizes, (std::vector<std::size_t>{48000}));
}

TEST(Voices, DifferAnswersBeforeItsDeadlineOnly) {
  Thread t;
  struct Case {
    std::vector<float> a, b;
    base::Duration left;
    std::optional<bool> answer;
  } cases[] = {
      {seconds(1), seconds(1), 5s, true},
      {seconds(1), {}, 5s, false},
      {seconds(1), seconds(1), -1s, std::nullopt},
  };
  for (auto& c : cases) {
    auto [tx, rx] = base::unbounded<bool>();
    t.send(core::to_speakers::Voices{std::move(tx), c.a, c.b, base::real_clock().now() + c.left});
    auto got = rx.recv_timeout(5s);
    if (c.answer) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.answer);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), base::RecvFailure::Disconnected);
    }
  }
}

TEST(Voices, WithdrawnConsentStartsLabelsAgain) {
  Thread t(2);
  const Step steps[] = {{1, 1, 3, std::nullopt, {}}, {2, 1, 1, std::nullopt, {}},
                        {3, 2, 3, std::nullopt, {}}, {4, 2, 1, 2, {{1, 1}, {2, 1}, {3, 2}}}};
  play(t, steps);
  t.script->guessed.push_back(2);
  t.send(core::to_speakers::Guess{seconds(1), 7});
  for (int i = 0; i < 100 && !guess_for(*t.slot, 7); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(guess_for(*t.slot, 7), 2U);
  t.send(core::to_speakers::Consent{false, false});
  // Without consent there is no model: audio is ignored.
  EXPECT_EQ(t.line(5, 1, 3), (Said{5, std::nullopt, {}, {}}));
  {
    std::lock_guard lock(t.script->mutex);
    t.script->assigned.clear();
  }
  EXPECT_EQ(guess_for(*t.slot, 7), std::nullopt);
  t.send(core::to_speakers::Consent{true, false});
  const Step again[] = {{6, 5, 3, std::nullopt, {}}, {7, 5, 1, std::nullopt, {}},
                        {8, 6, 3, std::nullopt, {}}, {9, 6, 1, 2, {{6, 1}, {7, 1}, {8, 2}}}};
  play(t, again);
  std::lock_guard lock(t.script->mutex);
  EXPECT_EQ(t.script->loads, 2);
}

TEST(Voices, TheFirstModelErrorIsReportedAndLoadingIsRetried) {
  Thread t;
  t.script->load_errors = {"speaker model: missing", "speaker model: still missing"};
  EXPECT_EQ(t.line(1, 1, 1).speaker, std::nullopt);
  EXPECT_EQ(t.line(2, 1, 1).speaker, std::nullopt);
  t.line(3, 1, 1);
  {
    std::lock_guard lock(*t.reports_mutex);
    EXPECT_EQ(*t.reports, (std::vector<std::string>{"speaker model: missing"}));
  }
  std::lock_guard lock(t.script->mutex);
  EXPECT_EQ(t.script->loads, 3);
}

TEST(Voices, TheThreadIsNamedAndEndsWithItsQueue) {
  auto [tx, rx] = base::unbounded<core::ToSpeakers>();
  auto [answers, answers_rx] = base::unbounded<Said>();
  VoicesInputs in;
  in.requests = std::move(rx);
  in.answers = std::move(answers);
  auto thread = start_voices(std::move(in));
  ASSERT_TRUE(thread);
  std::this_thread::sleep_for(20ms);
  char name[32] = {};
  pthread_getname_np(thread->native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "lumra-speakers");
  ASSERT_TRUE(tx.send(core::to_speakers::LineAudio{seconds(1), 1}));
  auto said = answers_rx.recv_timeout(5s);  // no consent: no model, no label
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, (Said{1, std::nullopt, {}, {}}));
  tx = {};
  thread->join();
}

TEST(Voices, SaidFoldsChangedLabels) {
  Said s{5, std::nullopt, {{2, 1}, {4, 1}}, {}};
  const Pairs changed{{5, 3}, {4, 2}, {1, 2}};
  s.and_(changed);
  EXPECT_EQ(s, (Said{5, 3, {{1, 2}, {2, 1}, {4, 2}}, {}}));
}

}  // namespace
}  // namespace lumra::engine::notes
