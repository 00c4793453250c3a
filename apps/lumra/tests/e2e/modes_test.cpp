// Switching modes from the settings page while the pages ask for the shortcut table.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

// Clicks the settings page's mode cards there and back fifty times, each switch after the
// program answered the last (its settings read back through a command), and asks for the
// shortcut table at every step as the pages do on every "settings" event. Progress and the
// first failure are kept on the page.
constexpr const char* kSwitching = R"js((() => {
  const run = window.__lumraSwitching = {done: 0, failed: null};
  const cards = ['watching', 'online'];
  const profiles = {watching: 'viewing', online: 'meeting'};
  const invoke = (name, args) => window.__LUMRA__.invoke(name, args || {});
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  (async () => {
    for (let i = 0; i < 100; i++) {
      const mode = cards[i % 2];
      const card = document.querySelector('#c-profile button[data-v="' + mode + '"]');
      if (!card) { run.failed = 'no card ' + mode; return; }
      invoke('shortcuts_status').catch(() => {});
      card.click();
      for (let tries = 0; ; tries++) {
        const got = await invoke('get_settings');
        const profile = got && got.settings && got.settings.profile;
        if (profile === profiles[mode]) break;
        if (tries > 200) { run.failed = mode + ' never took: ' + profile; return; }
        await sleep(25);
      }
      run.done = i + 1;
    }
  })().catch((e) => { run.failed = String(e); });
  return true;
})())js";

TEST_F(Program, SwitchingModesFiftyTimesKeepsEveryWindowAnswering) {
  start({"LUMRA_PREVIEW=1"});
  ASSERT_TRUE(eventually([&] {
    return look("app/index.html", "document.readyState") == "complete" || !lumra_.running();
  })) << log();
  ASSERT_TRUE(invoke("app/index.html", "open_window", "{label: 'settings'}")) << log();
  ASSERT_TRUE(eventually([&] {
    return look("settings", "document.querySelectorAll('#c-profile button').length > 1") == true ||
           !lumra_.running();
  })) << log();
  ASSERT_TRUE(lumra_.running()) << log();
  ASSERT_EQ(look("settings", kSwitching), true);

  // Each look is a new inspector client, served by the program's main loop: a frozen
  // program answers none. Progress is read until it stops moving for a minute.
  Json run;
  int done = -1;
  auto moved = std::chrono::steady_clock::now();
  while (done < 100 && std::chrono::steady_clock::now() - moved < 60s) {
    std::this_thread::sleep_for(500ms);
    Json now = look("settings", "window.__lumraSwitching");
    if (!now.is_object()) continue;
    run = now;
    if (!run["failed"].is_null()) break;
    if (run.value("done", 0) != done) {
      done = run.value("done", 0);
      moved = std::chrono::steady_clock::now();
    }
  }
  EXPECT_TRUE(run.is_object() && run["failed"].is_null()) << run.dump() << log();
  ASSERT_EQ(done, 100) << "the program stopped answering: " << run.dump() << log();

  // The captions window's own question is answered too, and the program quits from the
  // tray.
  ASSERT_EQ(look("app/index.html",
                 "(window.__lumraTable = null, window.__LUMRA__.invoke('shortcuts_status')"
                 ".then((t) => { window.__lumraTable = t.length; }), true)"),
            true);
  EXPECT_TRUE(eventually([&] { return look("app/index.html", "window.__lumraTable") == 10; }, 30s))
      << log();
  quit();
}

}  // namespace
}  // namespace lumra::e2e
