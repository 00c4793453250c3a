#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <random>

#include "lumra/engine/orchestrate/finishing.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::finishing {
namespace {

using Misses = std::vector<core::GlossaryMiss>;
using Hits = std::vector<core::JargonHit>;

TEST(Finishing, TheLinesPair) {
  const auto session = *tr::pack("en-ko");
  struct Case {
    const char* name;
    std::optional<std::string> pair;
    bool other_side;
    std::string_view want;
  };
  const Case cases[] = {
      {"the session's", std::nullopt, false, "en-ko"},
      {"its own", "es-en", false, "es-en"},
      {"its own before the other side", "es-en", true, "es-en"},
      {"the other side", std::nullopt, true, "ko-en"},
      {"an unknown own pair on the other side", "xx-yy", true, "ko-en"},
      {"an unknown own pair", "xx-yy", false, "en-ko"},
  };
  for (const auto& c : cases) {
    core::HeardLine line;
    line.pair = c.pair;
    line.other_side = c.other_side;
    EXPECT_EQ(line_pack(line, session).key, c.want) << c.name;
  }
}

TEST(Finishing, ViaFollowsTheBackendsLastAnswer) {
  EXPECT_EQ(via(lumra::cloud::LastAnswer::Device), "device");
  EXPECT_EQ(via(lumra::cloud::LastAnswer::Cloud), "cloud");
  EXPECT_EQ(via(lumra::cloud::LastAnswer::FellBack), "fallback");
}

// A session's terms reach the finder whole: a term said or shown in another form of
// its pack is still found.
TEST(Finishing, SessionTermsAreFoundByEveryFormTheyAreSaidAndShownIn) {
  auto finder = finishing::session_jargon({core::Term{"KPI",
                                                      "a figure a goal is measured by",
                                                      {"key performance indicator"},
                                                      {"indicador clave"}}});
  struct Case {
    const char* source;
    const char* target;
    Hits hits;
  };
  const Case cases[] = {
      {"Our key performance indicator rose.",
       "Nuestro indicador clave subió.",
       {{"KPI", "key performance indicator", "indicador clave"}}},
      {"The KPI rose.", "El KPI subió.", {{"KPI", "KPI", "KPI"}}},
      {"Sales rose.", "Las ventas subieron.", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(finishing::jargon_hits(*finder, c.source, c.target), c.hits) << c.source;
}

TEST(Finishing, MarksOfALine) {
  const auto en_es = *tr::pack("en-es");
  const auto en_ko = *tr::pack("en-ko");
  const std::string glossary = "Mirel (Mirela)";
  jargon::Jargon finder({jargon::Term{"touch base", {}, {}}});
  const std::vector<std::string> unsure = {"Mirel"};
  const Hits touch = {{"touch base", "touch base", std::nullopt}};

  struct Case {
    const char* name;
    Facts line;
    const tr::PairPack* pack;
    bool brief, flipped;
    std::vector<std::string> unsure;
    Misses misses;
    Hits jargon;
    bool nuance = false;
  };
  const Case cases[] = {
      {"a glossary name the translation lacks",
       {"Mirel will send it.", "Lo enviará.", unsure}, &en_es, false, false, unsure,
       {{"Mirel", "Mirela"}}, {}},
      {"a lost negation", {"We will ship on Friday.", "No enviaremos el viernes."}, &en_es, false,
       true, {}, {}, {}},
      {"a back-channel", {"uh-huh.", "ajá.", unsure}, &en_es, true, false, {}, {}, {}},
      {"a back-channel while viewing", {"uh-huh.", "ajá.", unsure, {}, false, false, false, true},
       &en_es, false, false, unsure, {}, {}},
      {"a skipped line", {"Mirel will ship on Friday.", ""}, &en_es, false, false, {}, {}, {}},
      {"an untranslated line",
       {"Mirel will ship on Friday.", "Mirel will ship on Friday.", {}, {}, false, false, true},
       &en_es, false, false, {}, {}, {}},
      {"a line in a language not translated",
       {"Mirel will ship on Friday.", "Mirel will ship on Friday.", {}, "fr"}, &en_es, false,
       false, {}, {}, {}},
      {"a line of another pair: negation but no glossary",
       {"Mirel will ship on Friday.", "Mirel no enviará.", {}, {}, true}, &en_es, false, true, {},
       {}, {}},
      {"jargon as said", {"Let's touch base on Friday.", "Hablamos el viernes."}, &en_es, false,
       false, {}, {}, touch},
      {"jargon of the other side: the translation is said",
       {"Hablamos el viernes.", "Let's touch base on Friday.", {}, {}, true, true}, &en_es, false,
       false, {}, {}, touch},
      {"jargon of the other side without a translation",
       {"Let's touch base on Friday.", "", {}, {}, true, true}, &en_es, false, false, {}, {},
       touch},
      {"no jargon while viewing",
       {"Let's touch base on Friday.", "Hablamos.", {}, {}, false, false, false, true}, &en_es,
       false, false, {}, {}, {}},
      {"a meeting idiom", {"That's an interesting idea.", "흥미로운 생각이네요."}, &en_ko, false,
       false, {}, {}, {}, true},
      {"no idiom note for a back-channel", {"okay.", "네."}, &en_ko, true, false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = marks(c.line, {*c.pack, c.pack->nuances, glossary, &finder});
    EXPECT_EQ(m.brief, c.brief);
    EXPECT_EQ(m.negation_flipped, c.flipped);
    EXPECT_EQ(m.unsure, c.unsure);
    EXPECT_EQ(m.misses, c.misses);
    EXPECT_EQ(m.jargon, c.jargon);
    EXPECT_EQ(m.nuance.has_value(), c.nuance);
  }

  auto idiom = marks({"So, that's an interesting idea.", "흥미롭네요."},
                     {en_ko, en_ko.nuances, "", nullptr});
  ASSERT_TRUE(idiom.nuance);
  EXPECT_EQ(idiom.nuance->phrase, "that's an interesting idea");
  EXPECT_FALSE(idiom.nuance->note.empty());
  EXPECT_TRUE(idiom.jargon.empty()) << "no finder, no jargon";
}

TEST(Finishing, OnlyLinesHeardClearlyGoToTheNotes) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> unsure;
    bool brief;
    bool noted;
  };
  const Case cases[] = {
      {"clear", "we need more time for the plan", {}, false, true},
      {"a little unsure", "we need more time for the plan", {"time"}, false, true},
      {"mostly unsure", "we need more time", {"need", "more", "time"}, false, false},
      {"unsure words not in the line do not count", "we need more time", {"budget", "quarterly"},
       false, true},
      {"a back-channel", "uh-huh", {}, true, false},
      {"nothing to weigh", "", {}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(for_notes(c.source, c.unsure, c.brief), c.noted) << c.name;
  }
}

TEST(Finishing, TheUsersNameCalled) {
  const std::vector<std::string> mine = {"Pemsy"};
  auto addressed = name_called(4, "Pemsy, can you share the plan?", mine, false);
  ASSERT_TRUE(addressed);
  EXPECT_EQ(addressed->line, 4u);
  EXPECT_EQ(addressed->name, "Pemsy");
  EXPECT_TRUE(addressed->addressed);
  auto passing = name_called(5, "I met Pemsy yesterday.", mine, false);
  ASSERT_TRUE(passing);
  EXPECT_FALSE(passing->addressed);
  EXPECT_FALSE(name_called(6, "Pemsy, can you share?", mine, true)) << "viewing";
  EXPECT_FALSE(name_called(7, "Pemsy, can you share?", {}, false));
  EXPECT_FALSE(name_called(8, "the plan is ready", mine, false));
}

std::string speaker_name(std::uint32_t s) {
  return s == 2 ? "Mirel" : "Speaker " + std::to_string(s);
}

TEST(Finishing, RelabellingRenamesTheTranscript) {
  std::deque<NoteLine> transcript = {{"one", "uno", std::nullopt, 1},
                                     {"two", "dos", "Speaker 1", 2},
                                     {"three", "tres", "Speaker 1", 3}};
  Labels labels;
  labels.lines = {{1, 2}, {3, 4}, {9, 4}};
  auto event = relabel(labels, transcript, speaker_name);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->lines, labels.lines);
  EXPECT_TRUE(event->merged.empty());
  EXPECT_EQ(transcript[0].speaker, "Mirel");
  EXPECT_EQ(transcript[1].speaker, "Speaker 1");
  EXPECT_EQ(transcript[2].speaker, "Speaker 4");

  Labels merged_only;
  merged_only.merged = {{5, 2}};
  auto merge = relabel(merged_only, transcript, speaker_name);
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->merged, merged_only.merged);

  EXPECT_FALSE(relabel(Labels{}, transcript, speaker_name));
}

TEST(Finishing, TheNotesSpeakerBookBehindTheInterface) {
  auto [said, answers] = base::unbounded<notes::Said>();
  base::ManualClock clock;
  notes::SpeakerBook book(std::move(answers), true, true, clock);
  BookOf names(book);
  names.unlabelled(1, false, "Hi everyone, I'm Mirel");
  names.unlabelled(2, false, "the plan is ready");
  ASSERT_TRUE(said.send(notes::Said{3, 2, {{1, 2}, {2, 1}}, {{4, 2}}}));
  EXPECT_EQ(book.speaker_of(3), 2u);
  auto labels = names.labelled(3);
  EXPECT_EQ(labels.lines, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{1, 2}, {2, 1}}));
  ASSERT_EQ(labels.introduced.size(), 1u);
  EXPECT_EQ(labels.introduced[0], (notes::SpeakerBook::Resolved{1, 2, "Hi everyone, I'm Mirel"}));
  EXPECT_EQ(labels.merged, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 2}}));
  EXPECT_TRUE(names.labelled(4).merged.empty()) << "merges are taken once";
  // Without a model the introduction itself gives the name, once per speaker.
  EXPECT_EQ(names.suggestion(nullptr, "", true, 2, "Hi everyone, I'm Mirel"), "Mirel");
  EXPECT_EQ(names.suggestion(nullptr, "", true, 2, "Hi everyone, I'm Mirel"), std::nullopt);
  EXPECT_EQ(names.suggestion(nullptr, "", false, 0, "I'm Kovet"), std::nullopt);
}

