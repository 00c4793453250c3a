#include "phones/phones.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "phones/server.hpp"

namespace lumra::phones {
namespace {

using nearby::lan::Ipv4;
using nearby::lan::LanAddress;

Ipv4 ip(const char* text) { return *Ipv4::parse(text); }

struct Around {
  std::optional<Ipv4> picked;
  std::optional<Ipv4> route;
  std::vector<LanAddress> lan;
  // What the service's own threads tell, read by the test's thread.
  std::mutex mutex;
  std::vector<Json> emitted;
  int relistens = 0;
  std::vector<engine::core::PairPack> audience{{"x", "x", "x"}};

  std::vector<Json> events() {
    std::lock_guard lock(mutex);
    return emitted;
  }
  int relistened() {
    std::lock_guard lock(mutex);
    return relistens;
  }
  std::vector<engine::core::PairPack> heard() {
    std::lock_guard lock(mutex);
    return audience;
  }

  // With `looked`, the private addresses are none and asking for them is noted there.
  std::shared_ptr<Surroundings> make(bool* looked = nullptr) {
    struct Forward final : Surroundings {
      Forward(Around& a, bool* looked) : a(a), looked(looked) {}
      std::optional<Ipv4> picked() override { return a.picked; }
      std::optional<Ipv4> route() override { return a.route; }
      std::vector<LanAddress> lan() override {
        if (!looked) return a.lan;
        *looked = true;
        return {};
      }
      void emit(const Json& e) override {
        std::lock_guard lock(a.mutex);
        a.emitted.push_back(e);
      }
      void relisten() override {
        std::lock_guard lock(a.mutex);
        ++a.relistens;
      }
      void audience(const std::vector<engine::core::PairPack>& packs) override {
        std::lock_guard lock(a.mutex);
        a.audience = packs;
      }
      Around& a;
      bool* looked;
    };
    return std::make_shared<Forward>(*this, looked);
  }
};

StartSettings meeting() { return StartSettings{"meeting", false, false, "system", "en", "ko"}; }

TEST(Service, RefusesBeforeLookingAtTheNetwork) {
  struct Case {
    StartSettings settings;
    std::string error;
  } cases[] = {
      {{"viewing", false, false, "", "en", "ko"}, "viewing"},
      {{"talk", false, false, "", "en", "ko"}, "viewing"},
      {{"meeting", true, false, "", "en", "ko"}, "policy"},
  };
  for (const auto& c : cases) {
    Around around;
    bool looked = false;
    Phones phones(around.make(&looked));
    auto r = phones.start(c.settings, Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(looked);
    EXPECT_TRUE(around.events().empty());
  }
}

TEST(Service, ChoosesItsAddressOrSaysWhyNot) {
  struct Case {
    std::optional<Ipv4> picked, route;
    std::vector<LanAddress> lan;
    std::string error;  // empty: starts on 127.0.0.1
  } cases[] = {
      {std::nullopt, std::nullopt, {}, "no-network"},
      {std::nullopt, ip("8.8.4.4"), {}, "not-private"},
      {ip("127.0.0.1"), std::nullopt, {{"lo", ip("127.0.0.1")}}, ""},
      {ip("10.1.1.1"), ip("8.8.4.4"), {{"lo", ip("127.0.0.1")}}, ""},
  };
  for (const auto& c : cases) {
    Around around;
    around.picked = c.picked;
    around.route = c.route;
    around.lan = c.lan;
    Phones phones(around.make());
    auto r = phones.start(meeting(), Json::object());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE((*r)["url"].get<std::string>().starts_with("https://127.0.0.1:"));
      EXPECT_EQ((*r)["address_qr"], nullptr);
      EXPECT_TRUE((*r)["qr"].is_string());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

class Running : public ::testing::Test {
 protected:
  void SetUp() override {
    around_.picked = ip("127.0.0.1");
    around_.lan = {{"lo", ip("127.0.0.1")}};
    phones_ = std::make_unique<Phones>(around_.make());
    auto r = phones_->start(meeting(), Json::object());
    ASSERT_TRUE(r) << r.error();
    first_ = *r;
  }
  // The audio this server hands to the session.
  const engine::listen::FeedQueue* feed() { return phones_->shared()->feed->queue().get(); }
  Around around_;
  std::unique_ptr<Phones> phones_;
  Json first_;
};

TEST_F(Running, ARestartGivesANewLinkAndALargerSession) {
  ASSERT_FALSE(around_.events().empty());
  auto session = around_.events().back()["session"].get<std::uint64_t>();
  auto second = phones_->start(meeting(), Json::object());
  ASSERT_TRUE(second);
  EXPECT_NE((*second)["url"], first_["url"]);
  EXPECT_EQ(around_.events().back()["session"].get<std::uint64_t>(), session + 1);
  EXPECT_EQ(around_.relistened(), 2);
  phones_->stop_and_announce();
  EXPECT_EQ(around_.events().back(),
            (Json{{"max", 8}, {"on", false}, {"phones", Json::array()}, {"session", session + 1}}));
  EXPECT_TRUE(around_.heard().empty());
  std::size_t seen = around_.events().size();
  phones_->stop_and_announce();
  EXPECT_EQ(around_.events().size(), seen) << "a stop while off says nothing";
  EXPECT_FALSE(phones_->app_link(false));
}

TEST_F(Running, LinksCarryThePin) {
  auto link = phones_->app_link(false);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link,
            first_["address_url"].get<std::string>() + "#k=" + first_["pin"].get<std::string>());
}

TEST_F(Running, AudiencePacksFollowThePhonesLanguages) {
  auto shared = phones_->shared();
  ASSERT_TRUE(shared);
  auto add = [&](const char* lang) {
    (*shared->room.lock())->add(nearby::lan::new_secret().value(), "", lang, shared->clock->now());
  };
  add("ko");
  EXPECT_TRUE(phones_->packs().empty()) << "the pair's target needs nothing";
  add("en");
  auto packs = phones_->packs();
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].name, "ko-en");
}

TEST_F(Running, TheSessionHearsThePhonesFeed) {
  engine::core::EngineConfig config;
  config.speakers = engine::core::SpeakerConfig{};
  phones_->add_to_config(config, std::nullopt);
  EXPECT_EQ(config.input.kind, engine::core::Input::Kind::Fed);
  EXPECT_EQ(config.input.feed, phones_->shared()->feed->queue());
  EXPECT_FALSE(config.speakers);
  phones_->stop();
  engine::core::EngineConfig untouched;
  phones_->add_to_config(untouched, std::nullopt);
  EXPECT_EQ(untouched.input.kind, engine::core::Input::Kind::Capture);
}

// The room across an engine restart: the new run's ids start again.
TEST_F(Running, ANewRunShowsItsOwnLinesOnly) {
  auto shared = phones_->shared();
  auto line = [](std::uint64_t id, const char* text, const char* via = "") {
    return Json{{"kind", "line"}, {"id", id},   {"source", text},
                {"target", text}, {"via", via}, {"lang", {{"source", "en"}, {"target", "ko"}}}};
  };
  for (std::uint64_t id = 1; id <= 4; ++id) {
    Json e = line(id, "old");
    phones_->feed_event(e, false, feed());
  }
  phones_->run_started();
  Json partial{{"kind", "partial"}, {"id", 1}, {"source", "new words"}};
  phones_->feed_event(partial, false, feed());
  Json refined = line(2, "refined", "refined");
  phones_->feed_event(refined, false, feed());
  auto room = shared->room.lock();
  ASSERT_TRUE(room);
  ASSERT_TRUE((*room)->partial()) << "the new run's partial is shown";
  EXPECT_EQ((*room)->partial()->text, "new words");
  EXPECT_TRUE((*room)->entries().empty()) << "nothing attached to an old line";
}

TEST_F(Running, MasksPersonalDetailsForThePhonesOnly) {
  Json e{{"kind", "line"},
         {"id", 1},
         {"source", "write to ann@example.com"},
         {"target", ""},
         {"lang", {{"source", "en"}, {"target", "ko"}}}};
  phones_->feed_event(e, true, feed());
  EXPECT_EQ(e["source"], "write to ann@example.com");
  auto shared = phones_->shared();
  std::lock_guard lock(shared->events_mutex);
  auto read = shared->events.after(0);
  ASSERT_EQ(read.events.size(), 1u);
  EXPECT_EQ(read.events[0]["source"].get<std::string>().find("ann@"), std::string::npos);
}

// A phone's number is a speaker only of the phones' own sound. A session on the computer's
// microphone (no feed), or on the feed of a server since replaced, says "speaker" 1 of
// someone at the computer: the phone that took number 1 is not named on it, not shown it as
// its own, and not shown its partial line.
TEST_F(Running, NamesAPhoneOnlyOnTheSoundOfThisServersFeed) {
  auto shared = phones_->shared();
  auto now = shared->clock->now();
  auto joined = Json::parse(join(*shared, "lang=ko", "Mallory", now).body);
  const std::string token = joined["token"];
  engine::listen::AudioFeed earlier;
  struct Case {
    const char* what;
    const engine::listen::FeedQueue* heard;
    bool named;
  } cases[] = {{"the microphone", nullptr, false},
               {"another feed", earlier.queue().get(), false},
               {"this server's feed", feed(), true}};
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    ++id;
    Json partial{{"kind", "partial"}, {"id", id}, {"source", "And"}, {"speaker", 1}};
    phones_->feed_event(partial, false, c.heard);
    auto seen = Json::parse(captions(*shared, "d=" + token, now).body);
    EXPECT_EQ(seen["partial"] != nullptr, c.named) << c.what << " " << seen.dump();
    Json e{{"kind", "line"},    {"id", id},         {"speaker", 1},
           {"source", "Hello"}, {"target", "안녕"}, {"lang", {{"source", "en"}, {"target", "ko"}}}};
    phones_->feed_event(e, false, c.heard);
    EXPECT_EQ(e.contains("device"), c.named) << c.what;
    auto read = Json::parse(events(*shared, "d=" + token + "&after=0", now).body);
    EXPECT_EQ(read["events"].back().value("device", ""), c.named ? "Mallory" : "") << c.what;
    auto lines = Json::parse(captions(*shared, "d=" + token, now).body)["lines"];
    ASSERT_EQ(lines.size(), id);
    EXPECT_EQ(lines.back()["who"], c.named ? "Mallory" : "") << c.what;
    EXPECT_EQ(lines.back()["mine"], c.named) << c.what;
  }
}

}  // namespace
}  // namespace lumra::phones
