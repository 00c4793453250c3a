#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"

#include "lumra/engine/core/engine.hpp"
#include "lumra/engine/orchestrate/audience.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

using core::event::Also;

std::vector<tr::PairPack> packs(std::initializer_list<std::string_view> keys) {
  std::vector<tr::PairPack> out;
  for (auto k : keys) out.push_back(tr::pack(k).value());
  return out;
}

std::vector<std::string> keys(const Audience& a) {
  std::vector<std::string> out;
  for (const auto& p : a.packs()) out.emplace_back(p.key);
  return out;
}

// Answers in the script of the pair each request is routed by.
FakeChat by_pair() {
  FakeChat chat;
  chat.set_responder([](const tr::Call& call) {
    const std::string pair = pair_of(call);
    if (pair == "en-ja") return tr::Reply::text("時間がもっと必要です");
    if (pair == "ko-zh") return tr::Reply::text("我们需要更多时间");
    if (pair == "en-zh") return tr::Reply::text("我们需要更多时间");
    if (pair == "en-ko" || pair == "es-ko") return tr::Reply::text("시간이 더 필요합니다");
    return tr::Reply::text("Necesitamos más tiempo");
  });
  return chat;
}

struct Events {
  core::EventSender out;
  base::Receiver<core::Event> in;
  Events() {
    auto [o, i] = base::unbounded<core::Event>();
    out = std::move(o);
    in = std::move(i);
  }
  std::vector<Also> also() {
    std::vector<Also> got;
    while (auto e = in.try_recv()) {
      if (auto* a = std::get_if<Also>(&*e)) got.push_back(*a);
    }
    return got;
  }
};

TEST(Audience, SetKeepsTheFirstPackOfEachPairInOrder) {
  Audience a;
  a.set(packs({"en-ko", "en-ja", "en-ko"}));
  EXPECT_EQ(keys(a), (std::vector<std::string>{"en-ko", "en-ja"}));
  // From the controls' names: unknown ones are left out.
  a.set(std::vector<core::PairPack>{{"xx-yy", "xx", "yy"}, *core::pack("en-zh")});
  EXPECT_EQ(keys(a), (std::vector<std::string>{"en-zh"}));
}

TEST(Audience, EachSideGoesOnlyToThePacksThatReadItsLanguage) {
  Audience a;
  a.set(packs({"en-ko", "en-ja", "ko-zh"}));
  const auto session = *tr::pack("en-ko");
  EXPECT_TRUE(a.wanted(session));
  EXPECT_TRUE(a.wanted_heard(session));
  FakeChat chat = by_pair();
  Events ev;
  ASSERT_TRUE(a.translate(chat, session, 4, "we need more time", "", "", false, ev.out));
  auto english = ev.also();
  ASSERT_EQ(english.size(), 1u);
  EXPECT_EQ(english[0].lang, "ja");
  EXPECT_EQ(english[0].id, 4u);
  EXPECT_EQ(english[0].text, "時間がもっと必要です");
  EXPECT_FALSE(english[0].untranslated);
  EXPECT_FALSE(english[0].error);

  ASSERT_TRUE(a.translate_heard(chat, session, 5, "시간이 더 필요해요", "", "", false, ev.out));
  auto korean = ev.also();
  ASSERT_EQ(korean.size(), 1u);
  EXPECT_EQ(korean[0].lang, "zh");
  EXPECT_EQ(korean[0].id, 5u);

  Audience only_session;
  only_session.set(packs({"en-ko"}));
  EXPECT_FALSE(only_session.wanted(session));
  EXPECT_FALSE(only_session.wanted_heard(session));
}

TEST(Audience, BehindMarksEveryLanguageSkippedAndStillRemembersTheLine) {
  Audience a;
  a.set(packs({"en-ja", "en-zh"}));
  const auto session = *tr::pack("en-ko");
  FakeChat chat = by_pair();
  Events ev;
  ASSERT_TRUE(a.translate(chat, session, 1, "first line", "", "", true, ev.out));
  auto skipped = ev.also();
  ASSERT_EQ(skipped.size(), 2u);
  for (const auto& s : skipped) {
    EXPECT_EQ(s.text, "first line");
    EXPECT_EQ(s.error, std::string(kSkipped));
    EXPECT_TRUE(s.untranslated);
    EXPECT_TRUE(s.numbers.empty());
  }
  EXPECT_EQ(skipped[0].lang, "ja");
  EXPECT_EQ(skipped[1].lang, "zh");
  EXPECT_EQ(chat.call_count(), 0u);

  ASSERT_TRUE(a.translate(chat, session, 2, "second line", "", "", false, ev.out));
  const auto ja = *tr::pack("en-ja");
  ASSERT_FALSE(chat.calls().empty());
  EXPECT_EQ(last_user(chat.calls().front()), ja.user("first line", "second line"));
}

