#include "lumra/cloud/soniox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <thread>

#include "fakes.hpp"
#include "lumra/testing/cloud_realtime_fake.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::cloud::soniox {
namespace {

using namespace std::chrono_literals;
using base::Json;
using lumra::testing::eventually;
using fakes::FakeTokens;
using testing::open_realtime_session;
using testing::realtime_token;
using testing::RealtimeService;
using testing::WsExchange;

const std::string kToken = "rt-SECRET-token";

// A copy of the stream's state, taken under its lock.
State snapshot(Realtime& rt) {
  std::lock_guard lk(rt.shared()->mu);
  return rt.shared()->state;
}

Piece piece(std::string text, Position start, Position end) {
  return {std::move(text), end, std::pair{start, end}, std::nullopt};
}

State with_finals(std::vector<std::string> texts, std::vector<std::string> partial = {}) {
  State s;
  Position at = 0;
  for (auto& t : texts) {
    s.finals.push_back(piece(t, at, at + 10));
    at += 10;
  }
  for (auto& t : partial) {
    s.partial.push_back(piece(t, at, at + 10));
    at += 10;
  }
  return s;
}

TEST(SonioxSentences, FindsSentenceEnds) {
  struct Case {
    std::vector<std::string> finals;
    std::vector<std::string> partial;
    std::optional<Position> want;  // the end of the first sentence end in (0, 1000]
  };
  for (const Case& c : {
           Case{{"Dr", ".", " The"}, {}, 20},
           Case{{"Dr", ".", " smith"}, {}, std::nullopt},
           Case{{"U", ".", "S", ".", " and"}, {}, std::nullopt},
           Case{{"3", ".", "5"}, {}, std::nullopt},
           Case{{"Hello.", " Next"}, {}, std::nullopt},
           Case{{"。", "次"}, {}, 10},
           Case{{"Yes", "?"}, {}, 20},
           Case{{"Yes", "!"}, {" Then"}, 20},
           Case{{"Yes", "."}, {"then"}, std::nullopt},
           Case{{"Yes", "."}, {" ,"}, std::nullopt},
           Case{{"Yes", "."}, {""}, std::nullopt},
           Case{{"ok", "."}, {" 7"}, 20},
           Case{{"Mr", ".", " Smith"}, {}, std::nullopt},
           Case{{"Mr", ".", " Ünd"}, {}, std::nullopt},
       }) {
    State s = with_finals(c.finals, c.partial);
    std::string label;
    for (auto& t : c.finals) label += "[" + t + "]";
    EXPECT_EQ(s.sentence_end(0, 1000), c.want) << label;
  }
  // Initials followed by a pronoun in capitals end the sentence after all.
  State initials = with_finals({"U", ".", "S", ".", " We"});
  EXPECT_FALSE(initials.after_abbreviation(1));
  EXPECT_FALSE(initials.after_abbreviation(3));
  EXPECT_EQ(initials.sentence_end(0, 1000), 40u);
}

TEST(SonioxSentences, SkipsEndsAtOrBeforeTheForcedMarkAndOutsideTheSpan) {
  State s = with_finals({"One", ".", " Two", ".", " Three"});
  EXPECT_EQ(s.sentence_end(0, 1000), 20u);
  EXPECT_EQ(s.sentence_end(20, 1000), 40u);
  EXPECT_EQ(s.sentence_end(0, 19), std::nullopt);
  s.forced_to = 20;
  EXPECT_EQ(s.sentence_end(0, 1000), 40u);
}

TEST(SonioxWire, StartMessage) {
  Json plain = start_message("stt-rt", {" ko", "ko", "", "en", "en "}, std::nullopt);
  EXPECT_EQ(
      base::dump_json(plain),
      R"({"audio_format":"pcm_s16le","enable_language_identification":true,)"
      R"("language_hints":["ko","en"],"model":"stt-rt","num_channels":1,"sample_rate":16000})");
  EXPECT_FALSE(start_message("m", {" ", ""}, std::nullopt).contains("language_hints"));
  struct Case {
    std::chrono::milliseconds delay;
    int want;
  };
  for (Case c : {Case{200ms, 500}, Case{5s, 3000}, Case{1500ms, 1500}}) {
    Json m = start_message("m", {}, c.delay);
    EXPECT_EQ(m["enable_endpoint_detection"], true);
    EXPECT_EQ(m["max_endpoint_delay_ms"], c.want);
  }
}

TEST(SonioxWire, Samples) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  std::vector<float> in{1.5f, -1.0f, 0.5f, -0.00001f, 0.0f, nan, inf, -inf, -2.0f};
  std::string bytes = pcm16(in);
  ASSERT_EQ(bytes.size(), in.size() * 2);
  std::vector<int> out;
  for (std::size_t i = 0; i < in.size(); ++i)
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                            (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
  EXPECT_EQ(out, (std::vector<int>{32767, -32767, 16383, 0, 0, 0, 0, 0, -32767}));
}

// The client's settings for the loopback service.
RealtimeConfig config_for(const RealtimeService& service) {
  RealtimeConfig c;
  c.url = service.url();
  c.ca_pem = service.ca_pem();
  c.language_hints = {"en", "ko"};
  c.first_backoff = 50ms;
  c.max_backoff = 200ms;
  return c;
}

struct Statuses {
  std::mutex mu;
  std::vector<Status> seen;
  OnStatus callback() {
    return [this](const Status& s) {
      std::lock_guard lk(mu);
      seen.push_back(s);
    };
  }
  std::vector<Status> get() {
    std::lock_guard lk(mu);
    return seen;
  }
  bool wait_for(std::size_t n) {
    return eventually([&] { return get().size() >= n; });
  }
};

std::shared_ptr<FakeTokens> tokens_with(std::uint64_t seconds = 3600) {
  auto t = std::make_shared<FakeTokens>();
  t->push(fakes::grant(kToken, std::nullopt, "stt-rt-v3", seconds));
  return t;
}

TEST(SonioxStream, StreamsAudioAndPlacesPiecesOnTheTimeline) {
  std::mutex mu;
  Json start;
  std::vector<std::size_t> sizes;
  RealtimeService svc([&](WsExchange& ex, int) {
    auto s = open_realtime_session(ex);
    {
      std::lock_guard lk(mu);
      start = s.value_or(Json());
    }
    int audio = 0;
    while (auto m = ex.read()) {
      if (m->text) continue;
      {
        std::lock_guard lk(mu);
        sizes.push_back(m->data.size());
      }
      if (++audio == 2) {
        ex.send_text(Json{
            {"tokens",
             {realtime_token(" hi", 0, 50, true), realtime_token(" there", 110, 150, true),
              realtime_token(" par", 160, 190, false), Json{{"text", 5}},
              Json{{"text", " neg"}, {"start_ms", -1}, {"end_ms", 2}}}},
            {"final_audio_proc_ms",
             200}}.dump());
      }
    }
  });
  Statuses st;
  auto rt = Realtime::start(config_for(svc), tokens_with(), st.callback());
  std::vector<float> chunk(1600, 0.25f);
  rt->feed(0, chunk);
  ASSERT_TRUE(eventually([&] { return rt->streaming(); }));
  rt->feed(16000, chunk);  // jumps ahead: a message of its own
  ASSERT_TRUE(eventually([&] {
    auto h = rt->heard(0, 20000, false);
    return h && h->size() == 3;
  }));
  auto heard = *rt->heard(0, 20000, false);
  EXPECT_EQ(heard[0], (Piece{" hi", 800, std::pair<Position, Position>{0, 800}, "en"}));
  EXPECT_EQ(heard[1].span, (std::pair<Position, Position>{16160, 16800}));
  EXPECT_EQ(heard[2].text, " par");
  EXPECT_EQ(snapshot(*rt).final_to, 17600u);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(start,
              Json::parse(R"({"audio_format":"pcm_s16le","enable_language_identification":true,
        "language_hints":["en","ko"],"model":"stt-rt-v3","num_channels":1,"sample_rate":16000})"));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3200, 3200}));
  }
  EXPECT_EQ(svc.authorizations()[0], "Bearer " + kToken);
  EXPECT_EQ(svc.targets()[0], "/transcribe-websocket");
  EXPECT_EQ(st.get(), (std::vector<Status>{{Status::Kind::Streaming, ""}}));
  EXPECT_FALSE(rt->rough());
}

