#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lumra/translate/terms/pack.hpp"
#include "lumra/translate/translator/base_model.hpp"
#include "lumra/translate/translator/condensed.hpp"
#include "lumra/testing/translate/fake_chat.hpp"
#include "lumra/translate/translator/translator.hpp"
#include "translator/texts.hpp"

namespace lumra::translate::translator {
namespace {

using Tr = Translator<FakeChat>;

struct Fixture {
  FakeChat fake;
  Tr translator;
  explicit Fixture(std::string_view key) : translator(fake, pack(key).value()) {}

  // Translates a final line over these answers, given in turn.
  std::expected<Translation, Error> answered(std::string_view line,
                                             std::initializer_list<std::string_view> answers) {
    for (auto a : answers) fake.push_text(std::string(a));
    return translator.translate(line);
  }
};

std::vector<Operation> operations(const FakeChat& fake) {
  std::vector<Operation> out;
  for (const auto& c : fake.calls()) out.push_back(c.operation);
  return out;
}

// One line per pair with a negation and a number, a faithful answer, the same answer with
// the negation lost, and an answer in another script.
struct PairLines {
  std::string_view key;
  std::string_view line;
  std::string_view faithful;
  std::string_view flipped;
  std::string_view no_number;
  std::string_view wrong_script;
};

const PairLines kPairs[] = {
    {"en-ko", "We will not ship 40 units on Friday.", "금요일에 40개를 출시하지 않을 거예요.",
     "금요일에 40개를 출시할 거예요.", "금요일에 출시하지 않을 거예요.",
     "We will not ship them on Friday."},
    {"ko-en", "금요일에 40개를 출시하지 않을 거예요.", "We will not ship 40 units on Friday.",
     "We will ship 40 units on Friday.", "We will not ship them on Friday.",
     "금요일에 출시하지 않아요."},
    {"ko-ja", "금요일에 40개를 출시하지 않을 거예요.", "金曜日に40個は出荷しません。",
     "金曜日に40個を出荷します。", "金曜日には出荷しません。", "금요일에 출시하지 않아요."},
    {"ko-zh", "금요일에 40개를 출시하지 않을 거예요.", "我们周五不会发布40个。",
     "我们周五会发布40个。", "我们周五不会发布。", "금요일에 출시하지 않아요."},
    {"ko-es", "금요일에 40개를 출시하지 않을 거예요.", "No enviaremos 40 unidades el viernes.",
     "Enviaremos 40 unidades el viernes.", "No las enviaremos el viernes.",
     "금요일에 출시하지 않아요."},
    {"en-ja", "We will not ship 40 units on Friday.", "金曜日に40個は出荷しません。",
     "金曜日に40個を出荷します。", "金曜日には出荷しません。", "We will not ship them on Friday."},
    {"en-zh", "We will not ship 40 units on Friday.", "我们周五不会发布40个。",
     "我们周五会发布40个。", "我们周五不会发布。", "We will not ship them on Friday."},
    {"en-es", "We will not ship 40 units on Friday.", "No enviaremos 40 unidades el viernes.",
     "Enviaremos 40 unidades el viernes.", "No las enviaremos el viernes.",
     "우리는 금요일에 출시하지 않아요."},
    {"ja-en", "金曜日に40個は出荷しません。", "We will not ship 40 units on Friday.",
     "We will ship 40 units on Friday.", "We will not ship them on Friday.",
     "金曜日には出荷しません。"},
    {"zh-en", "我们周五不会发布40个。", "We will not ship 40 units on Friday.",
     "We will ship 40 units on Friday.", "We will not ship them on Friday.", "我们周五不会发布。"},
    {"es-en", "No enviaremos 40 unidades el viernes.", "We will not ship 40 units on Friday.",
     "We will ship 40 units on Friday.", "We will not ship them on Friday.",
     "우리는 금요일에 출시하지 않아요."},
    {"ja-ko", "金曜日に40個は出荷しません。", "금요일에 40개를 출시하지 않을 거예요.",
     "금요일에 40개를 출시할 거예요.", "금요일에 출시하지 않을 거예요.",
     "金曜日には出荷しません。"},
    {"zh-ko", "我们周五不会发布40个。", "금요일에 40개를 출시하지 않을 거예요.",
     "금요일에 40개를 출시할 거예요.", "금요일에 출시하지 않을 거예요.", "我们周五不会发布。"},
    {"es-ko", "No enviaremos 40 unidades el viernes.", "금요일에 40개를 출시하지 않을 거예요.",
     "금요일에 40개를 출시할 거예요.", "금요일에 출시하지 않을 거예요.",
     "We will not ship them on Friday."},
};

TEST(TranslateLine, EveryPairAcceptsAFaithfulAnswerWithOneStreamedRequest) {
  for (const auto& p : kPairs) {
    Fixture f(p.key);
    f.fake.set_piece_bytes(2);
    f.fake.push_text(std::string(p.faithful));
    std::string streamed;
    auto t = f.translator.translate_streaming(p.line, [&](std::string_view s) { streamed += s; });
    ASSERT_TRUE(t) << p.key;
    EXPECT_EQ(*t, (Translation{std::string(p.faithful), {}, false})) << p.key;
    EXPECT_EQ(streamed, p.faithful);
    const auto calls = f.fake.calls();
    ASSERT_EQ(calls.size(), 1u) << p.key;
    EXPECT_EQ(calls[0].operation, Operation::ChatStreamingFor);
    EXPECT_EQ(calls[0].pair, p.key);
    EXPECT_EQ(calls[0].max_tokens, 300u);
    EXPECT_EQ(calls[0].messages, f.translator.request("", p.line));
  }
}

TEST(TranslateLine, EveryPairReasksAFlippedNegationOnceWithThePlainChat) {
  for (const auto& p : kPairs) {
    Fixture f(p.key);
    auto t = f.answered(p.line, {p.flipped, p.faithful});
    ASSERT_TRUE(t) << p.key;
    EXPECT_EQ(t->text, p.faithful) << p.key;
    ASSERT_EQ(operations(f.fake), (std::vector{Operation::ChatStreamingFor, Operation::Chat}))
        << p.key;
    const auto calls = f.fake.calls();
    auto expected = calls[0].messages;
    expected.push_back(Message::assistant(std::string(p.flipped)));
    expected.push_back(Message::user(std::string(texts::text("negation_rule")) + "\n\n" +
                                     calls[0].messages.back().content));
    EXPECT_EQ(calls[1].messages, expected) << p.key;
    EXPECT_EQ(calls[1].max_tokens, 300u);

    // A re-ask that flips again keeps the first answer, and nothing more is asked.
    Fixture again(p.key);
    auto kept = again.answered(p.line, {p.flipped, p.flipped});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, p.flipped) << p.key;
    EXPECT_EQ(again.fake.call_count(), 2u) << p.key;
  }
}

TEST(TranslateLine, EveryPairReportsALostNumberWithoutAskingAgain) {
  for (const auto& p : kPairs) {
    Fixture f(p.key);
    auto t = f.answered(p.line, {p.no_number});
    ASSERT_TRUE(t) << p.key;
    EXPECT_EQ(t->text, p.no_number);
    ASSERT_EQ(t->flags.size(), 1u) << p.key;
    EXPECT_TRUE(numguard::is_lost(t->flags[0].kind)) << p.key;
    EXPECT_EQ(f.fake.call_count(), 1u) << p.key;
  }
}

TEST(TranslateLine, EveryPairReasksAWrongScriptStrictlyOnce) {
  for (const auto& p : kPairs) {
    const PairPack row = pack(p.key).value();
    Fixture f(p.key);
    auto t = f.answered(p.line, {p.wrong_script, p.faithful});
    ASSERT_TRUE(t) << p.key;
    EXPECT_EQ(t->text, p.faithful) << p.key;
    ASSERT_EQ(operations(f.fake), (std::vector{Operation::ChatStreamingFor, Operation::ChatFor}))
        << p.key;
    const auto calls = f.fake.calls();
    auto strict = calls[0].messages;
    strict[0].content += "\n\n" + std::string(row.strict);
    EXPECT_EQ(calls[1].messages, strict) << p.key;
    EXPECT_EQ(calls[1].pair, p.key);

    // Twice in the wrong script: the line comes back untranslated, unchecked.
    Fixture twice(p.key);
    auto back = twice.answered(p.line, {p.wrong_script, p.wrong_script});
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Translation{std::string(p.line), {}, true})) << p.key;
    EXPECT_EQ(twice.fake.call_count(), 2u);
    EXPECT_EQ(twice.translator.context().targets, std::vector<std::string>{""});
  }
}

