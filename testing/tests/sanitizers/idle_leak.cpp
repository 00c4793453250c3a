// Two leaks made in a main-loop callback, a block of ours and a GLib string: the leak
// checker must report both through the project's suppression file.

#include <glib.h>

#include <cstring>

namespace {
void* volatile g_seen = nullptr;
}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(
      [](gpointer) -> gboolean {
        char* ours = new char[64];
        std::strcpy(ours, "lost");
        g_seen = ours;
        g_seen = g_strdup_printf("lost too %d", 42);
        g_seen = nullptr;
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_timeout_add(
      50,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
