// The baseline: a bare WebKitGTK program with one window on a page served from memory.
// The page's load event posts a message; the program then writes "loaded" to standard
// error and stays idle until it is stopped.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "bare_page.hpp"

namespace {

const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"background:#0d0f14;color:#fff\"><p>bare</p><script>"
    "addEventListener('load', () => webkit.messageHandlers.bench.postMessage('loaded'));"
    "</script></body></html>";

void loaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("loaded\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  lumra::bench::bare_window(kPage, loaded);
  gtk_main();
  return 0;
}