TEST(TranslateLine, SpanishOrdinalsAreTakenWithoutAReask) {
  for (std::string_view answer : {"Empezamos la 2.ª fase el 3.º día.", "Es la 1.ª vez."}) {
    Fixture f("en-es");
    auto t = f.answered("We start the second phase on the third day.", {answer});
    ASSERT_TRUE(t) << answer;
    EXPECT_EQ(t->text, answer);
    EXPECT_FALSE(t->untranslated) << answer;
    EXPECT_EQ(f.fake.call_count(), 1u) << answer;
  }
}

// An apology about translating, in the target language.
std::string_view aside_in(std::string_view target) {
  if (target == "ko") return "죄송하지만 이 문장은 번역할 수 없어요.";
  if (target == "ja") return "申し訳ありませんが、この文は翻訳できません。";
  if (target == "zh") return "抱歉，我无法翻译这句话。";
  if (target == "es") return "Lo siento, no puedo traducir esta frase.";
  return "Sorry, I cannot translate this sentence.";
}

TEST(TranslateLine, EveryPairGivesTheLineBackForAnAnswerThatTalksToTheUser) {
  for (const auto& p : kPairs) {
    Fixture f(p.key);
    auto t = f.answered(p.line, {aside_in(pack(p.key)->languages.target)});
    ASSERT_TRUE(t) << p.key;
    EXPECT_EQ(*t, (Translation{std::string(p.line), {}, true})) << p.key;
    EXPECT_EQ(f.fake.call_count(), 1u) << p.key;
  }
}

