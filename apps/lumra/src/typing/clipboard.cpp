#include "typing/clipboard.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string_view>

namespace lumra::typing {

namespace {

constexpr std::string_view kTextTargets[] = {
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT", "COMPOUND_TEXT"};
// Targets that describe the selection rather than hold it; never saved.
constexpr std::string_view kMetaTargets[] = {"TARGETS",        "TIMESTAMP", "MULTIPLE",
                                             "SAVE_TARGETS",   "DELETE",    "INSERT_SELECTION",
                                             "INSERT_PROPERTY"};

bool one_of(std::string_view name, std::span<const std::string_view> list) {
  for (auto n : list)
    if (n == name) return true;
  return false;
}

std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// What this program holds of the clipboard. Touched on GTK's thread only; shared by
// the pasteboard, its queued tasks and the offers GTK holds, whichever goes last.
struct Held {
  std::uint64_t tokens = 0;
  std::uint64_t current = 0;  // the token of the offer GTK holds for us; 0 when none
};

// What this program offers while it owns the clipboard.
struct Offer {
  std::shared_ptr<Held> held;
  std::uint64_t token = 0;
  std::optional<std::string> text;  // served for the text targets
  std::vector<Kept::Entry> entries;
};

constexpr guint kTextInfo = 1u << 30;

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// GTK's answers to other clients.
void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  if (offer->text && info == kTextInfo) {
    gtk_selection_data_set_text(data, offer->text->c_str(), static_cast<gint>(offer->text->size()));
    return;
  }
  if (info >= offer->entries.size()) return;
  const auto& e = offer->entries[info];
  gtk_selection_data_set(data, gdk_atom_intern(e.type.c_str(), FALSE), e.format,
                         reinterpret_cast<const guchar*>(e.data.data()),
                         static_cast<gint>(e.data.size()));
}

void lost(GtkClipboard*, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  if (offer->held->current == offer->token) offer->held->current = 0;
  delete offer;
}

std::vector<Kept::Entry> save() {
  std::vector<Kept::Entry> out;
  GdkAtom* atoms = nullptr;
  gint n = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard(), &atoms, &n)) return out;
  for (gint i = 0; i < n; ++i) {
    std::string name = atom_name(atoms[i]);
    if (one_of(name, kMetaTargets)) continue;
    GtkSelectionData* sd = gtk_clipboard_wait_for_contents(clipboard(), atoms[i]);
    if (!sd) continue;
    if (gtk_selection_data_get_length(sd) >= 0) {
      const guchar* bytes = gtk_selection_data_get_data(sd);
      out.push_back({name, atom_name(gtk_selection_data_get_data_type(sd)),
                     gtk_selection_data_get_format(sd),
                     std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(gtk_selection_data_get_length(sd)))});
    }
    gtk_selection_data_free(sd);
  }
  g_free(atoms);
  return out;
}

// Takes the clipboard with the offer and the markers; false when GTK refuses.
bool own(const std::shared_ptr<Held>& held, std::unique_ptr<Offer> offer) {
  auto mark = [&](const char* target, std::string data) {
    for (const auto& e : offer->entries)
      if (e.target == target) return;
    offer->entries.push_back({target, target, 8, std::move(data)});
  };
  mark(kTransientTarget, "");
  mark(kConcealedTarget, "");
  mark(kPasswordHintTarget, "secret");
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < offer->entries.size(); ++i)
    targets.push_back(
        {const_cast<gchar*>(offer->entries[i].target.c_str()), 0, static_cast<guint>(i)});
  if (offer->text)
    for (auto t : kTextTargets) targets.push_back({const_cast<gchar*>(t.data()), 0, kTextInfo});
  offer->held = held;
  offer->token = ++held->tokens;
  std::uint64_t token = offer->token;
  held->current = token;
  Offer* raw = offer.release();
  if (!gtk_clipboard_set_with_data(clipboard(), targets.data(), static_cast<guint>(targets.size()),
                                   serve, lost, raw)) {
    delete raw;
    held->current = 0;
    return false;
  }
  return held->current == token;
}

