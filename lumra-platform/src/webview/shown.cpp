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
  SurfacePtr seen;     // what the view itself would show, as of the last drawings
  SurfacePtr scratch;  // the view's own drawing of a part, to hold against `seen`
  SurfacePtr page;     // the page's latest picture of itself
  GdkScreen* screen = nullptr;
  gulong screen_changed = 0;
  WebKitUserStyleSheet* over_black = nullptr;  // while nothing blends the window
  bool blended = false;  // something on the screen lays the window over what is behind it
  bool asked = false;
  bool again = false;  // the view changed while a picture was on its way
  // Where the view changed since the last picture was asked for, and what the picture on
  // its way is to cover: only that is drawn again when it comes.
  cairo_region_t* changed = cairo_region_create();
  cairo_region_t* covered = cairo_region_create();

  ~State() {
    if (over_black) webkit_user_style_sheet_unref(over_black);
    g_object_unref(cancel);
    cairo_region_destroy(changed);
    cairo_region_destroy(covered);
  }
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
  if (!s->blended) {
    s->again = false;
    cairo_region_subtract(s->covered, s->covered);
    return;
  }
  if (picture) {
    s->page = std::move(picture);
    gtk_widget_queue_draw_region(s->view, s->covered);
    cairo_region_subtract(s->covered, s->covered);
  } else {
    // Not drawn: what it was to cover waits for the next picture.
    cairo_region_union(s->changed, s->covered);
    cairo_region_subtract(s->covered, s->covered);
  }
  if (std::exchange(s->again, false)) ask(s);
}

void ask(const StatePtr& s) {
  if (s->asked) {
    s->again = true;
    return;
  }
  s->asked = true;
  cairo_region_union(s->covered, s->changed);
  cairo_region_subtract(s->changed, s->changed);
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(s->view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
      WebKitSnapshotOptions(WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND |
                            WEBKIT_SNAPSHOT_OPTIONS_INCLUDE_SELECTION_HIGHLIGHTING),
      s->cancel, arrived, new StatePtr(s));
}

int scaled(int size, double scale) { return std::max(1, static_cast<int>(size * scale + 0.5)); }

SurfacePtr surface(int w, int h, int scale) {
  SurfacePtr out(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scaled(w, scale), scaled(h, scale)));
  cairo_surface_set_device_scale(out.get(), scale, scale);
  return out;
}

// Copies the rows of `box` (device pixels) from `from` into `to`; whether they differed.
bool take_rows(cairo_surface_t* from, cairo_surface_t* to, const cairo_rectangle_int_t& box) {
  cairo_surface_flush(from);
  cairo_surface_flush(to);
  const int stride = cairo_image_surface_get_stride(to);
  const unsigned char* src = cairo_image_surface_get_data(from);
  unsigned char* dst = cairo_image_surface_get_data(to);
  const auto bytes = static_cast<std::size_t>(box.width) * 4;
  bool differ = false;
  for (int y = box.y; y < box.y + box.height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(box.x) * 4;
    if (std::memcmp(src + at, dst + at, bytes) != 0) {
      differ = true;
      std::memcpy(dst + at, src + at, bytes);
    }
  }
  cairo_surface_mark_dirty(to);
  return differ;
}

