// The ask field under the captions of a floating window: a question or a quick chip
// opens the notes on their ask view and asks there.

(function (root) {
  'use strict';

  const ASK_BAR_HEIGHT = 44;

  // o: t, esc, chips, viewing(), open(question) (opens the notes for a question and asks).
  function mountAskBar(bar, o) {
    const e = o.esc;
    bar.innerHTML = '<input type="text" class="ask-input" maxlength="300"><div class="ask-chips">' +
        (o.chips || []).map((c) => '<button type="button" class="chip" data-chip="' + e(c) + '"></button>').join('') +
        '</div>';
    const field = bar.querySelector('.ask-input');
    const texts = () => {
      field.placeholder = o.t('ask.placeholder');
      for (const c of bar.querySelectorAll('[data-chip]')) c.textContent = o.t('ask.quick.' + c.getAttribute('data-chip'));
    };
    const go = (question) => {
      if (o.viewing()) return;
      const q = String(question).trim();
      if (!q) return;
      field.value = '';
      o.open(q);
    };
    field.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        go(field.value);
      } else if (ev.key === 'Escape') {
        field.value = '';
      }
    });
    bar.addEventListener('click', (ev) => {
      const chip = ev.target.closest && ev.target.closest('[data-chip]');
      if (chip) go(o.t('ask.quick.' + chip.getAttribute('data-chip')));
    });
    texts();
    return {texts, field};
  }

  const api = {ASK_BAR_HEIGHT, mountAskBar};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