TEST(SonioxStream, WaitingForFinalTextAsksTheServiceToFinalize) {
  std::atomic<int> finalizes{0};
  std::atomic<std::size_t> audio_before_finalize{0};
  RealtimeService svc([&](WsExchange& ex, int) {
    open_realtime_session(ex);
    std::size_t audio = 0;
    while (auto m = ex.read()) {
      if (!m->text) {
        audio += m->data.size() / 2;
        continue;
      }
      auto j = Json::parse(m->data, nullptr, false);
      if (j.is_object() && j.value("type", "") == "finalize") {
        ++finalizes;
        audio_before_finalize = audio;
        ex.send_text(Json{{"tokens",
                           {realtime_token(" one", 10, 60, true),
                            realtime_token(" two.", 110, 140, true),
                            Json{{"text", "<fin>"}}}}}
                         .dump());
      }
    }
  });
  Statuses st;
  auto rt = Realtime::start(config_for(svc), tokens_with(), st.callback());
  rt->feed(0, std::vector<float>(1600, 0.1f));
  ASSERT_TRUE(eventually([&] { return rt->streaming(); }));
  rt->feed(1600, std::vector<float>(800, 0.1f));  // less than a chunk: sent for the finalize
  auto heard = rt->heard(1600, 2400, true);
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->size(), 2u);
  EXPECT_EQ((*heard)[1].text, " two.");
  EXPECT_EQ(finalizes.load(), 1);
  EXPECT_EQ(audio_before_finalize.load(), 2400u);
  EXPECT_EQ(snapshot(*rt).forced_to, 2400u);
  EXPECT_EQ(snapshot(*rt).taken_to, 2400u);
  // The sentence end lies at the finalize mark, which is not trusted.
  EXPECT_EQ(rt->ended(0, 5000), std::nullopt);
}

