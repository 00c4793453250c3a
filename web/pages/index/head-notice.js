// The one-line notice banner in the status row: the first notice card shown, its title,
// a tooltip with the whole card, copies of its buttons, and a way to open the whole
// card over the captions.

(function (root) {
  'use strict';

  function collapse(s) {
    return String(s || '').replace(/\s+/g, ' ').trim();
  }

  function visible(el) {
    return !!el && !el.hidden && el.style.display !== 'none';
  }

  // The card the banner stands for: the first notice card shown, none while an own card
  // is open.
  function rowNotice(cards) {
    const list = Array.from(cards || []);
    if (list.some((c) => c.classList.contains('own') && visible(c))) return null;
    return list.find((c) => c.classList.contains('notice') && visible(c)) || null;
  }

  function rowNoticeTip(texts) {
    return (texts || []).map(collapse).filter((s) => s).join('\n');
  }

  function cardTitle(card) {
    const b = card.querySelector('.txt b');
    if (b && collapse(b.textContent)) return collapse(b.textContent);
    const span = card.querySelector('span');
    return span ? collapse(span.textContent) : collapse(card.textContent);
  }

  function cardTexts(card) {
    const out = [];
    for (const el of card.querySelectorAll('.txt > *, p:not(.txt), label')) {
      if (!el.closest('[hidden]')) out.push(el.textContent);
    }
    return out;
  }

  function mountRowNotice(panel, row, t) {
    const doc = panel.ownerDocument;
    const rootEl = doc.documentElement;
    row.innerHTML = '<span class="txt"></span><span class="rn-btns"></span>' +
        '<input type="text" class="rn-field" hidden>' +
        '<button type="button" class="rn-more" aria-expanded="false"></button>';
    const txt = row.querySelector('.txt');
    const btns = row.querySelector('.rn-btns');
    const field = row.querySelector('.rn-field');
    const more = row.querySelector('.rn-more');
    if (typeof root.icon === 'function') more.innerHTML = root.icon('info');
    else more.textContent = 'i';
    let shown = null;
    let buttonsKey = '';

    const cards = () => Array.from(panel.querySelectorAll(':scope > .card'));

    function fold() {
      for (const c of panel.querySelectorAll(':scope > .card.expanded')) c.classList.remove('expanded');
      more.setAttribute('aria-expanded', 'false');
    }

    function copyButtons(card) {
      const own = Array.from(card.querySelectorAll('.btns button')).filter((b) => visible(b));
      const key = own.map((b) => b.className + '|' + b.textContent).join('\n');
      if (key === buttonsKey && btns.childElementCount === own.length) return;
      buttonsKey = key;
      btns.textContent = '';
      for (const b of own) {
        const copy = doc.createElement('button');
        copy.type = 'button';
        copy.className = b.className;
        copy.textContent = b.textContent;
        copy.addEventListener('click', () => b.click());
        btns.appendChild(copy);
      }
    }

    function redraw() {
      const off = rootEl.classList.contains('viewing') || rootEl.classList.contains('mini');
      const card = off ? null : rowNotice(cards());
      if (card !== shown) {
        fold();
        shown = card;
        buttonsKey = '';
      }
      row.hidden = !card;
      panel.classList.toggle('has-row-notice', !!card);
      if (!card) {
        btns.textContent = '';
        return;
      }
      txt.textContent = cardTitle(card);
      row.title = rowNoticeTip(cardTexts(card));
      more.title = t('captions.banner_notice.more');
      more.setAttribute('aria-label', more.title);
      copyButtons(card);
      const input = Array.from(card.querySelectorAll('input[type="text"]')).find(visible);
      field.hidden = !input;
      if (input) field.placeholder = input.placeholder;
    }

    more.addEventListener('click', () => {
      if (!shown) return;
      const open = !shown.classList.contains('expanded');
      fold();
      if (open) {
        shown.classList.add('expanded');
        more.setAttribute('aria-expanded', 'true');
      }
    });
    field.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || !shown) return;
      const input = Array.from(shown.querySelectorAll('input[type="text"]')).find(visible);
      if (!input) return;
      input.value = field.value;
      input.dispatchEvent(new doc.defaultView.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
    });
    doc.defaultView.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !panel.querySelector(':scope > .card.expanded')) return;
      fold();
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);

    // Cards and their parts are shown from many places (the speakers offer, the naming
    // question and its field among them): whatever is shown or hidden in them redraws the
    // banner, once for all the changes of a turn.
    const View = doc.defaultView;
    if (View && View.MutationObserver) {
      const watch = new View.MutationObserver(() => redraw());
      for (const card of cards()) watch.observe(card, {attributes: true, attributeFilter: ['hidden'], subtree: true});
    }

    redraw();
    return {redraw, get shown() {
      return shown;
    }};
  }

  const api = {rowNotice, rowNoticeTip, mountRowNotice};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
