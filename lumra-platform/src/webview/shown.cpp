#include "webview/shown.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace lumra::platform::webview::shown {
namespace {

struct Surface {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, Surface>;

// One view's pictures. A picture asked for holds it, so that one that comes after the
// view has gone finds it still there, told so.
struct State {
  GtkWidget* view = nullptr;  // none once the view is destroyed
  GCancellable* cancel = g_cancellable_new();
  SurfacePtr seen;  // what the view itself would show, at the last drawing
  SurfacePtr page;  // the page's latest picture of itself
  bool asked = false;
  bool again = false;  // the view changed while a picture was on its way

  ~State() { g_object_unref(cancel); }
};
using StatePtr = std::shared_ptr<State>;

void ask(const StatePtr& s);

void arrived(GObject* view, GAsyncResult* result, gpointer data) {
  StatePtr s = std::move(*static_cast<StatePtr*>(data));
  delete static_cast<StatePtr*>(data);
  GError* error = nullptr;
  SurfacePtr picture(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
  if (error) g_error_free(error);
  s->asked = false;
  if (!s->view) return;
  if (picture) {
    s->page = std::move(picture);
    gtk_widget_queue_draw(s->view);
  }
  if (std::exchange(s->again, false)) ask(s);
}

void ask(const StatePtr& s) {
  if (s->asked) {
    s->again = true;
    return;
  }
  s->asked = true;
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(s->view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
      WebKitSnapshotOptions(WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND |
                            WEBKIT_SNAPSHOT_OPTIONS_INCLUDE_SELECTION_HIGHLIGHTING),
      s->cancel, arrived, new StatePtr(s));
}

bool same(cairo_surface_t* a, cairo_surface_t* b) {
  const int h = cairo_image_surface_get_height(a);
  return cairo_image_surface_get_width(a) == cairo_image_surface_get_width(b) &&
         h == cairo_image_surface_get_height(b) &&
         cairo_image_surface_get_stride(a) == cairo_image_surface_get_stride(b) &&
         std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                     static_cast<std::size_t>(cairo_image_surface_get_stride(a)) * h) == 0;
}

int scaled(int size, double scale) { return std::max(1, static_cast<int>(size * scale + 0.5)); }

gboolean on_draw(GtkWidget* view, cairo_t* cr, gpointer data) {
  StatePtr& s = *static_cast<StatePtr*>(data);
  // What the view itself would show: unchanged, the page has nothing new to show either.
  const int scale = gtk_widget_get_scale_factor(view);
  const int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
  SurfacePtr now(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scaled(w, scale), scaled(h, scale)));
  cairo_surface_set_device_scale(now.get(), scale, scale);
  cairo_t* own = cairo_create(now.get());
  GTK_WIDGET_GET_CLASS(view)->draw(view, own);
  cairo_destroy(own);
  cairo_surface_flush(now.get());
  if (!s->seen || !same(now.get(), s->seen.get())) ask(s);
  s->seen = std::move(now);

  // A picture of another size is of the page before a resize, which the view itself
  // drew afresh.
  cairo_surface_t* shown = s->seen.get();
  if (s->page && cairo_surface_get_type(s->page.get()) != CAIRO_SURFACE_TYPE_IMAGE) {
    shown = s->page.get();
  } else if (s->page) {
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s->page.get(), &sx, &sy);
    if (cairo_image_surface_get_width(s->page.get()) == scaled(w, sx) &&
        cairo_image_surface_get_height(s->page.get()) == scaled(h, sy))
      shown = s->page.get();
  }
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, shown, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

void forget(gpointer data, GClosure*) {
  auto* s = static_cast<StatePtr*>(data);
  (*s)->view = nullptr;
  g_cancellable_cancel((*s)->cancel);
  delete s;
}

}  // namespace

void from_the_page(WebKitWebView* view) {
  auto s = std::make_shared<State>();
  s->view = GTK_WIDGET(view);
  g_signal_connect_data(view, "draw", G_CALLBACK(on_draw), new StatePtr(std::move(s)), forget,
                        GConnectFlags(0));
}

}  // namespace lumra::platform::webview::shown