TEST(Audience, ContextIsTheTwoLinesBefore) {
  std::deque<std::string> q;
  EXPECT_EQ(audience::remember(q, "one"), "");
  EXPECT_EQ(audience::remember(q, "two"), "one");
  EXPECT_EQ(audience::remember(q, "three"), "one two");
  EXPECT_EQ(audience::remember(q, "four"), "two three");
  EXPECT_EQ(q.size(), 2u);

  // The heard side keeps a context of its own.
  Audience a;
  a.set(packs({"en-ja", "ko-zh"}));
  const auto session = *tr::pack("en-ko");
  FakeChat chat = by_pair();
  Events ev;
  ASSERT_TRUE(a.translate(chat, session, 1, "one", "", "", false, ev.out));
  ASSERT_TRUE(a.translate(chat, session, 2, "two", "", "", false, ev.out));
  ASSERT_TRUE(a.translate_heard(chat, session, 3, "셋", "", "", false, ev.out));
  ASSERT_TRUE(a.translate(chat, session, 4, "three", "", "", false, ev.out));
  auto calls = chat.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(last_user(calls[0]), tr::pack("en-ja")->user("", "one"));
  EXPECT_EQ(last_user(calls[2]), tr::pack("ko-zh")->user("", "셋"));
  EXPECT_EQ(last_user(calls[3]), tr::pack("en-ja")->user("one two", "three"));
}

