#pragma once

// The baselines' window: one bare WebKitGTK view on a page served from memory under
// bare://, whose messages to "bench" go to `on_message`. Call after gtk_init.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace lumra::bench {

using OnMessage = void (*)(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

inline WebKitWebView* bare_window(const char* page, OnMessage on_message) {
  static const char* served = nullptr;  // one page a process
  served = page;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, "bare",
      [](WebKitURISchemeRequest* request, gpointer) {
        const char* html = served;
        GInputStream* stream =
            g_memory_input_stream_new_from_data(html, std::strlen(html), nullptr);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(html)),
                                         "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 640);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://page/index.html");
  gtk_widget_show_all(window);
  return view;
}

}  // namespace lumra::bench
