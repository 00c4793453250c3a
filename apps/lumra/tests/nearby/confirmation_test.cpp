#include "nearby/confirmation.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "privacy/entropy.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;

const Instant t0{std::chrono::seconds(5000)};

lan::IpAddress peer(int n) {
  return lan::IpAddress::v4(lan::Ipv4{{192, 168, 1, static_cast<std::uint8_t>(n)}});
}

Json line(std::uint64_t id, std::string source, std::string target) {
  return Json{
      {"kind", "line"}, {"id", id}, {"source", std::move(source)}, {"target", std::move(target)}};
}

Json with(Json event, const char* key, Json value) {
  event[key] = std::move(value);
  return event;
}

struct Joined {
  std::string capability;
  std::string code;
};

Joined join(Confirmations& c, int from, Instant now = t0) {
  auto j = c.join(peer(from), now);
  EXPECT_TRUE(j) << (j ? "" : j.error());
  return {(*j)["capability"], (*j)["recipient"]};
}

std::string answer_body(const Card& card, const std::string& choice) {
  return Json{{"card", card.id}, {"revision", card.caption.revision}, {"choice", choice}}.dump();
}

TEST(Revision, Sha256OfIdLengthSourceAndTarget) {
  // 1 and 2 as eight little-endian bytes each, then "hi" and "yo".
  EXPECT_EQ(revision_of(1, "hi", "yo"),
            "41b16bf34f26f8dcc4197886a9ffd6e1bf77ee35d8bf55332f94a120a16ffe86");
  EXPECT_NE(revision_of(1, "hiy", "o"), revision_of(1, "hi", "yo"));
}

TEST(Confirmations, JoinLimitsPerAddressAndOverall) {
  Confirmations c;
  for (int i = 0; i < 4; ++i) join(c, 1);
  EXPECT_EQ(c.join(peer(1), t0).error(), "peer-capacity");
  for (int i = 0; i < 60; ++i) join(c, 10 + i);
  EXPECT_EQ(c.join(peer(200), t0).error(), "capacity");
  const Json host = c.host(t0);
  ASSERT_EQ(host["recipients"].size(), 64u);
  EXPECT_TRUE(std::is_sorted(host["recipients"].begin(), host["recipients"].end()));
  // Everyone gone after 30 s without a word.
  EXPECT_EQ(c.host(t0 + 30s)["recipients"].size(), 0u);
}

TEST(Confirmations, CodesDifferInTheirFirstEightCharacters) {
  int made = 0;
  privacy::set_entropy_source(
      [&](std::span<std::uint8_t> out) -> std::expected<void, privacy::Error> {
        // Capability, code, capability, code (a clash with the first code), code again.
        const std::uint8_t first[] = {1, 2, 3, 2, 4};
        std::fill(out.begin(), out.end(), first[made++ % 5]);
        return {};
      });
  Confirmations c;
  Joined a = join(c, 1);
  Joined b = join(c, 2);
  privacy::set_entropy_source(nullptr);
  EXPECT_EQ(a.code.substr(0, 8), "02020202");
  EXPECT_EQ(b.code.substr(0, 8), "04040404");
  EXPECT_EQ(made, 5);
  privacy::set_entropy_source([](std::span<std::uint8_t>) -> std::expected<void, privacy::Error> {
    return std::unexpected(privacy::Error("gone"));
  });
  EXPECT_EQ(c.join(peer(3), t0).error(), "unavailable");
  privacy::set_entropy_source(nullptr);
}

TEST(Confirmations, OnlyFinishedTranslatedLinesCanBeReviewed) {
  Confirmations c;
  struct Case {
    Json event;
    bool kept;
  } cases[] = {
      {line(1, "hello", "안녕"), true},
      {line(2, "hello", "  "), false},
      {line(3, "hello", std::string(8193, 'x')), false},
      {line(4, "hello", std::string(8192, 'x')), true},
      {with(line(5, "hello", "안녕"), "untranslated", true), false},
      {with(line(6, "hello", "안녕"), "error", "translation server: stopped"), false},
      {with(line(7, "hello", "안녕"), "error", nullptr), true},
  };
  for (const auto& k : cases) {
    c.feed(k.event);
    const std::uint64_t id = k.event["id"];
    EXPECT_EQ(c.review(id).has_value(), k.kept) << id;
    if (!k.kept) {
      EXPECT_EQ(c.review(id).error(), "final-caption-unavailable");
    }
  }
  for (std::uint64_t i = 100; i < 164; ++i) c.feed(line(i, "s", "t"));
  EXPECT_FALSE(c.review(1));  // pushed out by 64 newer lines
  EXPECT_TRUE(c.review(100));
}

