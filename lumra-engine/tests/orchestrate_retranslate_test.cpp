#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumra/engine/orchestrate/retranslate.hpp"
#include "lumra/translate/translator/condensed.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

using retranslate::NotRetranslated;
using Why = NotRetranslated::Why;

struct Store {
  std::pair<core::EventSender, base::Receiver<core::Event>> channel =
      base::unbounded<core::Event>();
  core::EventSender& events = channel.first;
  base::Receiver<core::Event>& received = channel.second;
  KeptRef kept = std::make_shared<Kept>(events);
  base::Crew workers;

  // The next event, waiting for a worker thread.
  std::optional<core::Event> next() {
    auto r = received.recv_timeout(5s);
    if (!r) return std::nullopt;
    return *r;
  }
};

TEST(Improved, ChecksTheAnswerBeforeMakingANewLine) {
  auto pack = *tr::pack("en-es");
  auto ko = *tr::pack("en-ko");
  auto k = kept_line(1, "We will ship 3 boxes.", "Enviaremos 3 cajas.");
  k.error = "old";
  k.untranslated = true;
  struct Case {
    const tr::PairPack* pack;
    retranslate::Reply answer;
    std::optional<NotRetranslated> refused;
  };
  std::vector<Case> cases = {
      {&pack, std::unexpected(Error("translation request: boom")),
       NotRetranslated::failed("translation request: boom")},
      {&pack, std::string("   "), NotRetranslated::failed(std::string(retranslate::kNotInTarget))},
      {&ko, std::string("Enviaremos tres cajas mañana."),
       NotRetranslated::failed(std::string(retranslate::kNotInTarget))},
      {&pack, std::string("  Enviaremos 3 cajas.  "), NotRetranslated{Why::Same, {}}},
      // A runaway answer (the line has 21 characters: at most 164 are taken).
      {&pack, std::string(165, 'a'), NotRetranslated::failed(std::string(retranslate::kRunaway))},
      {&pack, std::string(1 << 20, 'a'),
       NotRetranslated::failed(std::string(retranslate::kRunaway))},
  };
  for (const auto& c : cases) {
    auto made = retranslate::improved(*c.pack, k, c.answer, "");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), *c.refused);
  }
  auto made = retranslate::improved(pack, k, std::string(" Mandaremos 4 cajas. "), "");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->target, "Mandaremos 4 cajas.");
  EXPECT_EQ(made->via, "retranslated");
  EXPECT_FALSE(made->error);
  EXPECT_FALSE(made->untranslated);
  EXPECT_FALSE(made->numbers.empty());
  EXPECT_EQ(made->id, 1u);
}

TEST(Improved, MarksNegationAndGlossaryMisses) {
  auto pack = *tr::pack("en-es");
  auto k = kept_line(1, "Kim will not join the call.", "Kim no se unirá a la llamada.");
  auto made =
      retranslate::improved(pack, k, std::string("Park se unirá a la llamada."), "Kim (Kimura)");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->negation_flipped);
  ASSERT_EQ(made->misses.size(), 1u);
  EXPECT_EQ(made->misses[0].name, "Kim");
}

TEST(AsLanguage, OwnTargetLanguageShowsTheSourceOnce) {
  auto k = kept_line(1, "hola a todos", "hello everyone", "en", "es");
  k.numbers = {"3"};
  k.negation_flipped = true;
  auto made = retranslate::as_language(k, std::nullopt, std::unexpected(Error("unused")));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->target, "hola a todos");
  EXPECT_EQ(made->language, "es");
  EXPECT_EQ(made->target_language, "es");
  EXPECT_TRUE(made->numbers.empty());
  EXPECT_FALSE(made->negation_flipped);
  EXPECT_EQ(made->via, "retranslated");
  auto again = retranslate::as_language(*made, std::nullopt, std::unexpected(Error()));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().why, Why::Same);
}