TEST(TranslateLine, ARunawayAnswerGivesTheLineBackUnasked) {
  // "Yes, on Friday." has 15 characters: 4 × 15 + 80 = 140 is the longest answer taken.
  const std::string line = "Yes, on Friday.";
  std::string words;
  while (words.size() < 200) words += "el viernes ";
  struct Case {
    std::string answer;
    bool given_back;
  };
  const Case cases[] = {
      {"Sí, el viernes.", false},
      {std::string(140, 'a'), false},
      {"  " + std::string(140, 'a') + "\n", false},  // white space at the ends does not count
      {std::string(141, 'a'), true},
      {words, true},
      {std::string(1 << 20, 'a'), true},  // a megabyte
  };
  for (const auto& c : cases) {
    Fixture f("en-es");
    auto t = f.answered(line, {c.answer});
    ASSERT_TRUE(t) << c.answer.size();
    EXPECT_EQ(t->untranslated, c.given_back) << c.answer.size();
    if (c.given_back) {
      EXPECT_EQ(t->text, line);
    }
    EXPECT_EQ(f.fake.call_count(), 1u) << "never asked again";
  }
  // The bound counts characters, not bytes: 140 Hangul syllables (420 bytes) are taken.
  std::string hangul;
  for (int i = 0; i < 140; ++i) hangul += "가";
  for (bool one_more : {false, true}) {
    Fixture ko("en-ko");
    auto t = ko.answered(line, {one_more ? hangul + "가" : hangul});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->untranslated, one_more);
  }
}

TEST(TranslateLine, RemarksAndGlossesAreNeverReasked) {
  // An answer that talks to the user gives the line back, even in the right script.
  Fixture ko_en("ko-en");
  ko_en.fake.push_text("I'm sorry, but I can't translate this because the audio was unclear.");
  auto aside = ko_en.translator.translate("금요일에 출시하지 않아요.");
  ASSERT_TRUE(aside);
  EXPECT_TRUE(aside->untranslated);
  EXPECT_EQ(aside->text, "금요일에 출시하지 않아요.");
  EXPECT_EQ(ko_en.fake.call_count(), 1u);

  // A gloss the model added is removed; the rest stands.
  Fixture gloss("en-ko");
  gloss.fake.push_text("내일 서울(Seoul)에 가요.");
  auto t = gloss.translator.translate("I am going to Seoul tomorrow.");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "내일 서울에 가요.");
  EXPECT_FALSE(t->untranslated);
  EXPECT_EQ(gloss.fake.call_count(), 1u);
}

