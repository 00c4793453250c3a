// Panels that scroll without a scrollbar, marked "more-below" while content lies
// beneath what shows, so their style can fade the edge.

(function (root) {
  'use strict';

  const QUIET_PANELS = [
    '.panel > .card', '.panel > .card .txt', '.note-pop', '.notes-body', 'aside#notes',
    '.notes-save', '.notes .ask-out', '.card-ask', '.sheet', '.side', '.room > aside',
  ].join(', ');

  function moreBelow(el) {
    return el.scrollHeight - el.scrollTop - el.clientHeight > 1;
  }

  function markPanel(el) {
    const more = moreBelow(el);
    if (el.classList.contains('more-below') !== more) el.classList.toggle('more-below', more);
  }

  function markAll(scope) {
    for (const el of scope.querySelectorAll(QUIET_PANELS)) markPanel(el);
  }

  // Whether a change may move what a panel holds: it is inside one, holds one, or adds
  // or removes one.
  function touchesPanel(record) {
    const at = record.target.nodeType === 1 ? record.target : record.target.parentElement;
    if (!at) return false;
    if (at.closest(QUIET_PANELS) || at.querySelector(QUIET_PANELS)) return true;
    for (const list of [record.addedNodes, record.removedNodes]) {
      for (const n of list || []) {
        if (n.nodeType === 1 && (n.matches(QUIET_PANELS) || n.querySelector(QUIET_PANELS))) return true;
      }
    }
    return false;
  }

  function quietScroll(doc, win) {
    if (doc.documentElement.classList.contains('phone-app')) return null;
    let pending = false;
    const soon = () => {
      if (pending) return;
      pending = true;
      win.requestAnimationFrame(() => {
        pending = false;
        markAll(doc);
      });
    };
    doc.addEventListener('scroll', (e) => {
      const el = e.target;
      if (el && el.nodeType === 1 && el.matches(QUIET_PANELS)) markPanel(el);
    }, true);
    win.addEventListener('resize', soon);
    // Class changes are left out: the marking itself makes them. Changes outside every
    // panel (a clock ticking, the level dots moving) are let be: marking reads the
    // panels' heights, which lays the page out.
    const watch = new win.MutationObserver((records) => {
      if (records.some(touchesPanel)) soon();
    });
    watch.observe(doc.documentElement, {
      childList: true, subtree: true, characterData: true, attributes: true,
      attributeFilter: ['hidden', 'open', 'style'],
    });
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => markAll(doc));
    else markAll(doc);
    return watch;
  }

  const api = {QUIET_PANELS, markPanel, markAll, touchesPanel, quietScroll};
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else if (typeof document !== 'undefined') {
    quietScroll(document, root);
  }
})(typeof window !== 'undefined' ? window : globalThis);
