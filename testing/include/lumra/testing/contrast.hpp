#pragma once

// The words a user cannot read well: every text shown under a root (a text of the page, a
// field's value or placeholder, a list's choice) whose colour stands under 4.5:1 against
// what lies behind it, read from the page's colours alone or against a picture of the
// window. The window tour and the page tests share it.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumra/testing/xvfb.hpp"

namespace lumra::testing {

// The JavaScript of a function (root, backdrop) → [{words, where, colour, behind, box,
// settled}, ...]: every text a user can see under a root (a text of the page, a field's value or
// placeholder, a list's choice) with its colour as [r, g, b, alpha] (the opacity of its
// element and those around it taken in), what lies behind it as the page's colours say
// ([r, g, b]), its box in CSS pixels ([left, top, right, bottom]) and whether no animation
// or transition that ends runs on it or around it (one that runs for ever, a shimmer, does
// not count: the text would never be read). A text is looked at where it shows on
// top: hidden text, text under another box and text outside the window are not seen.
// Behind it are the backgrounds of its element and its ancestors down to the first opaque
// one, over `backdrop` ([r, g, b]: what the screen shows behind a see-through window) or,
// without it, over the page's canvas (white, or black where the page's own scheme is
// dark); text on an image or gradient is left out, as its colours cannot be read here.
// Words of a control that is off (disabled, or inert) are left out, as a user cannot act
// on them.
inline constexpr const char* kShownTexts = R"js(((root, backdrop) => {
  const W = innerWidth, H = innerHeight;
  const name = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() +
      (el.classList.length ? '.' + el.classList[0] : ''));
  const seen = (el) => {
    for (let a = el; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) < 0.05) return false;
    }
    return el.getClientRects().length > 0;
  };
  const onTop = (el, r) => {
    if (r.bottom < 0 || r.top > H || r.right < 0 || r.left > W) return false;
    const x = Math.min(W - 1, Math.max(0, (r.left + r.right) / 2));
    const y = Math.min(H - 1, Math.max(0, (r.top + r.bottom) / 2));
    const hit = document.elementFromPoint(x, y);
    return !!hit && (hit === el || el.contains(hit) || hit.contains(el));
  };
  const parse = (c) => {
    const n = (c.match(/[\d.]+/g) || []).map(Number);
    const v = c.startsWith('color(') ? n.slice(0, 3).map((x) => x * 255) : n.slice(0, 3);
    return [v[0] || 0, v[1] || 0, v[2] || 0, n.length > 3 ? n[3] : 1];
  };
  const over = (top, under) =>
      [0, 1, 2].map((k) => top[k] * top[3] + under[k] * (1 - top[3])).concat([1]);
  // The page's own scheme, not the system's: a window in the dark theme on a light desktop
  // is drawn on the dark canvas.
  const dark = /\bdark\b/.test(getComputedStyle(document.documentElement).colorScheme) &&
      !/\blight\b/.test(getComputedStyle(document.documentElement).colorScheme);
  const canvas = backdrop ? backdrop.slice(0, 3).concat([1]) : dark ? [0, 0, 0, 1] : [255, 255, 255, 1];
  const behind = (el) => {
    const layers = [];
    for (let a = el; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.backgroundImage !== 'none') return null;
      const c = parse(s.backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let base = canvas;
    for (const c of layers.reverse()) base = over(c, base);
    return base;
  };
  const opacity = (el) => {
    let o = 1;
    for (let a = el; a; a = a.parentElement) o *= Number(getComputedStyle(a).opacity);
    return o;
  };
  // WebKit's computed style of a field's placeholder is the field's own: its colour is the
  // page's last rule for it that the field matches (order, not specificity), else the
  // browser's own grey.
  const hintColour = (el) => {
    let colour = 'rgb(169, 169, 169)';
    const take = (rules) => {
      for (const r of rules) {
        if (r.media && !matchMedia(r.media.mediaText).matches) continue;
        if (!r.selectorText) {
          if (r.cssRules) take(r.cssRules);
          continue;
        }
        for (const part of r.selectorText.split(',')) {
          const p = part.trim();
          if (!p.endsWith('::placeholder') || !r.style.color) continue;
          let matches = false;
          try { matches = el.matches(p.slice(0, -'::placeholder'.length) || '*'); } catch (e) {}
          if (!matches) continue;
          const probe = document.createElement('span');
          probe.style.color = r.style.color;
          el.parentElement.appendChild(probe);
          colour = getComputedStyle(probe).color;
          probe.remove();
        }
      }
    };
    for (const sheet of document.styleSheets) {
      try { take(sheet.cssRules); } catch (e) {}
    }
    return colour;
  };
  // A text entering, fading or moving is drawn between two states: no moment of it is how
  // it stands.
  const changing = new Set();
  for (const a of document.getAnimations()) {
    const e = a.effect;
    if (a.playState === 'running' && e && e.target && e.getComputedTiming().endTime !== Infinity)
      changing.add(e.target);
  }
  const settled = (el) => {
    for (let a = el; a; a = a.parentElement || (a.parentNode && a.parentNode.host))
      if (changing.has(a)) return false;
    return true;
  };
  const out = [];
  const check = (el, words, colour, rect) => {
    if (!words || el.closest(':disabled, [aria-disabled="true"], [inert]') || !onTop(el, rect)) return;
    const bg = behind(el);
    if (!bg) return;
    const fg = parse(colour);
    fg[3] *= opacity(el);
    out.push({words: words.slice(0, 30), where: name(el), colour: fg, behind: bg.slice(0, 3),
              box: [rect.left, rect.top, rect.right, rect.bottom], settled: settled(el)});
  };
  // A page may draw words in an element's own shadow tree (the clock does, where the view
  // draws without compositing): those count as the words of the element that holds it.
  const trees = [root];
  for (const host of root.querySelectorAll('*')) if (host.shadowRoot) trees.push(host.shadowRoot);
  for (const tree of trees) {
    const walk = document.createTreeWalker(tree, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement || (n.parentNode && n.parentNode.host);
      const words = n.textContent.trim();
      if (!el || !words || el.closest('script, style, template, select') || !seen(el)) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const rect = Array.from(range.getClientRects()).find((r) => r.width > 1 && r.height > 1);
      if (rect) check(el, words, getComputedStyle(el).color, rect);
    }
  }
  // Words that are no text of the page: a field's value or placeholder, a list's choice.
  for (const el of root.querySelectorAll('input, textarea, select')) {
    if (!seen(el)) continue;
    if (el.tagName === 'INPUT' &&
        !/^(text|search|email|url|number|password|tel|button|submit|reset)$/.test(el.type)) continue;
    const hint = !el.value && !!el.placeholder;
    const words = String(el.tagName === 'SELECT' ? (el.selectedOptions[0] || {}).text || '' :
        el.value || el.placeholder || '').trim();
    check(el, words, hint ? hintColour(el) : getComputedStyle(el).color, el.getBoundingClientRect());
  }
  return out;
}))js";