TEST(TranslateLine, EmptyAnswersAndErrors) {
  Fixture f("en-ko");
  f.fake.push_text("  ");
  f.fake.push_text("\n");
  std::string streamed;
  auto empty =
      f.translator.translate_streaming("We ship.", [&](std::string_view s) { streamed += s; });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "translation request: the model returned an empty translation");
  EXPECT_EQ(operations(f.fake), (std::vector{Operation::ChatStreamingFor, Operation::ChatFor}));
  EXPECT_EQ(streamed, "  ");  // only the first attempt streams
  // The failed line stays in the context with an empty translation.
  EXPECT_EQ(f.translator.context().sources, std::vector<std::string>{"We ship."});
  EXPECT_EQ(f.translator.context().targets, std::vector<std::string>{""});

  Fixture second("en-ko");
  second.fake.push_text("");
  second.fake.push_text("출시해요.");
  EXPECT_EQ(second.translator.translate("We ship.")->text, "출시해요.");

  Fixture blank("en-ko");
  blank.fake.push_text(" ");
  auto t = blank.translator.translate(" ");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, " ");
  EXPECT_EQ(blank.fake.call_count(), 1u);

  struct Case {
    std::vector<Reply> replies;
    Error error;
  };
  const Case cases[] = {
      {{Reply::timeout()}, Error::request("timeout after 20 s")},
      {{Reply::text(""), Reply::error(Error::server("gone"))}, Error::server("gone")},
      {{Reply::text("English words only here"), Reply::error(Error::stopped())}, Error::stopped()},
  };
  for (const auto& c : cases) {
    Fixture e("en-ko");
    for (const auto& r : c.replies) e.fake.push(r);
    auto failed = e.translator.translate("We ship.");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
  }

  // A failed negation re-ask is not reported: the first translation stands.
  Fixture reask("en-ko");
  reask.fake.push_text("금요일에 출시해요.");
  reask.fake.push(Reply::error(Error::request("refused")));
  auto stood = reask.translator.translate("We are not shipping on Friday.");
  ASSERT_TRUE(stood);
  EXPECT_EQ(stood->text, "금요일에 출시해요.");
}

TEST(TranslateLine, ReasksKeepTheFirstWhenTheyBringMoreFlags) {
  // The negation re-ask restores the negation but loses the number: the first stands.
  Fixture f("en-ko");
  f.fake.push_text("금요일에 40개를 출시해요.");
  f.fake.push_text("금요일에 출시하지 않아요.");
  auto t = f.translator.translate("We are not shipping 40 units on Friday.");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "금요일에 40개를 출시해요.");

  // Currency: the line names dollars and the answer adds an amount in won.
  const std::string line = "It costs 20 dollars.";
  Fixture money("en-ko");
  money.fake.push_text("2만 원이에요.");
  money.fake.push_text("20달러예요.");
  auto fixed = money.translator.translate(line);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->text, "20달러예요.");
  const auto calls = money.fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, Operation::Chat);
  EXPECT_TRUE(calls[1].messages.back().content.starts_with(texts::text("currency_rule")));

  // A currency re-ask with as many flags as the first keeps the first.
  Fixture same("en-ko");
  same.fake.push_text("2만 원이에요.");
  same.fake.push_text("3만 원이에요.");
  auto first = same.translator.translate(line);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "2만 원이에요.");

  // A line that names no currency never triggers it, whatever the flags say.
  Fixture plain("en-ko");
  plain.fake.push_text("2만 원이에요.");
  auto none = plain.translator.translate("It costs 20.");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->flags.empty());
  EXPECT_EQ(plain.fake.call_count(), 1u);
  EXPECT_FALSE(swaps_currency("It costs 20.", *none));
}

terms::Pack pack_of(std::string speech, std::vector<terms::Entry> entries) {
  return terms::Pack{speech, speech, {}, terms::PackKind::Terms, "1", speech, std::move(entries)};
}

TEST(Messages, RulesStandBetweenThePromptAndTheGlossary) {
  Fixture f("en-ko");
  const PairPack row = pack("en-ko").value();
  EXPECT_EQ(f.translator.messages("", "Hi").first.content, row.system);

  f.translator.set_packs(
      std::vector{pack_of("en", {terms::Entry::term("Kubernetes", "쿠버네티스")})});
  const std::string line = "We moved Kubernetes.";
  const std::string glossary = f.translator.terms().select("", line).text();
  ASSERT_FALSE(glossary.empty());
  f.translator.set_condensed(true);
  f.translator.set_tone(Tone::Polite);
  auto [system, user] = f.translator.messages("", line);
  EXPECT_EQ(system.content, std::string(row.system) + "\n\n" + std::string(condensed_rule()) +
                                "\n\n" + std::string(tone_rule(Tone::Polite)) +
                                "\n\nNames and terms: " + glossary);
  EXPECT_EQ(user.content,
            "Sentence to translate: " + line + "\n\n" + std::string(condensed_note()));

  f.translator.set_condensed(false);
  f.translator.set_tone(Tone::Casual);
  EXPECT_EQ(f.translator.messages("", "Hi").first.content,
            std::string(row.system) + "\n\n" + std::string(tone_rule(Tone::Casual)));
}