// Random texts through the steps: nothing throws or crashes, and a back-channel carries
// no marks but jargon.
TEST(Finishing, RandomTexts) {
  static const std::vector<std::string> pieces = {
      "Mirel ", "(Mirela)", "touch base ", "that's an interesting idea", "uh-huh", "not ",
      "Pemsy", ", ", "\xed\x95\x9c", "\xff", "\xc3", "I'm ", "5 ", "'s", "/", "\n", ".", "?"};
  std::mt19937 rng(11);
  auto text = [&] {
    std::string out;
    for (int i = static_cast<int>(rng() % 10); i > 0; --i) out += pieces[rng() % pieces.size()];
    return out;
  };
  jargon::Jargon finder({jargon::Term{"touch base", {}, {}}, jargon::Term{"한", {}, {}}});
  const auto en_ko = *tr::pack("en-ko");
  for (int i = 0; i < 3000; ++i) {
    const std::string source = text(), translation = text(), glossary = text();
    const std::vector<std::string> unsure = {text(), text()};
    const std::vector<std::string> names = {text()};
    Facts line{source, translation, unsure};
    line.apart = rng() % 4 == 0;
    line.other_side = rng() % 4 == 0;
    line.untranslated = rng() % 4 == 0;
    line.viewing = rng() % 8 == 0;
    auto m = marks(line, {en_ko, en_ko.nuances, glossary, &finder});
    if (m.brief) {
      EXPECT_TRUE(m.unsure.empty() && m.misses.empty() && !m.nuance && !m.negation_flipped)
          << source;
    }
    (void)for_notes(source, unsure, m.brief);
    (void)name_called(1, source, names, false);
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::finishing

namespace lumra::engine::orchestrate::test {
namespace {

// A translation thread over the fake server, with the test's own adjustments.
struct Rig {
  FakeChat chat = table_chat({{"we need more time", "Necesitamos más tiempo"},
                              {"the plan is ready", "El plan está listo"},
                              {"see you soon", "Hasta pronto"}});
  std::function<void(TranslationArgs&)> adjust;

  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events,
                  core::Flag stop, core::ClockRef clock) {
      auto args = thread_args(std::move(in), std::move(events), std::move(stop), std::move(clock));
      if (adjust) adjust(args);
      translate(std::move(args));
    };
  }
  ServerBox server() { return std::make_shared<FakeServer>(chat); }
};

// Names and labels as a test scripts them.
struct ScriptedBook final : finishing::Book {
  std::mutex mutex;
  std::map<std::string, std::string> names;  // introduction → the name in it
  finishing::Labels labels;                  // handed out once
  std::vector<std::pair<std::uint64_t, bool>> unlabelled_lines;

  void unlabelled(std::uint64_t line, bool known, std::string_view) override {
    std::lock_guard lock(mutex);
    unlabelled_lines.emplace_back(line, known);
  }
  std::optional<std::string> suggestion(tr::TranslatorCore*, std::string_view, bool known,
                                        std::uint32_t, std::string_view text) override {
    std::lock_guard lock(mutex);
    auto it = names.find(std::string(text));
    if (!known || it == names.end()) return std::nullopt;
    return it->second;
  }
  finishing::Labels labelled(std::uint64_t) override {
    std::lock_guard lock(mutex);
    return std::exchange(labels, {});
  }
};

// The events that follow a line, as short texts.
std::string describe(const core::Event& e) {
  if (auto* n = as<core::event::SpeakerName>(e)) {
    return fmt::format("speaker-name {} {} {}", n->name, n->speaker, n->line);
  }
  if (auto* c = as<core::event::NameCalled>(e)) {
    return fmt::format("name-called {} {}{}", c->line, c->name, c->addressed ? " addressed" : "");
  }
  if (auto* l = as<core::event::Labelled>(e)) {
    std::string out = "labelled";
    for (auto [line, speaker] : l->lines) out += fmt::format(" {}:{}", line, speaker);
    for (auto [retired, kept] : l->merged) out += fmt::format(" {}>{}", retired, kept);
    return out;
  }
  return std::string(core::kind(e));
}

core::HeardLine line_of(std::string text) {
  core::HeardLine line;
  line.id = 1;
  line.text = std::move(text);
  return line;
}

FakeChat finishing_chat() {
  FakeChat chat;
  chat.set_responder([](const tr::Call& call) {
    std::string user = last_user(call);
    if (call.operation == tr::Operation::ChatOnDeviceUntil ||
        call.operation == tr::Operation::ChatOnDeviceHolding) {
      return tr::Reply::text(R"({"summary": "Noted."})");
    }
    const std::pair<const char*, const char*> table[] = {
        {"Mirel will send", "Enviará el plan."},
        {"we need more time", "Necesitamos más tiempo"},
        {"interesting idea", "흥미로운 생각이네요."},
        {"touch base", "Hablamos mañana."},
    };
    for (auto [key, answer] : table) {
      if (user.find(key) != std::string::npos) return tr::Reply::text(answer);
    }
    return tr::Reply::text("Hola");
  });
  return chat;
}

TEST(FinishingThread, StepsOfFinishingALine) {
  struct Case {
    const char* name;
    core::HeardLine line;
    std::function<void(TranslationArgs&, ScriptedBook&)> setup = {};
    std::vector<core::ToTranslator> before = {};
    std::function<void(const core::Line&)> check = {};
    std::vector<std::string> after = {};  // the events that follow the line, but its timing
    std::string transcript = {};          // how a question sees the line; empty: not at all
    bool noted = false;              // it went to the notes
    bool apart = false;              // kept apart from the session's pair
    std::pair<std::string_view, std::string_view> pair = {"en-es", ""};
  };
  auto said = [](std::uint32_t speaker) {
    return [speaker](TranslationArgs& a, ScriptedBook&) {
      auto [to, from] = base::unbounded<core::Said>();
      (void)to.send(core::Said{1, speaker, {}, {}});
      a.said = std::move(from);
    };
  };
  auto finder = finishing::session_jargon({core::Term{"touch base", "meet briefly"}});
  std::vector<Case> cases;
  {
    Case c{"a glossary name the translation lacks", line_of("Mirel will send the plan.")};
    c.before.push_back(msg::Glossary{"Mirel (Mirela)"});
    c.check = [](const core::Line& l) {
      EXPECT_EQ(l.misses, (std::vector<core::GlossaryMiss>{{"Mirel", "Mirela"}}));
      EXPECT_EQ(l.via, "device");
      EXPECT_FALSE(l.brief);
    };
    c.transcript = "[1] Mirel will send the plan. | Enviará el plan.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"a back-channel", line_of("uh-huh.")};
    c.line.unsure = {"uh-huh"};
    c.check = [](const core::Line& l) {
      EXPECT_TRUE(l.brief);
      EXPECT_TRUE(l.unsure.empty());
    };
    c.transcript = "[1] uh-huh. | Hola";
    cases.push_back(std::move(c));
  }
  {
    Case c{"a line mostly unsure", line_of("we need more time.")};
    c.line.unsure = {"need", "more", "time"};
    c.check = [](const core::Line& l) { EXPECT_EQ(l.unsure.size(), 3u); };
    c.transcript = "[1] we need more time. | Necesitamos más tiempo";
    cases.push_back(std::move(c));
  }
  {
    Case c{"a line in a language not translated", line_of("bonjour à tous.")};
    c.line.language = "fr";
    c.check = [](const core::Line& l) {
      EXPECT_EQ(l.language, "fr");
      EXPECT_EQ(l.target_language, "fr");
      EXPECT_TRUE(l.misses.empty());
    };
    c.transcript = "[1] bonjour à tous.\n";
    c.noted = true;
    c.apart = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"the other side's line: its translation comes first", line_of("Hablamos mañana.")};
    c.line.other_side = true;
    c.check = [](const core::Line& l) {
      EXPECT_EQ(l.target, "Hola");
      EXPECT_EQ(l.language, "es");
      EXPECT_EQ(l.target_language, "en");
    };
    c.transcript = "[1] Hola | Hablamos mañana.";
    c.noted = true;
    c.apart = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"the user's name called", line_of("Pemsy, can you share the plan?")};
    c.before.push_back(msg::MyNames{{"Pemsy"}});
    c.after = {"name-called 1 Pemsy addressed"};
    c.transcript = "[1] Pemsy, can you share the plan?";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"jargon as said", line_of("let's touch base tomorrow.")};
    c.setup = [&](TranslationArgs& a, ScriptedBook&) { a.memory.jargon = finder; };
    c.check = [](const core::Line& l) {
      ASSERT_EQ(l.jargon.size(), 1u);
      EXPECT_EQ(l.jargon[0].term, "touch base");
      EXPECT_EQ(l.jargon[0].said, "touch base");
    };
    c.transcript = "[1] let's touch base tomorrow. | Hablamos mañana.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"viewing: no back-channel, name, jargon, notes or transcript",
           line_of("Pemsy, uh-huh, let's touch base.")};
    c.setup = [&](TranslationArgs& a, ScriptedBook&) {
      a.memory.jargon = finder;
      a.memory.viewing = std::make_shared<std::atomic<std::uint8_t>>(1);
    };
    c.before.push_back(msg::MyNames{{"Pemsy"}});
    c.check = [](const core::Line& l) {
      EXPECT_FALSE(l.brief);
      EXPECT_TRUE(l.jargon.empty());
    };
    cases.push_back(std::move(c));
  }
  {
    Case c{"a meeting idiom", line_of("That's an interesting idea.")};
    c.pair = {"en-ko", ""};
    c.check = [](const core::Line& l) {
      ASSERT_TRUE(l.nuance);
      EXPECT_EQ(l.nuance->phrase, "That's an interesting idea");
      EXPECT_EQ(l.target_language, "ko");
    };
    c.transcript = "[1] That's an interesting idea. | 흥미로운 생각이네요.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"a speaker without a name", line_of("we need more time.")};
    c.setup = said(3);
    c.check = [](const core::Line& l) { EXPECT_EQ(l.speaker, (core::Speaker{true, 3})); };
    c.transcript = "[1] Speaker 3: we need more time.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"a named speaker", line_of("we need more time.")};
    c.setup = said(3);
    c.before.push_back(msg::NameSpeaker{3, "Dana"});
    c.transcript = "[1] Dana: we need more time.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"a speaker who says their name", line_of("Hi everyone, I'm Mirel.")};
    c.setup = [&](TranslationArgs& a, ScriptedBook& book) {
      said(2)(a, book);
      book.names["Hi everyone, I'm Mirel."] = "Mirel";
    };
    c.after = {"speaker-name Mirel 2 1"};
    c.transcript = "[1] Speaker 2: Hi everyone, I'm Mirel.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"a name given without a known speaker is not sent", line_of("Hi everyone, I'm Mirel.")};
    c.setup = [&](TranslationArgs&, ScriptedBook& book) {
      book.names["Hi everyone, I'm Mirel."] = "Mirel";
    };
    c.transcript = "[1] Hi everyone, I'm Mirel.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"labels changed since, and an introduction they settled", line_of("we need more time.")};
    c.setup = [&](TranslationArgs&, ScriptedBook& book) {
      book.labels.lines = {{1, 4}};
      book.labels.introduced = {{1, 4, "I'm Kovet"}};
      book.labels.merged = {{5, 4}};
      book.names["I'm Kovet"] = "Kovet";
    };
    c.after = {"labelled 1:4 5>4", "speaker-name Kovet 4 1"};
    c.transcript = "[1] Speaker 4: we need more time.";
    c.noted = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"settled introductions alone send nothing", line_of("we need more time.")};
    c.setup = [&](TranslationArgs&, ScriptedBook& book) {
      book.labels.introduced = {{1, 4, "I'm Kovet"}};
      book.names["I'm Kovet"] = "Kovet";
    };
    c.transcript = "[1] we need more time.";
    c.noted = true;
    cases.push_back(std::move(c));
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig f;
    f.chat = finishing_chat();
    auto book = std::make_shared<ScriptedBook>();
    KeptRef kept;
    f.adjust = [&](TranslationArgs& a) {
      a.book = book;
      a.memory.notebook.emplace();  // a session with notes on
      kept = a.memory.kept;
      if (c.setup) c.setup(a, *book);
    };
    Running run(f.body());
    run.send(msg::TakeNotes{});
    for (auto& m : c.before) run.send(std::move(m));
    run.send(translator_message(f.server(), c.pair.first));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    c.line.heard_at = c.line.sent_at = run.now();
    run.send(msg::Line{c.line});
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    if (c.check) c.check(line->line);

    std::vector<std::string> after;
    while (auto e = run.next(200ms)) {
      if (!as<core::event::Timing>(*e)) after.push_back(describe(*e));
    }
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(kept->find(1).has_value(), !c.apart);
    EXPECT_TRUE(kept->find_any(1).has_value());

    run.send(msg::Ask{9, "what was said?"});
    auto answer = run.next_of<core::event::Answer>();
    ASSERT_TRUE(answer);
    std::string asked;
    for (const auto& call : f.chat.calls()) {
      if (auto user = last_user(call); user.find("\nQuestion: ") != std::string::npos) asked = user;
    }
    if (c.transcript.empty()) {
      EXPECT_EQ(answer->outcome, "no-lines");
    } else {
      EXPECT_NE(asked.find(c.transcript), std::string::npos) << asked;
    }

    // The final notes ask the model only about the lines the notebook holds.
    run.send(msg::FinishNotes{});
    run.send(msg::ListeningEnded{});
    ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
    bool noted = false;
    for (const auto& call : f.chat.calls()) {
      auto user = last_user(call);
      if (call.operation == tr::Operation::ChatOnDeviceUntil &&
          user.find("\nQuestion: ") == std::string::npos &&
          user.find(c.line.text) != std::string::npos) {
        noted = true;
      }
    }
    EXPECT_EQ(noted, c.noted);
  }
}

