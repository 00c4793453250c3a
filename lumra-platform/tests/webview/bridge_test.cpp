#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "lumra/testing/webview/fake.hpp"
#include "webview/bridge.hpp"
#include "webview/geometry.hpp"
#include "webview/keys.hpp"

namespace lumra::platform::webview {
namespace {

using nlohmann::json;

WindowSpec page_spec(std::string label) {
  WindowSpec s;
  s.label = std::move(label);
  s.page = "index.html";
  return s;
}

struct Capture final : Responder {
  int answers = 0;
  bool ok = false;
  json value;
  void resolve(json v) override { ++answers, ok = true, value = std::move(v); }
  void reject(json e) override { ++answers, ok = false, value = std::move(e); }
};

TEST(Keys, ShortcutTextsBecomeKeyGrabs) {
  const std::pair<const char*, const char*> good[] = {
      {"CommandOrControl+Shift+Space", "<Control><Shift>space"},
      {"Alt+KeyK", "<Alt>k"},
      {"ctrl+alt+Digit9", "<Control><Alt>9"},
      {"Super+F12", "<Super>F12"},
      {"Shift+H", "<Shift>h"},
      {"CmdOrCtrl+Period", "<Control>period"},
      {"Control+NumpadAdd", "<Control>KP_Add"},
      {"Alt+Numpad3", "<Alt>KP_3"},
      {"Shift+ArrowUp", "<Shift>Up"},
      {"Control+Backquote", "<Control>grave"},
      {"F5", "F5"},
  };
  for (const auto& [text, accel] : good) {
    auto k = keys::parse(text);
    ASSERT_TRUE(k) << text;
    EXPECT_EQ(keys::accelerator(*k), accel) << text;
  }
  for (const char* bad : {"", "+", "Control+", "Control", "Shift+Alt", "Control+K+L", "Hyper+K",
                          "Control++K", "F0", "F25", "F01", "KeyKK", "Key1", "Digit", "Ctrl+Ü"}) {
    auto k = keys::parse(bad);
    ASSERT_FALSE(k) << bad;
    EXPECT_EQ(k.error().message(), std::string(bad) + " is not a shortcut");
  }
}

TEST(Geometry, CentringRoundingAndMonitors) {
  Rect area{{100, 50}, {1000, 600}};
  EXPECT_EQ(geometry::centred(area, Size{400, 200}), (Position{400, 250}));
  // Larger than the work area: its top-left corner.
  EXPECT_EQ(geometry::centred(area, Size{1200, 900}), (Position{100, 50}));
  EXPECT_EQ(geometry::centred(area, Size{401, 201}), (Position{399, 249}));

  EXPECT_EQ(geometry::physical(620, 2), 1240u);
  EXPECT_EQ(geometry::physical(0.25, 2), 1u);  // a half rounds away from zero
  EXPECT_EQ(geometry::physical(-5, 1), 0u);
  EXPECT_EQ(geometry::physical(1e12, 2), 4294967295u);

  std::vector<Monitor> ms{{"a", {{0, 0}, {1920, 1080}}, {}, 1},
                          {"b", {{1920, 0}, {2880, 1800}}, {}, 2}};
  EXPECT_EQ(geometry::monitor_at(ms, {1919, 0})->name, "a");
  EXPECT_EQ(geometry::monitor_at(ms, {1920, 0})->name, "b");
  EXPECT_FALSE(geometry::monitor_at(ms, {-1, 0}));
  EXPECT_EQ(geometry::monitor_of(ms, Rect{{1800, 0}, {400, 300}})->name, "b");
  EXPECT_EQ(geometry::monitor_of(ms, Rect{{-5000, -5000}, {10, 10}})->name, "a");
  EXPECT_FALSE(geometry::monitor_of({}, Rect{}));
}

TEST(Opener, OnlyMailPhoneAndWebAddresses) {
  for (const char* yes :
       {"https://lumra.app/help", "http://127.0.0.1:8080/", "mailto:a@b.c", "tel:+821012345678"}) {
    EXPECT_TRUE(opener_allows(yes)) << yes;
  }
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "https:",
                         "ftp://x", "/usr/bin/xterm", "--help", "lumra://app/index.html", ""}) {
    EXPECT_FALSE(opener_allows(no)) << no;
  }
}

