// The listener and viewer pages in a real browser engine (WebKitGTK under a private X
// display), opened from the running server through the link it answers, as a phone or a
// room screen on the same network would open them.

#include <gtest/gtest.h>
#include <chrono>
#include <optional>
#include <string>

#include "events.hpp"
#include "lumra/testing/browser.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/xvfb.hpp"
#include "served.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;

using test::line;
using testing::Browser;

class RealPage : public test::InRoom {
 protected:
  void SetUp() override {
    test::InRoom::SetUp();
    if (!sharing) return;
    if (testing::find_program("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    display = std::make_unique<testing::XDisplay>(420, 800);
  }
  void TearDown() override {
    browser.reset();
    in_client.reset();
    test::InRoom::TearDown();
    display.reset();
  }
  // The browser lives on the client's side of the network, as a phone in the room.
  Browser& open(const char* language) {
    in_client = std::make_unique<testing::InNamespace>(room->client_ns());
    browser = std::make_unique<Browser>(language);
    browser->open("http://" + sharing->host_text() + "/" + sharing->secret + "/");
    return *browser;
  }

  std::unique_ptr<testing::XDisplay> display;
  std::unique_ptr<testing::InNamespace> in_client;
  std::unique_ptr<Browser> browser;
};

TEST_F(RealPage, AScreenShowsTheCaptionsAndAConfirmationGoesRound) {
  ASSERT_TRUE(sharing->start(Json{{"lang", "en"}, {"title", "Team meeting"}}));
  sharing->nearby->set_confirmation_input(false);
  Browser& b = open("en-US");
  ASSERT_TRUE(b.until("document.getElementById('dot').className === 'dot on'"));
  EXPECT_EQ(b.eval("document.title"), "Team meeting");
  sharing->nearby->feed(line(1, "We ship on Friday", "<b>금요일</b>에 출시합니다"));
  ASSERT_TRUE(
      b.until("document.getElementById('cur').textContent === '<b>금요일</b>에 출시합니다'"));
  EXPECT_EQ(b.eval("document.querySelectorAll('#cur b').length"), "0");
  EXPECT_EQ(b.eval("document.getElementById('cur').getAttribute('lang')"), "ko");
  sharing->nearby->set_look({"legible", "wide", "yellow", "light"});
  ASSERT_TRUE(b.until("document.documentElement.getAttribute('data-contrast') === 'yellow'"));
  EXPECT_EQ(b.eval("document.documentElement.getAttribute('data-theme')"), "dark");
  EXPECT_EQ(b.eval("getComputedStyle(document.getElementById('cur')).color"), "rgb(255, 225, 77)");

  // The screen opts in; the host sends it the line; it answers.
  ASSERT_TRUE(b.until("!!document.querySelector('#confirmation button.receive')"));
  b.eval("document.querySelector('#confirmation button.receive').click()");
  std::string code;
  ASSERT_TRUE(b.until_host([&] {
    auto status = sharing->nearby->confirmation_status();
    if (!status || (*status)["recipients"].empty()) return false;
    code = (*status)["recipients"][0];
    return true;
  }));
  ASSERT_TRUE(b.until("document.querySelector('#confirmation .code').textContent.indexOf('" +
                      code.substr(0, 8) + "') > 0"));
  const std::string revision = (*sharing->nearby->confirmation_review(1))["revision"];
  ASSERT_TRUE(sharing->nearby->confirmation_send(1, revision, code));
  ASSERT_TRUE(b.until("document.querySelectorAll('#confirmation button.choice').length === 2"));
  b.eval("document.querySelector('#confirmation button.choice').click()");
  ASSERT_TRUE(b.until_host([&] {
    auto status = sharing->nearby->confirmation_status();
    return status && (*status)["card"].is_object() && (*status)["card"]["response"] == "correct";
  }));
  ASSERT_TRUE(b.until("!!document.querySelector('#confirmation .answered')"));

  // Once the server is gone the page cannot tell a stop from a network gap: after 30 s it
  // says contact was lost and keeps asking.
  sharing->nearby->stop_sharing();
  ASSERT_TRUE(b.until("document.getElementById('cur').textContent.indexOf('Lost contact') === 0"));
  EXPECT_EQ(b.eval("document.getElementById('dot').className"), "dot warn");
}

// Korean only, as a computer with one installed voice.
class KoreanVoice final : public Renderer {
 public:
  bool speaks(std::string_view lang) const override { return lang == "ko"; }
  std::expected<std::optional<Speech>, std::string> render(std::string_view,
                                                           std::string_view) override {
    return std::optional<Speech>(Speech{std::vector<float>(8000, 0.1f), 16000});
  }
};

TEST_F(RealPage, AListenerPicksALanguageReadsItAndRaisesAHand) {
  {
    std::lock_guard lk(sharing->mu);
    sharing->settings.profile = "talk";
  }
  sharing->renderer = [](const settings::WhisperConfig&) {
    return std::make_unique<KoreanVoice>();
  };
  Json packs = Json::array(
      {Json{{"lang", "en"}, {"title", "Live talk"}},
       Json{{"lang", "ko"}, {"title", "실시간 자막"}, {"pick", "자막 언어를 고르세요"}}});
  ASSERT_TRUE(sharing->start(Json{{"lang", "en"}, {"title", "Live talk"}, {"packs", packs}}));
  Browser& b = open("ko-KR");
  // The buttons come with the page; the words once its scripts have run.
  ASSERT_TRUE(
      b.until("document.readyState === 'complete' && "
              "document.querySelectorAll('#langs button').length === 5"));
  EXPECT_EQ(b.eval("document.title"), "실시간 자막");  // the phone's language
  EXPECT_EQ(b.eval("document.querySelector('[data-w=pick]').textContent"), "자막 언어를 고르세요");
  EXPECT_EQ(b.eval("document.querySelector('#langs [data-lang=ko]').getAttribute('data-speech')"),
            "1");
  EXPECT_EQ(b.eval("document.querySelector('#langs [data-lang=ja]').hasAttribute('data-speech')"),
            "false");
  b.eval("document.querySelector('#langs [data-lang=ko]').click()");
  ASSERT_TRUE(b.until("document.getElementById('dot').className === 'dot on'"));
  sharing->nearby->feed(line(1, "Good morning", "좋은 아침입니다"));
  ASSERT_TRUE(b.until("document.getElementById('cur').textContent === '좋은 아침입니다'"));

  b.eval("document.getElementById('hand').click()");
  ASSERT_TRUE(b.until_host([&] {
    for (const Json& e : sharing->events_now()) {
      if (e["hands"].size() == 1 && e["hands"][0]["lang"] == "ko") return true;
    }
    return false;
  }));
  ASSERT_TRUE(b.until("!document.getElementById('hand-note').hidden"));
  const std::uint32_t n = sharing->events_now().back()["hands"][0]["n"];
  ASSERT_TRUE(sharing->nearby->talk_hand(n, true));
  ASSERT_TRUE(b.until("document.getElementById('hand-note').className === 'taken'"));

  // Listening: the next line is spoken and its clip fetched.
  b.eval("document.getElementById('listen').click()");
  ASSERT_TRUE(b.until("document.getElementById('listen').className === 'on'"));
  b.pump(1500ms);  // a poll with audio=1 registers the listener as listening
  sharing->nearby->feed(line(2, "Welcome", "환영합니다"));
  EXPECT_TRUE(
      b.until("performance.getEntriesByType('resource').some(function (e) { "
              "return e.name.indexOf('/audio?') > 0 && e.name.indexOf('line=2') > 0; })"));
}

}  // namespace
}  // namespace lumra::nearby