// The JavaScript of a function (root, backdrop) → ["contrast 3.74: words in #id", ...]: the
// texts of kShownTexts that stand under 4.5:1 against what the page's colours say is
// behind them, over `backdrop` where given. Where a page lies over what it does not draw (a
// window that lets the desktop show through), the pixels tell what is behind:
// low_contrast_on reads those.
inline const std::string kLowContrastTexts = std::string(R"js(((root, backdrop) => {
  const lum = ([r, g, b]) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const out = [];
  for (const t of ()js") + kShownTexts + R"js()(root, backdrop)) {
    const a = t.colour[3];
    const fg = [0, 1, 2].map((k) => t.colour[k] * a + t.behind[k] * (1 - a));
    const l1 = lum(fg), l2 = lum(t.behind);
    const ratio = (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
    if (ratio < 4.5) out.push('contrast ' + ratio.toFixed(2) + ': ' + t.words + ' in ' + t.where);
  }
  return Array.from(new Set(out));
}))js";

// The texts of kShownTexts (the answer of its function) whose boxes `first` and `second`,
// two pictures of the window at `scale` taken one after the other, show alike: the same
// colour behind most of the box, and no more than one pixel in fifty other (a field's
// caret blinks). A box that the window had not painted yet, or painted over meanwhile,
// differs.
nlohmann::json alike_in(const ScreenImage& first, const ScreenImage& second, double scale,
                        const nlohmann::json& texts);

// A text's contrast against what a picture shows behind it, and the share of its colour
// drawn (below 1 where it or what holds it is faded).
struct Contrast {
  std::string words, where;
  double ratio = 0;
  double alpha = 1;
};

// Each text of kShownTexts (the answer of its function) with its contrast against what
// `shot` shows behind it: `shot` is the window's picture at `scale` device pixels a CSS
// pixel, taken while the page showed those texts. What is behind a text is the colour
// most of its box shows; its own colour is laid over that. A text whose box the picture
// does not hold is left out.
std::vector<Contrast> contrasts_on(const ScreenImage& shot, double scale,
                                   const nlohmann::json& texts);

// A text that stands under 4.5:1, as "contrast 3.74: words in #id".
std::string low_contrast(const Contrast& c);

// The texts of contrasts_on that stand under 4.5:1, each once, as low_contrast says them.
std::vector<std::string> low_contrast_on(const ScreenImage& shot, double scale,
                                         const nlohmann::json& texts);

}  // namespace lumra::testing