TEST(Confirmations, ACardGoesToOneRecipientAndIsAnsweredOnce) {
  Confirmations c;
  Joined a = join(c, 1);
  Joined b = join(c, 2);
  c.feed(line(1, "Ship on Friday", "금요일에 출시"));
  const std::string rev = c.review(1)->revision;
  EXPECT_EQ(c.send(1, "other", a.code, t0).error(), "caption-changed");
  EXPECT_EQ(c.send(1, rev, "nobody", t0).error(), "recipient-disconnected");
  EXPECT_EQ(c.send(2, rev, a.code, t0).error(), "final-caption-unavailable");
  auto view = c.send(1, rev, a.code, t0);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["card"]["recipient"], a.code);
  EXPECT_TRUE((*view)["card"]["response"].is_null());

  EXPECT_TRUE((*c.poll(b.capability, t0))["card"].is_null());
  const Card card = *c.card();
  EXPECT_EQ((*c.poll(a.capability, t0))["card"]["caption"]["source"], "Ship on Friday");

  EXPECT_EQ(c.answer(b.capability, answer_body(card, "correct"), t0).error(), "stale-card");
  Card old = card;
  old.caption.revision = std::string(64, '0');
  EXPECT_EQ(c.answer(a.capability, answer_body(old, "correct"), t0).error(), "stale-card");
  EXPECT_EQ(c.answer(a.capability, answer_body(card, "maybe"), t0).error(), "invalid-answer");
  EXPECT_EQ(c.answer(a.capability, "[1,2]", t0).error(), "invalid-answer");
  EXPECT_EQ(c.answer(a.capability, "{\"card\":1}", t0).error(), "invalid-answer");
  std::string forged = a.capability;
  forged[0] = forged[0] == '0' ? '1' : '0';
  EXPECT_EQ(c.answer(forged, answer_body(card, "correct"), t0).error(), "unauthorized");
  EXPECT_EQ((*c.answer(a.capability, answer_body(card, "needs-correction"), t0)).dump(),
            R"({"accepted":true})");
  EXPECT_EQ(c.answer(a.capability, answer_body(card, "correct"), t0).error(), "already-answered");
  EXPECT_EQ(c.host(t0)["card"]["response"], "needs-correction");
}

TEST(Confirmations, CardsEndWithTheirLineTimeOrReset) {
  Confirmations c;
  Joined a = join(c, 1);
  c.feed(line(1, "one", "하나"));
  auto send = [&] { return c.send(1, c.review(1)->revision, a.code, t0).has_value(); };

  ASSERT_TRUE(send());
  c.feed(line(1, "one", "일"));  // a refined translation: new revision, card withdrawn
  EXPECT_FALSE(c.card());
  EXPECT_EQ(c.review(1)->target, "일");

  ASSERT_TRUE(send());
  c.feed(line(1, "one", ""));  // the translation is gone
  EXPECT_FALSE(c.card());
  EXPECT_FALSE(c.review(1));

  c.feed(line(1, "one", "하나"));
  ASSERT_TRUE(send());
  c.invalidate(1);
  EXPECT_FALSE(c.card());
  EXPECT_EQ(c.review(1).error(), "retranslation-unavailable");
  c.feed(line(1, "one", "하나!"));
  EXPECT_TRUE(c.review(1));

  ASSERT_TRUE(send());
  EXPECT_TRUE(c.host(t0 + 299s)["card"].is_object());
  EXPECT_FALSE(c.host(t0 + 300s)["card"].is_object());

  c.feed(line(2, "two", "둘"));
  c.feed(Json{{"kind", "state"}, {"state", "loading"}});
  EXPECT_FALSE(c.review(2));
  EXPECT_EQ(c.poll(a.capability, t0).error(), "unauthorized");
}

// What happens to another line leaves the card for line 1 where it is.
TEST(Confirmations, ACardStaysWhenAnotherLineChanges) {
  Confirmations c;
  Joined a = join(c, 1);
  c.feed(line(1, "one", "하나"));
  c.feed(line(2, "two", "둘"));
  ASSERT_TRUE(c.send(1, c.review(1)->revision, a.code, t0));
  const std::string card = c.card()->id;

  c.feed(line(2, "two", "두울"));  // refined
  c.feed(line(2, "two", ""));      // its translation gone
  c.feed(with(line(2, "two", "둘"), "untranslated", true));
  c.invalidate(2);
  c.feed(line(3, "three", "셋"));
  ASSERT_TRUE(c.card());
  EXPECT_EQ(c.card()->id, card);
  EXPECT_EQ(c.card()->caption.id, 1u);
  EXPECT_EQ((*c.poll(a.capability, t0))["card"]["caption"]["target"], "하나");
  EXPECT_TRUE(c.review(1));
}

TEST(Confirmations, AQuietBrowserMustOptInAgain) {
  Confirmations c;
  Joined a = join(c, 1);
  EXPECT_TRUE(c.poll(a.capability, t0 + 29s));  // refreshes its last contact
  EXPECT_TRUE(c.poll(a.capability, t0 + 58s));
  EXPECT_EQ(c.poll(a.capability, t0 + 88s).error(), "unauthorized");
}

}  // namespace
}  // namespace lumra::nearby
