// The captions window: its frame. The sections of the page (pages/index/*.js, under
// `IndexPage`) share one context: the bridge and the kit, the elements, and the few
// values several of them read (the settings, where the window sits, the lines kept, the
// engine's state, the status row's notes). Each section keeps the rest to itself and
// gives the others a small interface. The frame routes the engine's events, follows the
// settings, and runs the page from load to the reload at the end of a meeting.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  function startPage(win) {
    const R = P.rules;
    const doc = win.document;
    const html = doc.documentElement;
    const $ = (id) => doc.getElementById(id);
    const t = (k, v) => (typeof win.t === 'function' ? win.t(k, v) : k);
    const has = (k) => (typeof win.has === 'function' ? win.has(k) : false);
    const {esc, invoke, listenPayload: listen} = win;
    const now = () => Date.now();
    // The page's own pieces are on `IndexPage`, the kit's on the window.
    const kit = (name) => {
      const f = Object.hasOwn(P, name) ? P[name] : win[name];
      return typeof f === 'function' ? f : null;
    };
    const quiet = (p) => Promise.resolve(p).catch(() => undefined);

    // What the pieces of the other parts of the window give; each stands in with the
    // plain behaviour until its script is on the page.
    const near = {
      view() {
        const make = kit('personalView');
        if (make) {
          const v = make(t, esc);
          v.on = c.settings.mask_personal === true;
          return v;
        }
        return {on: false, hide: (s) => String(s), html: (s) => s, text: esc, bind() {}};
      },
      findKeywords: (list, texts) => (kit('findKeywords') ? P.findKeywords(list, texts) : []),
      markKeywords: (text, list) => (kit('markKeywords') ? P.markKeywords(text, list, esc) : esc(text)),
      withTerms: (text, line, field, plain, inside) => (kit('withTerms') ?
          P.withTerms(text, line, field, c.meanings, plain, inside) : plain(text)),
      termMarks: (line) => (kit('termMarks') ? P.termMarks(line, c.meanings) : ''),
      langTag: (line) => (kit('tagShown') && kit('langTagHtml') && P.tagShown(line, c.pair) ?
          P.langTagHtml(line, t, esc) : ''),
      mask: (s) => (kit('personalMask') && c.pv.on ? P.personalMask(s) : s),
    };

    const el = {
      panel: $('panel'), head: doc.querySelector('.head'), state: $('state'), dot: $('dot'),
      wave: $('wave'), glow: $('m-glow'), noteChip: $('note-chip'), notePop: $('note-pop'),
      rowNotice: $('row-notice'), readyBar: $('ready-bar'), videoLang: $('video-lang'),
      samePill: $('same-pill'), chip: $('chip'), cloud: $('cloud'), cloudHeard: $('cloud-heard'),
      saveState: $('save-state'), hist: $('hist'), remind: $('remind'), prev: $('prev'),
      warmup: $('warmup'), cur: $('cur'), enLive: $('en-live'), english: $('english'),
      pause: $('pause-tool'), whisper: $('whisper-tool'), mini: $('mini-tool'),
      myWords: $('my-words-tool'), history: $('history'), close: $('close'),
      endLabel: $('end-label'),
    };

    // The page's shared state: what more than one section reads or writes. The helpers
    // and the sections themselves join it below.
    const c = {
      settings: {}, notesSlow: false, mac: false, meanings: {},
      pv: null, // the personal-details view, made again when its setting changes
      place: R.placement({}), bubbles: null, showEnglish: false, originalAlways: false, epoch: 0,
      pair: {source: 'en', target: 'ko'},
      names: {}, seen: new Set(), retired: new Set(), opened: new Set(), // speakers and bubbles opened
      lines: [], lastId: -1, partialId: -1, draft: null, alertWords: [], translationUnavailable: false,
      curKind: null, // 'line', 'draft', 'music', 'reminder', 'action', 'failure', 'sample'
      actionAbout: null,
      engineState: null, dropping: false, reloading: false, pauseAsked: null,
      saving: {on: false}, keeping: false, soon: false,
      // The status row's notes and the run's details, from the notices and the states.
      notice: null, tipOverride: '', whisperNote: null, heat: null, otherSeen: -1, run: {}, translator: null,
      deviceKeepsUp: null, boostPaused: false, cloudHeard: false, noSound: null, unheard: null, speechHeld: null,
      videoLanguage: null,
      // Pieces of the kit, once mounted.
      modeSwitch: null, liveStatus: null, stateNotes: null, banner: null, ready: null, follow: null, jump: null,
      glow: null,
    };
    const langName = (code) => {
      if (!code) return '';
      const key = 'settings.languages.' + code;
      return has(key) ? t(key) : String(code).toUpperCase();
    };
    const viewing = () => c.place.viewing;
    const reading = () => c.settings.whisper === true || (viewing() && c.settings.viewing_dub === true);
    const input = () => P.heardInput(c.settings, viewing());
    const nameOf = (n) => (n === null || n === undefined ? '' :
        c.names[n] || t('captions.speakers.label', {n}));
    let clockFormat = null;
    const clock = (at) => {
      const lang = win.I18N ? win.I18N.lang : 'en';
      try {
        if (!clockFormat || clockFormat.lang !== lang) {
          clockFormat = {lang, f: new Intl.DateTimeFormat(lang, {hour: '2-digit', minute: '2-digit', hourCycle: 'h23'})};
        }
        return clockFormat.f.format(new Date(at));
      } catch (e) {
        const d = new Date(at);
        return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
      }
    };

    // The pieces of this window that other parts fill in (marks, speakers, alerts, the
    // notes); each does nothing until then.
    const hooks = {
      lineKept() {}, alert() {}, refined() {}, state() {}, notes() {}, settings() {}, event() {},
      mine() {},
    };

    // Writes only what changed, so a steady row costs no layout.
    function setText(node, text) {
      if (node.textContent !== text) node.textContent = text;
    }
    function setTitle(node, text) {
      if (node.title !== text) node.title = text;
    }
    c.pv = near.view();
    Object.assign(c, {win, doc, html, $, t, has, esc, now, kit, invoke, listen, quiet, near, el, langName, viewing,
      reading, input, nameOf, clock, hooks, setText, setTitle, sameLanguage: (s) => P.sameLanguage(s)});
    c.glow = kit('edgeGlow') ? win.edgeGlow({glow: el.glow, dots: [el.wave], listening: false}) :
        {level() {}, listening() {}};
    // Each section takes the others' parts only when it runs, so the order is the load's.
    for (const name of ['markup', 'history', 'captionLines', 'status', 'notices', 'pageSettings', 'sample',
      'controls', 'speakers', 'tools', 'sharing']) c[name] = P[name](c);
    const {captionLines: lines, status, notices, pageSettings, sample} = c;
    const flash = status.flash;
    let idleNow = null;
    let systemWarned = false;

    // ---- engine events
    function onEngine(e) {
      if (!e || typeof e !== 'object' || typeof e.kind !== 'string') return;
      if (c.dropping) {
        const r = win.afterEnd(c.dropping, e);
        c.dropping = r.dropping;
        if (r.drop) return;
      }
      if (kit('idleAfter')) idleNow = win.idleAfter(idleNow, e);
      if (viewing()) {
        if (R.MEETING_ONLY.includes(e.kind)) return;
        if ('speaker' in e) e = Object.assign({}, e, {speaker: null});
      }
      if (e.speaker !== undefined && e.speaker !== null && typeof e.device === 'string' && e.device &&
          c.names[e.speaker] !== e.device) {
        c.names[e.speaker] = e.device;
        c.epoch++;
      }
      switch (e.kind) {
        case 'state':
          catchUp(e);
          return status.setState(e);
        case 'warm':
          return status.warmed(e.state);
        case 'notice':
          return notices.onNotice(e);
        case 'partial':
          return lines.onPartial(e);
        case 'draft':
          return lines.onDraft(e);
        case 'line':
          if (typeof e.target === 'string' || e.target === null || e.target === undefined) {
            c.translator = P.translatedBy(e) || c.translator;
            status.drawCloud();
          }
          return lines.onLine(e);
        case 'discard':
          return lines.onDiscard(e);
        case 'music':
          return lines.onMusic();
        case 'not-retranslated':
          return lines.onNotRetranslated(e);
        case 'offer-whisper':
          c.whisperNote = P.whisperAfter(c.whisperNote, e);
          el.whisper.hidden = false;
          c.controls.drawWhisper();
          status.drawListening();
          return;
        default:
          hooks.event(e);
      }
    }

    // A window that comes mid-meeting (a switch of windows, a reload for a new display
    // language) shows what was said before it, once a state tells it a meeting is on.
    let caughtUp = false;
    function catchUp(e) {
      if (caughtUp || !(win.RUNNING_STATES || []).includes(e.state)) return;
      caughtUp = true;
      lines.catchingUp();
      quiet(invoke('missed_lines', {had: c.lines.length})).then((missed) => {
        if (!c.reloading) lines.catchUp(missed);
      });
    }

    function onSettings(payload) {
      if (kit('uiLanguageChanged') && win.uiLanguageChanged(payload)) {
        if (kit('keepOnReload')) win.keepOnReload(idleNow === 'wait' || idleNow === 'hold' ? idleNow : null);
        c.reloading = true;
        win.location.reload();
        return;
      }
      pageSettings.applySettings(payload);
      quiet(invoke('get_settings', {})).then((a) => {
        if (a && typeof a === 'object' && a.notes_slow !== undefined && !!a.notes_slow !== c.notesSlow) {
          c.notesSlow = !!a.notes_slow;
          pageSettings.applySettings(c.settings);
        }
      });
    }

    // ---- load
    async function load() {
      const fresh = kit('takeNewMeeting') ? win.takeNewMeeting() : false;
      c.dropping = kit('takeEnded') ? win.takeEnded() : false;
      const kept = kit('keptOnReload') ? win.keptOnReload() : null;
      const {answer, settings: s} = await win.loadSettings();
      if (kit('initI18n')) await win.initI18n(s ? s.ui_language : 'auto').catch(() => false);
      c.notesSlow = !!answer.notes_slow;
      c.mac = answer.platform === 'macos';
      if (win.I18N && answer.max_listeners !== undefined) win.I18N.known.max_listeners = answer.max_listeners;
      if (kit('mountModeSwitch')) {
        c.modeSwitch = win.mountModeSwitch(el.head, {t, esc, invoke, listen: (ch, h) => listen(ch, (p) => h({payload: p})),
                                                    say: flash, mac: c.mac});
      }
      c.liveStatus = P.mountLiveStatus(el.state, {t, name: langName, invoke});
      status.mount();
      notices.wireCards();
      c.controls.wire();
      c.tools.mountWindowTools();
      c.tools.mountMeetingTools();
      c.speakers.mount();
      c.sharing.mount();
      c.tools.readShortcuts();
      if (kit('mountTips')) P.mountTips(doc);
      if (kit('mountTermTips')) {
        const termTips = P.mountTermTips((term) => (typeof c.meanings[term] === 'string' ? c.meanings[term] : ''),
            () => c.settings.explain_terms !== false);
        new win.MutationObserver(() => termTips.again()).observe(el.panel, {childList: true, subtree: true});
      }
      if (s) {
        quiet(invoke('term_meanings', {lang: win.I18N ? win.I18N.lang : 'en'})).then((m) => {
          if (!m || typeof m !== 'object') return;
          c.meanings = m;
          for (const l of c.lines) if (!l.mine) c.history.redrawRow(l);
        });
        pageSettings.applySettings(s);
        pageSettings.showPair(answer.pair);
        html.classList.toggle('solid', !!answer.solid);
      } else {
        pageSettings.applySettings({});
        pageSettings.showPair(null);
      }
      const sampleAnswer = await quiet(invoke('caption_sample', {}));
      if (sampleAnswer === 'show') sample.start();
      else if (sampleAnswer !== 'idle') c.ready.gettingReady('');
      await listen('settings', onSettings);
      if (kit('followSystemContrast')) win.followSystemContrast(() => win.applyLook(c.settings));
      await listen('engine', onEngine);
      await listen('my-line', lines.onMyLine);
      await listen('level', (v) => {
        if (c.engineState === 'listening') c.glow.level(Number(v));
      });
      await listen('resume', () => status.startAgain());
      await listen('pause-asked', (on) => {
        c.pauseAsked = on === true;
        status.drawPause();
      });
      await listen('toggle-history', () => el.history.click());
      await listen('close-asked', (label) => {
        if (label === 'captions') el.close.click();
      });
      await listen('caption-sample', (p) => {
        if (p && p.on === true && p.window === 'captions') sample.start();
        else if (p && p.on === false) sample.end();
      });
      if (sampleAnswer === 'show' || sampleAnswer === 'idle') return;
      const waiting = await invoke('wait_for_speech', {}).then((w) => w === true, () => false);
      const modes = c.modeSwitch ? await c.modeSwitch.state : {};
      const decision = kit('startOnLoad') ? win.startOnLoad({
        resume: !!(modes && modes.resume), fresh, kept, waitForSpeech: waiting, hold: !!(modes && modes.hold),
      }) : 'start';
      idleNow = decision === 'start' ? null : decision;
      quiet(invoke('warm_state', {})).then((w) => {
        if (typeof w === 'string') status.warmed(w);
      });
      if (decision === 'wait' || decision === 'hold') {
        c.ready.readyGone(false);
        status.idle(t(decision === 'wait' ? 'captions.auto_waiting' : 'captions.stopped_by_user'));
        status.drawPause();
      } else {
        status.startListening();
      }
      quiet(invoke('system_check', {dir: null})).then((a) => {
        const list = a && Array.isArray(a.warnings) ? a.warnings.filter((w) => w && w.kind) : [];
        if (!list.length || c.notice || systemWarned) return;
        systemWarned = true;
        const text = (w) => t('system.' + w.kind, {gb: w.gb});
        notices.setNotice('system.' + list[0].kind, {gb: list[0].gb});
        c.tipOverride = list.map(text).join('\n');
        status.drawListening();
      });
    }

    const ran = load().catch((err) => {
      if (win.console) win.console.error('captions:', err);
    });
    return {
      ready: ran,
      get lines() {
        return c.lines;
      },
      get draft() {
        return c.draft;
      },
      get lastId() {
        return c.lastId;
      },
      get paging() {
        return lines.paging;
      },
      get notice() {
        return c.notice;
      },
      get settings() {
        return c.settings;
      },
      get pair() {
        return c.pair;
      },
      hooks,
      flash,
      relayout: lines.relayout,
      setHistory: c.history.setHistory,
      // Another piece changed how a line is drawn (a mark, a name, a label).
      changed(line, all) {
        if (all) c.epoch++;
        else if (line) lines.changed(line);
        if (line) c.history.redrawRow(line);
        lines.relayout();
        lines.relayoutPrev();
      },
      openAt: c.history.openAt,
      keptLine: lines.keptLine,
    };
  }

  P.late = root.lateCalls;
  P.startPage = startPage;

  // The pieces loaded after the frame are on the page before it starts; the kit marks the
  // page started for the native side.
  root.bootPage((doc) => doc.getElementById('panel'), () => {
    root.captionsPage = startPage(root);
  }, {after: true});
})(window);