// Where nothing lays the window over what lies behind it, the screen shows the page over
// black whatever the window's alpha: the view paints it so itself, and then each repainted
// part covers what was there and no picture of the page is needed. Behind a page that
// names a colour scheme, though, the view paints that scheme's own canvas (white, or a
// dark grey) instead of its background, from its first frame or from the page's next
// change of scheme on: so the page's root is painted black too, from its first style on.
// A see-through page keeps its translucent colours below its root.
void fit(const StatePtr& s) {
  const bool blended = gdk_screen_is_composited(s->screen);
  static constexpr GdkRGBA kClear{0, 0, 0, 0}, kBlack{0, 0, 0, 1};
  WebKitWebView* view = WEBKIT_WEB_VIEW(s->view);
  webkit_web_view_set_background_color(view, blended ? &kClear : &kBlack);
  WebKitUserContentManager* sheets = webkit_web_view_get_user_content_manager(view);
  if (!blended && !s->over_black) {
    s->over_black = webkit_user_style_sheet_new("html { background-color: #000 !important }",
                                                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(sheets, s->over_black);
  } else if (blended && s->over_black) {
    webkit_user_content_manager_remove_style_sheet(sheets, s->over_black);
    webkit_user_style_sheet_unref(std::exchange(s->over_black, nullptr));
  }
  s->blended = blended;
  s->seen.reset();
  s->scratch.reset();
  s->page.reset();
  cairo_region_subtract(s->changed, s->changed);
  gtk_widget_queue_draw(s->view);
}

void on_composited(GdkScreen*, gpointer data) {
  const StatePtr& s = *static_cast<StatePtr*>(data);
  if (s->view) fit(s);
}

gboolean on_draw(GtkWidget* view, cairo_t* cr, gpointer data) {
  StatePtr& s = *static_cast<StatePtr*>(data);
  if (!s->blended) return FALSE;
  const int scale = gtk_widget_get_scale_factor(view);
  const int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
  // What the view itself would show in the part being drawn: unchanged, the page has
  // nothing new to show there either. A new size is all new.
  const bool fresh = !s->seen || cairo_image_surface_get_width(s->seen.get()) != scaled(w, scale) ||
                     cairo_image_surface_get_height(s->seen.get()) != scaled(h, scale);
  if (fresh) {
    s->seen = surface(w, h, scale);
    s->scratch = surface(w, h, scale);
  }
  cairo_rectangle_int_t part{0, 0, w, h};
  if (!fresh) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const int left = std::clamp(static_cast<int>(x1), 0, w), top = std::clamp(static_cast<int>(y1), 0, h);
    const int right = std::clamp(static_cast<int>(x2 + 0.999), 0, w);
    const int bottom = std::clamp(static_cast<int>(y2 + 0.999), 0, h);
    part = {left, top, right - left, bottom - top};
  }
  if (part.width > 0 && part.height > 0) {
    cairo_t* own = cairo_create(s->scratch.get());
    cairo_rectangle(own, part.x, part.y, part.width, part.height);
    cairo_clip(own);
    cairo_set_operator(own, CAIRO_OPERATOR_CLEAR);
    cairo_paint(own);
    cairo_set_operator(own, CAIRO_OPERATOR_OVER);
    GTK_WIDGET_GET_CLASS(view)->draw(view, own);
    cairo_destroy(own);
    const cairo_rectangle_int_t pixels{part.x * scale, part.y * scale,
                                       std::min(part.width * scale, scaled(w, scale) - part.x * scale),
                                       std::min(part.height * scale, scaled(h, scale) - part.y * scale)};
    if (take_rows(s->scratch.get(), s->seen.get(), pixels) || fresh) {
      cairo_region_union_rectangle(s->changed, &part);
      ask(s);
    }
  }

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
  g_signal_handler_disconnect((*s)->screen, (*s)->screen_changed);
  g_cancellable_cancel((*s)->cancel);
  delete s;
}

}  // namespace

void from_the_page(WebKitWebView* view) {
  auto s = std::make_shared<State>();
  s->view = GTK_WIDGET(view);
  s->screen = gtk_widget_get_screen(s->view);
  s->screen_changed = g_signal_connect_data(
      s->screen, "composited-changed", G_CALLBACK(on_composited), new StatePtr(s),
      +[](gpointer data, GClosure*) { delete static_cast<StatePtr*>(data); }, GConnectFlags(0));
  fit(s);
  g_signal_connect_data(view, "draw", G_CALLBACK(on_draw), new StatePtr(std::move(s)), forget,
                        GConnectFlags(0));
}

}  // namespace lumra::platform::webview::shown