// Feeds audio in 20 ms steps until `done` or the limit.
template <class F>
void feed_until(Realtime& rt, F done, std::chrono::milliseconds limit = 8s) {
  Position at = 0;
  std::vector<float> step(320, 0.1f);
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    rt.feed(at, step);
    at += step.size();
    std::this_thread::sleep_for(20ms);
  }
}

TEST(SonioxStream, FinalsBeforeWhatWasTakenAreDropped) {
  std::atomic<int> audio{0};
  RealtimeService svc([&](WsExchange& ex, int) {
    open_realtime_session(ex);
    while (auto m = ex.read()) {
      if (!m->text && ++audio == 2)
        ex.send_text(
            Json{{"tokens",
                  {realtime_token(" old", 0, 50, true), realtime_token(" new", 150, 190, true)}}}
                .dump());
    }
  });
  Statuses st;
  auto rt = Realtime::start(config_for(svc), tokens_with(), st.callback());
  rt->feed(0, std::vector<float>(1600, 0.1f));
  ASSERT_TRUE(eventually([&] { return rt->streaming(); }));
  rt->took(1600);
  rt->feed(1600, std::vector<float>(1600, 0.1f));
  ASSERT_TRUE(eventually([&] {
    auto h = rt->heard(1600, 4000, false);
    return h && !h->empty();
  }));
  State s = snapshot(*rt);
  ASSERT_EQ(s.finals.size(), 1u);
  EXPECT_EQ(s.finals[0].text, " new");
}

TEST(SonioxStream, KeepsAnIdleSessionAlive) {
  std::atomic<int> keepalives{0};
  RealtimeService svc([&](WsExchange& ex, int) {
    open_realtime_session(ex);
    while (auto m = ex.read())
      if (m->text && m->data == R"({"type":"keepalive"})") ++keepalives;
  });
  RealtimeConfig c = config_for(svc);
  c.keepalive_every = 100ms;
  Statuses st;
  auto rt = Realtime::start(c, tokens_with(), st.callback());
  EXPECT_TRUE(eventually([&] { return keepalives.load() >= 3; }));
  // No audio went out, so nothing was reported and nothing streams.
  EXPECT_TRUE(st.get().empty());
  EXPECT_FALSE(rt->streaming());
}

