// The phone look's first step, run in a page's head: whether the page runs in the phone
// application, and the pages' zoom by the system's text size. On a desktop nothing is
// set, so the desktop layouts apply by the window's width alone.

(function (root) {
  'use strict';

  const BODY_PX = 17;
  const ZOOM_LEAST = 0.88;
  const ZOOM_MOST = 2;

  function onPhoneApp(nav) {
    const n = nav || {};
    const ua = String(n.userAgent || '');
    const platform = String(n.platform || '');
    if (/Android/.test(ua)) return true;
    if (/^(iPhone|iPad|iPod)/.test(platform)) return true;
    return /^Mac/.test(platform) && Number(n.maxTouchPoints) > 1;
  }

  function onIPhone(nav) {
    return onPhoneApp(nav) && !/Android/.test(String((nav && nav.userAgent) || ''));
  }

  // The system body size in px as the pages' zoom.
  function textZoom(px) {
    const size = Number(px);
    if (!Number.isFinite(size) || size <= 0) return 1;
    return Math.round(Math.min(ZOOM_MOST, Math.max(ZOOM_LEAST, size / BODY_PX)) * 100) / 100;
  }

  const api = {onPhoneApp, onIPhone, textZoom};
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (typeof root.document !== 'undefined') {
    Object.assign(root, api);
    if (onPhoneApp(root.navigator)) {
      const html = root.document.documentElement;
      html.classList.add('phone-app');
      const bridge = root.LumraTextSize;
      if (bridge && typeof bridge.fontScale === 'function') {
        html.style.setProperty('--text-zoom', String(textZoom(Number(bridge.fontScale()) * BODY_PX)));
      }
    }
  }
})(typeof window !== 'undefined' ? window : globalThis);
