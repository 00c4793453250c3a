// Speak-to-type into other applications' windows: the dictated line lands in the window
// that was in front at the press, and in no other. Preview mode's scripted dictation
// stands in for the microphone.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

// Another application: a GTK entry in a child process, its text read back from a file.
struct Entry {
  fs::path out;
  testing::Child child;
  std::optional<testing::TopWindow> window;

  Entry(const fs::path& dir, const std::string& title) : out(dir / (title + ".txt")) {
    testing::ChildOptions o;
    o.stdin_pipe = true;  // the entry quits when its standard input ends
    child = testing::Child::start({LUMRA_TYPING_ENTRY, title, out.string()}, o);
    if (!eventually(
            [&] { return (window = testing::find_window(title, child.pid())).has_value(); }))
      throw std::runtime_error("the entry window " + title + " did not show");
  }
  ~Entry() {
    (void)child.write_stdin("quit\n");
    child.stop(5s);
  }
  std::string text() const { return fs::exists(out) ? testing::read_file(out) : ""; }
};

std::optional<unsigned long> active_window() {
  auto r = testing::run({"xdotool", "getactivewindow"});
  if (!r.ok()) return std::nullopt;
  return std::stoul(r.out);
}

// Presses ("keydown") or lets go of ("keyup") the keys, as a user's hand does.
bool keys(const std::string& action, const std::string& keys) {
  testing::RunOptions o;
  o.timeout = 30s;
  return testing::run({"xdotool", action, keys}, o).ok();
}

class Typing : public Program {
 protected:
  // The controller's last view, as the card asks for it; each look sends the next ask.
  Json view() {
    Json v = look("app/index.html",
                  "(window.__LUMRA__.invoke('speak_to_type_view').then((v) => { "
                  "window.__typingView = JSON.stringify(v); }), window.__typingView || 'null')");
    return v.is_string() ? Json::parse(v.get<std::string>(), nullptr, false) : Json();
  }
  std::string phase() {
    Json v = view();
    return v.is_object() ? v.value("phase", "") : "";
  }
};

TEST_F(Typing, TheDictatedLineIsTypedIntoTheWindowInFrontAtThePressAndNoOther) {
  start({"LUMRA_PREVIEW=1"});
  ASSERT_TRUE(eventually([&] {
    return look("app/index.html", "document.readyState") == "complete" || !lumra_.running();
  })) << log();
  // Held, as the default mode has it: the dictation runs while the keys are down.
  ASSERT_TRUE(invoke("app/index.html", "save_settings",
                     "{patch: {speak_to_type: true, speak_to_type_mode: 'hold', "
                     "speak_to_type_insert: 'type'}}"))
      << log();

  Entry other(dir_.path(), "typing-other-window");
  Entry target(dir_.path(), "typing-target-window");
  testing::RunOptions o;
  o.timeout = 30s;
  ASSERT_TRUE(testing::run({"xdotool", "windowactivate", "--sync", target.window->id}, o).ok());
  ASSERT_TRUE(
      eventually([&] { return active_window() == std::stoul(target.window->id, nullptr, 16); }));

  // The shortcut is taken once the settings change reached the program: until then the
  // press goes to the entry, which types nothing for it.
  bool listening = false;
  for (int i = 0; i < 6 && !listening; ++i) {
    ASSERT_TRUE(keys("keydown", "ctrl+alt+k"));
    listening = eventually([&] { return !phase().empty(); }, 10s);
    if (!listening) {
      ASSERT_TRUE(keys("keyup", "ctrl+alt+k"));
    }
  }
  ASSERT_TRUE(listening) << "the speak-to-type shortcut did nothing\n" << log();

  // The card shows the words as they come; letting go of the keys ends the dictation.
  Json heard;
  ASSERT_TRUE(eventually(
      [&] {
        heard = view();
        return heard.is_object() && !heard.value("text", "").empty();
      },
      60s))
      << heard.dump() << log();
  ASSERT_TRUE(keys("keyup", "ctrl+alt+k"));
  Json preview;
  ASSERT_TRUE(eventually(
      [&] {
        preview = view();
        return preview.is_object() && preview.value("phase", "") == "preview" &&
               !preview.value("rewriting", true);
      },
      60s))
      << preview.dump() << log();
  const std::string line = preview.value("text", "");
  ASSERT_FALSE(line.empty());
  EXPECT_TRUE(eventually([&] {
    return look("typing.html", "document.getElementById('text').textContent") == line;
  })) << "the card does not show the words\n"
      << log();

  // Enter is the program's while the preview waits (the card never took the focus), held
  // as a user holds it: the text waits for its release, since until then the program's
  // grab of the key takes every key typed.
  ASSERT_TRUE(keys("keydown", "Return"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(keys("keyup", "Return"));
  Json done;
  ASSERT_TRUE(eventually(
      [&] {
        done = view();
        return done.is_object() && done.value("phase", "") != "preview";
      },
      60s))
      << done.dump() << log();
  EXPECT_EQ(done.value("phase", ""), "done") << done.dump();
  EXPECT_EQ(done.value("method", ""), "typed") << done.dump();
  EXPECT_TRUE(eventually([&] { return target.text() == line; }))
      << "typed: \"" << target.text() << "\" want: \"" << line << "\"";
  // Keys still on their way would land by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(target.text(), line);
  EXPECT_EQ(other.text(), "");
  EXPECT_TRUE(lumra_.running()) << log();
}

}  // namespace
}  // namespace lumra::e2e
