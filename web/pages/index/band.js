// The caption band over a video lets clicks through to the video except over the parts
// it reports, once per frame when they change.

(function (root) {
  'use strict';

  function visibleRects(els) {
    const out = [];
    for (const el of els) {
      if (!el || el.hidden) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) {
        out.push([Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]);
      }
    }
    return out;
  }

  // The parts of the band that take clicks: the status row's children, cards, the
  // menus; the whole panel while the history is open or the band unlocked.
  function bandRects(doc) {
    const panel = doc.getElementById('panel');
    const html = doc.documentElement;
    if (panel && (panel.classList.contains('open') || html.classList.contains('unlocked'))) return visibleRects([panel]);
    const parts = [];
    const head = doc.querySelector('.head');
    if (head) parts.push(...head.children);
    parts.push(...doc.querySelectorAll('.card:not([hidden])'), doc.getElementById('more-menu'),
        doc.querySelector('.mode-menu'));
    return visibleRects(parts);
  }

  function mountBand(o) {
    const doc = o.doc || root.document;
    const html = doc.documentElement;
    let last = null;
    let pending = false;
    const send = () => {
      pending = false;
      const rects = o.viewing() ? bandRects(doc) : [];
      const key = JSON.stringify(rects);
      if (key === last) return;
      last = key;
      Promise.resolve(o.invoke('band_handle', {rects})).catch(() => {
        last = null;
      });
    };
    const soon = () => {
      if (pending) return;
      pending = true;
      (root.requestAnimationFrame || ((f) => root.setTimeout(f, 16)))(send);
    };
    if (root.ResizeObserver) new root.ResizeObserver(soon).observe(doc.body);
    if (root.MutationObserver) {
      const head = doc.querySelector('.head');
      // What moves the status row's parts: children, their classes and hiding; the level
      // dots' style at every step of the voice does not.
      if (head) {
        new root.MutationObserver(soon).observe(head, {
          subtree: true, childList: true, attributes: true, attributeFilter: ['hidden', 'class'],
        });
      }
      const panel = doc.getElementById('panel');
      if (panel) new root.MutationObserver(soon).observe(panel, {attributes: true, attributeFilter: ['hidden', 'class']});
      new root.MutationObserver(soon).observe(html, {attributes: true, attributeFilter: ['class']});
    }
    const hint = doc.getElementById('band-hint');
    o.listen('band', (p) => {
      const through = !!(p && p.through);
      const unlocked = !!(p && p.unlocked);
      html.classList.toggle('pass', through);
      html.classList.toggle('unlocked', unlocked);
      if (hint) {
        hint.hidden = !unlocked;
        hint.textContent = unlocked ? o.t('captions.band.unlocked') : '';
      }
      soon();
    });
    soon();
    return {refresh: soon, rects: () => bandRects(doc)};
  }

  const api = {bandRects, mountBand};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