TEST(Audience, OneTranslation) {
  const auto ja = *tr::pack("en-ja");
  const auto es = *tr::pack("en-es");
  struct Case {
    const char* name;
    tr::PairPack pack;
    std::string source;
    std::vector<tr::Reply> replies;
    std::size_t calls;
    std::string text;
    bool untranslated;
    std::optional<std::string> error;
    bool numbers;
  };
  const std::vector<Case> cases = {
      {"good answer", ja, "we need more time", {tr::Reply::text("  時間が必要です\n")}, 1,
       "時間が必要です", false, std::nullopt, false},
      {"wrong script, then good after the strict ask", ja, "we need more time",
       {tr::Reply::text("we need more time please"), tr::Reply::text("時間が必要です")}, 2,
       "時間が必要です", false, std::nullopt, false},
      {"wrong script twice", ja, "we need more time",
       {tr::Reply::text("we need more time please"), tr::Reply::text("still not in Japanese")}, 2,
       "we need more time", true, std::nullopt, false},
      {"empty answer", ja, "we need more time", {tr::Reply::text("   ")}, 1, "we need more time",
       true, std::nullopt, false},
      {"failed request", ja, "we need more time",
       {tr::Reply::error(tr::Error::request("server gone"))}, 1, "we need more time", true,
       "server gone", false},
      {"strict ask fails", ja, "we need more time",
       {tr::Reply::text("we need more time please"),
        tr::Reply::error(tr::Error::request("server gone"))},
       2, "we need more time", true, "server gone", false},
      {"checked: a lost number is flagged", es, "we need 3 days",
       {tr::Reply::text("necesitamos días")}, 1, "necesitamos días", false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChat chat;
    for (const auto& r : c.replies) chat.push(r);
    auto also = audience::one(chat, c.pack, 7, c.source, "", "", "");
    EXPECT_EQ(also.id, 7u);
    EXPECT_EQ(also.lang, std::string(c.pack.languages.target));
    EXPECT_EQ(also.text, c.text);
    EXPECT_EQ(also.untranslated, c.untranslated);
    ASSERT_EQ(also.error.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_NE(also.error->find(*c.error), std::string::npos) << *also.error;
    }
    EXPECT_EQ(!also.numbers.empty(), c.numbers);
    auto calls = chat.calls();
    ASSERT_EQ(calls.size(), c.calls);
    for (const auto& call : calls) {
      EXPECT_EQ(call.operation, tr::Operation::ChatFor);
      EXPECT_EQ(call.pair, std::string(c.pack.key));
      EXPECT_EQ(call.max_tokens, tr::kLineTokens);
    }
    if (calls.size() == 2) {
      // The strict ask changes the system text alone.
      EXPECT_EQ(calls[1].messages[0].content, c.pack.strict_system(calls[0].messages[0].content));
      EXPECT_EQ(calls[1].messages[1], calls[0].messages[1]);
    }
  }
}

TEST(Audience, GlossariesReachTheRequest) {
  FakeChat chat;
  chat.push_text("ソウルで会いましょう");
  auto ja = *tr::pack("en-ja");
  (void)audience::one(chat, ja, 1, "see you in Seoul or Busan", "", "Seoul (ソウル)",
                      "Busan (釜山)");
  ASSERT_EQ(chat.call_count(), 1u);
  const std::string system = chat.calls()[0].messages[0].content;
  EXPECT_NE(system.find("ソウル"), std::string::npos);
  EXPECT_NE(system.find("釜山"), std::string::npos);
}

TEST(Audience, AClosedEventQueueStopsAtTheFirstLanguage) {
  Audience a;
  a.set(packs({"en-ja", "en-zh"}));
  FakeChat chat = by_pair();
  core::EventSender closed;
  {
    Events ev;
    closed = ev.out;
  }
  EXPECT_FALSE(a.translate(chat, *tr::pack("en-ko"), 1, "hello there", "", "", true, closed));
  EXPECT_FALSE(a.translate(chat, *tr::pack("en-ko"), 2, "hello there", "", "", false, closed));
  EXPECT_EQ(chat.call_count(), 1u);
}

TEST(Audience, TheControlQueuesThePacks) {
  auto [to, in] = base::unbounded<core::ToTranslator>();
  core::Controls controls;
  controls.to_translator = to;
  controls.set_audience({*core::pack("en-ja")});
  auto m = in.try_recv();
  ASSERT_TRUE(m);
  auto* audience = std::get_if<msg::Audience>(&*m);
  ASSERT_TRUE(audience);
  ASSERT_EQ(audience->packs.size(), 1u);
  EXPECT_EQ(audience->packs[0].name, "en-ja");
}

// Random answers, broken bytes included: the payload is always valid text, and an
// untranslated one is the source itself.
TEST(Audience, RandomAnswersNeverBreakThePayload) {
  static const std::vector<std::string> pieces = {
      "we ",  "5 ",   "\xe3\x81\x82", "\xed\x95\x9c", "\xe4\xbd\xa0", "\xff", "\xc3", " ",
      "\n",   "(x)",  "1.5",          "not ",          "\"",           "*",    "..",   "Sevilla"};
  std::mt19937 rng(25);
  std::uniform_int_distribution<int> n(0, 10), pick(0, static_cast<int>(pieces.size()) - 1);
  auto text = [&] {
    std::string out;
    for (int i = n(rng); i > 0; --i) out += pieces[pick(rng)];
    return out;
  };
  const auto all = tr::pair_packs();
  std::uniform_int_distribution<std::size_t> which(0, all.size() - 1);
  for (int i = 0; i < 400; ++i) {
    FakeChat chat;
    chat.push_text(text());
    chat.push_text(text());
    const auto& pack = all[which(rng)];
    std::string source = "we need 5 days " + text();
    auto also = audience::one(chat, pack, 1, source, text(), "Sevilla (Seville)", text());
    EXPECT_TRUE(base::text::is_valid_utf8(also.text));
    if (also.untranslated) {
      EXPECT_EQ(also.text, base::text::make_valid_utf8(source));
    }
    EXPECT_LE(chat.call_count(), 2u);
  }
}

// --- on the translation thread -------------------------------------------------------

// Lines in the session's pair come back in Spanish, audience requests in their script.
Running::Body thread_body() {
  return [](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
            core::ClockRef clock) {
    auto args = thread_args(std::move(in), events, stop, clock);
    args.pace.drafts_on = false;
    translate(std::move(args));
  };
}

core::ToTranslator audience_of(std::initializer_list<std::string_view> keys) {
  msg::Audience m;
  for (auto k : keys) m.packs.push_back(core::pack(k).value());
  return m;
}

TEST(AudienceOnTheThread, AFinishedLineIsAlsoSentInEachAudienceLanguage) {
  Running run(thread_body());
  run.send(audience_of({"en-ko", "en-ja", "es-ko"}));
  run.send(translator_message(std::make_shared<FakeServer>(by_pair())));
  run.send(heard(3, "we need more time.", run.now()));
  auto line = run.next_of<core::event::Line>();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->line.id, 3u);
  std::vector<std::string> langs;
  for (int i = 0; i < 2; ++i) {
    auto also = run.next_of<Also>();
    ASSERT_TRUE(also);
    EXPECT_EQ(also->id, 3u);
    EXPECT_FALSE(also->untranslated);
    langs.push_back(also->lang);
  }
  EXPECT_EQ(langs, (std::vector<std::string>{"ko", "ja"}));

  // A line heard in the pair's target language goes to the packs that read it.
  core::HeardLine spanish;
  spanish.id = 4;
  spanish.text = "necesitamos más tiempo.";
  spanish.language = "es";
  spanish.heard_at = spanish.sent_at = run.now();
  run.send(msg::Line{spanish});
  auto also = run.next_of<Also>();
  ASSERT_TRUE(also);
  EXPECT_EQ(also->id, 4u);
  EXPECT_EQ(also->lang, "ko");
  EXPECT_EQ(also->text, "시간이 더 필요합니다");
  EXPECT_TRUE(run.quiet());
}

