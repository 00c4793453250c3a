#pragma once

// What the real-web-view page tests share: reading the staged files, and running the
// web view's loop on the test's thread until a condition holds.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "lumra/platform/webview/app.hpp"

namespace lumra::web {

// The desktop's text size, as a user sets it: the web view follows GTK's font resolution
// (96 dots an inch at 1) with the zoom of the whole page. Call it on the loop's thread.
inline void set_text_scale(double scale) {
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<int>(96 * 1024 * scale),
               nullptr);
}

// A page expression: the texts under `root` that do not show whole, each cut by the window,
// an ellipsis or an ancestor that clips it sideways (and, with `down`, one that clips it
// without scrolling). Waits three frames: what changed is laid out, and what the page
// fits once a frame after a resize is fitted.
constexpr const char* kCutTexts = R"(((root, down) => new Promise((done) =>
  requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => {
    const cut = [];
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (!n.textContent.trim() || !el.getClientRects().length || el.closest('[hidden]')) continue;
      const box = {left: 0, right: innerWidth, top: down ? 0 : -Infinity, bottom: down ? innerHeight : Infinity};
      for (let a = el; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        const b = a.getBoundingClientRect();
        if (s.overflowX !== 'visible') [box.left, box.right] = [Math.max(box.left, b.left), Math.min(box.right, b.right)];
        if (down && (s.overflowY === 'hidden' || s.overflowY === 'clip')) [box.top, box.bottom] = [Math.max(box.top, b.top), Math.min(box.bottom, b.bottom)];
      }
      const range = document.createRange();
      range.selectNodeContents(n);
      const off = Array.from(range.getClientRects()).some((r) => r.width > 0 && (r.left < box.left - 1 ||
          r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1));
      if (off) cut.push(n.textContent.trim().slice(0, 40));
    }
    done(cut);
  }))))))";

// A page expression that answers once the page is `width` CSS pixels wide, as it is when
// a text size has reached it.
inline std::string zoomed_to(int width) {
  return "new Promise((done) => { const look = () => (Math.abs(innerWidth - " +
         std::to_string(width) + ") <= 1 ? done(innerWidth) : setTimeout(look, 20)); look(); })";
}

// The texts cut in `element` once the page has laid itself out again after a zoom: it
// does so a moment after the last resize, so a cut seen earlier is read again. `w` is a
// test's window with its `probe`.
template <class Window>
auto cut_after_zoom(Window& w, const std::string& element) {
  const std::string cut = std::string(kCutTexts) + "(" + element + ", true)";
  auto seen = w.probe(cut);
  for (int i = 0; i < 100 && !(seen.is_array() && seen.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = w.probe(cut);
  }
  return seen;
}

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the loop until `done` (asked under `mutex`) holds or `limit` passes; answers it.
// `done` is asked from another thread while the loop may have ended by itself (the last
// window closed), so it reads only what the test recorded, never a window.
template <class Done>
bool spin(platform::webview::App& app, std::recursive_mutex& mutex, Done done,
          std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  auto check = [&] {
    std::lock_guard lock(mutex);
    return done();
  };
  std::jthread watch([&](std::stop_token st) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!st.stop_requested() && !check() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    app.exit(0);
  });
  app.run();
  watch.join();
  return check();
}

}  // namespace lumra::web