TEST(SonioxStream, ReportsAFailureOnceAndStreamingAgain) {
  RealtimeService svc([&](WsExchange& ex, int index) {
    if (index == 1) {
      ex.refuse(401);
      return;
    }
    open_realtime_session(ex);
    if (index == 0) {
      ex.read();
      ex.drop();  // drops mid-stream
      return;
    }
    while (ex.read()) {
    }
  });
  Statuses st;
  auto rt = Realtime::start(config_for(svc), tokens_with(), st.callback());
  feed_until(*rt, [&] { return st.get().size() >= 3; });
  auto seen = st.get();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, Status::Kind::Streaming);
  EXPECT_EQ(seen[1],
            (Status{Status::Kind::Failed, "translation request: stream: the session closed"}));
  EXPECT_EQ(seen[2].kind, Status::Kind::Streaming);
  EXPECT_GE(svc.connections(), 3);
}

// Minutes of audio at once, as a backlog gives it: one message far larger than what a
// connection holds.
void feed_backlog(Realtime& rt, double seconds) {
  const std::vector<float> chunk(16000, 0.1f);
  for (Position at = 0; at < static_cast<Position>(seconds * 16000); at += chunk.size())
    rt.feed(at, chunk);
}

TEST(SonioxStream, AServiceThatStopsReadingIsAFailureOfTheStream) {
  // Made before the service, so that the service's end lets a stuck write go first.
  Statuses st;
  std::unique_ptr<Realtime> rt;
  RealtimeService svc([&](WsExchange& ex, int index) {
    open_realtime_session(ex);
    if (index == 0) ex.wait(600s);  // takes nothing more
    while (ex.read()) {
    }
  });
  RealtimeConfig c = config_for(svc);
  c.connect_timeout = 300ms;
  rt = Realtime::start(c, tokens_with(), st.callback());
  feed_backlog(*rt, 600);
  // The first pieces may go out before the service stops reading.
  const Status failure{Status::Kind::Failed, "translation request: stream: Connection timed out"};
  auto failed_at = [&]() -> std::optional<std::size_t> {
    auto seen = st.get();
    auto it = std::find(seen.begin(), seen.end(), failure);
    if (it == seen.end()) return std::nullopt;
    return static_cast<std::size_t>(it - seen.begin());
  };
  ASSERT_TRUE(eventually([&] { return failed_at().has_value(); }, 60s)) << st.get().size();
  const auto after_failure = [&] { return st.get().size() > *failed_at() + 1; };
  feed_until(*rt, after_failure, 60s);
  ASSERT_GT(st.get().size(), *failed_at() + 1);
  EXPECT_EQ(st.get()[*failed_at() + 1].kind, Status::Kind::Streaming) << "the next session streams";
}

TEST(SonioxStream, DroppingTheHandleNeverWaitsOnAStalledService) {
  Statuses st;
  std::unique_ptr<Realtime> rt;  // see above
  std::optional<RealtimeService> svc;
  svc.emplace([&](WsExchange& ex, int) {
    open_realtime_session(ex);
    ex.wait(600s);
  });
  RealtimeConfig c = config_for(*svc);
  c.connect_timeout = 10min;  // only the stop can end a write
  rt = Realtime::start(c, tokens_with(), st.callback());
  ASSERT_TRUE(eventually([&] { return svc->connections() == 1; }));
  feed_backlog(*rt, 600);
  std::this_thread::sleep_for(1s);  // the worker is inside its write by now
  auto dropping = std::async(std::launch::async, [&] { rt.reset(); });
  const bool ended = dropping.wait_for(2min) == std::future_status::ready;
  EXPECT_TRUE(ended) << "dropping the handle waited on the stalled write";
  // The service's end lets a stuck write go, so the worker is joined before the test ends.
  if (!ended) svc.reset();
  dropping.wait();
  for (const auto& s : st.get()) EXPECT_NE(s.kind, Status::Kind::Failed) << s.text;
}

