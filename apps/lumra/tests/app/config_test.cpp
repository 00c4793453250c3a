// The configuration the program carries: identity, the window table, the policy, the
// grant and the update feed, as golden data.

#include "app/config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "app/pages.hpp"
#include "lumra/base/version.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "support.hpp"

namespace lumra::app {
namespace {

namespace webview = platform::webview;

std::string yn(bool b) { return b ? "yes" : "no"; }

// One entry as a row of the table it was specified in.
std::string row(const WindowEntry& e) {
  const webview::WindowSpec& s = e.spec;
  std::string min =
      s.min_size ? fmt::format("{} x {}", (*s.min_size)[0], (*s.min_size)[1]) : "none";
  std::string theme = !s.theme                           ? "follows the system"
                      : *s.theme == webview::Theme::Dark ? "dark"
                                                         : "light";
  std::string bg = s.background
                       ? fmt::format("{}, {}, {}, {}", (*s.background)[0], (*s.background)[1],
                                     (*s.background)[2], (*s.background)[3])
                       : "none";
  return fmt::format(
      "{} | {} | {} | {} x {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | "
      "{}",
      s.label, s.page, s.title, s.width, s.height, min, yn(s.centred), yn(s.resizable),
      yn(s.fullscreen), yn(s.focused), yn(s.focusable), yn(s.transparent), yn(s.visible),
      yn(s.always_on_top), yn(s.content_protected), yn(s.skip_taskbar), yn(s.shadow), theme, bg);
}

const AppConfig& built() { return test::carried_config(); }

TEST(Config, TheWindowTableAsSpecified) {
  const std::vector<std::string> want = {
      "captions | index.html | Lumra | 620 x 520 | 560 x 360 | yes | yes | no | yes | yes | yes | "
      "yes | yes | yes | no | yes | follows the system | none",
      "room | room.html | Lumra | 1280 x 800 | 800 x 500 | yes | yes | yes | yes | yes | no | yes "
      "| no | yes | no | yes | dark | 11, 12, 15, 255",
      "setup | setup.html | Lumra 시작하기 | 760 x 640 | 640 x 560 | yes | yes | no | yes | yes | "
      "no | yes | no | no | no | yes | dark | 13, 15, 20, 255",
      "settings | settings.html | Lumra 설정 | 1000 x 700 | 820 x 600 | yes | yes | no | yes | yes "
      "| no | yes | no | no | no | yes | dark | 13, 15, 20, 255",
      "start | start.html | Lumra | 560 x 760 | 480 x 640 | yes | yes | no | yes | yes | no | yes "
      "| no | no | no | yes | dark | 13, 15, 20, 255",
      "saved | saved.html | Lumra | 1000 x 700 | 720 x 480 | yes | yes | no | yes | yes | no | yes "
      "| no | no | no | yes | dark | 13, 15, 20, 255",
      "speak | speak.html | Lumra | 960 x 460 | 520 x 260 | yes | yes | no | yes | yes | no | yes "
      "| no | no | no | yes | dark | 11, 12, 15, 255",
      "notes | notes-window.html | Lumra | 340 x 460 | 260 x 200 | no | no | no | yes | yes | no | "
      "no | yes | yes | yes | yes | dark | 17, 19, 24, 255",
      "typing | typing.html | Lumra | 600 x 150 | none | no | no | no | no | no | yes | yes | yes "
      "| yes | yes | no | follows the system | none",
      "ended | ended.html | Lumra | 560 x 680 | 420 x 420 | yes | yes | no | yes | yes | no | yes "
      "| no | no | no | yes | dark | 13, 15, 20, 255",
      "selection | selection.html | Lumra | 460 x 340 | 360 x 240 | no | yes | no | yes | yes | no "
      "| no | yes | no | yes | yes | dark | 13, 15, 20, 255",
      "snapboard | snapboard.html | Lumra | 1280 x 120 | none | no | no | no | no | no | yes | no "
      "| yes | no | yes | no | follows the system | none",
  };
  std::vector<std::string> got;
  for (const WindowEntry& e : built().windows) got.push_back(row(e));
  EXPECT_EQ(got, want);

  for (const WindowEntry& e : built().windows) {
    SCOPED_TRACE(e.spec.label);
    // Only the captions window asks for a material (the heads-up display one).
    const std::vector<Effect> hud = {Effect{13, {}, {}, {}}};
    EXPECT_EQ(e.effects, e.spec.label == "captions" ? hud : std::vector<Effect>());
    EXPECT_EQ(e.background_throttling, e.spec.label == "snapboard");
    EXPECT_FALSE(e.spec.decorations);
    EXPECT_TRUE(e.maximizable && e.minimizable && e.closable && e.drag_drop);
    EXPECT_FALSE(e.always_below || e.all_workspaces || e.zoom_hotkeys);
  }
  EXPECT_EQ(built().window("rehearsal"), nullptr);
}

TEST(Config, IdentityAndTheOneVersion) {
  const AppConfig& c = built();
  EXPECT_EQ(c.product_name, "Lumra");
  EXPECT_EQ(c.version.text, base::kVersion);
  EXPECT_EQ(fmt::format("{}.{}.{}", c.version.major, c.version.minor, c.version.patch),
            base::kVersion);
  EXPECT_FALSE(c.identifier.empty());
  EXPECT_EQ(c.icons.size(), 5u);
  EXPECT_TRUE(c.private_api);
  EXPECT_TRUE(c.global_interface);
  EXPECT_EQ(default_window_icon().size(), 4096u);

  struct Case {
    const char* text;
    bool ok;
  };
  for (auto [text, ok] : {Case{"0.1.6", true}, Case{"10.20.30", true}, Case{"0.1", false},
                          Case{"0.1.6.1", false}, Case{"01.1.6", false}, Case{"0.1.x", false},
                          Case{"", false}, Case{"..", false}, Case{"1.2.3-beta", false}}) {
    EXPECT_EQ(parse_version(text).has_value(), ok) << text;
  }
}

TEST(Config, ThePolicyTheScriptDigestsAndTheAdditions) {
  const AppConfig& c = built();
  EXPECT_EQ(kPolicy.size(), 93u);
  EXPECT_EQ(c.security.policy, kPolicy);
  const std::string csp = c.content_security_policy();
  EXPECT_TRUE(csp.starts_with(std::string(kPolicy) + " 'sha256-")) << csp;
  EXPECT_TRUE(csp.ends_with("; form-action 'none'; base-uri 'none'")) << csp;
  // One digest per script the table carries, none for anything else.
  std::size_t scripts = 0;
  for (const pages::Entry& e : pages::table()) scripts += e.path.ends_with(".js");
  EXPECT_EQ(c.security.script_hashes.size(), scripts);
  EXPECT_GT(scripts, 0u);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_TRUE(c.security.asset_scope.empty());
}

TEST(Config, TheGrantNamesThirteenWindowsAndFifteenOperations) {
  const Grant& g = built().security.grant;
  EXPECT_EQ(g.windows, (std::vector<std::string>{"captions", "ended", "notes", "rehearsal", "room",
                                                 "saved", "selection", "settings", "setup",
                                                 "snapboard", "speak", "start", "typing"}));
  ASSERT_EQ(g.permissions.size(), 15u);
  EXPECT_EQ(built().security.opener_scope,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  // The web-view layer serves exactly these to granted windows and refuses the rest.
  webview::FakeApp::Options o;
  o.granted = g.windows;
  webview::FakeApp app(o);
  webview::WindowSpec spec;
  spec.label = "rehearsal";
  spec.page = "index.html";
  ASSERT_TRUE(app.create_window(spec));
  spec.label = "stranger";
  ASSERT_TRUE(app.create_window(spec));
  const nlohmann::json args = {{"event", "x"}, {"target", "rehearsal"}, {"url", "https://a.b"},
                               {"title", "t"}, {"width", 400},          {"height", 300},
                               {"on", false},  {"edge", "North"}};
  for (const std::string& op : g.permissions) {
    if (op == "plugin:window|close") continue;  // would end the window
    auto a = app.invoke("rehearsal", op, args);
    EXPECT_TRUE(a->settled && a->ok) << op << " " << a->value.dump();
    auto refused = app.invoke("stranger", op, args);
    EXPECT_TRUE(refused->settled && !refused->ok) << op;
  }
  for (const char* op : {"plugin:window|set_position", "plugin:window|set_always_on_top",
                         "plugin:clipboard-manager|read_text"}) {
    auto a = app.invoke("rehearsal", op, args);
    EXPECT_TRUE(a->settled && !a->ok) << op;
  }
  EXPECT_FALSE(
      app.invoke("rehearsal", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}})->ok);
  EXPECT_TRUE(app.invoke("rehearsal", "plugin:opener|open_url", {{"url", "mailto:a@b.c"}})->ok);
}

TEST(Config, TheUpdateFeedAndItsKey) {
  const AppConfig& c = built();
  ASSERT_EQ(c.update_endpoints().size(), 1u);
  const std::string url = c.update_endpoints()[0];
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_NE(url.find("/latest.json?v=" + std::string(base::kVersion)), std::string::npos) << url;
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  // No signer's key comes with this build, so it has no updates.
  EXPECT_EQ(c.updater.pubkey, "");

  // A key of the signer's own: a minisign public key file in Base64. Its length varies:
  // minisign writes the key id in the comment without leading zeros.
  testing::TempDir dir("lumra-key");
  auto made = testing::run(
      {"minisign", "-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.sec").string()});
  ASSERT_TRUE(made.ok()) << made.err;
  auto encode = [](const std::string& file) {
    std::string out(4 * ((file.size() + 2) / 3), '\0');
    out.resize(std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                           reinterpret_cast<const unsigned char*>(file.data()),
                                           int(file.size()))));
    return out;
  };
  const std::string file = testing::read_file(dir / "k.pub");
  const std::string key = encode(file);
  EXPECT_TRUE(minisign_public_key(key));
  std::string doc(carried_document());
  std::string with_key = doc;
  with_key.replace(with_key.find("\"pubkey\": \"\""), 12, "\"pubkey\": \"" + key + "\"");
  auto keyed = build_config(with_key, {});
  ASSERT_TRUE(keyed) << keyed.error().message();
  EXPECT_EQ(keyed->updater.pubkey, key);

  // The key line four characters short: still Base64, but not 42 bytes.
  std::string short_line = file;
  short_line.erase(short_line.size() - 5, 4);
  const std::string cut = encode(short_line);
  for (const std::string& bad : {cut, std::string("not base64 at all"), std::string("QUJD")}) {
    EXPECT_FALSE(minisign_public_key(bad)) << bad;
    std::string d = doc;
    d.replace(d.find("\"pubkey\": \"\""), 12, "\"pubkey\": \"" + bad + "\"");
    EXPECT_FALSE(build_config(d, {})) << bad;
  }
}

