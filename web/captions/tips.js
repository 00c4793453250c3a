// The tips of the marks after a line: shown on hover and focus (by the style sheet),
// placed here so that no clipping caption area cuts them, and shut by Escape.

(function (root) {
  'use strict';

  const TIP_MAX = 340;
  const TIP_INSET = 8;
  const TIP_GAP = 4;
  const MARK_SELECTOR = '.check, .nuance';

  function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(hi, v));
  }

  // Where a tip of `height` goes for a mark at `r` inside the clipping box `clip` of a
  // window `view` ({width, height}); all in window coordinates.
  function tipPlace(r, height, clip, view) {
    const width = Math.max(0, Math.min(TIP_MAX, clip.right - clip.left - 2 * TIP_INSET));
    if (r.top - height - TIP_GAP >= 0) {
      return {
        fixed: false, width, top: r.top - height - TIP_GAP,
        left: clamp(r.left, clip.left + TIP_INSET, clip.right - TIP_INSET - width),
      };
    }
    // No room above (the mini window): within the window, under the mark when it fits.
    const below = r.bottom + TIP_GAP;
    const lowest = view.height - TIP_INSET - height;
    return {
      fixed: true, width, top: Math.max(TIP_INSET, below <= lowest ? below : lowest),
      left: clamp(r.left, TIP_INSET, view.width - TIP_INSET - width),
    };
  }

  function clipBox(el, win) {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = win.getComputedStyle(p);
      if (/(hidden|auto|scroll|clip)/.test(s.overflow + s.overflowX)) {
        const b = p.getBoundingClientRect();
        if (b.width > 0) return {left: b.left, right: b.right};
      }
    }
    return {left: 0, right: win.innerWidth};
  }

  function place(mark, win) {
    const tip = mark.querySelector('.tip');
    if (!tip) return;
    const r = mark.getBoundingClientRect();
    const at = tipPlace(r, tip.getBoundingClientRect().height, clipBox(mark, win),
        {width: win.innerWidth, height: win.innerHeight});
    tip.style.position = 'fixed';
    tip.style.width = at.width + 'px';
    tip.style.left = Math.round(at.left) + 'px';
    tip.style.top = Math.round(at.top) + 'px';
    tip.classList.toggle('below', at.fixed);
  }

  function mountTips(doc) {
    doc = doc || root.document;
    const win = doc.defaultView;
    let pointed = null;
    const markOf = (el) => (el && el.closest ? el.closest(MARK_SELECTOR) : null);
    const open = (m) => m && m.querySelector('.tip');

    doc.addEventListener('pointerover', (e) => {
      const m = markOf(e.target);
      if (m === pointed) return;
      if (pointed) pointed.classList.remove('shut');
      pointed = open(m) ? m : null;
      if (pointed) place(pointed, win);
    });
    doc.addEventListener('focusin', (e) => {
      const m = markOf(e.target);
      if (open(m)) place(m, win);
    });
    doc.addEventListener('focusout', (e) => {
      const m = markOf(e.target);
      if (m && m !== pointed) m.classList.remove('shut');
    });
    win.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      const focused = markOf(doc.activeElement);
      const m = [focused, pointed].find((x) => x && x.isConnected && open(x) &&
          !x.classList.contains('shut'));
      if (!m) return;
      m.classList.add('shut');
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }

  const api = {TIP_MAX, tipPlace, mountTips};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
