// The web view's own right-click menu only where it helps: over selected text and in
// fields the user types into. Run by the native side before every page.

(function (root) {
  'use strict';

  const TEXT_TYPES = ['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number'];

  function editable(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable) return true;
    const owner = el.closest && el.closest('[contenteditable]');
    if (owner && String(owner.getAttribute('contenteditable')).toLowerCase() !== 'false') {
      return true;
    }
    const tag = String(el.tagName).toLowerCase();
    if (tag === 'textarea') return !el.disabled;
    if (tag === 'input') {
      const type = String(el.getAttribute('type') || '').toLowerCase();
      return !el.disabled && TEXT_TYPES.includes(type);
    }
    return false;
  }

  function browserMenuWanted(el, selected) {
    if (typeof selected === 'string' && selected.trim() !== '') return true;
    return editable(el);
  }

  const api = {browserMenuWanted};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);

  if (typeof root.addEventListener === 'function' && !root.__lumraBrowserMenu) {
    root.__lumraBrowserMenu = true;
    root.addEventListener('contextmenu', (e) => {
      const sel = root.getSelection ? String(root.getSelection() || '') : '';
      const target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
      if (!browserMenuWanted(target, sel)) e.preventDefault();
    }, true);
  }
})(typeof window !== 'undefined' ? window : globalThis);
