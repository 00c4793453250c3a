// A race whose one side runs on a thread GLib created: the sanitizer must report it
// through the project's suppression file.

#include <glib.h>

#include <thread>

namespace {
// Read at the end, so that the compiler keeps both writes.
int g_shared = 0;
}  // namespace

int main() {
  GThread* made = g_thread_new(
      "lumra-glib-side",
      [](gpointer) -> gpointer {
        g_shared = 1;
        return nullptr;
      },
      nullptr);
  std::thread other([] { g_shared = 2; });
  other.join();
  g_thread_join(made);
  return g_shared == 0 ? 1 : 0;
}
