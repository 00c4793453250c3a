// Home of the phone application: the language card, the recogniser's download, the
// modes, the getting-started checklist and the recent meetings, with the Saved meetings
// and Terms tabs, over a dock with the start button and the tab bar.

(function (root) {
  'use strict';

  const RECENT = 3;
  const TERMS_SAVE_MS = 600;
  const SAVED_SHOWN_MS = 1600;
  const ERROR_MS = 4000;
  const MODEL_POLL_MS = 1000;
  const MODEL_MB = 612;
  const FLIGHT_MS = 350;
  const STEPS = ['language', 'microphone', 'first_meeting', 'terms'];
  const START_KEYS = {one_on_one: 'home.start_conversation', watching: 'home.start_watching',
    talk: 'home.start_presenting', connect: 'home.start_connect'};

  function startKey(mode) {
    return START_KEYS[mode] || 'home.start_meeting';
  }

  // The steps done, by the settings, the microphone answer and the saved meetings.
  function stepsDone(s, mic, meetings, entries) {
    const heard = s.first_meeting_heard === true;
    return {
      language: !!s.meeting_pair,
      microphone: mic === true || (mic !== false && mic !== true && heard),
      first_meeting: heard || meetings.length > 0,
      terms: entries(String(s.glossary || '')).length > 0,
    };
  }

  function startHome(win) {
    const doc = win.document;
    const $ = (id) => doc.getElementById(id);
    const t = (k, v) => (typeof win.t === 'function' ? win.t(k, v) : k);
    const esc = win.esc;
    const invoke = (name, args) => {
      try {
        return Promise.resolve(win.invoke(name, args === undefined ? {} : args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
    const quiet = (p) => Promise.resolve(p).catch(() => undefined);
    const iphone = !!(win.onIPhone && win.onIPhone(win.navigator));
    const st = {settings: {}, caps: {}, mic: null, meetings: [], tab: 'home', missing: [], speech: [],
      downloading: false, model: null, done: null, termsMade: false, modelTimer: null};
    const lang = () => (win.I18N ? win.I18N.lang : 'en');
    const upper = (s) => (s ? s.charAt(0).toLocaleUpperCase(lang()) + s.slice(1) : s);
    const name = (code) => upper(win.languageName ? win.languageName(code) : String(code));
    const entries = (text) => (win.GlossaryFile ? win.GlossaryFile.entriesFromText(text) : []);
    const listOf = (xs) => {
      try {
        return new Intl.ListFormat(lang(), {type: 'conjunction'}).format(xs);
      } catch (e) {
        return xs.join(', ');
      }
    };

    let toastTimer = null;
    function say(text, ms) {
      const box = $('h-toast');
      box.textContent = text;
      box.hidden = false;
      win.clearTimeout(toastTimer);
      toastTimer = win.setTimeout(() => {
        box.hidden = true;
      }, ms || ERROR_MS);
    }

    // ---- tabs
    function openTab(tab) {
      st.tab = ['meetings', 'terms'].includes(tab) ? tab : 'home';
      for (const v of doc.querySelectorAll('.h-view')) v.hidden = v.dataset.view !== st.tab;
      for (const b of doc.querySelectorAll('.h-tab')) {
        const on = b.dataset.tab === st.tab;
        b.setAttribute('aria-selected', on ? 'true' : 'false');
        b.classList.toggle('on', on);
      }
      $('start').hidden = st.tab !== 'home';
      if (st.tab === 'terms') makeTerms();
      win.scrollTo(0, 0);
      try {
        win.history.replaceState(null, '', win.homeAddress(st.tab));
      } catch (e) {
        // An address that cannot change keeps the tab for this load only.
      }
    }
    for (const b of doc.querySelectorAll('.h-tab')) b.addEventListener('click', () => openTab(b.dataset.tab));
    win.lumraBack = () => {
      if (st.tab === 'home') return false;
      openTab('home');
      return true;
    };

    // ---- the language card
    function drawLanguage() {
      const s = st.settings;
      const mine = win.myLanguageOf(s, st.caps);
      const other = win.otherLanguageOf(s, st.caps);
      $('lang-mine').textContent = name(mine);
      if (other === 'auto') {
        const heard = [];
        const add = (c) => {
          if (c && c !== mine && !heard.includes(c)) heard.push(c);
        };
        for (const p of win.otherLanguages(st.caps, mine)) add(p.source);
        for (const c of win.autoHeard ? win.autoHeard(mine) : []) add(c);
        for (const c of st.missing) add(c);
        $('lang-other').textContent = t('settings.fields.other_language.options.auto');
        $('lang-heard').textContent = heard.map(name).join(', ');
      } else {
        $('lang-other').textContent = name(other);
        $('lang-heard').textContent = '';
      }
      const auto = other === 'auto';
      const parts = [];
      // Only an Android phone downloads its packs from here.
      const android = !iphone;
      if (auto && android && st.missing.length) {
        parts.push(t('home.language.packs_missing', {count: st.missing.length, languages: listOf(st.missing.map(name))}));
      }
      if (auto && android && st.speech.length) {
        parts.push(t('home.language.speech_missing', {count: st.speech.length, languages: listOf(st.speech.map(name))}));
      }
      $('packs').hidden = !parts.length;
      $('packs-text').textContent = parts.join(' ');
      const get = $('packs-get');
      get.disabled = st.downloading;
      get.textContent = t(st.downloading ? 'settings.fields.phone_tier.downloading' : 'home.language.packs_get');
    }
    function openLanguages() {
      const opened = win.openLanguageSheet ? win.openLanguageSheet({win, t, invoke, both: true}) : Promise.resolve(false);
      return opened.then((ok) => {
        if (!ok) quiet(invoke('open_window', {label: 'settings', page: 'general'}));
      });
    }
    $('lang-row').addEventListener('click', openLanguages);
    function askPacks() {
      return invoke('phone_auto_packs', {}).then((a) => {
        st.missing = a && Array.isArray(a.missing) ? a.missing.filter((x) => typeof x === 'string') : [];
        st.speech = a && Array.isArray(a.speech) ? a.speech.filter((x) => typeof x === 'string') : [];
      }, () => {
        st.missing = [];
        st.speech = [];
      }).then(drawLanguage);
    }
    $('packs-get').addEventListener('click', () => {
      if (st.downloading) return;
      st.downloading = true;
      drawLanguage();
      invoke('phone_download', {what: 'auto'}).catch((err) => {
        say(t('settings.fields.phone_tier.download_failed', {error: String(err)}));
      }).then(() => {
        st.downloading = false;
        return askPacks();
      });
    });

    // ---- the recogniser's model (an iPhone)
    function drawModel() {
      const card = $('model-card');
      const m = st.model;
      const shown = !!(m && typeof m === 'object' && m.mode !== 'system' &&
        (m.state === 'downloading' || m.state === 'waiting_wifi'));
      card.hidden = !shown;
      if (!shown) return stopPolling();
      if (m.state === 'downloading') {
        const pct = Math.floor(Math.max(0, Math.min(1, Number(m.progress) || 0)) * 100);
        card.innerHTML = '<p>' + esc(t('home.model.downloading', {percent: pct})) + '</p>' +
          '<div class="h-bar"><i style="width:' + pct + '%"></i></div>';
      } else {
        const size = Number(m.size_mb) > 0 ? Number(m.size_mb) : MODEL_MB;
        card.innerHTML = '<p>' + esc(t('home.model.waiting_wifi', {size})) + '</p>' +
          (m.cellular === false ? '<button type="button" class="p-btn" data-a="cellular">' + esc(t('home.model.cellular')) +
            '</button>' : '');
      }
      if (!st.modelTimer && doc.visibilityState !== 'hidden') {
        st.modelTimer = win.setInterval(() => {
          if (doc.visibilityState !== 'hidden') refreshModel();
        }, MODEL_POLL_MS);
      }
    }
    function stopPolling() {
      if (st.modelTimer) win.clearInterval(st.modelTimer);
      st.modelTimer = null;
    }
    function refreshModel() {
      if (!iphone) return Promise.resolve();
      return invoke('phone_model_state', {}).then((m) => {
        st.model = m;
      }, () => {
        st.model = null;
      }).then(drawModel);
    }
    $('model-card').addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('[data-a="cellular"]');
      if (!b) return;
      b.disabled = true;
      invoke('phone_model_download', {allowCellular: true}).then(refreshModel, () => {
        b.disabled = false;
      });
    });

    // ---- modes and the start button
    function drawModes() {
      const modes = win.modesFor ? win.modesFor(st.caps) : [];
      const current = win.modeOf ? win.modeOf(st.settings) : 'online';
      const box = $('modes');
      box.hidden = modes.length < 2;
      box.setAttribute('aria-label', t('phone.captions.mode'));
      box.innerHTML = modes.length < 2 ? '' : '<h3 class="h-label">' + esc(t('phone.captions.mode')) + '</h3>' +
        modes.map((m) => '<button type="button" class="p-choice" role="radio" data-mode="' + esc(m) + '" aria-checked="' +
          (m === current) + '"><span class="p-choice-label">' + esc(t('modes.' + m + '.name')) +
          '</span><span class="p-radio" aria-hidden="true"></span></button>').join('');
      $('start-text').textContent = t(startKey(current));
    }
    $('modes').addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('[data-mode]');
      if (!b || b.getAttribute('aria-checked') === 'true') return;
      invoke('set_mode', {mode: b.dataset.mode, start: false}).catch((err) => {
        if (!String(err).startsWith('mode-refused')) say(t('modes.failed'));
      });
    });
    $('start').addEventListener('click', () => {
      quiet(invoke('haptic', {}));
      // The button flies into the live screen's status line first, unless motion is reduced.
      const still = !!(win.matchMedia && win.matchMedia('(prefers-reduced-motion: reduce)').matches);
      $('start').classList.add('p-going');
      win.setTimeout(() => win.goLive(true, win), still ? 0 : FLIGHT_MS);
    });

    // ---- the checklist
    function drawChecklist() {
      const s = st.settings;
      const box = $('checklist');
      const done = stepsDone(s, st.mic, st.meetings, entries);
      const count = STEPS.filter((k) => done[k]).length;
      const first = st.done === null;
      const was = st.done || {};
      st.done = done;
      box.hidden = count === STEPS.length || s.checklist_dismissed === true;
      if (box.hidden) return;
      const folded = s.checklist_collapsed === true;
      let html = '<button type="button" class="h-check-head" data-a="fold" aria-expanded="' + !folded + '" title="' +
        esc(t(folded ? 'home.checklist.expand' : 'home.checklist.collapse')) + '"><b>' + esc(t('home.checklist.title')) +
        '</b><span>' + esc(t('home.checklist.count', {done: count, total: STEPS.length})) + '</span></button>' +
        '<div class="h-segs" aria-hidden="true">';
      for (let i = 0; i < STEPS.length; i++) {
        html += '<i class="' + (i < count ? 'lit' : '') + (!first && i < count && i >= STEPS.filter((k) => was[k]).length ?
          ' new' : '') + '"></i>';
      }
      html += '</div>';
      if (!folded) {
        html += '<ul class="h-steps">' + STEPS.map((k) => '<li><button type="button" class="h-step' + (done[k] ? ' done' : '') +
          (!first && done[k] && !was[k] ? ' new' : '') + '" data-step="' + k + '"' + (done[k] ? ' disabled' : '') +
          '><span class="h-tick" aria-hidden="true"></span>' + esc(t('home.checklist.' + k)) + '</button></li>').join('') +
          '</ul><button type="button" class="h-link" data-a="dismiss">' + esc(t('home.checklist.dismiss')) + '</button>';
      }
      box.innerHTML = html;
    }
    function saveSettings(patch) {
      Object.assign(st.settings, patch);
      return invoke('save_settings', {patch});
    }
    $('checklist').addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('button');
      if (!b) return;
      if (b.dataset.a === 'fold') {
        quiet(saveSettings({checklist_collapsed: st.settings.checklist_collapsed !== true}));
        return drawChecklist();
      }
      if (b.dataset.a === 'dismiss') {
        quiet(saveSettings({checklist_dismissed: true}));
        return drawChecklist();
      }
      const step = b.dataset.step;
      if (step === 'language') openLanguages();
      else if (step === 'terms') openTab('terms');
      else if (step) win.goLive(true, win);
    });

    // ---- the meetings
    function when(ms) {
      const d = new Date(Number(ms));
      if (!Number.isFinite(d.getTime())) return '';
      const day = new Date(d);
      day.setHours(0, 0, 0, 0);
      const today = new Date();
      today.setHours(0, 0, 0, 0);
      const ago = Math.round((today - day) / 86400000);
      const fmt = (o) => {
        try {
          return new Intl.DateTimeFormat(lang(), o).format(d);
        } catch (e) {
          return d.toISOString().slice(0, 10);
        }
      };
      const date = ago === 0 ? t('home.recent.today') : ago === 1 ? t('home.recent.yesterday') :
        fmt({month: 'short', day: 'numeric'});
      return date + ' · ' + fmt({hour: '2-digit', minute: '2-digit'});
    }
    function rowHtml(m) {
      const mine = win.myLanguageOf(st.settings, st.caps);
      let fallback = t('phone.ended.title');
      try {
        fallback += ' ' + new Intl.DateTimeFormat(lang(), {month: 'short', day: 'numeric', hour: '2-digit',
          minute: '2-digit'}).format(new Date(Number(m.started)));
      } catch (e) {
        // The bare fallback.
      }
      const mins = win.meetingMinutes(m);
      const line = [when(m.started), mins === null ? '' : t('home.recent.minutes', {count: mins}),
        win.languagesHeard(m.languages, mine, name)].filter((x) => x).join(' · ');
      return '<li><button type="button" class="h-meeting" data-id="' + esc(m.id) + '"><b>' +
        esc(win.savedTitle(m, mine, fallback)) + '</b><small>' + esc(line) + '</small></button></li>';
    }
    function drawMeetings() {
      const list = st.meetings;
      $('recent').innerHTML = list.length ? list.slice(0, RECENT).map(rowHtml).join('') :
        '<li class="h-empty"><b>' + esc(t('home.recent.empty_title')) + '</b><p>' + esc(t('home.recent.empty')) + '</p></li>';
      $('see-all').hidden = list.length <= RECENT;
      $('all-meetings').innerHTML = list.length ? list.map(rowHtml).join('') :
        '<li class="h-empty"><b>' + esc(t('home.recent.empty_title')) + '</b><p>' + esc(t('home.recent.empty')) + '</p></li>';
    }
    $('see-all').addEventListener('click', () => openTab('meetings'));
    for (const list of [$('recent'), $('all-meetings')]) {
      list.addEventListener('click', (e) => {
        const b = e.target.closest && e.target.closest('[data-id]');
        if (b) win.openSaved(b.dataset.id, win, st.tab);
      });
    }
    function askMeetings() {
      return invoke('saved_notes_list', {query: ''}).then((a) => {
        st.meetings = a && Array.isArray(a.meetings) ? a.meetings.filter((m) => m && typeof m.id === 'string') : [];
      }, () => {
        st.meetings = [];
      }).then(() => {
        drawMeetings();
        drawChecklist();
      });
    }

    // ---- terms, made when the tab first opens
    let termsTimer = null;
    function makeTerms() {
      if (st.termsMade) return;
      st.termsMade = true;
      const box = $('terms-box');
      box.innerHTML = '<textarea id="terms-field" class="input h-terms" rows="8" spellcheck="false"></textarea>' +
        '<p class="h-sub"><span id="terms-count"></span> <span id="terms-saved" class="h-saved" hidden></span></p>' +
        '<p class="h-hint">' + esc(t('settings.fields.glossary.hint')) + '</p>';
      const field = $('terms-field');
      field.value = String(st.settings.glossary || '');
      field.setAttribute('aria-label', t('home.tabs.terms'));
      const count = () => {
        $('terms-count').textContent = t('settings.fields.glossary.count', {count: entries(field.value).length});
      };
      count();
      field.addEventListener('input', () => {
        count();
        win.clearTimeout(termsTimer);
        termsTimer = win.setTimeout(saveTerms, TERMS_SAVE_MS);
      });
      field.addEventListener('blur', () => {
        win.clearTimeout(termsTimer);
        saveTerms();
      });
    }
    function saveTerms() {
      const field = $('terms-field');
      if (!field || field.value === String(st.settings.glossary || '')) return Promise.resolve();
      const text = field.value;
      return saveSettings({glossary: text}).then(() => {
        const mark = $('terms-saved');
        mark.textContent = t('home.terms.saved');
        mark.hidden = false;
        win.setTimeout(() => {
          mark.hidden = true;
        }, SAVED_SHOWN_MS);
        drawChecklist();
      }, (err) => say(String(err)));
    }
    $('terms-files').addEventListener('click', () => quiet(invoke('open_window', {label: 'settings', page: 'translation'})));

    function drawAll() {
      drawLanguage();
      drawModes();
      drawChecklist();
      drawMeetings();
    }

    async function load() {
      const a = await invoke('get_settings', {}).catch(() => null);
      st.caps = a && typeof a === 'object' ? a : {};
      st.settings = a && a.settings && typeof a.settings === 'object' ? Object.assign({}, a.settings) : {};
      if (a && a.listening === true) {
        win.goLive(false, win);
        return;
      }
      if (win.initI18n) await win.initI18n(st.settings.ui_language || 'auto').catch(() => false);
      if (win.translatePage) win.translatePage(doc);
      if (win.fillIcons) win.fillIcons(doc);
      const [mic] = await Promise.all([
        invoke('microphone_allowed', {}).then((v) => (v === true || v === false ? v : null), () => null),
        askMeetings(),
        askPacks(),
      ]);
      st.mic = mic;
      st.done = null;
      drawAll();
      openTab(win.homeTabOf(win.location.hash));
      await refreshModel();
      const on = (ch, h) => quiet(win.listen(ch, (e) => h(e && typeof e === 'object' && 'payload' in e ? e.payload : e)));
      await on('settings', (s) => {
        if (win.uiLanguageChanged && win.uiLanguageChanged(s)) return win.location.reload();
        st.settings = s && typeof s === 'object' ? Object.assign({}, s) : {};
        drawAll();
        askPacks();
      });
      await on('resume', () => win.goLive(false, win));
      await on('notes-saving', askMeetings);
      await on('notes-expired', askMeetings);
      doc.addEventListener('visibilitychange', () => {
        if (doc.visibilityState !== 'visible') return stopPolling();
        invoke('microphone_allowed', {}).then((v) => (v === true || v === false ? v : null), () => null).then((v) => {
          st.mic = v;
          drawChecklist();
        });
        refreshModel();
      });
    }

    const ready = load().catch((err) => {
      if (win.console) win.console.error('home:', err);
    });
    return {ready, openTab, get tab() {
      return st.tab;
    }, saveTerms};
  }

  const api = {startHome, startKey, stepsDone};
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (typeof document !== 'undefined' && root.document === document && document.getElementById('home')) {
    const go = () => {
      root.homePage = startHome(root);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go);
    else Promise.resolve().then(go);
  }
})(typeof window !== 'undefined' ? window : globalThis);
