#pragma once

// One WebKitGTK window for the tests of pages that other devices open (a phone, a room
// screen), its main loop run on the test's thread while it waits. Header-only: include it
// only from tests that link WebKitGTK, under a private X display.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/leaks.hpp"

namespace lumra::testing {

class Browser {
 public:
  struct Options {
    std::string language = "en-US";
    // A certificate (PEM) the browser trusts for this host, as a phone that pinned it.
    std::string tls_host;
    std::string tls_pem;
    // The engine's mock microphone and camera, with every permission granted.
    bool mock_capture = false;
  };

  explicit Browser(const char* language) : Browser(with_language(language)) {}
  explicit Browser(const Options& o) {
    gtk_init(nullptr, nullptr);
    context_ = webkit_web_context_new_ephemeral();
    const char* languages[] = {o.language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context_, languages);
    if (!o.tls_pem.empty()) {
      if (GTlsCertificate* cert = g_tls_certificate_new_from_pem(o.tls_pem.c_str(), -1, nullptr)) {
        webkit_web_context_allow_tls_certificate_for_host(context_, cert, o.tls_host.c_str());
        g_object_unref(cert);
      }
    }
    view_ = WEBKIT_WEB_VIEW(testing::unchecked_for_leaks(
        [&] { return g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr); }));
    if (o.mock_capture) {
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
    }
    g_signal_connect(view_, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate* cert,
                                    GTlsCertificateFlags, gpointer self) {
                       g_set_object(&static_cast<Browser*>(self)->refused_, cert);
                       return TRUE;
                     }),
                     this);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 420, 800);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~Browser() {
    gtk_widget_destroy(window_);
    g_clear_object(&refused_);
    g_object_unref(context_);
    pump(std::chrono::milliseconds(100));
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  void open(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

  // A script every page opened from now on runs before its own (a stand-in for a part of
  // the device the engine lacks).
  void add_script(const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
  }

  // The certificate (DER) of the last load refused for its TLS errors, as shown to the
  // user; empty while none was.
  std::string refused_certificate() const {
    if (!refused_) return {};
    GByteArray* der = nullptr;
    g_object_get(refused_, "certificate", &der, nullptr);
    if (!der) return {};
    std::string out(reinterpret_cast<const char*>(der->data), der->len);
    g_byte_array_unref(der);
    return out;
  }
  // Trusts that certificate for `host` from now on, as a user who checked it.
  void trust_refused(const std::string& host) {
    if (refused_)
      webkit_web_context_allow_tls_certificate_for_host(context_, refused_, host.c_str());
  }

  void pump(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
  }

  // The page expression's value as text; none when the page did not answer in time.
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!wait.done && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, TRUE);
    }
    return wait.value;
  }

  // Waits, the page running, until the expression is true.
  bool until(const std::string& expression, std::chrono::milliseconds limit = kPatience) {
    return until_host([&] { return eval(expression) == "true"; }, limit);
  }

  // Waits, the page running, until `done` holds on the test's side.
  template <class P>
  bool until_host(P done, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      pump(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static Options with_language(const char* language) {
    Options o;
    o.language = language;
    return o;
  }

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GTlsCertificate* refused_ = nullptr;
};

}  // namespace lumra::testing
