// The notes window: the captions bar's notes panel in a window of its own, following the
// running meeting (notes, marks, questions, saving), kept only in the page's memory.

(function (root) {
  'use strict';

  const ENDED_KEY = 'lumra-meeting-ended';
  const STATUS_MS = 4000;
  const MODEL_NOTICES = {'notes-loading': 'loading', 'notes-ready': 'ready', 'notes-unavailable': 'unavailable'};
  const OWN_LOADING = ['translation model', 'reverse speech recognition'];

  // Whether an engine event is taken: after the end of a meeting only "state" events,
  // until a run's state other than "stopped" arrives.
  function takes(ignoring, event) {
    if (!ignoring) return true;
    return !!event && event.kind === 'state';
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const quiet = (p) => (p && p.catch ? p.catch(() => {}) : p);
    const t = (k, v) => root.t(k, v);
    // The saving card names the language bilingual notes are written in.
    const languageName = (code) => {
      if (!code) return '';
      const key = 'settings.languages.' + code;
      return typeof root.has === 'function' && root.has(key) ? t(key) : String(code).toUpperCase();
    };
    const state = {settings: {}, notes: null, model: null, slow: false, ignoring: false};
    let statusTimer = null;
    let marks = null;
    let ask = null;
    let saving = null;

    const viewing = () => state.settings.profile === 'viewing';
    const captionsOnly = () => state.slow || root.IndexPage.sameLanguage(state.settings);
    const masked = (s) => (state.settings.mask_personal === true && root.IndexPage.personalMask ?
      root.IndexPage.personalMask(String(s === undefined || s === null ? '' : s)) : s);
    const text = (s) => root.esc(masked(s));
    const toCaptions = (event, payload) => quiet(root.__LUMRA__ && root.__LUMRA__.emitTo ?
      root.__LUMRA__.emitTo('captions', event, payload) : null);

    function flash(message) {
      $('status').textContent = message;
      clearTimeout(statusTimer);
      statusTimer = setTimeout(() => ($('status').textContent = ''), STATUS_MS);
    }

    function drawBody() {
      const options = {t, esc: root.esc, text};
      const body = $('body');
      if (state.notes) body.innerHTML = root.IndexPage.notesHtml(state.notes, options);
      else if (state.slow) body.innerHTML = root.IndexPage.slowNotesHtml(options);
      else if (root.IndexPage.sameLanguage(state.settings)) body.innerHTML = root.IndexPage.sameLanguageNotesHtml(state.model, options);
      else body.innerHTML = '<p class="n-empty">' + root.esc(t('notes.empty')) + '</p>';
      $('ask').hidden = root.IndexPage.sameLanguage(state.settings);
    }

    function closePanel() {
      quiet(root.invoke('notes_window', {open: false}));
      toCaptions('notes-window-closed');
    }

    function takeSettings(answer) {
      const a = answer && typeof answer === 'object' ? answer : {};
      if (a.settings && typeof a.settings === 'object') state.settings = a.settings;
      state.slow = a.notes_slow === true;
    }

    function onEngine(e) {
      if (!e || typeof e !== 'object') return;
      if (e.kind === 'state') {
        if (e.state === 'stopped') {
          try {
            root.sessionStorage.setItem(ENDED_KEY, '1');
          } catch (err) {
            // Without storage the next page takes the final notes too.
          }
          root.location.reload();
          return;
        }
        state.ignoring = false;
        if (e.state === 'loading' && !OWN_LOADING.includes(e.what)) {
          if (ask) ask.reset();
          state.model = null;
          drawBody();
        }
        return;
      }
      if (!takes(state.ignoring, e) || viewing()) return;
      if (e.kind === 'notes') {
        state.notes = e.notes !== undefined ? e.notes : e;
        drawBody();
        if (marks) marks.draw();
      } else if (e.kind === 'answer') {
        if (ask) ask.answer(e);
      } else if (e.kind === 'notice' && MODEL_NOTICES[e.notice]) {
        state.model = MODEL_NOTICES[e.notice];
        drawBody();
      }
    }

    async function load() {
      try {
        state.ignoring = root.sessionStorage.getItem(ENDED_KEY) === '1';
        root.sessionStorage.removeItem(ENDED_KEY);
      } catch (err) {
        state.ignoring = false;
      }
      let answer = null;
      try {
        answer = await root.invoke('get_settings');
      } catch (err) {
        answer = null;
      }
      takeSettings(answer);
      await root.initI18n(state.settings.ui_language || 'auto').catch(() => false);
      root.translatePage(doc);
      if (root.icon) $('close').innerHTML = root.icon('x');
      $('close').setAttribute('aria-label', t('notes.close'));
      $('close').addEventListener('click', closePanel);
      const listen = (event, handler) => quiet(root.listen(event, (ev) => handler(ev && ev.payload)));
      const keys = () => (root.keyLabel ? root.keyLabel(root.IndexPage.MARK_KEYS || '') : '');
      marks = root.IndexPage.mountMarks({t, esc: root.esc, text, invoke: root.invoke, flash, box: $('marks'),
        tool: $('mark-tool'), hist: $('hist'), notes: () => state.notes, keys, touch: () => false,
        viewing, onScreen: () => null});
      ask = root.IndexPage.mountAsk($('ask'), {t, esc: root.esc, text, invoke: root.invoke, listen, clock: () => null,
        openAt: (ids) => toCaptions('notes-show-lines', ids), keys: () => ''});
      saving = root.IndexPage.mountSaving($('saving'), {t, esc: root.esc, invoke: root.invoke, listen, flash,
        captionsOnly, languageName, changed: (s) => {
          $('where').textContent = s && s.on ? t('notes.saved_here') : t('notes.on_device');
        }});
      drawBody();
      $('body').addEventListener('click', (ev) => {
        const take = ev.target.closest && ev.target.closest('[data-notes="take"]');
        if (take) {
          quiet(root.invoke('take_notes'));
          return;
        }
        const item = ev.target.closest && ev.target.closest('[data-lines]');
        if (item) toCaptions('notes-show-lines', root.IndexPage.linesOf(item));
      });
      $('marks').addEventListener('click', (ev) => {
        const item = ev.target.closest && ev.target.closest('.m-text[data-lines]');
        if (item) toCaptions('notes-show-lines', root.IndexPage.linesOf(item));
      });
      doc.addEventListener('keydown', (ev) => {
        if (ev.key !== 'Escape' || ev.defaultPrevented) return;
        if (ev.target && ev.target.closest && ev.target.closest('.m-input')) return;
        closePanel();
      });
      listen('marks', (p) => marks.take(p));
      listen('engine', onEngine);
      listen('notes-now', (p) => {
        if (!p || typeof p !== 'object' || state.ignoring || viewing()) return;
        if (p.notes && typeof p.notes === 'object') state.notes = p.notes;
        if (typeof p.model === 'string') state.model = p.model;
        drawBody();
        if (p.ask === true && ask) ask.focus();
      });
      quiet(root.listen('settings', root.followUiLanguage(() => root.location.reload())));
      listen('settings', async () => {
        let fresh = null;
        try {
          fresh = await root.invoke('get_settings');
        } catch (err) {
          fresh = null;
        }
        if (!fresh) return;
        takeSettings(fresh);
        drawBody();
        marks.draw();
      });
      await Promise.all([marks.start(), saving.start()]);
      toCaptions('notes-wanted');
      return state;
    }

    return {load, state};
  }

  const api = {ENDED_KEY, takes, mountNotesWindow: mount};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.NotesWindowPage = api;

  const doc = root.document;
  if (doc && doc.getElementById && !root.LUMRA_NO_AUTOSTART) {
    const go = () => {
      if (doc.getElementById('saving')) root.NotesWindowPage.loaded = mount().load();
    };
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', go);
    else go();
  }
})(typeof window !== 'undefined' ? window : globalThis);
