// Kept apart: Xlib's macros clash with the rest of the layer's names.
#include "webview/held.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace lumra::platform::webview {

bool key_is_down(unsigned keyval) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const KeyCode code = XKeysymToKeycode(x, keyval);  // GDK key values are X key symbols
  if (code == 0) return false;
  char keys[32] = {};
  XQueryKeymap(x, keys);
  return (keys[code / 8] >> (code % 8)) & 1;
}

}  // namespace lumra::platform::webview
