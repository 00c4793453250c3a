// Glossary files and the checks on the paths pages send, suggested terms, and Base64.

#include <gtest/gtest.h>

#include <random>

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