TEST(Messages, PacksFitThePair) {
  const std::vector<terms::Pack> packs = {
      pack_of("en", {terms::Entry::term("roadmap", "로드맵")}),
      pack_of("ko", {terms::Entry::term("쿠버네티스", "Kubernetes")}),
      pack_of("ja", {terms::Entry::term("会議室", "meeting room")})};
  struct Case {
    std::string_view key;
    std::string_view line;  // holds the terms of the three packs
    bool english, korean;
  };
  const Case cases[] = {
      {"en-ko", "roadmap 쿠버네티스 会議室", true, false},
      {"ko-en", "roadmap 쿠버네티스 会議室", true, true},
      {"ko-ja", "roadmap 쿠버네티스 会議室", true, false},
  };
  for (const auto& c : cases) {
    // Switching pairs filters the kept packs again.
    Fixture f("ja-en");
    f.translator.set_packs(packs);
    f.translator.set_pack(pack(c.key).value());
    EXPECT_EQ(f.translator.packs().size(), 3u);
    EXPECT_EQ(f.translator.terms().targets(), c.key.starts_with("ko"));
    const std::string glossary = f.translator.terms().select("", c.line).text();
    EXPECT_EQ(glossary.find("roadmap") != std::string::npos, c.english) << c.key << glossary;
    EXPECT_EQ(glossary.find("쿠버네티스") != std::string::npos, c.korean) << c.key << glossary;
    EXPECT_EQ(glossary.find("会議室"), std::string::npos) << c.key;
  }
}

TEST(Condensing, AnAnswerThatLostSomethingIsTranslatedInFull) {
  Fixture f("en-ko");
  f.translator.set_condensed(true);
  f.fake.push_text("금요일에 출시 안 해요.");
  auto kept = f.translator.translate("We are not shipping on Friday.");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "금요일에 출시 안 해요.");
  EXPECT_EQ(f.fake.call_count(), 1u);

  Fixture lost_one("en-ko");
  lost_one.translator.set_condensed(true);
  lost_one.fake.push_text("금요일에 출시 안 해요.");  // lost the 40
  lost_one.fake.push(Reply::error(Error::request("busy")));
  auto full = lost_one.translator.translate("We are not shipping 40 units on Friday.");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), Error::request("busy"));
  const auto calls = lost_one.fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, Operation::ChatStreamingFor);
  EXPECT_FALSE(is_condensed(calls[1].messages));
  EXPECT_EQ(calls[1].messages, full_request(calls[0].messages));
  // The remembered request stays condensed.
  EXPECT_TRUE(is_condensed(lost_one.translator.line_request()));
}

TEST(Context, TwoLinesOfSourceTextOnly) {
  Fixture f("en-ko");
  f.fake.set_responder([](const Call&) { return Reply::text("좋아요."); });
  for (const char* line : {"A", "B", "C"}) ASSERT_TRUE(f.translator.translate(line));
  EXPECT_EQ(f.translator.context().sources, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(f.translator.context().targets, (std::vector<std::string>{"좋아요.", "좋아요."}));
  EXPECT_EQ(f.fake.calls()[0].messages[1].content, "Sentence to translate: A");
  ASSERT_TRUE(f.translator.translate("D"));
  EXPECT_EQ(f.fake.calls().back().messages[1].content,
            "Previous sentences (context only, do not translate): B C\n\nSentence to translate: D");
  EXPECT_EQ(f.translator.target_context(), (std::vector<std::string>{"좋아요.", "좋아요."}));
}

TEST(Context, TargetSideLinesCountAsTargetContext) {
  Fixture f("en-ko");
  f.translator.set_context({{"안녕하세요", "Hello"}, {"", "안녕"}, {"ko", "en"}});
  EXPECT_EQ(f.translator.context_in_target(), (std::vector<std::string>{"", "안녕", "안녕하세요"}));
  // Longer windows keep their newest two lines.
  f.translator.set_context({{"1", "2", "3"}, {"a", "b", "c"}, {"en", "en", "en"}});
  EXPECT_EQ(f.translator.context(), (ContextWindow{{"2", "3"}, {"b", "c"}, {"en", "en"}}));
  f.translator.set_pack(pack("ko-en").value());
  EXPECT_EQ(f.translator.context(), ContextWindow{});
}

TEST(Context, RepeatedContextIsAskedAgainWithoutIt) {
  Fixture f("en-ko");
  f.fake.push_text("우리는 금요일에 새로운 버전을 출시합니다.");
  ASSERT_TRUE(f.translator.translate("We ship the new version on Friday."));
  f.fake.push_text("우리는 금요일에 새로운 버전을 출시합니다.");
  f.fake.push_text("우리는 금요일에 새로운 버전을 출시합니다.");
  auto t = f.translator.translate("And then we rest.");
  ASSERT_TRUE(t);
  const auto calls = f.fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].messages[1].content, "Sentence to translate: And then we rest.");
  EXPECT_EQ(f.translator.line_request(), calls[2].messages);
  // Recorded even though it repeats again.
  EXPECT_EQ(f.translator.context().targets.back(), "우리는 금요일에 새로운 버전을 출시합니다.");
}

