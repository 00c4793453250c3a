// A written WebVTT file read by the web engine's own track parser: a <track> of a page
// in WebKitGTK under a private display.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumra/base/json.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/leaks.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"
#include "viewing/subtitle_files.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lumra::viewing {
namespace {

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8">
<video id="v"><track id="t" kind="subtitles" src="cues.vtt"></video>
<script>
const t = document.getElementById('t');
const tell = (what) => webkit.messageHandlers.cues.postMessage(JSON.stringify(what));
t.addEventListener('load', () => tell([...t.track.cues].map((c) => (
  {start: c.startTime, end: c.endTime, text: c.getCueAsHTML().textContent}))));
t.addEventListener('error', () => tell('error'));
t.track.mode = 'hidden';
</script>)";

struct Page {
  std::string vtt;
  std::string answer;
  GMainLoop* loop = nullptr;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* page = static_cast<Page*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool cues = path == "/cues.vtt";
  const std::string body = cues ? page->vtt : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                   cues ? "text/vtt" : "text/html");
  g_object_unref(stream);
}

void answered(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* page = static_cast<Page*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  page->answer = text;
  g_free(text);
  g_main_loop_quit(page->loop);
}

TEST(WebVttTrack, TheWebEnginesParserReadsEveryCueIntact) {
  testing::XDisplay display;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Contents c;
  c.base = "/unused/lumra-subtitles-1";
  const std::string tricky = "x<3 and y>2, <b>not bold</b> & Tom &amp; Jerry";
  c.cues[1] = Cue{"first", "", 0.5, 2.25};
  c.cues[2] = Cue{tricky, "", 3, 7.5};
  c.cues[3] = Cue{"the cat sat", "el gato", 9, 9.2};
  c.original = true;
  Page page;
  page.vtt = vtt_text(c);
  page.loop = g_main_loop_new(nullptr, FALSE);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "subs", serve, &page, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::cues", G_CALLBACK(answered), &page);
  webkit_user_content_manager_register_script_message_handler(ucm, "cues");
  GtkWidget* view = GTK_WIDGET(testing::unchecked_for_leaks([&] {
    return g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                        nullptr);
  }));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "subs://t/index.html");
  const guint limit = g_timeout_add_seconds(
      120,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      page.loop);
  g_main_loop_run(page.loop);
  g_source_remove(limit);
  gtk_widget_destroy(window);
  g_object_unref(ucm);
  g_object_unref(context);
  g_main_loop_unref(page.loop);

  ASSERT_FALSE(page.answer.empty()) << "the page never told its cues";
  auto cues = base::parse_json(page.answer);
  ASSERT_TRUE(cues && cues->is_array()) << page.answer;
  ASSERT_EQ(cues->size(), 3u) << page.answer;
  const double want[][2] = {{0.5, 2.25}, {3, 7.5}, {9, 10}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ((*cues)[i]["start"].get<double>(), want[i][0]) << i;
    EXPECT_DOUBLE_EQ((*cues)[i]["end"].get<double>(), want[i][1]) << i;
  }
  EXPECT_EQ((*cues)[0]["text"], "first");
  EXPECT_EQ((*cues)[1]["text"], tricky);
  EXPECT_EQ((*cues)[2]["text"], "el gato\nthe cat sat");
}

}  // namespace
}  // namespace lumra::viewing