TEST(SonioxStream, ServiceAnswersThatEndTheSession) {
  struct Case {
    Json answer;
    std::string want;
  };
  for (const Case& c : {Case{{{"finished", true},
                              {"tokens", {realtime_token(" lost", 0, 10, true)}}},
                             "translation request: soniox: the stream finished"},
                        Case{{{"error_code", 408}, {"error_type", std::string(80, 'x')}},
                             "translation request: soniox: error 408 " + std::string(60, 'x')},
                        Case{{{"error_code", "bad"}, {"error_type", 3}},
                             "translation request: soniox: error \"bad\" "}}) {
    RealtimeService svc([&](WsExchange& ex, int index) {
      open_realtime_session(ex);
      if (index == 0 && ex.read()) ex.send_text(c.answer.dump());
      while (ex.read()) {
      }
    });
    Statuses st;
    auto rt = Realtime::start(config_for(svc), tokens_with(), st.callback());
    feed_until(*rt, [&] { return st.get().size() >= 2; });
    auto seen = st.get();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], (Status{Status::Kind::Failed, c.want}));
    EXPECT_TRUE(snapshot(*rt).finals.empty());
  }
}

TEST(SonioxStream, RenewsBeforeTheGrantRunsOut) {
  std::mutex mu;
  std::vector<std::string> last_text;  // per connection: the last text message
  RealtimeService svc([&](WsExchange& ex, int index) {
    open_realtime_session(ex);
    {
      std::lock_guard lk(mu);
      last_text.resize(index + 1, "-");
    }
    while (auto m = ex.read()) {
      if (m->text) {
        std::lock_guard lk(mu);
        last_text[index] = m->data;
      }
    }
  });
  RealtimeConfig c = config_for(svc);
  c.refresh_before = 1500ms;
  Statuses st;
  auto rt = Realtime::start(c, tokens_with(2), st.callback());
  feed_until(*rt, [&] { return snapshot(*rt).session >= 2 && rt->streaming(); });
  {
    std::lock_guard lk(mu);
    ASSERT_GE(last_text.size(), 2u);
    EXPECT_EQ(last_text[0], "");  // the end of audio before the old session closed
  }
  EXPECT_EQ(st.get(), (std::vector<Status>{{Status::Kind::Streaming, ""}}));
}

TEST(SonioxStream, FailedRenewalKeepsStreamingUntilTheDeadline) {
  RealtimeService svc([&](WsExchange& ex, int) {
    open_realtime_session(ex);
    while (ex.read()) {
    }
  });
  auto tokens = tokens_with(2);
  tokens->push(std::unexpected(tokens::credential_error("offline")));  // every later grant
  RealtimeConfig c = config_for(svc);
  c.refresh_before = 1900ms;
  Statuses st;
  auto rt = Realtime::start(c, tokens, st.callback());
  bool streamed_at_one_second = false;
  auto t0 = std::chrono::steady_clock::now();
  feed_until(*rt, [&] {
    if (std::chrono::steady_clock::now() - t0 > 1s &&
        std::chrono::steady_clock::now() - t0 < 1500ms)
      streamed_at_one_second = rt->streaming() && st.get().size() == 1;
    return st.get().size() >= 2;
  });
  EXPECT_TRUE(streamed_at_one_second);
  auto seen = st.get();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1],
            (Status{Status::Kind::Failed, "translation request: soniox: the stream's time ended"}));
  EXPECT_GE(tokens->asked(), 3);
  for (const auto& s : seen) EXPECT_EQ(s.text.find(kToken), std::string::npos);
}

// The handle's answers, with the worker kept idle by a credential source that fails.
struct Idle {
  Statuses st;
  std::unique_ptr<Realtime> rt;
  explicit Idle(std::chrono::milliseconds longest_wait = RealtimeConfig{}.longest_wait) {
    auto tokens = std::make_shared<FakeTokens>();
    RealtimeConfig c;
    c.url = "wss://127.0.0.1:9/transcribe-websocket";
    c.first_backoff = 300s;
    c.longest_wait = longest_wait;
    rt = Realtime::start(c, tokens, st.callback());
    EXPECT_TRUE(st.wait_for(1));
  }
  void set(std::function<void(State&)> f) {
    {
      std::lock_guard lk(rt->shared()->mu);
      f(rt->shared()->state);
    }
    rt->shared()->changed.notify_all();
  }
};