TEST(FinishingThread, RecentLinesKeepTwoMinutes) {
  Rig f;
  Running run(f.body());
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  const auto start = run.now();
  run.send(heard(1, "we need more time.", start));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.clock().advance(1s);
  run.send(heard(2, "the plan is ready.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.clock().advance(120s);
  run.send(heard(3, "see you soon.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::Recall{std::chrono::seconds(600)});
  auto recall = run.next_of<core::event::Recall>();
  ASSERT_TRUE(recall);
  EXPECT_EQ(recall->first_line, 2u) << "121 s old is dropped, 120 s old kept";
  EXPECT_EQ(recall->last_line, 3u);
}

TEST(FinishingThread, ASkippedLineIsUncheckedButRemembered) {
  Rig f;
  Running run(f.body());
  run.send(msg::Glossary{"Mirel (Mirela)"});
  run.send(heard(1, "Mirel will not come.", run.now()));
  for (std::uint64_t id = 2; id <= 5; ++id) run.send(heard(id, "see you soon.", run.now()));
  run.send(translator_message(f.server()));
  auto skipped = run.next_of<core::event::Line>();
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->line.error, std::string(kSkipped));
  EXPECT_TRUE(skipped->line.misses.empty());
  EXPECT_FALSE(skipped->line.negation_flipped);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::Recall{std::chrono::seconds(60)});
  auto recall = run.next_of<core::event::Recall>();
  ASSERT_TRUE(recall);
  EXPECT_EQ(recall->first_line, 1u);
  run.send(msg::Ask{9, "who will not come?"});
  ASSERT_TRUE(run.next_of<core::event::Answer>());
  bool asked = false;
  for (const auto& call : f.chat.calls()) {
    if (last_user(call).find("[1] Mirel will not come.") != std::string::npos) asked = true;
  }
  EXPECT_TRUE(asked) << "the skipped line is in the transcript";
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