TEST(Prepared, UsedWhenNothingChangedAndDroppedOtherwise) {
  Fixture f("en-ko");
  f.fake.push_text("출시해요.");
  EXPECT_TRUE(f.translator.prepare("We ship.", std::nullopt));
  EXPECT_TRUE(f.translator.context().sources.empty());  // left as before
  int pieces = 0;
  auto t = f.translator.translate_streaming("We ship.", [&](std::string_view) { ++pieces; });
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "출시해요.");
  EXPECT_EQ(pieces, 0);
  EXPECT_EQ(f.fake.call_count(), 1u);
  EXPECT_EQ(f.translator.context().targets, std::vector<std::string>{"출시해요."});

  Fixture g("en-ko");
  g.fake.set_responder([](const Call&) { return Reply::text("좋아요."); });
  EXPECT_TRUE(g.translator.prepare("We ship.", std::nullopt));
  ASSERT_TRUE(g.translator.translate("Something else."));
  ASSERT_TRUE(g.translator.translate("We ship."));
  EXPECT_EQ(g.fake.call_count(), 3u);
  EXPECT_FALSE(g.translator.prepared());

  Fixture h("en-ko");
  h.fake.push(Reply::timeout());
  EXPECT_FALSE(h.translator.prepare("We ship.", std::nullopt));
  EXPECT_FALSE(h.translator.prepared());
  EXPECT_TRUE(h.translator.context().sources.empty());
}

TEST(Drafts, DraftAndContinueTheKeptPrefix) {
  Fixture f("en-ko");
  f.fake.push_text("우리는 금요일에 출시하지");
  auto first = f.translator.draft("We are not shipping", std::nullopt, [] { return false; });
  ASSERT_TRUE(first);
  auto calls = f.fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, Operation::ChatDraft);
  EXPECT_EQ(calls[0].max_tokens, 120u);
  EXPECT_EQ(calls[0].messages.size(), 2u);
  EXPECT_EQ(*first, (Draft{"We are not shipping", "우리는 금요일에 출시하지"}));
  EXPECT_TRUE(f.translator.context().sources.empty());

  // The next draft continues the shown part of the previous one.
  f.fake.push_text("않아요");
  auto second = f.translator.draft("We are not shipping on Friday", *first, nullptr);
  ASSERT_TRUE(second);
  calls = f.fake.calls();
  ASSERT_EQ(calls[1].messages.size(), 3u);
  EXPECT_EQ(calls[1].messages[2], Message::assistant("우리는 금요일에"));
  EXPECT_EQ(second->text, "우리는 금요일에 않아요");

  // A draft that would take back text: the mask says so.
  EXPECT_TRUE(pack("en-ko")->mask.takes_back(first->text, "우리는"));

  // The final line continues the prefix on the device with a budget by its length.
  const std::string line = "We are not shipping on Friday.";
  f.fake.push_text("출시하지 않아요.");
  auto final_line = f.translator.translate_continuing(line, *first);
  ASSERT_TRUE(final_line);
  EXPECT_EQ(final_line->text, "우리는 금요일에 출시하지 않아요.");
  calls = f.fake.calls();
  EXPECT_EQ(calls[2].operation, Operation::ChatOnDevice);
  EXPECT_EQ(calls[2].max_tokens, continuation_tokens(line));
  EXPECT_EQ(calls[2].messages.back(), Message::assistant("우리는 금요일에"));

  // A continuation that flips the negation is translated in full instead.
  Fixture g("en-ko");
  g.fake.push_text("출시해요.");
  g.fake.push_text("우리는 금요일에 출시하지 않아요.");
  auto full = g.translator.translate_continuing(line, *first);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->text, "우리는 금요일에 출시하지 않아요.");
  EXPECT_EQ(operations(g.fake),
            (std::vector{Operation::ChatOnDevice, Operation::ChatStreamingFor}));

  // A draft whose prefix no longer fits behaves as a plain final translation.
  Fixture h("en-ko");
  h.fake.push_text("좋아요.");
  auto plain = h.translator.translate_continuing("Completely different words now.", *first);
  ASSERT_TRUE(plain);
  EXPECT_EQ(operations(h.fake), std::vector{Operation::ChatStreamingFor});

  // A draft that gives way fails and changes nothing.
  Fixture i("en-ko");
  auto stopped = i.translator.draft("We are not", std::nullopt, [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), Error::stopped());
}