TEST(AudienceOnTheThread, ASkippedLineReachesTheAudienceAsSkipped) {
  Running run(thread_body());
  run.send(audience_of({"en-ja"}));
  for (std::uint64_t id = 1; id <= 5; ++id) {
    run.send(heard(id, "see you soon, number " + std::to_string(id) + ".", run.now()));
  }
  run.settle();
  FakeChat chat = by_pair();
  run.send(translator_message(std::make_shared<FakeServer>(chat)));
  auto first = run.next_of<core::event::Line>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line.id, 1u);
  EXPECT_EQ(first->line.error, std::string(kSkipped));
  auto also = run.next_of<Also>();
  ASSERT_TRUE(also);
  EXPECT_EQ(also->id, 1u);
  EXPECT_EQ(also->error, std::string(kSkipped));
  EXPECT_TRUE(also->untranslated);
  // The next line is translated while three more wait: its audience line is skipped too.
  auto second = run.next_of<core::event::Line>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->line.id, 2u);
  EXPECT_FALSE(second->line.error);
  auto behind = run.next_of<Also>();
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->id, 2u);
  EXPECT_EQ(behind->error, std::string(kSkipped));
  // Lines further on may be translated for the audience by now; these two were not.
  for (const auto& call : chat.calls()) {
    if (call.pair != "en-ja") continue;
    std::string sentence = last_user(call);
    sentence = sentence.substr(sentence.rfind(':') + 1);
    EXPECT_EQ(sentence.find("number 1."), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find("number 2."), std::string::npos) << sentence;
  }
}

// Behind means two lines or more still waiting once the line in hand is out: the
// audience gets the line translated with one waiting, and skipped with exactly two.
TEST(AudienceOnTheThread, TwoLinesStillWaitingCountAsBehind) {
  Running run(thread_body());
  run.send(audience_of({"en-ja"}));
  for (std::uint64_t id = 1; id <= 3; ++id) {
    run.send(heard(id, "see you soon, number " + std::to_string(id) + ".", run.now()));
  }
  run.settle();
  run.send(translator_message(std::make_shared<FakeServer>(by_pair())));
  std::map<std::uint64_t, Also> got;
  while (got.size() < 3) {
    auto also = run.next_of<Also>();
    ASSERT_TRUE(also);
    got.emplace(also->id, *also);
  }
  for (const std::uint64_t id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    const Also& also = got.at(id);
    const bool behind = id == 1;  // lines 2 and 3 still waited; then one, then none
    EXPECT_EQ(also.error, behind ? std::optional<std::string>(kSkipped) : std::nullopt);
    EXPECT_EQ(also.untranslated, behind);
    EXPECT_EQ(also.text, behind ? "see you soon, number 1." : "時間がもっと必要です");
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