TEST(AsLanguage, FromAnotherPack) {
  auto es_en = *tr::pack("es-en");
  auto en_es = *tr::pack("en-es");
  auto k = kept_line(1, "no vamos", "we are going", "en", "es");
  using Outcome = std::expected<tr::Translation, Error>;
  auto failed = retranslate::as_language(k, es_en, Outcome(std::unexpected(Error("down"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), NotRetranslated::failed("down"));
  auto empty = retranslate::as_language(k, es_en, Outcome(tr::Translation{"  ", {}, false}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), NotRetranslated::failed(std::string(retranslate::kEmpty)));
  auto same =
      retranslate::as_language(k, en_es, Outcome(tr::Translation{" we are going ", {}, false}));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().why, Why::Same);

  numguard::Flag flag{numguard::FlagKind::Lost, "5"};
  auto made =
      retranslate::as_language(k, es_en, Outcome(tr::Translation{"we are going", {flag}, false}));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->language, "es");
  EXPECT_EQ(made->target_language, "en");
  EXPECT_EQ(made->numbers, std::vector<std::string>{"5"});
  EXPECT_TRUE(made->negation_flipped);
  auto untranslated =
      retranslate::as_language(k, es_en, Outcome(tr::Translation{"no vamos", {}, true}));
  ASSERT_TRUE(untranslated);
  EXPECT_TRUE(untranslated->untranslated);
  EXPECT_FALSE(untranslated->negation_flipped);
}

struct StrongerFake {
  std::shared_ptr<std::vector<std::vector<tr::Message>>> asked =
      std::make_shared<std::vector<std::vector<tr::Message>>>();
  std::shared_ptr<std::vector<std::string>> vias = std::make_shared<std::vector<std::string>>();
  retranslate::Reply answer;

  retranslate::Stronger model() const {
    return [*this](std::string_view via) -> std::optional<retranslate::StrongerRequest> {
      vias->emplace_back(via);
      if (via == "refined" || via == "retranslated") return std::nullopt;
      return [asked = asked, answer = answer](tr::Messages m) {
        asked->emplace_back(m.begin(), m.end());
        return answer;
      };
    };
  }
};

TEST(Start, RefusalsComeBeforeAnyWorker) {
  Store s;
  FakeChat chat;
  tr::Translator<FakeChat> translator(chat, *tr::pack("en-es"));
  StrongerFake stronger{.answer = std::string("Otra")};
  auto refined = kept_line(2, "hi all", "hola");
  refined.via = "refined";
  s.kept->keep({refined, {}});
  s.kept->keep_apart({kept_line(3, "apart", "aparte"), {}});
  struct Case {
    std::uint64_t id;
    bool with_translator;
    bool with_model;
    NotRetranslated why;
  };
  std::vector<Case> cases = {
      {1, true, true, {Why::Forgotten, {}}},
      {3, true, true, {Why::Forgotten, {}}},
      {2, false, true, NotRetranslated::failed(std::string(retranslate::kStillLoading))},
      {2, true, true, {Why::NoStrongerModel, {}}},
      {2, true, false, {Why::NoStrongerModel, {}}},
  };
  for (const auto& c : cases) {
    retranslate::start(s.workers, s.kept, c.with_translator ? &translator : nullptr,
                       c.with_model ? stronger.model() : retranslate::Stronger{}, c.id, "",
                       s.events);
    auto e = s.next();
    ASSERT_TRUE(e);
    auto* refused = as<core::event::NotRetranslated>(*e);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->id, c.id);
    EXPECT_EQ(refused->why, c.why.code());
    EXPECT_EQ(refused->error.has_value(), c.why.why == Why::Failed);
  }
  EXPECT_TRUE(chat.calls().empty());
}

TEST(Start, TheStrongerModelGetsTheRequestWithItsContext) {
  Store s;
  FakeChat chat;
  tr::Translator<FakeChat> translator(chat, *tr::pack("en-es"));
  translator.set_tone(tr::Tone::Polite);
  StrongerFake stronger{.answer = std::string("Terminamos el informe ayer.")};
  s.kept->keep({kept_line(1, "Good morning.", "Buenos días."), {}});
  s.kept->keep({kept_line(2, "Thanks for coming.", "Gracias por venir."), {}});
  s.kept->keep({kept_line(3, "We finished the report yesterday.", "El informe."), {}});
  retranslate::start(s.workers, s.kept, &translator, stronger.model(), 3, "", s.events);
  auto e = s.next();
  ASSERT_TRUE(e);
  auto* line = as<core::event::Line>(*e);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->line.target, "Terminamos el informe ayer.");
  EXPECT_EQ(line->line.via, "retranslated");
  EXPECT_EQ(s.kept->find(3)->line.target, "Terminamos el informe ayer.");
  ASSERT_EQ(stronger.asked->size(), 1u);
  EXPECT_EQ(stronger.asked->front(), translator.request("Good morning. Thanks for coming.",
                                                        "We finished the report yesterday."));
  EXPECT_EQ(*stronger.vias, std::vector<std::string>{"device"});
}

