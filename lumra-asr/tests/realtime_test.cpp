#include "lumra/asr/realtime.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "lumra/testing/ports.hpp"
#include "server_fixture.hpp"

namespace lumra::asr::realtime {
namespace {

using nlohmann::json;
using server::testing::NemoFolder;
using namespace std::chrono_literals;

TEST(RealtimeMessages, SessionUpdateAndEvents) {
  EXPECT_EQ(
      session_update("en"),
      R"({"session":{"language":"en","sample_rate":16000,"word_timestamps":true},"type":"session.update"})");
  const auto delta = parse_event(R"({"type":"x.transcription.delta","delta":"hi","extra":[1]})");
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->type, "x.transcription.delta");
  EXPECT_EQ(delta->delta, "hi");
  const auto bare = parse_event("{}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->type, "");
  EXPECT_FALSE(bare->words);
  const auto done = parse_event(R"({"type":"t.completed","words":[{"word":"a","start":0.5}]})");
  ASSERT_TRUE(done && done->words);
  EXPECT_EQ(done->words->size(), 1u);
  for (const char* bad : {R"({"words":[{"word":"a"}]})", R"({"type":"a","type":"b"})",
                          R"({"type":1})", R"({"delta":null})", "[]", "not json", ""}) {
    EXPECT_FALSE(parse_event(bad)) << bad;
  }
}

TEST(RealtimeMessages, RandomEventTextsNeverBreakTheReader) {
  std::mt19937 rng(23);
  const std::string seed =
      R"({"type":"a.transcription.completed","transcript":"t","words":[{"word":"a","start":0.5,"confidence":1}]})";
  for (int round = 0; round < 4000; ++round) {
    std::string text = seed;
    for (int e = 0; e < 1 + int(rng() % 4); ++e) {
      const std::size_t at = rng() % text.size();
      if (rng() % 2) {
        text[at] = static_cast<char>(rng());
      } else {
        text.erase(at, 1 + rng() % 6);
        if (text.empty()) text = "{";
      }
    }
    const auto event = parse_event(text);
    if (event && event->words) {
      ASSERT_LE(event->words->size(), 1u);
    }
  }
}

TEST(RealtimeFeed, KeepsTheLatestContiguousAudio) {
  Realtime rt("key", 1);
  rt.feed(0, std::vector<float>(512, 0.1f));
  rt.feed(512, std::vector<float>(512, 0.2f));
  EXPECT_EQ(rt.fed().size(), 1024u);
  EXPECT_EQ(rt.fed_start(), 0u);
  rt.feed(2000, std::vector<float>(512, 0.3f));
  EXPECT_EQ(rt.fed().size(), 512u);
  EXPECT_EQ(rt.fed_start(), 2000u);
  Realtime long_run("key", 1);
  for (std::uint64_t p = 0; p < 160000; p += 1600) long_run.feed(p, std::vector<float>(1600));
  EXPECT_EQ(long_run.fed().size(), 128000u);
  EXPECT_EQ(long_run.fed_start(), 32000u);
  long_run.forget();
  EXPECT_TRUE(long_run.fed().empty());
  EXPECT_EQ(long_run.fed_start(), 0u);
}

// A started stand-in server and the stream state for it.
struct Live {
  explicit Live(json realtime, std::chrono::milliseconds final_wait = 1s)
      : folder(json{{"realtime", std::move(realtime)}}) {
    auto s = server::start(folder.path(), runtime::Cpu{});
    if (!s) throw std::runtime_error(s.error().message());
    started = std::move(*s);
    rt = std::make_unique<Realtime>(started.key, started.port, final_wait);
  }
  // Partial text once it holds `want`; the minute only bounds a broken stream.
  std::expected<std::string, Error> partial_until(std::uint64_t p, std::span<const float> s,
                                                  const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (true) {
      auto text = rt->partial(p, s, "en");
      if (!text || *text == want || std::chrono::steady_clock::now() > until) return text;
      std::this_thread::sleep_for(10ms);
    }
  }
  NemoFolder folder;
  server::Started started;
  std::unique_ptr<Realtime> rt;
};

TEST(RealtimeLive, PartialsStreamAndFinalCloses) {
  Live live(json{{"deltas", {"hel", "lo ", "there"}}, {"noise", true}});
  Realtime& rt = *live.rt;
  // Audio fed before the first partial request goes out as the tail after the stretch.
  rt.feed(16000, std::vector<float>(4000, 0.5f));
  rt.feed(20000, std::vector<float>(1000, 0.25f));
  const std::vector<float> stretch(3000, -0.5f);
  const auto first = live.partial_until(16000, stretch, "hello ");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "hello ");
  ASSERT_TRUE(rt.session());
  EXPECT_EQ(rt.session()->start(), 16000u);
  EXPECT_EQ(rt.session()->end(), 21000u);
  const auto updates = live.folder.wait_for("session", 1);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["update"], session_update("en"));
  auto audio = live.folder.wait_for("audio", 2);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0]["bytes"], 6000);
  EXPECT_EQ(audio[0]["first"], json::array({-16384, -16384, -16384, -16384}));
  EXPECT_EQ(audio[1]["bytes"], 4000);  // samples 19000 to 21000 of what was fed
  EXPECT_EQ(audio[1]["first"], json::array({16384, 16384, 16384, 16384}));

  // Later audio streams into the same session.
  const Session* same = rt.session();
  rt.feed(21000, std::vector<float>(512, 0.0f));
  EXPECT_EQ(rt.session(), same);
  EXPECT_EQ(rt.session()->end(), 21512u);
  const auto more = live.partial_until(16000, stretch, "hello there");
  ASSERT_TRUE(more) << more.error().message();
  EXPECT_EQ(*more, "hello there");
  EXPECT_EQ(rt.session(), same);

  const auto final = rt.finish(16000, stretch, "en");
  ASSERT_TRUE(final) << final.error().message();
  EXPECT_EQ(final->text, "hello there");
  EXPECT_EQ(final->words,
            (std::vector<server::Word>{{"a", 0.2f, 0.9f}, {"b", 1.8f, std::nullopt}}));
  EXPECT_FALSE(rt.session());
  EXPECT_EQ(rt.failures(), 0u);
  EXPECT_EQ(live.folder.events("text").back()["text"], kCommit);
}

