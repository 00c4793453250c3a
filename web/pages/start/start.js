// The start window: the mode, the languages and two switches, each saved as it is made,
// the start button, and the offer to resume a meeting that was cut off.

(function (root) {
  'use strict';

  const START_ROWS = [
    {id: 'online', mode: 'online', icon: 'monitor', start: 'home.start_meeting'},
    {id: 'in_person', mode: 'in_person', icon: 'people', start: 'home.start_meeting'},
    {id: 'one_on_one', mode: 'in_person', icon: 'chat', start: 'home.start_conversation', face: true},
    {id: 'watching', mode: 'watching', icon: 'video', start: 'home.start_watching'},
    {id: 'talk', mode: 'talk', icon: 'mic', start: 'home.start_presenting'},
  ];
  const RESUME_KEYS = {online: 'start.resume.meeting', in_person: 'start.resume.meeting',
    watching: 'start.resume.watching', talk: 'start.resume.presenting'};
  const DEFAULT_PACKS = ['business', 'idioms', 'ko-slang'];
  const PACKS_KEY = 'lumra.start_packs';
  const FACE_KEY = 'lumra.face_next';
  const NOTICE_MS = 4000;

  function startKeyOf(id) {
    const row = START_ROWS.find((r) => r.id === id);
    return (row || START_ROWS[0]).start;
  }

  function resumeKeyOf(mode) {
    return Object.prototype.hasOwnProperty.call(RESUME_KEYS, mode) ? RESUME_KEYS[mode] : null;
  }

  function offeredRows(caps) {
    const modes = root.modesFor(caps);
    return START_ROWS.filter((r) => modes.includes(r.mode));
  }

  function chosenRow(settings, face, caps) {
    const mode = root.modeOf(settings);
    const rows = offeredRows(caps);
    const id = mode === 'in_person' && face ? 'one_on_one' : mode;
    return rows.find((r) => r.id === id) || rows[0] || START_ROWS[0];
  }

  function termsOn(settings) {
    const packs = settings && settings.term_packs;
    return Array.isArray(packs) && packs.length > 0;
  }

  function termCount(settings) {
    const G = root.GlossaryFile;
    const text = settings && typeof settings.glossary === 'string' ? settings.glossary : '';
    return G ? G.entriesFromText(text).length : 0;
  }

  function termsLabel(t, settings) {
    if (!termsOn(settings)) return t('start.terms_off');
    const n = termCount(settings);
    return n > 0 ? t('start.terms_on', {count: n}) : t('start.terms_default');
  }

  function storage() {
    try {
      return root.localStorage || null;
    } catch (e) {
      return null;
    }
  }

  function stored(key) {
    try {
      const s = storage();
      return s ? s.getItem(key) : null;
    } catch (e) {
      return null;
    }
  }

  function store(key, value) {
    try {
      const s = storage();
      if (!s) return;
      if (value === null) s.removeItem(key);
      else s.setItem(key, value);
    } catch (e) {
      // Without storage the packs come back as the defaults and one-to-one opens whole.
    }
  }

  function packsToRestore() {
    let packs = null;
    try {
      packs = JSON.parse(stored(PACKS_KEY));
    } catch (e) {
      packs = null;
    }
    const texts = Array.isArray(packs) ? packs.filter((p) => typeof p === 'string') : [];
    return texts.length ? texts : DEFAULT_PACKS.slice();
  }

  function errorText(e) {
    return e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const t = root.t;
    const state = {settings: {}, caps: {}, face: false, busy: false, drawnIn: null};

    const warn = (text) => root.toast((root.icon ? root.icon('warn') : '') + root.esc(text), NOTICE_MS);
    const closeWindow = () => {
      const w = root.__LUMRA__ && root.__LUMRA__.window;
      if (w) w.close().catch(() => {});
    };
    const quiet = (p) => Promise.resolve(p).catch(() => {});

    function save(patch) {
      Object.assign(state.settings, patch);
      draw();
      return root.invoke('save_settings', {patch: patch}).catch((e) => warn(errorText(e)));
    }

    function drawModes() {
      const box = $('modes');
      const rows = offeredRows(state.caps);
      const chosen = chosenRow(state.settings, state.face, state.caps);
      box.setAttribute('aria-label', t('start.modes_label'));
      box.textContent = '';
      for (const r of rows) {
        const on = r.id === chosen.id;
        const el = doc.createElement('div');
        el.className = 'mode-row' + (on ? ' on' : '');
        el.setAttribute('role', 'radio');
        el.setAttribute('aria-checked', on ? 'true' : 'false');
        el.setAttribute('tabindex', on ? '0' : '-1');
        el.setAttribute('data-row', r.id);
        el.innerHTML = '<span class="mode-ico">' + root.icon(r.icon) + '</span>' +
            '<span class="mode-txt"><span class="mode-name">' + root.esc(t('start.' + r.id + '.name')) +
            '</span><span class="mode-hint">' + root.esc(t('start.' + r.id + '.hint')) + '</span></span>' +
            '<span class="ring" aria-hidden="true"></span>';
        box.appendChild(el);
      }
      $('start').textContent = t(startKeyOf(chosen.id));
      $('room-row').hidden = chosen.id !== 'in_person';
      $('room-view').checked = !!state.settings.room_view;
    }

    function drawLanguages() {
      root.fillPairLists($('mine'), $('other'), state.settings, state.caps, t('start.auto'));
    }

    function drawSwitches() {
      $('speakers').checked = !!state.settings.speakers;
      $('terms').checked = termsOn(state.settings);
      $('terms-label').textContent = termsLabel(t, state.settings);
    }

    function draw() {
      drawModes();
      drawLanguages();
      drawSwitches();
      $('start').disabled = state.busy;
    }

    function pick(id) {
      const chosen = chosenRow(state.settings, state.face, state.caps);
      if (chosen.id === id) return;
      const row = START_ROWS.find((r) => r.id === id);
      if (!row) return;
      state.face = !!row.face;
      if (root.modeOf(state.settings) === row.mode) {
        draw();
        return;
      }
      const before = Object.assign({}, state.settings);
      Object.assign(state.settings, root.modePatch(row.mode));
      draw();
      root.invoke('set_mode', {mode: row.mode, start: false}).catch(() => {
        state.settings = before;
        draw();
        warn(t('modes.failed'));
      });
    }

    function start() {
      if (state.busy) return;
      state.busy = true;
      $('start').disabled = true;
      const row = chosenRow(state.settings, state.face, state.caps);
      store(FACE_KEY, row.face ? '1' : null);
      root.invoke('set_mode', {mode: row.mode, start: true, face: !!row.face})
          .then(closeWindow, failedStart);
    }

    function failedStart(e) {
      store(FACE_KEY, null);
      state.busy = false;
      $('start').disabled = false;
      $('resume-go').disabled = false;
      $('resume-dismiss').disabled = false;
      warn(t(errorText(e).startsWith('mode-refused') ? 'modes.failed' : 'start.failed'));
    }

    let resumeMode = null;
    function askResume() {
      return root.invoke('interrupted_meeting').then((answer) => {
        const mode = answer && typeof answer === 'object' ? answer.mode : answer;
        const key = resumeKeyOf(mode);
        resumeMode = key ? mode : null;
        $('resume').hidden = !key;
        if (key) $('resume-go').textContent = t(key);
      }, () => {
        resumeMode = null;
        $('resume').hidden = true;
      });
    }

    function resume() {
      if (state.busy || !resumeMode) return;
      state.busy = true;
      $('start').disabled = true;
      $('resume-go').disabled = true;
      $('resume-dismiss').disabled = true;
      store(FACE_KEY, null);
      root.invoke('set_mode', {mode: resumeMode, start: true}).then(closeWindow, failedStart);
    }

    function wire() {
      $('modes').addEventListener('click', (e) => {
        const row = e.target.closest('.mode-row');
        if (row) pick(row.getAttribute('data-row'));
      });
      $('modes').addEventListener('keydown', (e) => {
        const step = {ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1}[e.key];
        if (!step) return;
        e.preventDefault();
        const rows = offeredRows(state.caps);
        const at = rows.findIndex((r) => r.id === chosenRow(state.settings, state.face, state.caps).id);
        const next = rows[(at + step + rows.length) % rows.length];
        pick(next.id);
        const el = $('modes').querySelector('[data-row="' + next.id + '"]');
        if (el) el.focus();
      });
      $('mine').addEventListener('change', () => {
        save(root.myLanguagePatch(state.settings, state.caps, $('mine').value));
      });
      $('other').addEventListener('change', () => {
        save(root.otherLanguagePatch(state.settings, state.caps, $('other').value));
      });
      $('speakers').addEventListener('change', () => save({speakers: $('speakers').checked}));
      $('room-view').addEventListener('change', () => save({room_view: $('room-view').checked}));
      $('terms').addEventListener('change', () => {
        if ($('terms').checked) {
          save({term_packs: packsToRestore()});
        } else {
          if (termsOn(state.settings)) store(PACKS_KEY, JSON.stringify(state.settings.term_packs));
          save({term_packs: []});
        }
      });
      $('start').addEventListener('click', start);
      $('resume-go').addEventListener('click', resume);
      $('resume-dismiss').addEventListener('click', () => {
        $('resume').hidden = true;
        resumeMode = null;
        quiet(root.invoke('interrupted_meeting_dismiss'));
      });
      $('open-saved').addEventListener('click', () => quiet(root.invoke('open_window', {label: 'saved'})));
      $('open-settings').addEventListener('click', () => {
        quiet(root.invoke('open_window', {label: 'settings'}));
      });
    }

    function chrome() {
      root.titlebar('start.window');
      root.translatePage(doc);
      $('arrow').innerHTML = root.icon('chev');
      $('lock').innerHTML = root.icon('lock');
    }

    async function load() {
      const {answer: a, settings} = await root.loadSettings();
      if (a.listening) {
        quiet(root.invoke('open_window', {label: 'captions'}));
        closeWindow();
        return state;
      }
      state.settings = Object.assign({}, settings);
      state.caps = a;
      await root.initI18n(state.settings.ui_language || 'auto').catch(() => false);
      chrome();
      wire();
      // A phone shows no drop-down list: each is a row that opens its options in a sheet.
      if (typeof root.phoneSelect === 'function') {
        for (const id of ['other', 'mine']) {
          root.phoneSelect($(id), {win: root, title: $(id).closest('label').querySelector('span').textContent});
        }
      }
      draw();
      await askResume();
      quiet(root.listen('settings', (e) => {
        const s = e && e.payload;
        if (!s || typeof s !== 'object') return;
        state.settings = Object.assign({}, s);
        draw();
      }));
      quiet(root.listen('settings', root.followUiLanguage(async () => {
        chrome();
        draw();
        await askResume();
      })));
      return state;
    }

    return {load, state};
  }

  const api = {START_ROWS, DEFAULT_PACKS, startKeyOf, resumeKeyOf, offeredRows, chosenRow,
    termsLabel, termCount, packsToRestore, mountStart: mount};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.StartPage = api;

  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('modes'), () => {
      root.StartPage.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
