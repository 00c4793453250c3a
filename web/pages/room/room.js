// The room window: its frame. The meeting's lines as large bubbles, a head bar with the
// state and the tools, a side panel with the speakers, notes, questions, marks, saving,
// sharing and what stays on the device. Rows are keyed by their line: what comes several
// times a second redraws only its own row, and only changes that touch every row redraw
// the flow. The sections of the page (pages/room/*.js, under `RoomPage`) share one
// context: the bridge and the kit, the elements, and the values several of them read
// (the settings and the pair, the lines kept, the engine's state and notice, face to
// face, the pieces mounted at load). Each keeps the rest to itself and gives the others a
// small interface. The frame routes the engine's events, follows the settings, and runs
// the page from load to the reload at the end of a meeting.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};
  const I = () => root.IndexPage || {};

  function startRoom(win) {
    const doc = win.document;
    const html = doc.documentElement;
    const $ = (id) => doc.getElementById(id);
    const t = (k, v) => (typeof win.t === 'function' ? win.t(k, v) : k);
    const has = (k) => (typeof win.has === 'function' ? win.has(k) : false);
    const {esc, invoke, listenPayload: listen} = win;
    const now = () => Date.now();
    const fn = (name) => (typeof win[name] === 'function' ? win[name] : null);
    const quiet = (p) => Promise.resolve(p).catch(() => undefined);

    const el = {
      head: $('head'), dot: $('dot'), state: $('state'), alert: $('alert'), flow: $('flow'),
      heard: $('heard'), msg: $('msg'), remind: $('remind'), follow: $('follow'), back: $('back'), speakers: $('speakers'),
      privacy: $('privacy'), marks: $('marks'), notes: $('notes-body'), notesBox: $('notes'), ask: $('ask'),
      topic: $('topic-banner'),
      saving: $('saving'), share: $('share-card'), sharePill: $('sharing-pill'), shareTool: $('share-tool'),
      cloud: $('cloud'), same: $('same-pill'), english: $('english'), pause: $('pause-tool'),
      mark: $('mark-tool'), close: $('close'), faceTool: $('face-tool'), people: $('people-tool'),
      face: $('face'), near: $('near'), far: $('far'), faceStatus: $('face-status'), stage: $('stage'),
      consent: $('consent'), naming: $('naming'), readyBar: $('ready-bar'), warmup: $('warmup'),
      more: $('more-tool'), moreMenu: $('more-menu'), smaller: $('smaller'),
    };

    // The page's shared state: what more than one section reads or writes. The helpers
    // and the sections themselves join it below.
    const c = {
      settings: {}, pair: {source: 'en', target: 'ko'}, s: R.store(), meanings: {},
      // The engine's state and notice, and the run's facts for the status line's tip.
      state: null, pauseAsked: null, notice: null, noticeText: '', behind: null, tip: '', heat: null, run: {},
      cloudDim: false, translator: null, unavailable: false, otherSeen: undefined, idle: null,
      dropping: false, reloading: false, following: true,
      // Speakers seen and named, lines whose translation was asked again, marked line ids
      // and their labels ('' for none).
      seen: new Set(), names: {}, fixing: new Map(), markLabels: new Map(),
      liveNotes: true, notesSlow: false, mac: false,
      face: {on: false, mine: false, model: R.faceModel(), later: false, turn: false, unheard: false},
      // Pieces of the kit, once mounted.
      ready: null, modeSwitch: null, sharing: null, confirm: null, askBox: null, savingSwitch: null, marks: null,
      phoneLive: null,
    };
    const key = (l) => (l.mine ? 'm' : 'o') + ':' + (l.run === undefined || l.run === null ? '' : l.run) + ':' + l.id;
    const watching = () => c.settings.profile === 'viewing';
    const same = () => c.settings.caption_language === 'same';
    const meeting = () => !c.settings.profile || c.settings.profile === 'meeting';
    const group = () => (I().groupMeeting ? I().groupMeeting(c.seen) : c.seen.size >= 3);
    const langName = (code) => (code && has('settings.languages.' + code) ? t('settings.languages.' + code) :
        String(code || '').toUpperCase());
    let clockFormat = null;
    const clock = (at) => {
      try {
        if (!clockFormat) {
          clockFormat = new Intl.DateTimeFormat(win.I18N ? win.I18N.lang : 'en',
              {hour: '2-digit', minute: '2-digit', hourCycle: 'h23'});
        }
        return clockFormat.format(new Date(at));
      } catch (e) {
        return '';
      }
    };
    const nameOf = (n) => (n === undefined || n === null ? '' : c.names[n] || t('captions.speakers.label', {n}));
    // Personal details in the rows are hidden until clicked when the user asks so; the
    // draft and the words heard, drawn as plain text, are masked outright.
    const pv = I().personalView ? I().personalView(t, esc) :
      {on: false, hide: (s) => String(s || ''), html: (s) => s, text: esc, bind() {}};
    pv.bind(el.flow);
    const plain = (s) => (pv.on && I().personalMask ? I().personalMask(String(s || '')) : String(s || ''));
    // The meanings the rows explain: none while the user turned them off.
    const meanings = () => (c.settings.explain_terms === false ? {} : c.meanings);
    const phone = !!(fn('onPhoneApp') && win.onPhoneApp(win.navigator));

    Object.assign(c, {win, doc, html, $, t, has, esc, now, fn, I, invoke, listen, quiet, el, key, watching, same,
      meeting, group, langName, clock, nameOf, pv, plain, meanings, phone});
    // Each section takes the others' parts only when it runs, so the order is the load's.
    for (const name of ['markup', 'rows', 'status', 'notices', 'captionLines', 'speakers', 'notes', 'controls',
      'faceToFace', 'tools', 'pageSettings', 'sample', 'phoneScreen']) c[name] = R[name](c);
    const {rows, status, notices, captionLines: lines, speakers, notes, controls, faceToFace, tools, pageSettings,
      sample, phoneScreen} = c;

    // ---- engine events
    function onEngine(e) {
      if (!e || typeof e !== 'object' || typeof e.kind !== 'string') return;
      if (c.dropping && fn('afterEnd')) {
        const r = win.afterEnd(c.dropping, e);
        c.dropping = r.dropping;
        if (r.drop) return;
      }
      if (fn('idleAfter')) c.idle = win.idleAfter(c.idle, e);
      if (sample.active() && e.kind !== 'state') return;
      switch (e.kind) {
        case 'state':
          // A window that comes mid-meeting (a switch of windows, a reload) shows what was
          // said before it, once a state tells it a meeting is on; a phone catches up itself.
          if (!phone && !c.caughtUp && (win.RUNNING_STATES || []).includes(e.state)) {
            c.caughtUp = true;
            phoneScreen.catchUp();
          }
          return status.onState(e);
        case 'notice':
          if (e.notice === 'other-language') c.otherSeen = c.s.highest.own;
          return notices.onNotice(e);
        case 'partial': return lines.onPartial(e);
        case 'draft': return lines.onDraft(e);
        case 'discard': return lines.onDiscard(e);
        case 'line': return lines.onLine(e);
        case 'warm': return status.warmed(e.state);
        case 'offer-speakers': case 'speakers-agreed': case 'labelled': case 'speaker-name':
          return speakers.onEvent(e);
        case 'name-called': return lines.onNameCalled(e);
        case 'not-retranslated': return lines.onNotRetranslated(e);
        case 'notes': return notes.drawNotes(e.notes || e);
        case 'answer':
          if (c.askBox && typeof c.askBox.answer === 'function') c.askBox.answer(e);
          return;
        default:
      }
    }

    function onSettings(payload) {
      if (fn('uiLanguageChanged') && win.uiLanguageChanged(payload)) {
        if (fn('keepOnReload')) win.keepOnReload(c.idle);
        c.reloading = true;
        win.location.reload();
        return;
      }
      pageSettings.applySettings(payload);
      quiet(invoke('get_settings', {})).then((a) => {
        if (!a || typeof a !== 'object') return;
        c.notesSlow = !!a.notes_slow;
        notes.drawColumn();
        status.drawPrivacy();
      });
    }

    // ---- load
    async function load() {
      const fresh = fn('takeNewMeeting') ? win.takeNewMeeting() : false;
      c.dropping = fn('takeEnded') ? win.takeEnded() : false;
      const kept = fn('keptOnReload') ? win.keptOnReload() : null;
      const {answer, settings: s} = await win.loadSettings();
      if (I().mountGrip) I().mountGrip($('room'), {where: () => 'room', fullscreen: () => true, invoke});
      if (fn('initI18n')) await win.initI18n(s ? s.ui_language : 'auto').catch(() => false);
      if (fn('translatePage')) win.translatePage(doc);
      c.mac = answer.platform === 'macos';
      c.notesSlow = !!answer.notes_slow;
      c.liveNotes = answer.live_notes !== false;
      tools.mount();
      if (s && s.face_by_turns === true) quiet(invoke('face_turn', {mine: false}));
      if (fn('mountModeSwitch')) {
        c.modeSwitch = win.mountModeSwitch(el.head, {t, esc, invoke, listen: (ch, h) => listen(ch, (p) => h({payload: p})),
          say: status.flash, mac: c.mac});
      }
      quiet(invoke('term_meanings', {lang: win.I18N ? win.I18N.lang : 'en'})).then((m) => {
        if (!m || typeof m !== 'object') return;
        c.meanings = m;
        if (c.s.lines.length) rows.drawAll();
      });
      pageSettings.applySettings(s || {});
      pageSettings.showPair(answer.pair);
      el.shareTool.hidden = !meeting();
      const sampleAnswer = await quiet(invoke('caption_sample', {}));
      if (sampleAnswer === 'show') sample.start();
      else if (sampleAnswer !== 'idle' && c.ready) c.ready.gettingReady('');
      if (meeting()) {
        c.sharing = R.mountSharing({t, has, invoke, listen, flash: status.flash, mac: c.mac, phone: false,
          lang: () => (win.I18N ? win.I18N.lang : 'en'), card: el.share, pill: el.sharePill, tool: el.shareTool,
          changed: status.drawPrivacy});
        c.confirm = R.mountConfirmations({t, invoke, doc,
          allowed: () => meeting() && !c.settings.recording && !sample.active()});
      }
      notes.mount();
      speakers.draw();
      // On a phone the room becomes the live screen, with the room's own pieces.
      if (phone) phoneScreen.mount(answer);
      await listen('settings', onSettings);
      await listen('engine', onEngine);
      await listen('my-line', lines.onMyLine);
      await listen('my-speech', faceToFace.onMySpeech);
      await listen('level', (v) => {
        if (c.state === 'listening') html.style.setProperty('--level', String(Math.max(0, Math.min(1, Number(v) || 0))));
        if (c.phoneLive && c.state === 'listening') c.phoneLive.level(v);
      });
      await listen('mark-moment', notes.markNow);
      await listen('marks', (list) => c.marks && c.marks.take(list));
      await listen('close-asked', (label) => {
        if (label === 'room') controls.closeAsked();
      });
      await listen('pause-asked', (on) => {
        c.pauseAsked = on === true;
        status.drawPause();
      });
      await listen('toggle-history', rows.goBack);
      await listen('ask-meeting', () => {
        const box = el.ask.querySelector('input');
        if (box && !watching()) box.focus();
      });
      await listen('resume', () => {
        if (!c.reloading) quiet(invoke('start', {}));
      });
      await listen('caption-sample', (p) => {
        if (p && p.on === true && p.window === 'room') sample.start();
        else if (p && p.on === false) sample.end();
      });
      await listen('nearby', (e) => {
        if (e && e.on !== true && c.confirm) c.confirm.close();
      });
      // A phone's page may have been away.
      if (phone) {
        phoneScreen.watch();
        if (!fresh) await phoneScreen.catchUp();
      }
      const storedFace = faceToFace.kept();
      if (sampleAnswer === 'show' || sampleAnswer === 'idle') return;
      const waiting = await invoke('wait_for_speech', {}).then((w) => w === true, () => false);
      const modes = c.modeSwitch ? await c.modeSwitch.state : {};
      const decision = fn('startOnLoad') ? win.startOnLoad({resume: !!(modes && modes.resume), fresh, kept,
        waitForSpeech: waiting, hold: !!(modes && modes.hold)}) : 'start';
      c.idle = decision === 'start' ? null : decision;
      quiet(invoke('warm_state', {})).then((w) => {
        if (typeof w === 'string') status.warmed(w);
      });
      if (decision === 'wait' || decision === 'hold') {
        if (c.ready) c.ready.readyGone(false);
        status.idle(t(decision === 'wait' ? 'captions.auto_waiting' : 'captions.stopped_by_user'));
      } else {
        if (I().remindAtStart) I().remindAtStart(el.remind, c.settings, watching(), t);
        quiet(invoke('start', {}));
      }
      if (storedFace === '1') faceToFace.set(true);
    }

    const ran = load().catch((err) => {
      if (win.console) win.console.error('room:', err);
    });
    return {
      ready: ran,
      get lines() {
        return c.s.lines;
      },
      get draft() {
        return c.s.draft;
      },
      get following() {
        return c.following;
      },
      get face() {
        return c.face.on;
      },
      get settings() {
        return c.settings;
      },
      flash: status.flash,
      setFace: faceToFace.set,
    };
  }

  R.late = root.lateCalls;
  R.startRoom = startRoom;

  // The pieces loaded after the frame are on the page before it starts; the kit marks the
  // page started for the native side.
  root.bootPage((doc) => doc.getElementById('room'), () => {
    root.roomPage = startRoom(root);
  }, {after: true});
})(window);
