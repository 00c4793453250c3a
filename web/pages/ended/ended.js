// The end-of-meeting card: the final notes, the marked moments and their translation,
// saving them as Markdown, and questions about the meeting while its engine is kept.

(function (root) {
  'use strict';

  const FAILED_MS = 5000;
  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : '');
  const NO_NOTES = {off: 'ended.no_notes_off', late: 'ended.no_notes_late', little: 'ended.no_notes_little'};

  function spanText(card, ui) {
    const from = new Date(Number(card.started));
    const to = new Date(Number(card.ended));
    if (!Number.isFinite(from.getTime()) || !Number.isFinite(to.getTime())) return '';
    const day = from.toLocaleString(ui || undefined, {year: 'numeric', month: 'short', day: 'numeric',
      hour: '2-digit', minute: '2-digit'});
    return day + ' – ' + to.toLocaleTimeString(ui || undefined, {hour: '2-digit', minute: '2-digit'});
  }

  // The card as a saved document, for the Markdown the saved meetings window makes too.
  function cardDocument(card) {
    const d = {notes: card.notes, marks: list(card.marks), made: card.made, started: card.started};
    if (card.translation && typeof card.translation === 'object') d.translation = card.translation;
    return d;
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const quiet = (p) => (p && p.catch ? p.catch(() => {}) : p);
    const t = (k, v) => root.t(k, v);
    const ui = () => root.I18N && root.I18N.lang;
    const state = {card: null, mask: false, closed: false, quotes: []};
    let ask = null;

    const masked = (s) => (state.mask && root.IndexPage.personalMask ? root.IndexPage.personalMask(str(s)) : str(s));
    const text = (s) => root.esc(masked(s));

    function failed(e) {
      root.appToast(t('saved.failed', {error: String(e && e.message ? e.message : e)}), FAILED_MS);
    }

    function dateOf(card) {
      const d = new Date(Number(card.started));
      return Number.isFinite(d.getTime()) ? d.toLocaleString(ui() || undefined, {year: 'numeric',
        month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit'}) : '';
    }

    function markdown() {
      return root.IndexPage.exportMarkdown(cardDocument(state.card), t, dateOf(state.card), root.tIn, new Date());
    }

    function button(key, cls, action) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = cls;
      b.textContent = t(key);
      b.addEventListener('click', () => quiet(Promise.resolve().then(action).catch(failed)));
      return b;
    }

    async function save() {
      const dialog = root.__LUMRA__ && root.__LUMRA__.dialog;
      if (!dialog) return;
      const path = await dialog.save({defaultPath: root.IndexPage.meetingFileName(state.card.started),
        filters: [{name: 'Markdown', extensions: ['md']}]});
      if (!path) return;
      await root.invoke('saved_notes_export', {path, text: markdown()});
      root.appToast(t('saved.exported', {path}));
    }

    async function print() {
      try {
        await root.invoke('saved_notes_print');
      } catch (e) {
        root.print();
      }
    }

    function drawCard() {
      const box = $('card');
      box.textContent = '';
      const card = state.card;
      if (!card) {
        const p = doc.createElement('p');
        p.className = 'e-gone';
        p.textContent = t('ended.gone');
        box.appendChild(p);
        $('ask-area').hidden = true;
        return;
      }
      const h = doc.createElement('h1');
      h.textContent = t('ended.title');
      const span = doc.createElement('p');
      span.className = 'e-span';
      span.textContent = spanText(card, ui());
      box.append(h, span);
      // Its notes are still being made: it has nothing else to show yet.
      if (card.making === true) {
        const p = doc.createElement('p');
        p.className = 'e-making';
        p.setAttribute('role', 'status');
        p.textContent = t('notes.making');
        box.appendChild(p);
        drawAsk();
        return;
      }
      if (card.saved === true) {
        const p = doc.createElement('p');
        p.className = 'e-saved';
        p.appendChild(doc.createTextNode(t('ended.saved')));
        p.appendChild(button('ended.open_saved', 'btn ghost sm', () =>
          root.invoke('open_window', {label: 'saved'})));
        box.appendChild(p);
      }
      const notes = doc.createElement('section');
      const options = {t, esc: root.esc, text, ui: ui(), tIn: root.tIn};
      // The notes script escapes every text it draws.
      const why = NO_NOTES[card.no_notes];
      if (why) {
        notes.innerHTML = root.IndexPage.marksHtml(card.marks, Object.assign({}, options,
            {heading: t('marks.saved_title'), original: true, notes: card.notes, editable: false}));
        const p = doc.createElement('p');
        p.className = 'e-why';
        p.textContent = t(why);
        notes.appendChild(p);
      } else {
        notes.innerHTML = root.IndexPage.docNotesHtml(cardDocument(card), options);
      }
      box.appendChild(notes);
      const bar = doc.createElement('div');
      bar.className = 'e-bar';
      bar.appendChild(button('ended.save', 'btn pri sm', save));
      if (card.saved !== true) {
        const note = doc.createElement('span');
        note.className = 'e-note';
        note.textContent = t('ended.gone_on_close');
        note.title = t('ended.not_kept');
        bar.appendChild(note);
      }
      const more = button('ended.more', 'btn ghost sm', () => {
        const open = bar.querySelector('.e-menu');
        if (open) return open.remove();
        const menu = doc.createElement('div');
        menu.className = 'e-menu';
        menu.append(
            button('saved.copy', 'btn ghost sm', async () => {
              menu.remove();
              await root.invoke('saved_notes_copy', {text: markdown()});
              root.appToast(t('saved.copied'));
            }),
            button('saved.print', 'btn ghost sm', () => {
              menu.remove();
              return print();
            }));
        bar.appendChild(menu);
      });
      more.textContent = '⋯';
      more.title = t('ended.more');
      more.setAttribute('aria-label', t('ended.more'));
      bar.appendChild(more);
      box.appendChild(bar);
      drawAsk();
    }

    function drawAsk() {
      const card = state.card;
      const open = !!(card && card.ask === true);
      // A card being made takes no questions yet, and none of an earlier card are shown.
      $('ask-area').hidden = (!open && !state.closed) || !!(card && card.making === true);
      if (!card) return;
      $('ask-area').querySelector('.ask').hidden = !open || state.closed;
      $('ask-hint').textContent = state.closed || !open ? t('ended.ask_closed') :
        t('ended.ask_hint', {count: Number.isFinite(Number(card.ask_minutes)) ? card.ask_minutes : 5});
      if (ask) ask.texts();
    }

    function drawQuotes() {
      const box = $('quotes');
      box.textContent = '';
      for (const q of state.quotes) {
        if (!q || typeof q !== 'object') continue;
        const p = doc.createElement('blockquote');
        p.className = 'e-quote';
        const said = str(q.target) || str(q.source);
        if (q.speaker !== undefined && q.speaker !== null) {
          const who = doc.createElement('b');
          who.textContent = t('saved.speaker', {n: q.speaker}) + ' ';
          p.appendChild(who);
        }
        p.appendChild(doc.createTextNode(masked(said)));
        if (str(q.source) && str(q.target) && q.source !== q.target) {
          const src = doc.createElement('span');
          src.className = 'e-src';
          src.textContent = masked(q.source);
          p.appendChild(src);
        }
        box.appendChild(p);
      }
    }

    async function loadCard() {
      let card = null;
      try {
        card = await root.invoke('ended_card');
      } catch (e) {
        card = null;
      }
      state.card = card && typeof card === 'object' ? card : null;
      state.closed = false;
      state.quotes = [];
      if (state.card && state.card.translation && root.loadPack) {
        const tr = state.card.translation;
        await Promise.all([tr.from, tr.language].filter((c) => typeof c === 'string')
            .map((c) => quiet(root.loadPack(c))));
      }
      if (ask) ask.reset();
      drawQuotes();
      drawCard();
    }

    // The window is as tall as what it shows, up to the screen: the rest of a taller one
    // would stand empty. Pages size windows in points, not in text-zoomed pixels.
    function fit() {
      const w = root.__LUMRA__ && root.__LUMRA__.window;
      if (!w || typeof w.setSize !== 'function') return;
      const height = doc.body.getBoundingClientRect().height;
      if (!(height > 0) || Math.abs(height - root.innerHeight) < 1) return;
      const zoom = root.outerWidth > 0 && root.innerWidth > 0 ? root.outerWidth / root.innerWidth : 1;
      const most = root.screen && root.screen.availHeight > 0 ? root.screen.availHeight : Infinity;
      quiet(w.setSize(Math.round(root.innerWidth * zoom), Math.min(most, Math.ceil(height * zoom))));
    }

    function chrome() {
      root.titlebar('ended.window');
      root.translatePage(doc);
    }

    async function load() {
      const s = (await root.loadSettings()).settings || {};
      state.mask = s.mask_personal === true;
      await root.initI18n(s.ui_language || 'auto').catch(() => false);
      chrome();
      ask = root.IndexPage.mountAsk($('ask'), {t, esc: root.esc, text,
        invoke: (name, args) => root.invoke(name === 'ask' ? 'ended_ask' : name, args),
        clock: () => null,
        openAt: (ids) => {
          const last = ask && ask.state();
          const quotes = last && last.answer && Array.isArray(last.quotes) ? last.quotes : [];
          state.quotes = quotes.filter((q) => q && ids.includes(Number(q.id)));
          drawQuotes();
        }});
      await loadCard();
      if (typeof root.ResizeObserver === 'function') new root.ResizeObserver(fit).observe(doc.body);
      fit();
      quiet(root.listen('ended-card', () => loadCard()));
      quiet(root.listen('ended-ask', () => {
        state.closed = true;
        drawAsk();
      }));
      quiet(root.listen('engine', (e) => {
        const a = e && e.payload;
        if (!a || a.kind !== 'answer' || !ask) return;
        if (ask.answer(a)) {
          ask.state().quotes = list(a.quotes);
        }
      }));
      quiet(root.listen('settings', (e) => {
        const next = e && e.payload;
        if (!next || typeof next !== 'object' || next.mask_personal === undefined) return;
        if ((next.mask_personal === true) !== state.mask) {
          state.mask = next.mask_personal === true;
          drawCard();
          drawQuotes();
        }
      }));
      quiet(root.listen('settings', root.followUiLanguage(async () => {
        chrome();
        drawCard();
        drawQuotes();
      })));
      return state;
    }

    return {load, state};
  }

  const api = {spanText, cardDocument, mountEnded: mount};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.EndedPage = api;

  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('card'), () => {
      root.EndedPage.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
