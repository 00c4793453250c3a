// Questions about the meeting, answered on this computer from the lines and notes in
// memory; only the answer to the newest question is taken.

(function (root) {
  'use strict';

  const ASK_MOST = 300;
  const ASK_QUICK_CHIPS = ['summary', 'todo', 'recent'];
  const ASK_BAR_CHIPS = ASK_QUICK_CHIPS;
  const ASK_KEYS = 'CommandOrControl+Shift+Slash';

  // Rises within the page even when the clock does not.
  function nextAskId(last, now) {
    return Math.max(Math.floor(Number(now) || 0), (Number(last) || 0) + 1);
  }

  const OUTCOMES = {'not-said': 'ask.not_said', 'no-lines': 'ask.no_lines', closed: 'ended.ask_closed'};

  // What an answer shows: the text with its sources, or the plain reason there is none.
  function answerView(a) {
    const outcome = a && typeof a.outcome === 'string' ? a.outcome : a && a.found === true ? 'found' : '';
    if (outcome === 'found' || (a && typeof a.text === 'string' && a.text && !outcome)) {
      return {kind: 'found', text: a.text || '', lines: Array.isArray(a.lines) ? a.lines : []};
    }
    if (outcome === 'withheld') {
      return {kind: 'withheld', key: 'ask.withheld', unsupported: Array.isArray(a.unsupported) ? a.unsupported : [],
        hidden: typeof a.text === 'string' ? a.text : ''};
    }
    return {kind: outcome || 'unavailable', key: OUTCOMES[outcome] || 'ask.unavailable'};
  }

  // What an empty ask field says. The field's own hint shares its box and wraps where a
  // placeholder would be cut; it is the one text the field shows, and it goes while the
  // field holds a question. A field without one (the captions' bar) takes a placeholder.
  function askHint(field, text) {
    const hint = field.parentElement && field.parentElement.querySelector('.ask-hint');
    if (!hint) {
      field.placeholder = text;
      return;
    }
    if (hint.textContent !== text) hint.textContent = text;
    field.setAttribute('aria-label', text);
  }

  // o: t, esc, text (masking), invoke, listen, clock(line id) → time or null, openAt(ids),
  // keys(), warming().
  function mountAsk(box, o) {
    const doc = box.ownerDocument;
    const e = o.esc;
    // The blank placeholder lets the style sheet tell an empty field from one in use.
    box.innerHTML = '<div class="ask-field"><span class="ask-box"><input type="text" class="ask-input" placeholder=" " ' +
        'maxlength="' + ASK_MOST + '"><span class="ask-hint" aria-hidden="true"></span></span>' +
        '<button type="button" class="ask-clear" hidden></button></div><div class="ask-chips">' +
        ASK_QUICK_CHIPS.map((c) => '<button type="button" class="chip" data-chip="' + c + '"></button>').join('') +
        '</div><div class="ask-out" aria-live="polite"></div>';
    const field = box.querySelector('.ask-input');
    const clear = box.querySelector('.ask-clear');
    const out = box.querySelector('.ask-out');
    let last = 0;
    let asked = null; // {id, question, answer}

    function texts() {
      askHint(field, o.t(o.warming && o.warming() ? 'ask.placeholder_warm' : 'ask.placeholder'));
      field.title = o.t('ask.note') + '\n' + o.t('ask.shortcut', {keys: o.keys ? o.keys() : ''});
      clear.textContent = o.t('ask.clear');
      for (const c of box.querySelectorAll('[data-chip]')) c.textContent = o.t('ask.quick.' + c.getAttribute('data-chip'));
    }

    function draw() {
      clear.hidden = !asked;
      if (!asked) {
        out.innerHTML = '';
        return;
      }
      const q = '<p class="ask-q">' + o.text(asked.question) + '</p>';
      if (!asked.answer) {
        out.innerHTML = q + '<p class="ask-a sweep">' + e(o.t('ask.working')) + '</p>';
        return;
      }
      const v = asked.answer;
      if (v.kind === 'found') {
        const chips = v.lines.map((id) => {
          const at = o.clock(id);
          return '<button type="button" class="chip src n-item" data-lines="' + e(id) + '">' +
              e(at || o.t('ask.line', {n: id})) + '</button>';
        }).join('');
        out.innerHTML = q + '<p class="ask-a">' + o.text(v.text) + '</p>' + (chips ? '<p class="ask-src">' +
            e(o.t('ask.from')) + ' ' + chips + '</p>' : '') + '<p class="ask-made">' + e(o.t('ask.made')) + '</p>';
      } else if (v.kind === 'withheld') {
        out.innerHTML = q + '<p class="ask-a" data-withheld="' + e(v.hidden) + '">' + e(o.t(v.key)) + '</p>' +
            (v.unsupported.length ? '<p class="ask-missing">' + e(o.t('ask.not_in_captions',
              {words: v.unsupported.join(', ')})) + '</p>' : '');
      } else {
        out.innerHTML = q + '<p class="ask-a">' + e(o.t(v.key)) + '</p>';
      }
    }

    function ask(text) {
      const question = String(text === undefined ? field.value : text).trim();
      if (!question) return null;
      if (text !== undefined && asked && !asked.answer) return null;
      const id = nextAskId(last, Date.now());
      last = id;
      asked = {id, question, answer: null};
      field.value = '';
      draw();
      Promise.resolve(o.invoke('ask', {id, question})).catch(() => {
        if (asked && asked.id === id && !asked.answer) {
          asked.answer = {kind: 'unavailable', key: 'ask.unavailable'};
          draw();
        }
      });
      return id;
    }

    field.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        if (ev.isComposing) return;
        ev.preventDefault();
        ask();
      } else if (ev.key === 'Escape') {
        field.value = '';
      }
    });
    clear.addEventListener('click', () => {
      asked = null;
      draw();
    });
    box.addEventListener('click', (ev) => {
      const chip = ev.target.closest && ev.target.closest('[data-chip]');
      if (chip) ask(o.t('ask.quick.' + chip.getAttribute('data-chip')));
      const src = ev.target.closest && ev.target.closest('.ask-src [data-lines]');
      if (src && o.openAt) o.openAt([Number(src.getAttribute('data-lines'))]);
    });
    texts();
    return {
      ask,
      texts,
      focus: () => field.focus(),
      reset() {
        asked = null;
        draw();
      },
      // Another window may ask too: only the newest question's answer, while it waits.
      answer(a) {
        if (!asked || asked.answer || !a || a.id !== asked.id) return false;
        asked.answer = answerView(a);
        draw();
        return true;
      },
      state: () => asked,
      field,
      doc,
    };
  }

  const api = {ASK_MOST, ASK_QUICK_CHIPS, ASK_BAR_CHIPS, ASK_KEYS, nextAskId, answerView, askHint, mountAsk};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
