// Glossary files and the checks on the paths pages send, suggested terms, and Base64.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/engine.hpp"
#include "commands/files.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;
using test::no;
using test::World;
using test::yes;

void pick(World& w, const fs::path& p, bool save) {
  if (save) {
    w.app.queue_save_answer(p);
  } else {
    w.app.queue_open_answer(std::vector<fs::path>{p});
  }
  auto a =
      w.start_call(save ? "plugin:dialog|save" : "plugin:dialog|open", Json::object(), "settings");
  ASSERT_TRUE(a->ok);
}

fs::path own_folder(World& w) {
  fs::path dir = w.home / "config" / "lumra" / "glossaries";
  fs::create_directories(dir);
  return dir;
}

TEST(Context, GlossaryFilesOfTheKindsThatAreRead) {
  World w;
  const fs::path dir = own_folder(w);
  testing::write_file(dir / "terms.XLS", "abc");
  EXPECT_EQ(w.call("glossary_file_read", {{"path", (dir / "terms.XLS").string()}}), yes("YWJj"));
  testing::write_file(dir / "terms.doc", "abc");
  EXPECT_EQ(w.call("glossary_file_read", {{"path", (dir / "terms.doc").string()}}), no("kind"));
  auto missing = w.call("glossary_file_read", {{"path", (dir / "none.csv").string()}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value.get<std::string>().rfind("io:", 0), 0u);
  testing::write_file(dir / "big.csv", std::string(files::kMostGlossaryBytes + 1, 'x'));
  EXPECT_EQ(w.call("glossary_file_read", {{"path", (dir / "big.csv").string()}}), no("large"));
}

TEST(Context, GlossaryWritesCheckTheirOrderAndSize) {
  World w;
  const fs::path dir = own_folder(w);
  auto write = [&](const fs::path& p, const std::string& data) {
    return w.call("glossary_file_write", {{"path", p.string()}, {"data", data}});
  };
  const std::string exact = files::encode_base64(std::string(files::kMostGlossaryBytes, 'a'));
  const std::string over = files::encode_base64(std::string(files::kMostGlossaryBytes + 1, 'a'));
  EXPECT_EQ(write(dir / "g.csv", exact), yes());
  EXPECT_EQ(fs::file_size(dir / "g.csv"), files::kMostGlossaryBytes);
  EXPECT_EQ(write(dir / "g.csv", over), no("large"));
  EXPECT_EQ(write(dir / "g.xls", "YWJj"), no("kind"));
  auto bad = write(dir / "g.xls", "***");  // the decoder speaks before the kind
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("io:", 0), 0u);
}

TEST(Context, APathAPageMadeUpIsRefused) {
  World w;
  const fs::path outside = w.home / "elsewhere" / "list.csv";
  fs::create_directories(outside.parent_path());
  testing::write_file(outside, "secret");
  const std::string refused = "io:this file was not chosen in a file dialog";
  EXPECT_EQ(w.call("glossary_file_read", {{"path", outside.string()}}), no(refused));
  EXPECT_EQ(w.call("glossary_file_write", {{"path", outside.string()}, {"data", "YWJj"}}),
            no(refused));
  EXPECT_EQ(testing::read_file(outside), "secret");
  // ".." and links out of the program's folders are seen through.
  const fs::path dir = own_folder(w);
  EXPECT_EQ(w.call("glossary_file_read",
                   {{"path", (dir / ".." / ".." / ".." / "elsewhere" / "list.csv").string()}}),
            no(refused));
  fs::create_symlink(outside.parent_path(), dir / "out");
  EXPECT_EQ(w.call("glossary_file_write",
                   {{"path", (dir / "out" / "list.csv").string()}, {"data", "YWJj"}}),
            no(refused));
  EXPECT_EQ(testing::read_file(outside), "secret");
  // Once the user picked it in a dialog it is theirs to read and write.
  pick(w, outside, false);
  EXPECT_EQ(w.call("glossary_file_read", {{"path", outside.string()}}),
            yes(files::encode_base64("secret")));
  const fs::path saved = w.home / "elsewhere" / "new.tsv";
  pick(w, saved, true);
  EXPECT_EQ(w.call("glossary_file_write", {{"path", saved.string()}, {"data", "YWJj"}}), yes());
  EXPECT_EQ(testing::read_file(saved), "abc");
  // A name typed without an extension gets the chosen kind's from the page.
  const fs::path typed = w.home / "elsewhere" / "mine";
  pick(w, typed, true);
  EXPECT_EQ(w.call("glossary_file_write", {{"path", typed.string() + ".xlsx"}, {"data", "YWJj"}}),
            yes());
  EXPECT_EQ(w.call("glossary_file_write",
                   {{"path", (w.home / "elsewhere" / "other.xlsx").string()}, {"data", "YWJj"}}),
            no(refused));
}