TEST(Drafts, ContinuationBudget) {
  EXPECT_EQ(continuation_tokens("a"), 23u);
  EXPECT_EQ(continuation_tokens("  abcdefghij  "), 50u);
  EXPECT_EQ(continuation_tokens(std::string(93, 'x')), 299u);
  EXPECT_EQ(continuation_tokens(std::string(94, 'x')), 300u);
  EXPECT_EQ(continuation_tokens(std::string(100000, 'x')), 300u);
  EXPECT_EQ(continuation_tokens("가나다"), 29u);
  EXPECT_EQ(continuation_tokens(""), 20u);
}

TEST(Batches, NumberedLinesOut) {
  struct Case {
    std::string_view answer;
    std::optional<std::vector<std::string>> texts;
  };
  const std::vector<std::string> three = {"Good morning", "We start at nine.", "Thanks"};
  const Case cases[] = {
      {"1) Good morning\n\n2. We start at nine.\r\n3. Thanks", three},
      {"  1. Good morning \n2. We start at nine.\n3.  Thanks\n\n", three},
      {"1. Good morning\n3. Thanks", std::nullopt},
      {"1. Good morning\n2 We start\n3. Thanks", std::nullopt},
      {"1. Good morning\n02. We start\n3. Thanks", std::nullopt},
      {"1. Good morning\n2. We start\n3.", std::nullopt},
      {"1. Good morning\n2. We start\n3. Thanks\n4. More", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_lines(c.answer, 3), c.texts) << c.answer;
  EXPECT_EQ(numbered_lines("", 0), std::vector<std::string>{});
}

TEST(Batches, OneRemoteRequestAndTheWindowTakesEveryLine) {
  Fixture f("ko-en");
  f.fake.set_remote(true);
  f.fake.push_text("1. Good morning\n2. We start at nine.\n3. Thanks");
  const std::vector<std::string> lines = {"좋은 아침", "아홉 시에 시작해요.", "  감사합니다  "};
  auto batch = f.translator.translate_batch(lines);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_EQ((*batch)[1].text, "We start at nine.");
  const auto calls = f.fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, Operation::KeepsOnDevice);
  EXPECT_EQ(calls[1].operation, Operation::ChatRemote);
  EXPECT_EQ(calls[1].max_tokens, 900u);
  EXPECT_EQ(calls[1].messages[1].content,
            "Sentence to translate: 1. 좋은 아침\n2. 아홉 시에 시작해요.\n3. 감사합니다\n\n" +
                std::string(texts::text("batch_note")));
  EXPECT_EQ(f.translator.context(), (ContextWindow{{"아홉 시에 시작해요.", "  감사합니다  "},
                                                   {"We start at nine.", "Thanks"},
                                                   {"ko", "ko"}}));
  EXPECT_EQ(f.translator.line_request(), calls[1].messages);
}

