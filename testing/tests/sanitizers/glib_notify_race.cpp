// A race whose one side runs in a destroy notification of ours that GLib calls as it drops
// the last reference (a signal handler's data, as the tray menu connects it; a GBytes' free
// function; a GVariant's notify): the sanitizer must report it through the project's
// suppression file, which must not hide it behind the GLib function that dropped the
// reference. The argument names the case.

#include <glib-object.h>

#include <string_view>
#include <thread>

namespace {
// Read at the end, so that the compiler keeps both writes.
int g_shared = 0;

void notified(gpointer) { g_shared = 1; }

void drop_signal_handler() {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_signal_connect_data(
      object, "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {}), nullptr,
      [](gpointer data, GClosure*) { notified(data); }, GConnectFlags(0));
  g_object_unref(object);
}

void drop_bytes() {
  static const char kData[] = "lumra";
  g_bytes_unref(g_bytes_new_with_free_func(kData, sizeof kData, notified, nullptr));
}

void drop_variant() {
  static const guint32 kData = 7;
  g_variant_unref(g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE_UINT32, &kData, sizeof kData, TRUE, notified, nullptr)));
}

struct Case {
  std::string_view name;
  void (*drop)();
};
constexpr Case kCases[] = {
    {"signal-handler", drop_signal_handler},
    {"bytes", drop_bytes},
    {"variant", drop_variant},
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (const Case& c : kCases) {
    if (c.name != argv[1]) continue;
    std::thread other([] { g_shared = 2; });
    c.drop();
    other.join();
    return g_shared == 0 ? 1 : 0;
  }
  return 2;
}