TEST(Config, ADamagedDocumentIsRefusedWithWhatIsWrong) {
  const std::string doc(carried_document());
  struct Case {
    std::string from, to, says;
  };
  const std::vector<Case> cases = {
      {"\"identifier\": \"app.lumra\",", "", "identifier is missing"},
      {"\"theme\": \"dark\"", "\"theme\": \"purple\"", "no theme purple"},
      {"\"label\": \"room\"", "\"label\": \"captions\"", "two windows captions"},
      {"script-src 'self'\"", "script-src *\"", "policy differs"},
      {"\"size\": [620, 520]", "\"size\": \"big\"", "size has the wrong type"},
  };
  for (const Case& c : cases) {
    std::string bad = doc;
    auto at = bad.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    bad.replace(at, c.from.size(), c.to);
    auto made = build_config(bad, {});
    ASSERT_FALSE(made) << c.from;
    EXPECT_NE(made.error().message().find(c.says), std::string::npos) << made.error().message();
  }
  // Random damage and a very long document never crash the reader.
  std::mt19937 rng(38);
  for (int i = 0; i < 300; ++i) {
    std::string bad = doc;
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
    (void)build_config(bad, {});
  }
  std::string huge = doc;
  huge.insert(huge.find("\"windows\""), "\"padding\": \"" + std::string(100'000, 'x') + "\", ");
  EXPECT_TRUE(build_config(huge, {})) << "members the program does not know are fine";
}

}  // namespace
}  // namespace lumra::app