TEST(Context, SuggestedTermsJoinTheGlossary) {
  World w;
  Settings s;
  s.glossary = "Acme|company\nZeta";
  w.set(s);
  EXPECT_EQ(w.call("glossary_suggestion_add", {{"term", "A, B"}}), no("invalid"));
  EXPECT_EQ(w.call("glossary_suggestion_add", {{"term", "  "}}), no("invalid"));
  EXPECT_EQ(w.call("glossary_suggestion_add", {{"term", "acme"}}),
            yes(Json{{"suggestions", Json::array()}}));
  EXPECT_TRUE(w.events("settings").empty());
  EXPECT_TRUE(w.call("glossary_suggestion_add", {{"term", " Omega "}}).ok);
  EXPECT_EQ(w.settings().glossary, "Acme|company\nZeta\nOmega");
  EXPECT_EQ(w.events("settings").size(), 1u);
}

// Two glossary changes at the same time, each worked out from the text it found: both
// land, whichever thread saves first.
TEST(Context, KeptCorrectionsAndAddedSuggestionsAtOnceAllLand) {
  World w;
  constexpr int kEach = 12;
  std::vector<std::shared_ptr<const platform::webview::FakeAnswer>> answers;
  for (int i = 0; i < kEach; ++i) {
    answers.push_back(w.start_call("glossary_suggestion_add",
                                   {{"term", "Added" + std::to_string(i)}}, "settings"));
    answers.push_back(w.start_call("material_correct",
                                   {{"heard", "hurd" + std::to_string(i)},
                                    {"term", "Kept" + std::to_string(i)},
                                    {"keep", true}},
                                   "captions"));
  }
  for (const auto& a : answers) {
    ASSERT_TRUE(test::eventually([&] { return a->settled.load(); }));
    EXPECT_TRUE(a->ok) << a->value;
  }
  const std::string glossary = "\n" + w.settings().glossary + "\n";
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(glossary.find("\nAdded" + n + "\n"), std::string::npos) << n;
    EXPECT_NE(glossary.find("Kept" + n + " | | ~hurd" + n), std::string::npos) << n;
  }
}

TEST(Context, TheGlossaryFolderIsTheOneThePacksAreListedFrom) {
  World w;
  const fs::path folder = w.home / "data" / "lumra" / "glossaries";
  ASSERT_FALSE(fs::exists(folder));
  EXPECT_EQ(w.call("glossary_open_folder"), yes());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(w.app.opened(), std::vector<std::string>{folder.string()});
  // A pack written there is listed beside the built-in ones.
  testing::write_file(folder / "ours.txt",
                      "# id: ours\n# title: Ours\n# kind: terms\n# version: 1\nWidget | 위젯\n");
  auto packs = w.call("glossary_packs");
  ASSERT_TRUE(packs.ok);
  std::vector<std::string> ids;
  for (const auto& p : packs.value) ids.push_back(p.value("id", ""));
  EXPECT_EQ(ids.size(), 32u);
  EXPECT_EQ(ids.back(), "ours") << packs.value.back();
  EXPECT_EQ(ids.front(), "business");
}