TEST(Reply, TheShimReadsOneObjectWithTheValueOrTheError) {
  struct Case {
    bool ok;
    json value;
    const char* text;
  };
  const Case cases[] = {
      {true, nullptr, R"({"ok":null})"},
      {true, json{{"b", 1}, {"a", {1.5, "x"}}}, R"({"ok":{"a":[1.5,"x"],"b":1}})"},
      {false, "not a saved meeting: x", R"({"err":"not a saved meeting: x"})"},
      // Text is sent as it is, quotes and controls escaped; a broken sequence is replaced.
      {true, "\"가\"\n\x01", "{\"ok\":\"\\\"가\\\"\\n\\u0001\"}"},
      {true, "a\xff", "{\"ok\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const Case& c : cases) {
    const std::string text = bridge::reply_text(c.ok, c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(json::accept(text)) << text;
  }
}

TEST(PageUrl, PagesOfTheProgramAndFullAddresses) {
  EXPECT_EQ(page_url("index.html"), "lumra://app/index.html");
  EXPECT_EQ(page_url("/settings.html#voice"), "lumra://app/settings.html#voice");
  EXPECT_EQ(page_url("http://127.0.0.1:9/x.html"), "http://127.0.0.1:9/x.html");
  EXPECT_EQ(page_url("data:text/html,hi"), "data:text/html,hi");
  EXPECT_TRUE(bridge::is_app_origin("lumra://app/index.html"));
  for (const char* no : {"lumra://app", "lumra://apps/x", "lumra://other/x", "http://app/x",
                         "data:text/html,lumra://app/", ""}) {
    EXPECT_FALSE(bridge::is_app_origin(no)) << no;
  }
}

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    handler_ = [this](Call c) {
      calls_.push_back(c.name);
      if (c.name == "echo") return c.responder->resolve(c.args), true;
      if (c.name == "fail") return c.responder->reject("disk-full"), true;
      if (c.name == "throws") throw std::runtime_error("boom");
      return false;
    };
  }
  Capture send(std::string_view message, std::string_view url = "lumra://app/index.html") {
    auto r = std::make_shared<Capture>();
    bridge::Context ctx{&app_, &granted_, &handler_};
    bridge::dispatch(ctx, "captions", "n0nce", url, message, r);
    return *r;
  }
  FakeApp app_;
  std::vector<std::string> granted_{"captions"};
  CommandHandler handler_;
  std::vector<std::string> calls_;
};

