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

// A page expression: the controls under `root` whose words stand out from what is behind
// them by less than 4.5 to 1 (as "label: ratio"), with the page in the `theme` look
// ("light" or "dark"). What is behind a control is its own background and those of its
// ancestors, laid over the window's. Disabled controls are left out, as a user cannot
// act on them.
constexpr const char* kLowContrast = R"(((root, theme) => new Promise((done) => {
  if (typeof applyTheme === 'function') applyTheme(theme);
  // Colours move to the new look by transitions: measure once those ended.
  const moving = () => (document.getAnimations ? document.getAnimations() : []).filter((a) =>
      a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
  const settled = new Promise((ok) => { let n = 0; const look = () => (!moving().length || ++n > 100) ? ok() : setTimeout(look, 20);
    requestAnimationFrame(() => requestAnimationFrame(look)); });
  settled.then(() => {
    const parse = (c) => {
      const n = (c.match(/[\d.]+/g) || []).map(Number);
      const srgb = c.startsWith('color(');
      const v = srgb ? n.slice(0, 3).map((x) => x * 255) : n.slice(0, 3);
      return {r: v[0] || 0, g: v[1] || 0, b: v[2] || 0, a: n.length > 3 ? n[3] : (c === 'transparent' ? 0 : 1)};
    };
    const over = (top, under) => ({r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a), a: 1});
    const lum = (c) => {
      const f = (x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); };
      return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
    };
    const windowBack = parse(getComputedStyle(document.documentElement).backgroundColor);
    const canvas = windowBack.a > 0 ? over(windowBack, {r: 13, g: 15, b: 20, a: 1}) :
        over(parse(getComputedStyle(document.body).backgroundColor), {r: 13, g: 15, b: 20, a: 1});
    const low = [];
    const controls = root.querySelectorAll('button, input, select, textarea, a[href], [role="tab"], [role="button"], label');
    for (const el of controls) {
      if (!el.getClientRects().length || el.closest('[hidden]') || el.matches(':disabled') ||
          el.getAttribute('aria-disabled') === 'true' || el.type === 'hidden' || el.type === 'checkbox' ||
          el.type === 'radio' || el.type === 'range') continue;
      const s = getComputedStyle(el);
      if (s.visibility !== 'visible') continue;
      const words = String((typeof el.value === 'string' && el.tagName !== 'BUTTON' ? el.value || el.placeholder :
          el.textContent) || '').trim();
      if (!words) continue;
      const layers = [];
      let opacity = 1;
      for (let a = el; a; a = a.parentElement) {
        const cs = getComputedStyle(a);
        opacity *= Number(cs.opacity);
        layers.push(parse(cs.backgroundColor));
      }
      let back = canvas;
      for (let i = layers.length - 1; i >= 0; i--) back = over(layers[i], back);
      const fore = parse(!el.value && el.placeholder ? getComputedStyle(el, '::placeholder').color : s.color);
      fore.a *= opacity;
      const shown = over(fore, back);
      const [hi, lo] = [lum(shown), lum(back)].sort((x, y) => y - x);
      const ratio = (hi + 0.05) / (lo + 0.05);
      if (ratio < 4.5) low.push((el.id || el.className || el.tagName) + ': ' + ratio.toFixed(2));
    }
    done(low);
  });
})))";

// A page expression: pairs of texts under `root` that lie over each other (by more than
// two pixels each way), as "first | second".
constexpr const char* kOverlaps = R"(((root) => new Promise((done) =>
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const boxes = [];
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (!n.textContent.trim() || !el.getClientRects().length || el.closest('[hidden]')) continue;
      if (getComputedStyle(el).visibility !== 'visible') continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (r.width > 0) boxes.push({el, r, text: n.textContent.trim().slice(0, 30)});
    }
    const over = [];
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i], b = boxes[j];
        if (a.el === b.el) continue;
        const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (w > 2 && h > 2) over.push(a.text + ' | ' + b.text);
      }
    }
    done([...new Set(over)]);
  })))))";

// A page function of an ask field: the words it shows while empty, whether they show whole
// inside it, and its placeholder. Its own hint when it has one, else its placeholder,
// measured against the field.
constexpr const char* kAskWords = R"(((f) => {
  const hint = f.parentElement.querySelector('.ask-hint');
  const box = f.getBoundingClientRect();
  const placeholder = f.placeholder.trim();
  if (hint && hint.textContent && getComputedStyle(hint).visibility !== 'hidden') {
    const r = hint.getBoundingClientRect();
    return {text: hint.textContent, placeholder, whole: r.left >= box.left - 1 && r.right <= box.right + 1 &&
      r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && hint.scrollWidth <= hint.clientWidth + 1};
  }
  const cs = getComputedStyle(f);
  const pen = document.createElement('canvas').getContext('2d');
  pen.font = cs.font;
  return {text: placeholder, placeholder, whole: pen.measureText(f.placeholder).width <=
    f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)};
}))";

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