TEST(RealtimeLive, WhatOpensANewSession) {
  Live live(json::object());
  Realtime& rt = *live.rt;
  const std::vector<float> stretch(1600);
  ASSERT_TRUE(rt.partial(0, stretch, "en"));
  const Session* first = rt.session();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->end(), 1600u);
  ASSERT_TRUE(rt.partial(0, stretch, "en"));
  EXPECT_EQ(live.folder.wait_for("session", 1).size(), 1u);
  const std::pair<std::uint64_t, std::string> changes[] = {{0, "es"}, {800, "es"}};
  for (const auto& [p, subtag] : changes) {
    ASSERT_TRUE(rt.partial(p, stretch, subtag));
  }
  ASSERT_TRUE(rt.partial(800, std::vector<float>(3200), "es"));  // longer than what was sent
  EXPECT_EQ(live.folder.wait_for("session", 4).size(), 4u);
  // A feed that does not continue the session closes it, and is no failure.
  rt.feed(99999, std::vector<float>(512));
  EXPECT_FALSE(rt.session());
  EXPECT_EQ(rt.failures(), 0u);
  // Kept audio that starts after the stretch's end is not sent.
  ASSERT_TRUE(rt.partial(1000, stretch, "en"));
  EXPECT_EQ(rt.session()->end(), 2600u);
  EXPECT_EQ(live.folder.wait_for("session", 5).size(), 5u);
  const auto audio = live.folder.wait_for("audio", 5);
  ASSERT_EQ(audio.size(), 5u);  // one message of the stretch for each session, no tails
  EXPECT_EQ(audio.back()["bytes"], 3200);
}

TEST(RealtimeLive, FinalAnswersThatFail) {
  struct Case {
    json script;
    std::string message;  // empty: succeeds with no words
  };
  const Case cases[] = {
      {{{"no_final", true}}, "realtime: no final in time"},
      {{{"final",
         R"({"type":"x.transcription.completed","transcript":"t","words":[{"word":"a"}]})"}},
       "realtime: no final in time"},
      {{{"error", nullptr}}, "realtime: server error"},
      {{{"error", "boom"}}, "realtime: boom"},
      {{{"final", R"({"type":"x.transcription.completed","transcript":"only text"})"}}, ""},
  };
  for (const Case& c : cases) {
    Live live(c.script, 300ms);
    const auto final = live.rt->finish(0, std::vector<float>(1600), "en");
    EXPECT_FALSE(live.rt->session());
    if (c.message.empty()) {
      ASSERT_TRUE(final) << final.error().message();
      EXPECT_EQ(final->text, "only text");
      EXPECT_TRUE(final->words.empty());
      EXPECT_EQ(live.rt->failures(), 0u);
    } else {
      ASSERT_FALSE(final) << c.script.dump();
      EXPECT_EQ(final.error().message(), c.message);
      EXPECT_EQ(live.rt->failures(), 1u);
    }
  }
}

TEST(RealtimeLive, ThreeFailedSessionsTurnStreamingOff) {
  Live live(json{{"refuse", true}});
  Realtime& rt = *live.rt;
  for (int i = 0; i < 3; ++i) {
    const auto text = rt.partial(0, std::vector<float>(1600), "en");
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message().starts_with("realtime: ")) << text.error().message();
  }
  EXPECT_EQ(rt.failures(), 3u);
  const auto off = rt.partial(0, std::vector<float>(1600), "en");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(),
            "realtime: the socket kept failing; recognizing each stretch on its own");
  EXPECT_EQ(rt.failures(), 3u);
  EXPECT_EQ(live.folder.events("refused").size(), 3u);
  rt.forget();
  EXPECT_EQ(rt.failures(), 0u);
  EXPECT_FALSE(rt.partial(0, std::vector<float>(1600), "en"));
  EXPECT_EQ(live.folder.events("refused").size(), 4u);
}

TEST(RealtimeLive, AHandshakeThatNeverEndsIsGivenUp) {
  Live live(json{{"stall", true}});
  const auto text = live.rt->partial(0, std::vector<float>(1600), "en");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "realtime: the handshake did not finish");
  EXPECT_EQ(live.rt->failures(), 1u);
  EXPECT_FALSE(live.rt->session());
}

TEST(RealtimeLive, ClosedStreamsAndUnusableConnections) {
  Live closing(json{{"close_after_update", true}});
  std::expected<std::string, Error> text = std::string();
  for (int i = 0; i < 200 && text; ++i) {
    text = closing.rt->partial(0, std::vector<float>(1600), "en");
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "realtime: the stream closed");

  Realtime bad_key("line\nbreak", closing.started.port);
  const auto unusable = bad_key.partial(0, std::vector<float>(16), "en");
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().message(), "realtime: unusable key");
  EXPECT_EQ(bad_key.failures(), 1u);

  Realtime nobody("key", static_cast<std::uint16_t>(lumra::testing::free_port()));
  const auto refused = nobody.finish(0, std::vector<float>(16), "en");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "realtime: Connection refused");
}

}  // namespace
}  // namespace lumra::asr::realtime