TEST(SonioxHandle, HeardHonoursSinceAndLead) {
  Idle idle;
  Realtime& rt = *idle.rt;
  EXPECT_EQ(rt.heard(0, 100, false), std::nullopt);
  EXPECT_FALSE(rt.streaming());
  idle.set([](State& s) {
    s.since = 16000;
    s.finals = {piece(" early", 16000 + 16 * 400, 16000 + 16 * 450),  // 0.6 s before from
                piece(" near", 16000 + 16 * 800, 16000 + 16 * 850)};  // 0.2 s before from
    s.partial = {piece(" part", 16000 + 16 * 1100, 16000 + 16 * 1150)};
  });
  const Position from = 16000 + 16 * 1000;
  EXPECT_EQ(rt.heard(15999, from, false), std::nullopt);
  auto h = rt.heard(from, from + 16000, false);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0].text, " near");
  EXPECT_EQ((*h)[1].text, " part");
  EXPECT_TRUE(rt.streaming());

  // With waiting and no final text: the partial pieces before `to` after longest_wait.
  auto t0 = std::chrono::steady_clock::now();
  idle.set([](State& s) { s.final_to = 0; });
  auto waited = rt.heard(from, from + 16 * 200, true);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);
  ASSERT_TRUE(waited);
  ASSERT_EQ(waited->size(), 2u);
  EXPECT_EQ((*waited)[1].text, " part");
  EXPECT_EQ(snapshot(rt).finals.size(), 0u);
  EXPECT_EQ(snapshot(rt).taken_to, from + 16 * 200);
}

TEST(SonioxHandle, HeardGivesNothingWhenTheSessionChangesWhileWaiting) {
  // A wait far longer than any test: a change that went unnoticed hangs the test.
  Idle idle(600s);
  idle.set([](State& s) {
    s.since = 0;
    s.finals = {piece(" a", 0, 10)};
  });
  std::thread other([&] {
    // The waiting call asks for finalisation in the same locked step that notes its
    // session, so the change below comes while it waits.
    EXPECT_TRUE(eventually([&] { return snapshot(*idle.rt).finalize_to >= 1000; }));
    idle.set([](State& s) { ++s.session; });
  });
  EXPECT_EQ(idle.rt->heard(0, 1000, true), std::nullopt);
  other.join();
}

TEST(SonioxHandle, EndedTookAndForget) {
  Idle idle;
  Realtime& rt = *idle.rt;
  EXPECT_EQ(rt.ended(0, 100), std::nullopt);
  idle.set([](State& s) {
    s.since = 0;
    s.finals = {piece("Go", 0, 10), piece(".", 10, 20), piece(" Now", 20, 30)};
    s.endpoints = {15, 40};
  });
  EXPECT_EQ(rt.ended(0, 30), 15u);    // the endpoint comes first
  EXPECT_EQ(rt.ended(15, 100), 20u);  // the endpoint at 15 is gone now; the sentence end is first
  EXPECT_EQ(snapshot(rt).endpoints, (std::deque<Position>{40}));
  rt.took(40);
  EXPECT_TRUE(snapshot(rt).endpoints.empty());
  EXPECT_EQ(snapshot(rt).finals.size(), 0u);
  EXPECT_EQ(snapshot(rt).taken_to, 40u);
  idle.set([](State& s) {
    s.finals = {piece("x", 50, 60)};
    s.partial = {piece("y", 60, 70)};
    s.endpoints = {80};
  });
  rt.forget();
  EXPECT_TRUE(snapshot(rt).finals.empty() && snapshot(rt).partial.empty() &&
              snapshot(rt).endpoints.empty());
}

}  // namespace
}  // namespace lumra::cloud::soniox