TEST_F(Dispatch, AnswersRejectionsAndUnknownNames) {
  Capture a = send(R"({"nonce":"n0nce","name":"echo","args":{"text":"안녕","n":1}})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, (json{{"text", "안녕"}, {"n", 1}}));
  Capture none = send(R"({"nonce":"n0nce","name":"echo"})");
  EXPECT_EQ(none.value, json::object());  // no argument object reads as an empty one

  struct Case {
    std::string message;
    const char* text;
  } cases[] = {
      {R"({"nonce":"n0nce","name":"fail","args":{}})", "disk-full"},
      {R"({"nonce":"n0nce","name":"Echo"})", "Command Echo not found"},
      {R"({"nonce":"n0nce","name":"echo "})", "Command echo  not found"},
      {R"({"nonce":"n0nce","name":"plugin:window|set_position"})",
       "Command plugin:window|set_position not allowed by ACL"},
      {R"({"nonce":"n0nce","name":"plugin:clipboard-manager|read_text"})",
       "Command plugin:clipboard-manager|read_text not allowed by ACL"},
      {R"({"nonce":"n0nce","name":"throws"})", "internal error in throws: boom"},
      // Without the token first, nothing else of a message is read.
      {R"({"nonce":"wrong","name":"echo"})", "calls from this page are not allowed"},
      {R"({"nonce":"n0nce0","name":"echo"})", "calls from this page are not allowed"},
      {R"({"name":"echo","nonce":"n0nce"})", "calls from this page are not allowed"},
      {R"({"name":"echo"})", "calls from this page are not allowed"},
      {R"({"nonce":7,"name":"echo"})", "calls from this page are not allowed"},
      {R"( {"nonce":"n0nce","name":"echo"})", "calls from this page are not allowed"},
      {"not json", "calls from this page are not allowed"},
      {R"(["echo"])", "calls from this page are not allowed"},
      {R"({"nonce":"n0nce"})", "the page sent a call the bridge cannot read"},
      {R"({"nonce":"n0nce","name":["echo"]})", "the page sent a call the bridge cannot read"},
      {R"({"nonce":"n0nce","name":"echo","args":{})",
       "the page sent a call the bridge cannot read"},
      {R"({"nonce":"n0nce","name":"echo","args":)" + std::string(300, '[') + std::string(300, ']') +
           "}",
       "the page sent a call the bridge cannot read"},
  };
  for (const Case& c : cases) {
    Capture r = send(c.message);
    EXPECT_EQ(r.answers, 1) << c.message;
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.value, c.text) << c.message;
  }
}

TEST_F(Dispatch, PagesOfOtherOriginsCallNothing) {
  for (const char* url : {"http://127.0.0.1:8080/", "data:text/html,x", "about:blank",
                          "lumra://other/index.html", "file:///tmp/x.html"}) {
    Capture r = send(R"({"nonce":"n0nce","name":"echo"})", url);
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.value, "calls from this page are not allowed") << url;
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Dispatch, LayerOperationsOnlyForGrantedWindows) {
  ASSERT_TRUE(app_.create_window(page_spec("captions")));
  ASSERT_TRUE(app_.create_window(page_spec("other")));
  auto r = std::make_shared<Capture>();
  bridge::Context ctx{&app_, &granted_, &handler_};
  std::string title = R"({"nonce":"n0nce","name":"plugin:window|set_title","args":{"title":"x"}})";
  bridge::dispatch(ctx, "other", "n0nce", "lumra://app/index.html", title, r);
  EXPECT_EQ(r->value, "Command plugin:window|set_title not allowed by ACL");
  // The program's own commands stay open to every page of its origin.
  bridge::dispatch(ctx, "other", "n0nce", "lumra://app/index.html",
                   R"({"nonce":"n0nce","name":"echo","args":1})", r = std::make_shared<Capture>());
  EXPECT_TRUE(r->ok);

  Capture bad = send(R"({"nonce":"n0nce","name":"plugin:window|set_title","args":{"title":3}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with(
      "invalid args `title` for command `plugin:window|set_title`: "));
  Capture missing = send(R"({"nonce":"n0nce","name":"plugin:event|emit","args":{}})");
  EXPECT_EQ(missing.value,
            "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit "
            "missing required key event");
  Capture file = send(
      R"({"nonce":"n0nce","name":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})");
  EXPECT_EQ(file.value, "not allowed to open file:///etc/passwd");
  EXPECT_TRUE(app_.opened().empty());
}

