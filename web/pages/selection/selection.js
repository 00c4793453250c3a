// The selection tool's window: the grabbed text, translated or polished on the device,
// then copied, put back over the selection, or that replacement undone.

(function (root) {
  'use strict';

  const EDIT_PAUSE_MS = 600;
  const TONE_KEY = 'selection-tone';
  const NAMED = ['en', 'ko', 'ja', 'zh', 'es'];
  const str = (v) => (typeof v === 'string' ? v : '');

  const letters = (s) => Array.from(str(s)).filter((c) => /\p{L}/u.test(c));
  const isHangul = (c) => /[\uAC00-\uD7A3\u1100-\u11FF\u3130-\u318F]/u.test(c);
  const isLatin = (c) => /[A-Za-z\u00C0-\u024F]/u.test(c);

  // Korean (some Hangul, every letter Hangul or Latin) or English (every letter Latin).
  function polishable(text) {
    const all = letters(text);
    if (all.length === 0) return false;
    return all.every((c) => isHangul(c) || isLatin(c));
  }

  function errorKey(error) {
    const e = str(error);
    if (e === 'models-missing') return 'selection.errors.models';
    if (e === 'language') return 'selection.errors.language';
    if (e.startsWith('no-room')) return 'selection.errors.no_room';
    if (e === 'no-target') return 'selection.errors.no_target';
    if (e === 'accessibility') return 'selection.errors.accessibility';
    return 'selection.errors.failed';
  }

  // What the window shows for a model: the main text, the direction line, the notes and
  // which buttons show and work.
  function selectionView(m, t, languageName) {
    const out = {main: '', quiet: true, direction: '', notes: '', undo: false, copy: false,
      replaceShown: !!m.replace, replace: false, polishEnabled: polishable(m.text)};
    const blank = str(m.text).trim() === '';
    if (blank && m.undo && !m.error) {
      return Object.assign(out, {main: t('selection.replaced'), undo: true, replaceShown: false,
        copyShown: false});
    }
    out.copyShown = true;
    if (m.error) return Object.assign(out, {main: t(errorKey(m.error))});
    if (blank) return Object.assign(out, {main: t('selection.empty')});
    if (m.busy) {
      const key = m.loading ? 'selection.loading'
        : m.task === 'polish' ? 'selection.polishing' : 'selection.translating';
      return Object.assign(out, {main: t(key)});
    }
    if (!m.result) return out;
    const code = str(m.result.language);
    const language = NAMED.includes(code) ? languageName(code) : code;
    const text = str(m.result.text);
    const check = Array.isArray(m.result.check) ? m.result.check : [];
    return Object.assign(out, {
      main: text, quiet: false,
      direction: t(m.task === 'polish' ? 'selection.polished_in' : 'selection.translated_into', {language}),
      notes: check.map((c) => t('selection.check.' + c)).join(' '),
      copy: text !== '', replace: !!m.replace && text !== '',
    });
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const quiet = (p) => (p && p.catch ? p.catch(() => {}) : p);
    const t = (k, v) => root.t(k, v);
    const storedTone = () => {
      try {
        return root.localStorage.getItem(TONE_KEY) === 'casual' ? 'casual' : 'polite';
      } catch (e) {
        return 'polite';
      }
    };
    const m = {id: null, text: '', replace: false, undo: false, task: 'translate', tone: storedTone(),
      busy: false, loading: false, result: null, error: null};
    let asked = 0;
    let editTimer = null;

    function paint() {
      const v = selectionView(m, t, root.languageName);
      $('result').textContent = v.main;
      $('result').classList.toggle('quiet', v.quiet);
      $('direction').textContent = v.direction;
      $('notes').textContent = v.notes;
      $('undo').hidden = !v.undo;
      $('copy').hidden = !v.copyShown;
      $('copy').disabled = !v.copy;
      $('replace').hidden = !v.replaceShown;
      $('replace').disabled = !v.replace;
      $('tab-polish').disabled = !v.polishEnabled;
      for (const task of ['translate', 'polish']) {
        $('tab-' + task).setAttribute('aria-selected', String(m.task === task));
      }
      for (const tone of ['casual', 'polite']) {
        $('tone-' + tone).setAttribute('aria-pressed', String(m.tone === tone));
      }
    }

    async function run() {
      if (m.task === 'polish' && !polishable(m.text)) m.task = 'translate';
      m.result = null;
      m.error = null;
      if (str(m.text).trim() === '') {
        m.busy = false;
        paint();
        return;
      }
      const mine = ++asked;
      m.busy = true;
      m.loading = false;
      paint();
      let answer = null;
      let error = null;
      try {
        answer = await root.invoke('selection_run', {task: m.task, text: m.text, tone: m.tone});
      } catch (e) {
        error = typeof e === 'string' ? e : String(e && e.message ? e.message : e);
      }
      if (mine !== asked) return;
      m.busy = false;
      m.loading = false;
      m.result = error ? null : answer;
      m.error = error;
      paint();
    }

    async function take() {
      let current = null;
      try {
        current = await root.invoke('selection_current');
      } catch (e) {
        return;
      }
      if (!current || typeof current !== 'object' || current.id === m.id) return;
      Object.assign(m, {id: current.id, text: str(current.text), replace: current.replace === true,
        undo: current.undo === true, result: null, error: null});
      $('source').value = m.text;
      if (m.text === '') $('source').focus();
      quiet(run());
    }

    function best() {
      if (!m.result || str(m.result.text) === '') return;
      if (m.replace) quiet(replace());
      else quiet(copy());
    }

    async function replace() {
      try {
        await root.invoke('selection_replace', {text: str(m.result && m.result.text)});
      } catch (e) {
        m.error = String(e);
        paint();
      }
    }

    async function copy() {
      try {
        await root.invoke('selection_copy', {text: str(m.result && m.result.text)});
      } catch (e) {
        m.error = String(e);
        paint();
      }
    }

    function wire() {
      $('close').addEventListener('click', () => quiet(root.invoke('selection_close')));
      $('copy').addEventListener('click', () => quiet(copy()));
      $('replace').addEventListener('click', () => quiet(replace()));
      $('undo').addEventListener('click', async () => {
        try {
          await root.invoke('selection_undo');
          m.undo = false;
        } catch (e) {
          m.error = String(e);
        }
        paint();
      });
      for (const task of ['translate', 'polish']) {
        $('tab-' + task).addEventListener('click', () => {
          if (m.task === task) return;
          m.task = task;
          quiet(run());
        });
      }
      for (const tone of ['casual', 'polite']) {
        $('tone-' + tone).addEventListener('click', () => {
          if (m.tone === tone) return;
          m.tone = tone;
          try {
            root.localStorage.setItem(TONE_KEY, tone);
          } catch (e) {
            // Kept for this window only.
          }
          quiet(run());
        });
      }
      $('source').addEventListener('input', () => {
        m.text = $('source').value;
        m.replace = false;
        m.undo = false;
        root.clearTimeout(editTimer);
        editTimer = root.setTimeout(() => quiet(run()), EDIT_PAUSE_MS);
        paint();
      });
      doc.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          quiet(root.invoke('selection_close'));
        } else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
          e.preventDefault();
          best();
        }
      });
    }

    function chrome() {
      // The page draws its own title row; the window's title is set all the same.
      const bar = root.titlebar('selection.window');
      if (bar) bar.remove();
      root.translatePage(doc);
    }

    async function load() {
      const s = (await root.loadSettings()).settings || {};
      await root.initI18n(s.ui_language || 'auto').catch(() => false);
      chrome();
      wire();
      paint();
      await quiet(root.listen('selection', () => quiet(take())));
      await quiet(root.listen('selection-loading', () => {
        if (!m.busy) return;
        m.loading = true;
        paint();
      }));
      quiet(root.listen('settings', root.followUiLanguage(async () => {
        chrome();
        paint();
      })));
      await take();
      return m;
    }

    return {load, model: m};
  }

  const api = {polishable, errorKey, selectionView, mountSelection: mount};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.SelectionPage = api;

  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('source') && doc.body.classList.contains('selection'), () => {
      root.SelectionPage.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
