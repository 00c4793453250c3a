// Loaded into the web view's page processes. Only the top frame of a page of the
// program's own origin may reach the page bridge: every other frame (a frame inside a
// page, sandboxed or not, or a page of another origin) loses its message handlers
// before any of its scripts runs. The view is told of every top frame let through, and
// the bridge answers nothing from a view this guard has not spoken for.

#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

namespace {

std::string g_origin;  // "lumra://app", from the view's side

bool own_top_frame(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri) return false;
  const std::string_view u(uri);
  return u.size() > g_origin.size() && u.starts_with(g_origin) && u[g_origin.size()] == '/';
}

void cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (own_top_frame(frame)) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new("lumra-frame-guard", nullptr), nullptr, nullptr, nullptr);
    return;
  }
  // The frame's own copy of the handlers' way in: without it, nothing in this frame can
  // reach a handler object. (The "webkit" property itself cannot be replaced.)
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* done = jsc_context_evaluate(
      js, "window.webkit && delete Object.getPrototypeOf(window.webkit).messageHandlers;", -1);
  if (done) g_object_unref(done);
  g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    g_origin = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(cleared),
                   nullptr);
}
