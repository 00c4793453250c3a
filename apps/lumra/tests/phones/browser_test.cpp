// The microphone page in a real browser engine (WebKitGTK under a private X display, with
// its mock capture devices for the phone's microphone), opened over TLS from the running
// phone server on a private network of the test's own, its certificate trusted as a
// phone that pinned it would: the page joins, sends audio and shows the captions.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "lumra/testing/browser.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/netns.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/xvfb.hpp"
#include "phones/phones.hpp"
#include "tls_client.hpp"

namespace lumra::phones {
namespace {

using namespace std::chrono_literals;

std::string pem_of(const std::string& der) {
  std::string b64(4 * ((der.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                  reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END CERTIFICATE-----\n";
}

TEST(PhonePage, JoinsSendsAudioAndShowsTheCaptionsInARealBrowser) {
  if (!testing::NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
  if (testing::find_program("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  testing::NetRoom room;
  std::unique_ptr<Phones> phones;
  Json view;
  {
    testing::InNamespace in(room.server_ns());
    phones = std::make_unique<Phones>();
    auto started = phones->start(StartSettings{"meeting", false, false, "dark", "en", "ko"},
                                 Json{{"lang", "en"}, {"title", "Join the meeting"}});
    ASSERT_TRUE(started) << started.error();
    view = *started;
  }
  std::string url = view["address_url"];
  ASSERT_TRUE(url.starts_with("https://" + room.server_ip() + ":")) << url;
  auto shared = phones->shared();
  const std::string& host = shared->host;
  int port = std::stoi(host.substr(host.find(':') + 1));
  testing::XDisplay display(420, 800);
  testing::InNamespace in(room.client_ns());
  // The certificate the link pins, as the phone's side sees it.
  auto probe = testing_tls::exchange(
      port, testing_tls::request_text("GET", "/" + shared->secret + "/hello", host),
      {.from = room.client_ips().at(0), .sni = std::nullopt, .to = room.server_ip()});
  ASSERT_TRUE(probe.handshake);
  ASSERT_EQ(pin_of(probe.cert), view["pin"]);

  testing::Browser browser({.language = "en-US",
                            .tls_host = room.server_ip(),
                            .tls_pem = pem_of(probe.cert),
                            .mock_capture = true});
  browser.open(url);
  // The script comes after the markup: wait for it, not only for the buttons.
  ASSERT_TRUE(browser.until("typeof PhoneMic === 'object' && document.readyState === 'complete'"))
      << browser.eval("document.title").value_or("");
  EXPECT_EQ(browser.eval("document.getElementById('join-button').textContent"), "Join");
  browser.eval("document.querySelector('#langs button[data-lang=\"en\"]').click()");
  browser.eval("document.getElementById('name').value = 'Mina'");
  browser.eval("document.getElementById('join-button').click()");
  ASSERT_TRUE(browser.until("!document.getElementById('room').hidden"))
      << browser.eval("document.getElementById('join-note').textContent").value_or("");
  ASSERT_TRUE(browser.until_host([&] { return phones->status()["phones"].size() == 1; }));
  EXPECT_EQ(phones->status()["phones"][0]["name"], "Mina");

  // Hands-free: the mock microphone's tone goes through the gate onto the floor and on
  // into the session's feed.
  browser.eval("document.getElementById('free').click()");
  auto queue = shared->feed->queue();
  EXPECT_TRUE(browser.until_host(
      [&] {
        std::lock_guard lock(queue->mutex);
        return queue->samples.size() > 16000;
      },
      30s))
      << "nothing reached the feed";

  Json line{{"kind", "line"},         {"id", 1},
            {"speaker", 1},           {"source", "Hello <b>room</b>"},
            {"target", "안녕하세요"}, {"lang", {{"source", "en"}, {"target", "ko"}}}};
  phones->feed_event(line, false, queue.get());
  EXPECT_TRUE(browser.until(
      "document.querySelector('#lines .line') !== null && "
      "document.querySelector('#lines .line').textContent.indexOf('Hello <b>room</b>') >= 0"))
      << browser.eval("document.getElementById('lines').innerHTML").value_or("");
  EXPECT_EQ(browser.eval("document.querySelectorAll('#lines b').length"), "1")
      << "outside text stays text";
  EXPECT_EQ(browser.eval("document.querySelector('#lines .line').className"), "line mine");

  browser.eval("document.getElementById('leave').click()");
  EXPECT_TRUE(browser.until_host([&] { return phones->status()["phones"].empty(); }));
  phones->stop();
}

}  // namespace
}  // namespace lumra::phones
