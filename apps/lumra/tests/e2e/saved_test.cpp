// The saved meetings window on its real page, over the program's own library.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

TEST_F(Program, TheSavedMeetingsWindowListsAMeetingAndShowsItsMarkupAsText) {
  const std::string evil = "<img src=x onerror=\"document.title='pwned'\">";
  const fs::path notes = fs::path(std::getenv("XDG_DATA_HOME")) / "lumra/meeting-notes";
  fs::create_directories(notes);
  const Json doc{
      {"lumra_notes", 1},
      {"started", 1'700'000'000'000},
      {"updated", 1'700'000'600'000},
      {"notes", {{"summary", {{"text", "Budget " + evil}}}}},
      {"transcript", {{{"id", 1}, {"speaker", 1}, {"source", "Hello " + evil}, {"target", ""}}}}};
  testing::write_file(notes / "lumra-notes-1700000000000.json", doc.dump(2));
  testing::write_file(notes / "lumra-notes-1700000000001.json", "{broken");
  start({"LUMRA_PREVIEW="});
  ASSERT_TRUE(eventually([&] {
    return look("setup", "document.title").is_string() || !lumra_.running();
  })) << log();
  ASSERT_TRUE(invoke("setup", "open_window", "{label: 'saved'}")) << log();
  Json seen;
  ASSERT_TRUE(eventually([&] {
    seen = look("saved.html",
                "[document.querySelectorAll('#list li').length, "
                "document.getElementById('list').textContent, "
                "document.querySelectorAll('img').length, document.title]");
    return (seen.is_array() && seen[0] == 1) || !lumra_.running();
  })) << log()
      << seen;
  EXPECT_NE(seen[1].get<std::string>().find("Budget " + evil), std::string::npos) << seen;
  EXPECT_EQ(seen[2], 0) << seen;
  EXPECT_NE(seen[3], "pwned");
  quit();
}

// The text of `key` (dotted) in the English pack.
std::string english(const std::string& key) {
  Json text = Json::parse(testing::read_file(fs::path(LUMRA_SOURCE_DIR) / "web/i18n/en.json"));
  for (std::size_t at = 0, dot = 0; dot != std::string::npos; at = dot + 1) {
    dot = key.find('.', at);
    text = text.at(key.substr(at, dot == std::string::npos ? dot : dot - at));
  }
  return text.get<std::string>();
}

// A mailto address's %XX escapes undone.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Pixels of `before` and `after` that differ inside the rectangle [x0, y0, x1, y1].
std::size_t changed(const testing::ScreenImage& before, const testing::ScreenImage& after,
                    const Json& r) {
  std::size_t n = 0;
  for (int y = std::max(0, r[1].get<int>()); y < std::min(after.height, r[3].get<int>()); ++y)
    for (int x = std::max(0, r[0].get<int>()); x < std::min(after.width, r[2].get<int>()); ++x) {
      const auto a = before.at(x, y), b = after.at(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) ++n;
    }
  return n;
}

