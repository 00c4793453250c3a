// A GTK text entry for the typing tests: another application's window on the display.
//   lumra_typing_entry TITLE OUT_FILE [TITLE OUT_FILE]...
// One window with an entry for each pair; OUT_FILE holds its entry's text after every
// change. Lines on standard input act on the first window still open:
//   "set TEXT" puts TEXT in the entry, "select" selects all of it, "deselect" selects
//   nothing, "copy TEXT" puts TEXT on the clipboard, "close" closes the window, "quit"
//   ends; "stall MS AT..." makes the first window stop reading for MS milliseconds when
//   its text first reaches each AT characters, as a busy application does. The program
//   ends when its last window closes.
// GTK 3's entry has no undo of its own: Control+Z here puts back the text as it was
// before the last paste, enough to see that the keys reached this window.

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Top {
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  std::string out;
};
std::list<Top> g_windows;      // the open ones, in the order given
GtkWidget* g_entry = nullptr;  // the first open window's
std::string g_before_paste;
unsigned long g_stall_ms = 0;
std::vector<long> g_stall_at;  // the lengths still to stall at, the shortest first
long g_combos = 0;

void count_combo(GdkEventKey* key) {
  if (key->is_modifier ||
      !(key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK)))
    return;
  ++g_combos;
  for (const Top& w : g_windows) {
    std::ofstream f(w.out + ".combos", std::ios::trunc);
    f << g_combos;
  }
}

void write_out(GtkEditable* entry) {
  for (const Top& w : g_windows) {
    if (w.entry != GTK_WIDGET(entry)) continue;
    std::string tmp = w.out + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << gtk_entry_get_text(GTK_ENTRY(w.entry));
    }
    std::rename(tmp.c_str(), w.out.c_str());
  }
  if (GTK_WIDGET(entry) != g_entry || g_stall_at.empty()) return;
  if (g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(entry)), -1) < g_stall_at.front()) return;
  g_stall_at.erase(g_stall_at.begin());
  // The loop stands still: the display's events wait unread.
  g_usleep(g_stall_ms * 1000);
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
  } else if (line == "close") {
    if (!g_windows.empty()) gtk_widget_destroy(g_windows.front().window);
  } else if (line.rfind("stall ", 0) == 0) {
    std::istringstream words(rest(6));
    words >> g_stall_ms;
    g_stall_at.clear();
    for (long at = 0; words >> at;) g_stall_at.push_back(at);
    std::sort(g_stall_at.begin(), g_stall_at.end());
  } else if (line == "quit") {
    gtk_main_quit();
  }
  return TRUE;
}

void open_window(const char* title, const char* out) {
  Top& w = g_windows.emplace_back();
  w.out = out;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), title);
  gtk_window_set_default_size(GTK_WINDOW(w.window), 400, 60);
  w.entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(w.window), w.entry);
  g_signal_connect(w.entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) { write_out(e); }),
                   nullptr);
  g_signal_connect(
      w.entry, "paste-clipboard",
      G_CALLBACK(+[](GtkEntry* e, gpointer) { g_before_paste = gtk_entry_get_text(e); }), nullptr);
  g_signal_connect(w.entry, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* e, GdkEventKey* key, gpointer) -> gboolean {
                     count_combo(key);
                     if (!(key->state & GDK_CONTROL_MASK) || key->keyval != GDK_KEY_z) return FALSE;
                     gtk_entry_set_text(GTK_ENTRY(e), g_before_paste.c_str());
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
                     g_windows.remove_if([&](const Top& o) { return o.window == gone; });
                     g_entry = g_windows.empty() ? nullptr : g_windows.front().entry;
                     if (g_windows.empty()) gtk_main_quit();
                   }),
                   nullptr);
  gtk_widget_show_all(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
  write_out(GTK_EDITABLE(w.entry));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return 2;
  gtk_init(&argc, &argv);
  for (int i = 1; i + 1 < argc; i += 2) open_window(argv[i], argv[i + 1]);
  g_entry = g_windows.front().entry;
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, nullptr);
  gtk_main();
  return 0;
}
