// The caption look: font, spacing, contrast and transparency classes, and the
// caption sizes of a computer's windows, the room view and the phone.

(function (root) {
  'use strict';

  const FONTS = ['default', 'rounded', 'legible', 'dyslexic'];
  const SPACINGS = ['normal', 'wide', 'wider'];
  const CONTRASTS = ['auto', 'white', 'yellow'];
  const HALO_BELOW = 0.15;
  const WINDOW_OPACITY_MIN = 0.3;
  const CAPTION_PX = 30;
  const CAPTION_MIN = 20;
  const CAPTION_MAX = 44;
  const PHONE_CAPTION_PX = 28;
  const PHONE_CAPTION_MIN = 22;
  const PHONE_CAPTION_MAX = 40;

  function oneOf(list, value) {
    return list.includes(value) ? value : list[0];
  }

  function query(win, q) {
    try {
      return !!(win && win.matchMedia && win.matchMedia(q).matches);
    } catch (e) {
      return false;
    }
  }

  // What the system asks for when the contrast choice is "auto".
  function systemContrast(win) {
    win = win || (typeof window !== 'undefined' ? window : null);
    return {
      forced: query(win, '(forced-colors: active)'),
      more: query(win, '(prefers-contrast: more)'),
    };
  }

  function lookClasses(settings, system) {
    const s = settings || {};
    const sys = system || {};
    const out = [];
    const font = oneOf(FONTS, s.caption_font);
    if (font !== 'default') out.push('font-' + font);
    const spacing = oneOf(SPACINGS, s.caption_spacing);
    if (spacing !== 'normal') out.push('spacing-' + spacing);
    const contrast = oneOf(CONTRASTS, s.caption_contrast);
    if (contrast === 'auto') {
      if (sys.forced) out.push('contrast-system');
      else if (sys.more) out.push('contrast-white');
    } else {
      out.push('contrast-' + contrast);
    }
    return out;
  }

  function applyLook(settings, el, system) {
    el = el || document.documentElement;
    const classes = lookClasses(settings, system || systemContrast());
    for (const c of Array.from(el.classList)) {
      if (/^(font|spacing|contrast)-/.test(c)) el.classList.remove(c);
    }
    for (const c of classes) el.classList.add(c);
    return classes;
  }

  function followSystemContrast(again, win) {
    win = win || root;
    for (const q of ['(forced-colors: active)', '(prefers-contrast: more)']) {
      try {
        win.matchMedia(q).addEventListener('change', () => again());
      } catch (e) {
        // Without media queries there is nothing to follow.
      }
    }
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function backdrop(settings) {
    const s = settings || {};
    const bg = typeof s.caption_bg === 'number' && Number.isFinite(s.caption_bg) ? s.caption_bg : 0.9;
    const op = typeof s.window_opacity === 'number' && Number.isFinite(s.window_opacity) ?
        s.window_opacity : 1;
    const tint = clamp(bg, 0, 1);
    const opacity = clamp(op, WINDOW_OPACITY_MIN, 1);
    return {tint, opacity, halo: tint < HALO_BELOW, faded: opacity < 1};
  }

  function applyBackdrop(settings, el) {
    el = el || document.documentElement;
    const b = backdrop(settings);
    el.style.setProperty('--tint', String(b.tint));
    el.style.setProperty('--win-op', String(b.opacity));
    el.classList.toggle('halo', b.halo);
    el.classList.toggle('tint-default', b.tint === 0.9);
    el.classList.toggle('faded', b.faded);
    return b;
  }

  // The caption size on a computer: the setting held to the sizes the settings offer, as
  // the file may hold any number; 30 without one.
  function captionPx(px) {
    return typeof px === 'number' && Number.isFinite(px) ?
      clamp(Math.round(px), CAPTION_MIN, CAPTION_MAX) : CAPTION_PX;
  }

  function roomCaptionPx(px) {
    return Math.max(34, Math.round((captionPx(px) * 44) / 30));
  }

  function phoneCaptionPx(px) {
    const size = typeof px === 'number' && Number.isFinite(px) && px > 0 ? Math.round(px) :
        PHONE_CAPTION_PX;
    return clamp(size, PHONE_CAPTION_MIN, PHONE_CAPTION_MAX);
  }

  const api = {
    FONTS, SPACINGS, CONTRASTS, HALO_BELOW, WINDOW_OPACITY_MIN, CAPTION_PX, lookClasses, applyLook,
    followSystemContrast, backdrop, applyBackdrop, captionPx, roomCaptionPx, phoneCaptionPx,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
