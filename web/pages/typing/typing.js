// The speak-to-type card: paints the last view the controller sent and sends the clicks
// of its buttons back. It decides nothing itself.

(function (root) {
  'use strict';

  // The failure codes that have words of their own.
  const TYPING_FAILED = ['mic_denied', 'korean_missing', 'models_missing', 'no_room',
    'insert_permission', 'insert_clipboard', 'insert_blocked', 'insert_unsupported',
    'insert_no_target', 'insert_unconfirmed', 'insert_unsure', 'insert_held'];
  const NOTICES = ['nothing', 'not_ready', 'cancelled', 'expired'];
  const str = (v) => (typeof v === 'string' ? v : '');

  // The first few characters of a part of the text: the one that may have come out wrong,
  // or the one not typed.
  function opening(part) {
    const chars = Array.from(part.trim());
    return chars.length > 12 ? chars.slice(0, 12).join('').trimEnd() + '…' : chars.join('');
  }

  function failedStatus(view, t) {
    const code = str(view.code).replace(/-/g, '_');
    if (code.startsWith('undo_')) return t('typing.failed.undo');
    if (code === 'insert_unsure') {
      return t('typing.failed.insert_unsure', {from: opening(str(view.unsure) || str(view.text))});
    }
    if (code === 'insert_held') {
      return t('typing.failed.insert_held', {from: opening(str(view.rest) || str(view.text))});
    }
    if (TYPING_FAILED.includes(code)) return t('typing.failed.' + code);
    const error = view.error === undefined || view.error === null ? code : String(view.error);
    return t('typing.failed.other', {error});
  }

  // The card for a view: status text, words, hint, buttons and the dot's state.
  function typingView(view, t, keyLabel) {
    const card = {status: '', words: null, hint: '', buttons: [], busy: false, warning: false};
    if (!view || typeof view !== 'object') return card;
    const tone = {name: 'tone', label: t(view.tone === 'casual' ? 'typing.tone.casual' : 'typing.tone.polite')};
    const button = (name) => ({name, label: t('typing.' + name)});
    const both = {text: str(view.text), draft: str(view.draft)};
    const textOnly = {text: str(view.text), draft: ''};
    switch (view.phase) {
      case 'loading':
        return Object.assign(card, {status: t('typing.loading'), buttons: [button('cancel')], busy: true});
      case 'listening':
        return Object.assign(card, {status: t('typing.listening'), words: both,
          hint: view.toggle === true ? t('typing.toggle_hint', {keys: keyLabel(str(view.keys))})
            : t('typing.hold_hint'),
          buttons: [tone, button('cancel')]});
      case 'finishing':
        return Object.assign(card, {status: t('typing.finishing'), words: both,
          buttons: [tone, button('cancel')], busy: true});
      case 'preview': {
        const rewriting = view.rewriting === true;
        const buttons = [tone, button('cancel')];
        if (!rewriting) buttons.push(button('insert'));
        return Object.assign(card, {status: t(rewriting ? 'typing.rewriting' : 'typing.preview'),
          words: textOnly, hint: t('typing.preview_hint'), buttons, busy: rewriting});
      }
      case 'typing':
        return Object.assign(card, {status: t('typing.typing'), words: textOnly, busy: true});
      case 'done':
        return Object.assign(card, {status: t('typing.done'), words: textOnly,
          buttons: view.undo === true ? [button('undo')] : []});
      case 'undone':
        return Object.assign(card, {status: t('typing.undone')});
      case 'slow':
      case 'permission':
        return Object.assign(card, {status: t('typing.' + view.phase), warning: true});
      case 'failed':
        return Object.assign(card, {status: failedStatus(view, t),
          words: view.text === undefined ? null : textOnly, warning: true});
      default:
        if (NOTICES.includes(view.phase)) card.status = t('typing.' + view.phase);
        return card;
    }
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const quiet = (p) => (p && p.catch ? p.catch(() => {}) : p);
    const mac = String(root.navigator && root.navigator.platform || '').includes('Mac');
    const state = {view: null};

    function paint() {
      const card = typingView(state.view, (k, v) => root.t(k, v), (keys) => root.keyLabel(keys, mac));
      $('card').classList.toggle('busy', card.busy);
      $('card').classList.toggle('warning', card.warning);
      $('status').textContent = card.status;
      $('hint').textContent = card.hint;
      const words = card.words && (card.words.text || card.words.draft) ? card.words : null;
      $('words').hidden = !words;
      $('text').textContent = words ? words.text : '';
      $('draft').textContent = words ? words.draft : '';
      const row = $('buttons');
      row.replaceChildren(...card.buttons.map((b) => {
        const el = doc.createElement('button');
        el.type = 'button';
        el.className = 'btn sm ' + (b.name === 'insert' ? 'pri' : 'soft') + ' ty-' + b.name;
        el.dataset.action = b.name;
        el.textContent = b.label;
        el.addEventListener('click', () => quiet(root.invoke('speak_to_type_act', {action: b.name})));
        return el;
      }));
      row.hidden = card.buttons.length === 0;
    }

    // The window is as tall as its card: where the system cannot show through a window,
    // the rest of it would be a black band. Pages size windows in points, not in the
    // text-zoomed pixels they lay out in.
    function fit() {
      const w = root.__LUMRA__ && root.__LUMRA__.window;
      if (!w || typeof w.setSize !== 'function') return;
      const height = $('card').getBoundingClientRect().height;
      if (!(height > 0) || Math.abs(height - root.innerHeight) < 1) return;
      const zoom = root.outerWidth > 0 && root.innerWidth > 0 ? root.outerWidth / root.innerWidth : 1;
      quiet(w.setSize(Math.round(root.innerWidth * zoom), Math.ceil(height * zoom)));
    }

    // The window's title only: the card is all the window shows.
    function title() {
      const bar = root.titlebar('typing.window');
      if (bar) bar.remove();
    }

    async function load() {
      const s = (await root.loadSettings()).settings || {};
      await root.initI18n(s.ui_language || 'auto').catch(() => false);
      title();
      paint();
      if (typeof root.ResizeObserver === 'function') new root.ResizeObserver(fit).observe($('card'));
      root.addEventListener('resize', fit);
      fit();
      await quiet(root.listen('speak-to-type', (e) => {
        state.view = e && 'payload' in e ? e.payload : e;
        paint();
      }));
      try {
        state.view = await root.invoke('speak_to_type_view');
      } catch (e) {
        // The next event brings the view.
      }
      paint();
      quiet(root.listen('settings', root.followUiLanguage(async () => {
        title();
        paint();
      })));
      return state;
    }

    return {load, state, paint};
  }

  const api = {typingView, TYPING_FAILED, mountTyping: mount};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.TypingPage = api;

  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('card') && doc.body.classList.contains('typing'), () => {
      root.TypingPage.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