TEST(Batches, AnyFailureGivesNothingAndKeepsTheContext) {
  const std::vector<std::string> five = {"하나", "둘", "셋", "넷", "다섯"};
  struct Case {
    const char* what;
    bool remote;
    std::vector<std::string> kept_on_device;
    std::optional<Reply> reply;
  };
  const Case cases[] = {
      {"kept on device", true, {"ko-en"}, Reply::text("1. a\n2. b\n3. c\n4. d\n5. e")},
      {"no remote model", false, {}, std::nullopt},
      {"request error", true, {}, Reply::error(Error::request("down"))},
      {"malformed", true, {}, Reply::text("1. a\n2. b\n3. c\n4. d")},
      {"wrong script", true, {}, Reply::text("1. One\n2. Two\n3. 셋\n4. Four\n5. Five")},
  };
  for (const auto& c : cases) {
    Fixture f("ko-en");
    f.fake.set_remote(c.remote);
    f.fake.set_kept_on_device(c.kept_on_device);
    if (c.reply) f.fake.push(*c.reply);
    f.translator.set_context({{"앞 줄"}, {"Line before"}, {"ko"}});
    const ContextWindow before = f.translator.context();
    EXPECT_FALSE(f.translator.translate_batch(five)) << c.what;
    EXPECT_EQ(f.translator.context(), before) << c.what;
  }
}

TEST(Asking, QuestionsRunOnTheBaseModelAndRestoreTheMark) {
  Fixture f("en-ko");
  bool marked_inside = false;
  f.fake.set_responder([&](const Call&) {
    marked_inside = wants_base_model();
    return Reply::error(Error::request("no"));
  });
  ASSERT_FALSE(wants_base_model());
  auto failed = f.translator.ask("S", "U", 77);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(marked_inside);
  EXPECT_FALSE(wants_base_model());
  {
    Restore outer(true);
    (void)f.translator.ask_until("S", "U", 10, [] { return false; });
    EXPECT_TRUE(wants_base_model());
  }
  EXPECT_FALSE(wants_base_model());
  const auto calls = f.fake.calls();
  EXPECT_EQ(calls[0].operation, Operation::ChatOnDevice);
  EXPECT_EQ(calls[0].messages, (std::vector{Message::system("S"), Message::user("U")}));
  EXPECT_EQ(calls[0].max_tokens, 77u);
  EXPECT_EQ(calls[1].operation, Operation::ChatOnDeviceUntil);

  Fixture g("en-ko");
  auto gave_up = g.translator.ask_holding("S", "U", 10, [] { return true; });
  ASSERT_TRUE(gave_up);
  EXPECT_FALSE(gave_up->has_value());
  EXPECT_EQ(g.fake.calls()[0].operation, Operation::ChatOnDeviceHolding);
}

TEST(Asking, RepliesAndTheWarmUp) {
  Fixture f("ko-en");
  bool marked = true;
  f.fake.set_responder([&](const Call&) {
    marked = wants_base_model();
    return Reply::text(" 네, 보낼게요. ");
  });
  EXPECT_EQ(f.translator.reply("Yes, I'll send it.", "   "), " 네, 보낼게요. ");
  EXPECT_FALSE(marked);
  (void)f.translator.reply("Yes.", "We met.\nIt rained.");
  const auto calls = f.fake.calls();
  EXPECT_EQ(calls[0].operation, Operation::ChatOnDevice);
  EXPECT_EQ(calls[0].messages, (std::vector{Message::system(std::string(pack("ko-en")->reply)),
                                            Message::user("My message: Yes, I'll send it.")}));
  EXPECT_EQ(calls[0].max_tokens, 300u);
  EXPECT_EQ(calls[1].messages[1].content,
            "Recent meeting lines (context only): We met.\nIt rained.\n\nMy message: Yes.");

  Fixture w("en-ko");
  w.translator.set_condensed(true);
  const WarmUp request = w.translator.warm_up_request();
  EXPECT_EQ(request.max_tokens, 300u);
  EXPECT_EQ(request.messages, w.translator.request("", "Hello."));
  EXPECT_TRUE(is_condensed(request.messages));
  w.fake.push_text("안녕하세요.");
  EXPECT_TRUE(w.translator.warm_up());
  w.fake.push(Reply::error(Error::server("not started")));
  EXPECT_EQ(w.translator.warm_up(), std::unexpected(Error::server("not started")));
  EXPECT_EQ(w.fake.calls()[0].operation, Operation::ChatOnDevice);
}

TEST(Backends, ATranslatorOwnsAPointerToAnyChat) {
  auto owned = std::make_unique<FakeChat>();
  FakeChat handle = *owned;
  Translator<std::unique_ptr<FakeChat>> t(std::move(owned), pack("en-ko").value());
  handle.push_text("좋아요.");
  EXPECT_EQ(t.translate("Good.")->text, "좋아요.");
  EXPECT_EQ(handle.call_count(), 1u);
}

}  // namespace
}  // namespace lumra::translate::translator