// The Share button of the open meeting, through the desktop's tools as the set-up
// installs them: with no mail program or file manager set up the window says so on
// screen; with a mail program the meeting's Markdown reaches it as the draft's file.
TEST_F(Program, SharingASavedMeetingReachesTheDesktopsMailProgramOrSaysNothingIsSetUp) {
  ASSERT_TRUE(fs::exists("/usr/bin/xdg-email")) << "the set-up installs xdg-utils";
  // The desktop is the display's own: nothing set up for mail or folders on it yet.
  for (const char* kind : {"x-scheme-handler/mailto", "inode/directory"}) {
    auto r = testing::run({"xdg-mime", "query", "default", kind});
    ASSERT_TRUE(r.ok()) << r.err;
    ASSERT_EQ(r.out.find_first_not_of(" \n"), std::string::npos)
        << "this machine has a program for " << kind;
  }
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path notes = data / "lumra/meeting-notes";
  fs::create_directories(notes);
  const Json doc{
      {"lumra_notes", 1},
      {"started", 1'700'000'000'000},
      {"updated", 1'700'000'600'000},
      {"notes", {{"summary", {{"text", "Budget plan"}}}}},
      {"transcript", {{{"id", 1}, {"speaker", 1}, {"source", "Hello"}, {"target", ""}}}}};
  testing::write_file(notes / "lumra-notes-1700000000000.json", doc.dump(2));
  // No browser of the machine's stands in for a mail program.
  start({"LUMRA_PREVIEW=", "BROWSER=lumra-test-no-browser", "MAILER="});
  ASSERT_TRUE(eventually([&] {
    return look("setup", "document.title").is_string() || !lumra_.running();
  })) << log();
  ASSERT_TRUE(invoke("setup", "open_window", "{label: 'saved'}")) << log();
  const std::string share_button =
      "[...document.querySelectorAll('.s-actions button')].find(b => b.title === " +
      Json(english("saved.share")).dump() + ")";
  ASSERT_TRUE(eventually([&] {
    return look("saved.html",
                "(() => { const i = document.querySelector('.s-item'); if (i && "
                "!document.querySelector('.s-actions')) i.click(); return !!" +
                    share_button + "; })()") == true ||
           !lumra_.running();
  })) << log();
  std::optional<testing::TopWindow> window;
  ASSERT_TRUE(eventually([&] {
    return (window = testing::find_window(english("saved.window"), lumra_.pid())).has_value();
  })) << log();
  const testing::ScreenImage before = testing::capture_window(window->id);
  ASSERT_GT(before.width, 0);

  // Shown for five seconds: the share is asked again until a picture catches it.
  const std::string toast =
      "(() => { const t = document.querySelector('.app-toast.show'); if (!t) return null; "
      "const r = t.getBoundingClientRect(); return [t.textContent, [r.left, r.top, r.right, "
      "r.bottom].map(Math.round)]; })()";
  Json shown;
  std::size_t differs = 0;
  ASSERT_TRUE(eventually([&] {
    if (look("saved.html", share_button + ".click(), 1") != 1) return !lumra_.running();
    if (!eventually([&] { return (shown = look("saved.html", toast)).is_array(); }, 30s))
      return !lumra_.running();
    const testing::ScreenImage after = testing::capture_window(window->id);
    const Json& r = shown[1];
    const auto area = static_cast<std::size_t>((r[2].get<int>() - r[0].get<int>()) *
                                               (r[3].get<int>() - r[1].get<int>()));
    differs = after.width > 0 ? changed(before, after, r) : 0;
    return differs * 4 > area || !lumra_.running();
  })) << log()
      << shown;
  ASSERT_TRUE(lumra_.running()) << log();
  EXPECT_EQ(shown[0], english("saved.share_none"));

  // A mail program set up on the desktop: a stand-in that keeps the address it is given.
  const fs::path given = dir_ / "mail-args";
  const fs::path mailer = dir_ / "mailer.sh";
  testing::write_file(mailer, "#!/bin/sh\nprintf '%s' \"$1\" > '" + given.string() +
                                  ".part'\n/bin/mv '" + given.string() + ".part' '" +
                                  given.string() + "'\n");
  fs::permissions(mailer, fs::perms::owner_all);
  fs::create_directories(data / "applications");
  testing::write_file(data / "applications/lumra-test-mail.desktop",
                      "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + mailer.string() +
                          " %u\nMimeType=x-scheme-handler/mailto;\n");
  ASSERT_EQ(look("saved.html", share_button + ".click(), 1"), 1) << log();
  ASSERT_TRUE(eventually([&] { return fs::exists(given) || !lumra_.running(); })) << log();
  const std::string address = testing::read_file(given);
  const auto attach = address.find("attach=");
  ASSERT_NE(attach, std::string::npos) << address;
  EXPECT_NE(address.find("subject=Meeting%20of%20"), std::string::npos) << address;
  const fs::path file = unescaped(std::string_view(address).substr(attach + 7));
  EXPECT_EQ(file.extension(), ".md") << address;
  const std::string markdown = testing::read_file(file);
  EXPECT_TRUE(markdown.starts_with("---\ngenerator: ")) << markdown;
  EXPECT_NE(markdown.find("Budget plan"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("Hello"), std::string::npos) << markdown;
  quit();
}

}  // namespace
}  // namespace lumra::e2e
