// The rest of the phone look, run in a page's head after text-size.js marked a phone:
// the pages' phone layouts switched on whatever the width, no page zoom, the page
// crossfades, the system text size on an iPhone, and the rescue of taps that an iPhone's
// web view takes for a hover. On a desktop it does nothing.

(function (root) {
  'use strict';

  const PHONE_QUERY = '(max-width: 700px)';
  const LOCKED_VIEWPORT = 'width=device-width, initial-scale=1, maximum-scale=1, user-scalable=no, viewport-fit=cover';
  const CROSSFADE_MS = 150;
  const FLIGHT_MS = 350;
  const FLIGHT_EASE = 'cubic-bezier(.22, 1, .36, 1)';
  const SLOP_PX = 10;
  const RESCUE_MS = 350;
  const SWALLOW_MS = 1500;
  const CONTROLS = 'button, a[href], [role="button"], [role="switch"], [role="tab"], [role="radio"], [role="menuitem"]';

  // What a media block does on a phone: the phone width always applies, the desktop-only
  // width never; anything else is left to the width.
  function mediaOnPhone(text) {
    const m = String(text || '').trim();
    if (m === PHONE_QUERY) return 'always';
    if (/min-width:\s*701px/.test(m)) return 'never';
    return 'keep';
  }

  // Rewrites the media blocks of `sheets` (nested ones too); a sheet that cannot be read
  // (another origin) is skipped. Answers how many blocks were switched.
  function switchLayouts(sheets) {
    let switched = 0;
    const walk = (rules) => {
      for (const rule of Array.from(rules || [])) {
        const media = rule && rule.media;
        if (media && typeof media.mediaText === 'string') {
          const how = mediaOnPhone(media.mediaText);
          if (how !== 'keep') {
            media.mediaText = how === 'always' ? 'all' : 'not all';
            switched++;
          }
        }
        let inner = null;
        try {
          inner = rule && rule.cssRules;
        } catch (e) {
          inner = null;
        }
        if (inner) walk(inner);
      }
    };
    for (const sheet of Array.from(sheets || [])) {
      let rules = null;
      try {
        rules = sheet.cssRules;
      } catch (e) {
        continue;
      }
      walk(rules);
    }
    return switched;
  }

  function lockViewport(doc) {
    let meta = doc.querySelector('meta[name="viewport"]');
    if (!meta) {
      meta = doc.createElement('meta');
      meta.setAttribute('name', 'viewport');
      (doc.head || doc.documentElement).appendChild(meta);
    }
    meta.setAttribute('content', LOCKED_VIEWPORT);
    for (const type of ['gesturestart', 'gesturechange', 'gestureend']) {
      doc.addEventListener(type, (e) => e.preventDefault(), {passive: false});
    }
  }

  // The page crossfade as the new page comes in. Not a cross-document view transition:
  // WebKitGTK kept the new page unpainted after one, so the screen stayed blank.
  function transitionRules() {
    return '@keyframes p-page-in { from { opacity: 0; } }\n' +
      ':root.phone-app body { animation: p-page-in ' + CROSSFADE_MS + 'ms ease-out; }\n' +
      ':root.phone-app .p-listen.p-going { transition: transform ' + FLIGHT_MS + 'ms ' + FLIGHT_EASE + ', opacity ' +
      FLIGHT_MS + 'ms ' + FLIGHT_EASE + '; }\n';
  }

  function reducedMotion(win) {
    try {
      return !!(win.matchMedia && win.matchMedia('(prefers-reduced-motion: reduce)').matches);
    } catch (e) {
      return false;
    }
  }

  // The lost-tap rescue. `clock` and `later` stand in for the page's time in tests.
  function mountTapRescue(win, clock, later) {
    const doc = win.document;
    const now = clock || (() => Date.now());
    const after = later || ((fn, ms) => win.setTimeout(fn, ms));
    const cancel = (id) => win.clearTimeout(id);
    let down = null;
    let pending = null;
    let swallow = null;
    let rescuing = false;
    const at = (e) => (e.changedTouches && e.changedTouches[0]) || (e.touches && e.touches[0]) || e;
    const controlOf = (target) => {
      const c = target && target.closest ? target.closest(CONTROLS) : null;
      if (!c || c.disabled || c.getAttribute('aria-disabled') === 'true' || c.closest('[data-first-tap]')) return null;
      return c;
    };
    const drop = () => {
      if (pending) cancel(pending.timer);
      pending = null;
    };
    doc.addEventListener('touchstart', (e) => {
      // A second touch before the first one's click was due is a double tap: never rescued.
      if (pending || (e.touches && e.touches.length > 1)) {
        drop();
        down = null;
        return;
      }
      const p = at(e);
      const control = controlOf(e.target);
      down = control ? {x: p.clientX, y: p.clientY, control} : null;
    }, {capture: true, passive: true});
    doc.addEventListener('touchmove', (e) => {
      if (!down) return;
      const p = at(e);
      if (Math.hypot(p.clientX - down.x, p.clientY - down.y) > SLOP_PX) down = null;
    }, {capture: true, passive: true});
    doc.addEventListener('touchcancel', () => {
      down = null;
    }, {capture: true, passive: true});
    doc.addEventListener('touchend', (e) => {
      const d = down;
      down = null;
      if (!d) return;
      const p = at(e);
      if (Math.hypot(p.clientX - d.x, p.clientY - d.y) > SLOP_PX) return;
      const lift = now();
      pending = {control: d.control, lift, timer: after(() => {
        const c = pending && pending.control;
        pending = null;
        if (!c || !c.isConnected || c.disabled) return;
        swallow = {control: c, until: lift + SWALLOW_MS};
        rescuing = true;
        try {
          c.click();
        } finally {
          rescuing = false;
        }
      }, RESCUE_MS)};
    }, {capture: true, passive: true});
    doc.addEventListener('click', (e) => {
      if (rescuing) return;
      if (pending) {
        // The tap's own click came, wherever it landed.
        drop();
        return;
      }
      if (swallow && now() <= swallow.until && swallow.control.contains(e.target)) {
        swallow = null;
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    }, true);
  }

  // An iPhone reads its text size from the system body font of a hidden probe, again
  // whenever the probe's size changes.
  function followSystemText(win) {
    const doc = win.document;
    const zoom = root.textZoom || ((px) => px / 17);
    const probe = doc.createElement('span');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = 'position:absolute;visibility:hidden;pointer-events:none;font:-apple-system-body;';
    probe.textContent = 'A';
    doc.body.appendChild(probe);
    const read = () => {
      const px = parseFloat(win.getComputedStyle(probe).fontSize);
      if (px > 0) doc.documentElement.style.setProperty('--text-zoom', String(zoom(px)));
    };
    read();
    if (win.ResizeObserver) new win.ResizeObserver(read).observe(probe);
  }

  function applyPhoneLook(win) {
    const doc = win.document;
    const html = doc.documentElement;
    if (!html.classList.contains('phone-app')) return false;
    switchLayouts(doc.styleSheets);
    lockViewport(doc);
    if (!reducedMotion(win)) {
      const style = doc.createElement('style');
      style.textContent = transitionRules();
      (doc.head || html).appendChild(style);
    }
    const iphone = root.onIPhone ? root.onIPhone(win.navigator) : false;
    if (iphone) {
      mountTapRescue(win);
      const bridge = win.LumraTextSize;
      if (!(bridge && typeof bridge.fontScale === 'function')) {
        if (doc.body) followSystemText(win);
        else doc.addEventListener('DOMContentLoaded', () => followSystemText(win));
      }
    }
    return true;
  }

  const api = {PHONE_QUERY, LOCKED_VIEWPORT, mediaOnPhone, switchLayouts, mountTapRescue, applyPhoneLook};
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (typeof root.document !== 'undefined') {
    root.PhoneLook = api;
    applyPhoneLook(root);
  }
})(typeof window !== 'undefined' ? window : globalThis);