TEST(Start, ACondensedAnswerThatLostAFactFails) {
  Store s;
  FakeChat chat;
  tr::Translator<FakeChat> translator(chat, *tr::pack("en-es"));
  translator.set_condensed(true);
  StrongerFake stronger{.answer = std::string("Lo enviamos.")};
  s.kept->keep({kept_line(1, "We will not send it before 5 pm.", "No antes de las 5."), {}});
  retranslate::start(s.workers, s.kept, &translator, stronger.model(), 1, "", s.events);
  auto e = s.next();
  ASSERT_TRUE(e);
  auto* refused = as<core::event::NotRetranslated>(*e);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->why, "failed");
  EXPECT_EQ(refused->error, std::string(retranslate::kCondensedLost));
  ASSERT_EQ(stronger.asked->size(), 1u);
  EXPECT_TRUE(tr::is_condensed(stronger.asked->front()));
}

TEST(Again, EachIdInOrderThroughTheBackend) {
  Store s;
  // The sentence comes after its context: the key found last is the line's.
  FakeChat chat;
  chat.set_responder([](const tr::Call& call) {
    std::string user = last_user(call);
    std::vector<std::pair<std::string, std::string>> table = {
        {"first line", "Primera línea"}, {"second line", "Segunda línea"}, {"third line", "Hola"}};
    std::size_t at = 0;
    std::string answer;
    for (const auto& [key, text] : table) {
      auto found = user.rfind(key);
      if (found != std::string::npos && found >= at) at = found, answer = text;
    }
    return tr::Reply::text(answer);
  });
  tr::Translator<FakeChat> translator(chat, *tr::pack("en-es"));
  s.kept->keep({kept_line(1, "the first line", "la primera"), {}});
  s.kept->keep({kept_line(2, "the second line", "Segunda línea"), {}});
  s.kept->keep({kept_line(3, "the third line", "la tercera"), {}});
  std::vector<std::uint64_t> ids = {1, 7, 2, 3};
  ASSERT_TRUE(retranslate::again(s.kept, translator, chat, ids, "", s.events));
  std::vector<std::string> got;
  while (auto e = s.received.try_recv()) {
    if (auto* l = as<core::event::Line>(*e))
      got.push_back(fmt::format("{} {}", l->line.id, l->line.target));
    if (auto* n = as<core::event::NotRetranslated>(*e))
      got.push_back(fmt::format("{} {}", n->id, n->why));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1 Primera línea", "7 forgotten", "2 same", "3 Hola"}));
  for (const auto& call : chat.calls()) {
    EXPECT_EQ(call.operation, tr::Operation::ChatFor);
    EXPECT_EQ(call.pair, "en-es");
    EXPECT_EQ(call.max_tokens, 300u);
  }
  EXPECT_EQ(chat.calls().size(), 3u);
}

TEST(Unchanged, SendsKeptLinesAsTheyAre) {
  Store s;
  s.kept->keep({kept_line(1, "the first line", "la primera"), {}});
  std::vector<std::uint64_t> ids = {2, 1};
  ASSERT_TRUE(retranslate::unchanged(s.kept, ids, s.events));
  auto first = s.next();
  ASSERT_TRUE(first && as<core::event::NotRetranslated>(*first));
  EXPECT_EQ(as<core::event::NotRetranslated>(*first)->why, "forgotten");
  auto second = s.next();
  ASSERT_TRUE(second && as<core::event::Line>(*second));
  EXPECT_EQ(as<core::event::Line>(*second)->line, s.kept->find(1)->line);
  s.received = {};
  EXPECT_FALSE(retranslate::unchanged(s.kept, ids, s.events));
}

// --- through the translation thread ------------------------------------------------

struct ThreadFixture {
  FakeChat chat = table_chat({{"we need more time", "Necesitamos más tiempo"},
                              {"the plan is ready", "El plan está listo"}});
  StrongerFake stronger{.answer = std::string("Necesitamos un poco más de tiempo")};
  bool with_stronger = true;

  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
      auto args = thread_args(std::move(in), events, stop, clock);
      if (with_stronger) {
        args.stronger = [model = stronger.model()](const Translator&, std::string_view via) {
          return model(via);
        };
      }
      translate(std::move(args));
    };
  }
};

