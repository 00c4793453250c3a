// A race on a buffer of ours that a prebuilt library reads (GLib copying it) while one
// of our threads writes it: the sanitizer must report it through the project's settings.

#include <glib.h>

#include <thread>

namespace {
char g_text[64] = "before";
}  // namespace

int main() {
  std::thread writer([] {
    for (int i = 0; i < 1000; ++i) g_text[i % 8] = static_cast<char>('a' + i % 26);
  });
  gchar* copied = nullptr;
  for (int i = 0; i < 1000; ++i) {
    g_free(copied);
    copied = g_strndup(g_text, 8);
  }
  writer.join();
  const bool empty = copied[0] == '\0';
  g_free(copied);
  return empty ? 1 : 0;
}