TEST(Context, MaterialAndItsCalendarEvent) {
  World w;
  auto set = w.call("material_set", {{"text", "Agenda: Kubernetes rollout with Acme Corp"}});
  ASSERT_TRUE(set.ok);
  EXPECT_FALSE(set.value["terms"].empty()) << set.value;
  EXPECT_EQ(w.call("material_terms"), set);

  const fs::path ics = w.home / "meeting.ics";
  testing::write_file(ics,
                      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Quarterly review with Globex\r\n"
                      "ORGANIZER:mailto:ann@globex.com\r\nDTSTART:20260105T090000Z\r\n"
                      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  auto opened = w.call("material_event_open", {{"path", ics.string()}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value["event"]["title"], "Quarterly review with Globex") << opened.value;

  struct Case {
    const char* file;
    std::string text;
    const char* code;
  };
  const Case refused[] = {
      {"notes.txt", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "not_ics"},
      {"empty.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "no_event"},
      {"big.ics", std::string((2u << 20) + 1, 'x'), "too_big"},
  };
  for (const Case& c : refused) {
    testing::write_file(w.home / c.file, c.text);
    EXPECT_EQ(w.call("material_event_open", {{"path", (w.home / c.file).string()}}), no(c.code))
        << c.file;
  }
  EXPECT_EQ(w.call("material_event_open", {{"path", (w.home / "none.ics").string()}}),
            no("unreadable"));
  EXPECT_EQ(w.call("material_terms").value["event"], opened.value["event"]);  // kept

  EXPECT_EQ(w.call("material_event_clear").value["event"], nullptr);
  EXPECT_TRUE(w.call("material_clear").value["terms"].empty());
}

TEST(Context, TermMeaningsInTheInterfaceLanguages) {
  World w;
  auto english = w.call("term_meanings", {{"lang", "en"}});
  ASSERT_TRUE(english.ok);
  ASSERT_TRUE(english.value.is_object());
  EXPECT_EQ(english.value.size(), 181u);
  for (const char* lang : {"ko", "ja", "zh", "es"}) {
    auto other = w.call("term_meanings", {{"lang", lang}});
    ASSERT_TRUE(other.ok) << lang;
    EXPECT_EQ(other.value.size(), english.value.size()) << lang;
    EXPECT_NE(other.value, english.value) << lang;
  }
}

TEST(Context, SuggestionsComeFromTheMaterialAndCanBeDismissed) {
  World w;
  ASSERT_TRUE(w.call("material_set", {{"text", "Kubernetes, Terraform and Grafana"}}).ok);
  auto terms = [&] {
    std::vector<std::string> out;
    auto a = w.call("glossary_suggestions");
    EXPECT_TRUE(a.ok) << a.value;
    for (const auto& s : a.value["suggestions"]) out.push_back(s["term"]);
    return out;
  };
  auto before = terms();
  ASSERT_FALSE(before.empty());
  auto dismissed = w.call("glossary_suggestion_dismiss", {{"term", before[0]}});
  ASSERT_TRUE(dismissed.ok);
  auto after = terms();
  EXPECT_EQ(std::find(after.begin(), after.end(), before[0]), after.end());
  EXPECT_EQ(after.size() + 1, before.size());
}

// What a meeting's configuration gets from the context the application holds.
TEST(Context, AMeetingsConfigurationCarriesThePacksMeaningsAndMaterial) {
  World w;
  const auto n = app::host_neighbours(w.h, w.state->features);
  auto ids = [](const std::vector<engine::core::Pack>& packs) {
    std::vector<std::string> out;
    for (const auto& p : packs) out.push_back(p.id);
    return out;
  };

  host::EngineConfig c;
  c.pack = {"en-ko", "en", "ko"};
  n.context->add_packs(c, {"finance", "idioms"});
  EXPECT_EQ(ids(c.packs), (std::vector<std::string>{"finance", "idioms"}));
  EXPECT_FALSE(c.packs[0].entries.empty());
  n.context->add_packs(c, {});  // no ids: the configured packs stay
  EXPECT_EQ(ids(c.packs).size(), 2u);

  ASSERT_TRUE(w.call("material_set", {{"text", "Kubernetes rollout with Acme Corp"}}).ok);
  ASSERT_TRUE(
      w.call("material_correct", {{"heard", "terra form"}, {"term", "Terraform"}, {"keep", false}})
          .ok);
  n.context->add_material(c);
  ASSERT_FALSE(c.material.empty());
  EXPECT_EQ(c.material[0].source, "Terraform");  // the correction comes first
  const auto before = c.material.size();
  n.context->material_meeting_ended();
  n.context->add_material(c);
  EXPECT_EQ(c.material.size() + 1, before);

  n.context->session_packs_add("healthcare");
  n.context->session_packs_add("healthcare");
  auto listed = w.call("glossary_packs").value;
  for (const auto& p : listed) EXPECT_EQ(p["session"], p.value("id", "") == "healthcare") << p;
  n.context->session_packs_clear();
  for (const auto& p : w.call("glossary_packs").value) EXPECT_EQ(p["session"], false);
}

TEST(Context, Base64ReadsBackAndRefusesWhatIsNot) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(rng() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    EXPECT_EQ(files::decode_base64(files::encode_base64(bytes)), bytes);
    std::string noise(rng() % 16, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    (void)files::decode_base64(noise);  // never a crash
  }
  const std::string large(100000, '\xff');
  EXPECT_EQ(files::decode_base64(files::encode_base64(large)), large);
  for (const char* bad : {"***", "YWJ", "Y=Jj", "YW=j", "YWJj=", "YW==YWJj"})
    EXPECT_FALSE(files::decode_base64(bad)) << bad;
  EXPECT_EQ(files::decode_base64("YQ=="), "a");
  EXPECT_EQ(files::decode_base64(""), "");
}

}  // namespace
}  // namespace lumra::commands