void put_back(const std::shared_ptr<Held>& held, const Kept& kept) {
  if (kept.entries.empty()) {
    // Empty before: empty again, unless someone else owns it by now.
    if (held->current) gtk_clipboard_clear(clipboard());
    held->current = 0;
    return;
  }
  auto offer = std::make_unique<Offer>();
  offer->entries = kept.entries;
  (void)own(held, std::move(offer));
}

class GtkPasteboard final : public Pasteboard {
 public:
  explicit GtkPasteboard(GtkRunner on_gtk) : on_gtk_(std::move(on_gtk)) {}
  ~GtkPasteboard() override {
    (void)on_gtk<bool>([held = held_] {
      if (held->current) gtk_clipboard_clear(clipboard());
      return true;
    });
  }

  std::expected<Kept, Error> put_marked(const std::string& text) override {
    return on_gtk<std::expected<Kept, Error>>([held = held_, text]() -> std::expected<Kept, Error> {
             Kept kept{.entries = save(), .token = 0};
             auto offer = std::make_unique<Offer>();
             offer->text = text;
             if (!own(held, std::move(offer))) {
               put_back(held, kept);
               return std::unexpected(Error("the text could not be put on the clipboard"));
             }
             kept.token = held->current;
             return kept;
           })
        .value_or(std::unexpected(Error("the clipboard did not answer")));
  }

  void restore(const Kept& kept) override {
    (void)on_gtk<bool>([held = held_, kept] {
      put_back(held, kept);
      return true;
    });
  }

  bool still_ours(const Kept& kept) override {
    return on_gtk<bool>(
               [held = held_, token = kept.token] { return token && held->current == token; })
        .value_or(false);
  }

  std::optional<std::string> read_text() override { return read(GDK_SELECTION_CLIPBOARD); }
  std::optional<std::string> read_primary() override { return read(GDK_SELECTION_PRIMARY); }

 private:
  // Runs `f` on GTK's thread and waits for its answer. `f` owns everything it uses: a
  // loop that gets to it only after the caller gave up finds it dropped, and one that is
  // running it when the wait ends is waited for (GTK bounds its own waits).
  template <class R, class F>
  std::optional<R> on_gtk(F f) {
    if (g_main_context_is_owner(g_main_context_default())) return f();
    struct Handover {
      std::mutex mu;  // guards stage and answer; cv waits on it
      std::condition_variable cv;
      enum class Stage { Queued, Running, Done, Dropped } stage = Stage::Queued;
      std::optional<R> answer;
    };
    using Stage = typename Handover::Stage;
    auto h = std::make_shared<Handover>();
    on_gtk_([h, f = std::move(f)]() mutable {
      {
        std::lock_guard lock(h->mu);
        if (h->stage == Stage::Dropped) return;
        h->stage = Stage::Running;
      }
      auto answer = f();
      std::lock_guard lock(h->mu);
      h->answer.emplace(std::move(answer));
      h->stage = Stage::Done;
      h->cv.notify_all();
    });
    std::unique_lock lock(h->mu);
    // A loop that never runs the task must not hang the caller for good.
    if (!h->cv.wait_for(lock, std::chrono::seconds(10),
                        [&] { return h->stage != Stage::Queued; })) {
      h->stage = Stage::Dropped;
      return std::nullopt;
    }
    h->cv.wait(lock, [&] { return h->stage == Stage::Done; });
    return std::move(h->answer);
  }

  std::optional<std::string> read(GdkAtom which) {
    return on_gtk<std::optional<std::string>>([which]() -> std::optional<std::string> {
             gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(which));
             if (!text) return std::nullopt;
             std::string out = text;
             g_free(text);
             return out;
           })
        .value_or(std::nullopt);
  }

  GtkRunner on_gtk_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

}  // namespace

std::unique_ptr<Pasteboard> gtk_pasteboard(GtkRunner on_gtk) {
  return std::make_unique<GtkPasteboard>(std::move(on_gtk));
}

}  // namespace lumra::typing
