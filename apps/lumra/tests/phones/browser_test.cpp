// The microphone page in a real browser engine (WebKitGTK under a private X display, with
// its mock capture devices for the phone's microphone), opened over TLS from the running
// phone server on a private network of the test's own, its certificate trusted as a
// phone that pinned it would: the page joins, sends audio and shows the captions.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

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

class Browser {
 public:
  Browser(const std::string& host, const std::string& cert_pem) {
    gtk_init(nullptr, nullptr);
    context_ = webkit_web_context_new_ephemeral();
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(cert_pem.c_str(), -1, &error);
    if (cert != nullptr) {
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, host.c_str());
      g_object_unref(cert);
    }
    g_clear_error(&error);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_media_stream(s, TRUE);
    webkit_settings_set_enable_mock_capture_devices(s, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
                       webkit_permission_request_allow(r);
                       return TRUE;
                     }),
                     nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 420, 800);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~Browser() {
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    pump(100ms);
  }
  void open(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
  void pump(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
  }
  std::optional<std::string> eval(const std::string& expression) {
    struct Wait {
      bool done = false;
      std::optional<std::string> value;
    } wait;
    const std::string script = "(function () { try { return String(" + expression +
                               "); } catch (e) { return 'error: ' + e; } })()";
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (v) {
            char* text = jsc_value_to_string(v);
            w->value = text;
            g_free(text);
            g_object_unref(v);
          }
          w->done = true;
        },
        &wait);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!wait.done && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, TRUE);
    return wait.value;
  }
  template <class P>
  bool until(P done, std::chrono::milliseconds limit = testing::kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      pump(50ms);
    }
    return false;
  }
  bool until_js(const std::string& expression) {
    return until([&] { return eval(expression) == "true"; });
  }

 private:
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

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

  Browser browser(room.server_ip(), pem_of(probe.cert));
  browser.open(url);
  // The script comes after the markup: wait for it, not only for the buttons.
  ASSERT_TRUE(
      browser.until_js("typeof PhoneMic === 'object' && document.readyState === 'complete'"))
      << browser.eval("document.title").value_or("");
  EXPECT_EQ(browser.eval("document.getElementById('join-button').textContent"), "Join");
  browser.eval("document.querySelector('#langs button[data-lang=\"en\"]').click()");
  browser.eval("document.getElementById('name').value = 'Mina'");
  browser.eval("document.getElementById('join-button').click()");
  ASSERT_TRUE(browser.until_js("!document.getElementById('room').hidden"))
      << browser.eval("document.getElementById('join-note').textContent").value_or("");
  ASSERT_TRUE(browser.until([&] { return phones->status()["phones"].size() == 1; }));
  EXPECT_EQ(phones->status()["phones"][0]["name"], "Mina");

  // Hands-free: the mock microphone's tone goes through the gate onto the floor and on
  // into the session's feed.
  browser.eval("document.getElementById('free').click()");
  auto queue = shared->feed->queue();
  EXPECT_TRUE(browser.until(
      [&] {
        std::lock_guard lock(queue->mutex);
        return queue->samples.size() > 16000;
      },
      30s))
      << "nothing reached the feed";

  Json line{{"kind", "line"},         {"id", 1},
            {"speaker", 1},           {"source", "Hello <b>room</b>"},
            {"target", "안녕하세요"}, {"lang", {{"source", "en"}, {"target", "ko"}}}};
  phones->feed_event(line, false);
  EXPECT_TRUE(browser.until_js(
      "document.querySelector('#lines .line') !== null && "
      "document.querySelector('#lines .line').textContent.indexOf('Hello <b>room</b>') >= 0"))
      << browser.eval("document.getElementById('lines').innerHTML").value_or("");
  EXPECT_EQ(browser.eval("document.querySelectorAll('#lines b').length"), "1")
      << "outside text stays text";
  EXPECT_EQ(browser.eval("document.querySelector('#lines .line').className"), "line mine");

  browser.eval("document.getElementById('leave').click()");
  EXPECT_TRUE(browser.until([&] { return phones->status()["phones"].empty(); }));
  phones->stop();
}

}  // namespace
}  // namespace lumra::phones
