// Two objects of ours made and never unreffed, a plain GObject and a Pango font map, as a
// window that forgets to drop its widget or its fonts would leave them: the leak checker
// must report both through the project's suppression file. GLib's slice allocator keeps
// such small blocks in chunks of its own that the checker cannot see, so this holds only
// with it off, as the test preset runs. They are made on a thread of their own, whose
// stack goes with it, so that no stale copy of a pointer keeps either in reach.

#include <glib-object.h>
#include <pango/pangocairo.h>

#include <thread>

namespace {
void* volatile g_seen = nullptr;
}  // namespace

int main() {
  std::thread maker([] {
    g_seen = g_object_new(G_TYPE_OBJECT, nullptr);
    g_seen = pango_cairo_font_map_new();
    g_seen = nullptr;
  });
  maker.join();
  return 0;
}
