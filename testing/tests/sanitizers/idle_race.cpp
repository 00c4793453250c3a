// A race whose one side runs in a main-loop callback: the sanitizer must report it
// through the project's suppression file.

#include <glib.h>

#include <chrono>
#include <thread>

namespace {
// Read at the end, so that the compiler keeps both writes.
int g_shared = 0;
}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_shared = 2;
  });
  g_idle_add(
      [](gpointer) -> gboolean {
        g_shared = 1;
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_timeout_add(
      200,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  other.join();
  g_main_loop_unref(loop);
  return g_shared == 0 ? 1 : 0;
}
