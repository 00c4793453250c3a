// The row of the people heard in a meeting: one dot and name per speaker, renamed in
// place, merged with a long press, a right-click or the menu key.

(function (root) {
  'use strict';

  const PRESS_MS = 550;
  const NAME_MOST = 40;
  const MANY = 4;

  // o: t, esc, speakers() → numbers oldest first, name(n) → confirmed name or '',
  // label(n), talking() → number or null, colour(n), rename(n, name or null), merge(retired, kept).
  function mountParticipants(box, o) {
    const doc = box.ownerDocument;
    let typing = null;
    let pressTimer = null;

    function draw() {
      if (typing !== null) return;
      const list = o.speakers();
      box.hidden = list.length < 2 || (o.viewing && o.viewing());
      box.classList.toggle('many', list.length >= MANY);
      box.textContent = '';
      for (const n of list) {
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = 'ppl-one' + (o.talking() === n ? ' talk' : '');
        b.setAttribute('data-speaker', String(n));
        const shown = o.name(n) || o.label(n);
        b.title = o.t('captions.participants.tip', {speaker: shown});
        const dot = doc.createElement('span');
        dot.className = 'ppl-dot';
        dot.style.background = o.colour(n);
        const name = doc.createElement('span');
        name.className = 'ppl-name';
        name.textContent = shown;
        b.append(dot, name);
        box.appendChild(b);
      }
    }

    function rename(b, n) {
      typing = n;
      const field = doc.createElement('input');
      field.type = 'text';
      field.className = 'ppl-field';
      field.maxLength = NAME_MOST;
      field.value = o.name(n);
      field.placeholder = o.label(n);
      field.setAttribute('aria-label', o.t('captions.participants.rename', {speaker: o.name(n) || o.label(n)}));
      b.replaceWith(field);
      field.focus();
      let done = false;
      const finish = (keep) => {
        if (done) return;
        done = true;
        typing = null;
        if (keep) {
          const name = field.value.trim();
          if (name !== o.name(n)) o.rename(n, name || null);
        }
        draw();
      };
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) finish(true);
        else if (e.key === 'Escape') finish(false);
      });
      field.addEventListener('blur', () => finish(true));
    }

    async function merge(n) {
      const others = o.speakers().filter((x) => x !== n);
      if (!others.length || typeof root.appAsk !== 'function') return;
      const choices = others.map((x) => ({id: String(x), label: o.name(x) || o.label(x)}))
          .concat([{id: 'cancel', label: o.t('captions.participants.cancel')}]);
      const answer = await root.appAsk({title: o.t('captions.participants.merge_title'),
        body: o.t('captions.participants.merge_body', {speaker: o.name(n) || o.label(n)}), choices, cancel: 'cancel'});
      if (answer && answer !== 'cancel') o.merge(n, Number(answer));
    }

    const speakerOf = (e) => {
      const b = e.target.closest && e.target.closest('.ppl-one');
      return b ? {b, n: Number(b.getAttribute('data-speaker'))} : null;
    };
    box.addEventListener('click', (e) => {
      const s = speakerOf(e);
      if (s && !s.b.dataset.pressed) rename(s.b, s.n);
      if (s) delete s.b.dataset.pressed;
    });
    box.addEventListener('contextmenu', (e) => {
      const s = speakerOf(e);
      if (!s) return;
      e.preventDefault();
      merge(s.n);
    });
    box.addEventListener('keydown', (e) => {
      const s = speakerOf(e);
      if (s && (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10'))) {
        e.preventDefault();
        merge(s.n);
      }
    });
    box.addEventListener('pointerdown', (e) => {
      const s = speakerOf(e);
      if (!s) return;
      root.clearTimeout(pressTimer);
      pressTimer = root.setTimeout(() => {
        s.b.dataset.pressed = '1';
        merge(s.n);
      }, PRESS_MS);
    });
    for (const type of ['pointerup', 'pointerleave', 'pointercancel']) {
      box.addEventListener(type, () => root.clearTimeout(pressTimer));
    }
    draw();
    return {draw, typing: () => typing !== null};
  }

  const api = {PRESS_MS, NAME_MOST, mountParticipants};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