// A message of any size from a sender without the token is turned away unread; one with
// it is read within the limits.
TEST_F(Dispatch, LargeMessagesAreReadOnlyWithTheTokenAndWithinTheLimit) {
  const std::string big(bridge::kLargestCall, 'x');
  Capture tokenless = send(R"({"name":"echo","args":")" + big + R"("})");
  EXPECT_EQ(tokenless.value, "calls from this page are not allowed");
  Capture within =
      send(R"({"nonce":"n0nce","name":"echo","args":")" + std::string(100'000, 'y') + R"("})");
  ASSERT_TRUE(within.ok);
  EXPECT_EQ(within.value.get<std::string>().size(), 100'000u);
  Capture past = send(R"({"nonce":"n0nce","name":"echo","args":")" + big + R"("})");
  EXPECT_EQ(past.value, "the page sent a call the bridge cannot read");
  EXPECT_TRUE(std::find(calls_.begin(), calls_.end(), "echo") != calls_.end());
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "echo"), 1);
}

TEST(PageFiles, PathsAreDecodedAndNeverLeaveTheFolder) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/index.html", "index.html"},
      {"//shared/kit.js", "shared/kit.js"},
      {"/i18n/en.json", "i18n/en.json"},
      {"/my%20page.html", "my page.html"},
      {"/pages/%73tart/start.js", "pages/start/start.js"},
      {"/a%2Fb.js", "a/b.js"},
      {"/%E2%80%94.txt", "\xE2\x80\x94.txt"},
      {"/a..b/c", "a..b/c"},
      {"/..", std::nullopt},
      {"/../secret", std::nullopt},
      {"/shared/../../x", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/.%2E/x", std::nullopt},
      {"/a%2F..%2Fx", std::nullopt},
      {"/a/..", std::nullopt},
      {"/bad%zzescape", std::nullopt},
      {"/cut%4", std::nullopt},
      {"/cut%", std::nullopt},
      {"", ""},
  };
  for (const auto& [path, file] : cases) EXPECT_EQ(bridge::page_file(path), file) << path;

  // Whatever a request's path holds, no file read from it has a ".." part.
  std::mt19937 rng(15);
  const std::string_view pieces[] = {"/",  ".", "..",   "%2e", "%2E", "%2f", "%2F",  "%",
                                     "%4", "a", "b.js", "%00", "%zz", "%25", "\xff", "\\"};
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    const int n = static_cast<int>(rng() % 12);
    for (int j = 0; j < n; ++j) path += pieces[rng() % std::size(pieces)];
    auto file = bridge::page_file(path);
    if (!file) continue;
    const std::string wrapped = "/" + *file + "/";
    EXPECT_EQ(wrapped.find("/../"), std::string::npos) << path;
  }
  std::string long_path;
  for (int i = 0; i < 17000; ++i) long_path += "/d%2" + std::string(1, "0123456789"[i % 10]) + "x";
  ASSERT_GT(long_path.size(), 100'000u);
  auto long_file = bridge::page_file(long_path + "/%2e%2e/x");
  EXPECT_EQ(long_file, std::nullopt);
  EXPECT_TRUE(bridge::page_file(long_path).has_value());
}

// Whatever bytes a page posts, the bridge answers exactly once and never throws.
TEST_F(Dispatch, RandomMessagesAreAnsweredOnce) {
  std::mt19937 rng(28);
  const std::string pieces[] = {
      "{",    "}",     "[",       "]",    "\"",      ":",          ",",
      "name", "nonce", "n0nce",   "args", "echo",    "plugin:",    "window|close",
      "null", "1",     "\\u0000", "\xff", "payload", "event|emit", "true"};
  ASSERT_TRUE(app_.create_window(page_spec("captions")));
  for (int i = 0; i < 20000; ++i) {
    std::string m;
    int n = static_cast<int>(rng() % 24);
    for (int j = 0; j < n; ++j) m += pieces[rng() % std::size(pieces)];
    if (rng() % 3 == 0) m = R"({"nonce":"n0nce","name":")" + m + R"(","args":{}})";
    Capture r = send(m);
    ASSERT_EQ(r.answers, 1) << m;
    auto k = keys::parse(m);  // the shortcut reader sees the same garbage
    if (k) {
      EXPECT_FALSE(k->key.empty());
    }
  }
}

}  // namespace
}  // namespace lumra::platform::webview
