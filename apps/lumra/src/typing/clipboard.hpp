#pragma once

// The X11 CLIPBOARD and PRIMARY selections through GTK's clipboard. GTK is used on its
// own thread only: every operation is handed to it through `on_gtk` and awaited, so
// callers must not be that thread's loop waiting for them (on that thread they run
// directly).

#include <functional>
#include <memory>

#include "typing/insert.hpp"

namespace lumra::typing {

// Runs a task on the thread of GTK's main loop, later.
using GtkRunner = std::function<void(std::function<void()>)>;

std::unique_ptr<Pasteboard> gtk_pasteboard(GtkRunner on_gtk);

// The marker targets written beside every text: two empty ones by name, and the one
// KDE's and GNOME's clipboard managers read.
inline constexpr const char* kTransientTarget = "org.nspasteboard.TransientType";
inline constexpr const char* kConcealedTarget = "org.nspasteboard.ConcealedType";
inline constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

}  // namespace lumra::typing