TEST(RetranslationThread, ToneBeforeAndAfterTheTranslator) {
  ThreadFixture f;
  Running run(f.body());
  run.send(msg::Tone{true, {4}});
  auto before = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->why, "forgotten");
  run.send(translator_message(std::make_shared<FakeServer>(f.chat)));
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  f.chat.clear_calls();
  run.send(msg::Tone{false, {1}});
  auto again = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->why, "same");
  bool casual = false;
  for (const auto& call : f.chat.calls()) {
    for (const auto& m : call.messages) casual |= m.content.find("casual") != std::string::npos;
  }
  EXPECT_TRUE(casual);
}

TEST(RetranslationThread, StrongerModelAndOwnLanguage) {
  ThreadFixture f;
  Running run(f.body());
  run.send(msg::Retranslate{1});
  auto early = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->why, "forgotten");
  run.send(translator_message(std::make_shared<FakeServer>(f.chat)));
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::Retranslate{1});
  auto better = run.next_of<core::event::Line>();
  ASSERT_TRUE(better);
  EXPECT_EQ(better->line.target, "Necesitamos un poco más de tiempo");
  EXPECT_EQ(better->line.via, "retranslated");
  // A retranslated line gets no second stronger version.
  run.send(msg::Retranslate{1});
  auto none = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->why, "no-stronger-model");

  run.send(msg::RetranslateAs{1, "es"});
  auto own = run.next_of<core::event::Line>();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->line.target, "we need more time.");
  EXPECT_EQ(own->line.language, "es");
  EXPECT_EQ(own->line.target_language, "es");
  run.send(msg::RetranslateAs{1, "es"});
  auto same = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->why, "same");
  // Now a same-language line, it is out of reach of the stronger model.
  run.send(msg::Retranslate{1});
  auto gone = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->why, "forgotten");
}

TEST(RetranslationThread, NoStrongerModelWithoutTheCloud) {
  ThreadFixture f;
  f.with_stronger = false;
  Running run(f.body());
  run.send(translator_message(std::make_shared<FakeServer>(f.chat)));
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::Retranslate{1});
  auto none = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->why, "no-stronger-model");
  EXPECT_FALSE(none->error);
}

TEST(RetranslationThread, AfterAHundredAndOneLinesTheFirstIsForgotten) {
  ThreadFixture f;
  Running run(f.body());
  run.send(translator_message(std::make_shared<FakeServer>(f.chat)));
  for (std::uint64_t id = 1; id <= 101; ++id) {
    run.send(heard(id, fmt::format("line number {} here.", id), run.now()));
    ASSERT_TRUE(run.next_of<core::event::Line>());
  }
  run.send(msg::Retranslate{1});
  auto forgotten = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(forgotten->id, 1u);
  EXPECT_EQ(forgotten->why, "forgotten");
  run.send(msg::Retranslate{2});
  auto kept = run.next_of<core::event::Line>();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->line.id, 2u);
}

// Model answers are outside input: random ones never break the endings.
TEST(Improved, RandomAnswersGiveALineOrAReason) {
  std::mt19937 rng(120);
  const std::vector<std::string> pieces = {"no ", "5 ",   "cinco ", "(",    ")",    "Kim ",
                                           "  ",  "\n",   "한국 ",  "日本", "\xff", "not ",
                                           "$3 ", "3:00", "pm ",    ".",    "«",    "hola "};
  auto text = [&] {
    std::string out;
    for (int i = static_cast<int>(rng() % 8); i > 0; --i) out += pieces[rng() % pieces.size()];
    return out;
  };
  for (int i = 0; i < 2000; ++i) {
    const auto& pack = tr::pair_packs()[rng() % tr::pair_packs().size()];
    auto k = kept_line(1, text(), text(), std::string(pack.languages.source),
                       std::string(pack.languages.target));
    auto made = retranslate::improved(pack, k, text(), "Kim (Kimura)");
    if (made) {
      EXPECT_EQ(made->via, "retranslated");
      EXPECT_FALSE(made->target.empty());
      EXPECT_NE(made->target, k.target);
    }
    auto as = retranslate::as_language(k, pack, tr::Translation{text(), {}, rng() % 2 == 0});
    if (as) {
      EXPECT_EQ(as->language, pack.languages.source);
    }
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
