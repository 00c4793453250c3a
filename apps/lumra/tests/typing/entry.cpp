// A GTK text entry for the typing tests: another application's window on the display.
//   lumra_typing_entry TITLE OUT_FILE
// OUT_FILE holds the entry's text after every change. Lines on standard input:
//   "set TEXT" puts TEXT in the entry, "select" selects all of it, "deselect" selects
//   nothing, "copy TEXT" puts TEXT on the clipboard, "quit" ends.
// GTK 3's entry has no undo of its own: Control+Z here puts back the text as it was
// before the last paste, enough to see that the keys reached this window.

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

GtkWidget* g_entry = nullptr;
std::string g_out;
std::string g_before_paste;

void write_out() {
  std::string tmp = g_out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << gtk_entry_get_text(GTK_ENTRY(g_entry));
  }
  std::rename(tmp.c_str(), g_out.c_str());
}

gboolean on_line(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto rest = [&](std::size_t n) { return line.size() > n ? line.substr(n) : std::string(); };
  if (line.rfind("set ", 0) == 0) {
    gtk_entry_set_text(GTK_ENTRY(g_entry), rest(4).c_str());
  } else if (line == "select") {
    gtk_editable_select_region(GTK_EDITABLE(g_entry), 0, -1);
  } else if (line == "deselect") {
    gtk_editable_select_region(GTK_EDITABLE(g_entry), 0, 0);
  } else if (line.rfind("copy ", 0) == 0) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), rest(5).c_str(), -1);
  } else if (line == "quit") {
    gtk_main_quit();
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);
  g_out = argv[2];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  g_entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), g_entry);
  g_signal_connect(g_entry, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) { write_out(); }),
                   nullptr);
  g_signal_connect(
      g_entry, "paste-clipboard",
      G_CALLBACK(+[](GtkEntry* e, gpointer) { g_before_paste = gtk_entry_get_text(e); }), nullptr);
  g_signal_connect(g_entry, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventKey* key, gpointer) -> gboolean {
                     if (!(key->state & GDK_CONTROL_MASK) || key->keyval != GDK_KEY_z) return FALSE;
                     gtk_entry_set_text(GTK_ENTRY(w), g_before_paste.c_str());
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  write_out();
  gtk_main();
  return 0;
}
