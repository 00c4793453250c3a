// The room window: the meeting's lines as large bubbles, a head bar with the state and
// the tools, a side panel with the speakers, notes, questions, marks, saving, sharing and
// what stays on the device. Rows are keyed by their line: what comes several times a
// second redraws only its own row, and only changes that touch every row redraw the flow.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};
  const I = () => root.IndexPage || {};

  const WARN_NOTICES = ['recognition-slow', 'recognition-on-cpu', 'cpu-recognition-slow',
    'cpu-translation-slow', 'own-playback', 'connected-dropped'];
  const BEHIND = ['falling-behind', 'caught-up', 'drafts-back'];
  const DIM_CLOUD = ['cloud-unavailable', 'cloud-unreachable', 'cloud-hours-used', 'cloud-in-use',
    'cloud-too-many-sessions', 'cloud-not-included'];

  // The status line's text key (and values) for a notice; null when it sets no text.
  function noticeText(e, has, t) {
    const n = e.notice;
    switch (n) {
      case 'recognition-on-cpu': return {key: 'captions.gpu_full'};
      case 'recognition-slow':
        return {key: e.too_slow ? 'captions.slow_recognition.too_slow' : 'captions.slow_recognition.limited'};
      case 'no-cuda-build': return {key: 'captions.no_cuda'};
      case 'accelerator-unavailable':
        return e.on_cpu ? {key: 'captions.accelerator_cpu'} :
          {key: 'captions.accelerator_used', values: {accelerator: e.used}};
      case 'cpu-recognition-slow': return {key: 'captions.cpu_slow.note'};
      case 'cpu-translation-slow': return {key: 'captions.cpu_build.note'};
      case 'connected': case 'connected-dropped': case 'connected-ended':
        return {key: 'captions.connected.' + n, values: {pc: e.pc || t('captions.connected.computer')}};
      case 'own-playback':
        return e.unheard ? {key: 'captions.own_playback.note', tip: 'captions.own_playback.tip'} : {clear: true};
      default:
        if (typeof n === 'string' && has('captions.notices.' + n)) return {key: 'captions.notices.' + n};
        return null;
    }
  }

  // The ⋯ menu's two groups; the menu presses each tool's hidden button.
  const MORE_GROUPS = [
    {label: null, rows: [
      {id: 'mark-tool', key: 'captions.more.star', keys: 'mark_moment'},
      {id: 'english', key: 'captions.more.original', toggle: true},
      {id: 'people-tool', key: 'captions.more.speakers', toggle: true},
    ]},
    {label: null, rows: [
      {id: 'face-tool', key: 'room.face.tool', toggle: true},
      {id: 'share-tool', key: 'captions.more.share'},
      {id: 'smaller', key: 'room.smaller'},
    ]},
  ];
  // Face to face has no use for these.
  const NOT_FACE_TO_FACE = ['people-tool', 'share-tool', 'english', 'smaller'];

  function startRoom(win) {
    const doc = win.document;
    const html = doc.documentElement;
    const $ = (id) => doc.getElementById(id);
    const t = (k, v) => (typeof win.t === 'function' ? win.t(k, v) : k);
    const has = (k) => (typeof win.has === 'function' ? win.has(k) : false);
    const ESC = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
    const esc = (v) => String(v === undefined || v === null ? '' : v).replace(/[&<>"']/g, (ch) => ESC[ch]);
    const now = () => Date.now();
    const fn = (name) => (typeof win[name] === 'function' ? win[name] : null);
    const invoke = (command, args) => {
      const b = win.__LUMRA__;
      if (!b) return Promise.reject('the bridge is not available');
      try {
        return Promise.resolve(b.invoke(command, args === undefined ? {} : args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
    const listen = (channel, handler) => {
      const b = win.__LUMRA__;
      if (!b) return Promise.resolve();
      return Promise.resolve(b.listen(channel, (e) => {
        try {
          handler(e && typeof e === 'object' && 'payload' in e ? e.payload : e);
        } catch (err) {
          if (win.console) win.console.error('room:', err);
        }
      })).catch(() => undefined);
    };
    const quiet = (p) => Promise.resolve(p).catch(() => undefined);

    const el = {
      head: $('head'), dot: $('dot'), state: $('state'), alert: $('alert'), flow: $('flow'),
      heard: $('heard'), msg: $('msg'), remind: $('remind'), follow: $('follow'), back: $('back'), speakers: $('speakers'),
      privacy: $('privacy'), marks: $('marks'), notes: $('notes-body'), notesBox: $('notes'), ask: $('ask'),
      saving: $('saving'), share: $('share-card'), sharePill: $('sharing-pill'), shareTool: $('share-tool'),
      cloud: $('cloud'), same: $('same-pill'), english: $('english'), pause: $('pause-tool'),
      mark: $('mark-tool'), close: $('close'), faceTool: $('face-tool'), people: $('people-tool'),
      face: $('face'), near: $('near'), far: $('far'), faceStatus: $('face-status'), stage: $('stage'),
      consent: $('consent'), naming: $('naming'), readyBar: $('ready-bar'), warmup: $('warmup'),
      more: $('more-tool'), moreMenu: $('more-menu'), smaller: $('smaller'),
    };

    const c = {
      settings: {}, pair: {source: 'en', target: 'ko'}, s: R.store(), state: null, pauseAsked: null,
      notice: null, tip: '', flash: null, alert: null, following: true, seen: new Set(), talking: null,
      labelling: false, names: {}, dropping: false, reloading: false, sample: null, meanings: {},
      liveNotes: true, notesSlow: false, mac: false, idle: null, cloudDim: false, unavailable: false,
      // The run's facts for the tooltip, the kept models' warmth, the notes column's state.
      run: {}, runReset: false, warm: null, idleText: '', notes: null, notesModel: null, marked: 0, keys: {},
      fixing: new Map(), face: {on: false, mine: false, model: R.faceModel(), later: false, turn: false,
        unheard: false},
      rows: new Map(),
      // Marked line ids and their labels ('' for none).
      markLabels: new Map(),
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

    // ---- rows
    const collapse = (s) => String(s || '').replace(/\s+/g, ' ').trim();
    // Personal details in the rows are hidden until clicked when the user asks so; the
    // draft and the words heard, drawn as plain text, are masked outright.
    const pv = I().personalView ? I().personalView(t, esc) :
      {on: false, hide: (s) => String(s || ''), html: (s) => s, text: esc, bind() {}};
    pv.bind(el.flow);
    const plain = (s) => (pv.on && I().personalMask ? I().personalMask(String(s || '')) : String(s || ''));
    // The meanings the rows explain: none while the user turned them off.
    const meanings = () => (c.settings.explain_terms === false ? {} : c.meanings);
    // A caption's words: personal details hidden first so that no term or keyword cuts
    // one, then industry terms underlined (`field` says which words of the line's terms
    // to look for) and keywords marked; `around`, when given, wraps what lies outside the
    // terms.
    function captionHtml(text, l, field, around) {
      const K = I();
      const marked = (s) => pv.html(K.markKeywords ? K.markKeywords(s, l.keywords || [], esc) : esc(s));
      const rest = around ? around(marked) : marked;
      const hidden = pv.hide(text);
      return K.withTerms ? K.withTerms(hidden, l, field, meanings(), rest, marked) : rest(hidden);
    }
    // The words heard; in a group meeting their unsure words are underlined instead of
    // having a badge.
    function heardHtml(l) {
      if (!group() || !I().doubtfulHtml) return captionHtml(l.source, l, 'said');
      const tip = (w) => esc(t('captions.unsure_tip', {list: w}));
      return captionHtml(l.source, l, 'said', (plain) => (s) => I().doubtfulHtml(s, l.unsure, plain, tip));
    }
    function badgesHtml(l) {
      const K = I();
      if (!K.checkBadgesHtml) return '';
      const grouped = group();
      const out = K.checkBadgesHtml(l, {t, esc, group: grouped, mask: plain}) +
        (grouped ? '' : K.overlapBadgeHtml(l, {t, esc}));
      return out ? '<span class="marks">' + out + '</span>' : '';
    }
    function origHtml(l) {
      const lang = l.lang || {};
      return I().origBadgeHtml ? I().origBadgeHtml(l, {t, esc, cls: 'why', source: langName(lang.source || c.pair.source),
        target: langName(lang.target || c.pair.target)}) : '';
    }
    // On a desktop a line's star shows on hover, and a marked line keeps its label above
    // the bubble.
    function starHtml(l) {
      if (l.mine || phone) return '';
      const on = c.markLabels.has(l.id);
      return '<button type="button" class="star' + (on ? ' on' : '') + '" title="' + esc(t(on ? 'marks.unstar' : 'marks.star')) +
        '">' + (fn('icon') ? win.icon('star') : '☆') + '</button>';
    }
    function markLabelHtml(l) {
      const label = !l.mine && !phone ? c.markLabels.get(l.id) : '';
      return label ? '<p class="r-label">' + esc(label) + '</p>' : '';
    }
    function rowHtml(l) {
      const target = typeof l.target === 'string' ? l.target : '';
      const heardOnly = (l.lang && l.lang.source && l.lang.source === l.lang.target) ||
          (target && collapse(target) === collapse(l.source));
      const who = c.seen.size >= 2 && !l.mine ? nameOf(l.speaker) : '';
      const tagged = !l.mine && R.tagKey(l);
      const extra = starHtml(l) + (tagged && I().nameChipHtml ? I().nameChipHtml(t(tagged), esc) : '') +
        (!l.mine && target && meeting() && !c.settings.recording ?
          '<button type="button" class="confirm-tool" data-confirm="' + esc(l.id) + '">' + esc(t('confirmation.title')) +
          '</button>' : '');
      const tag = !l.mine && I().tagShown && I().langTagHtml && I().tagShown(l, c.pair) ? I().langTagHtml(l, t, esc) : '';
      const label = (I().bubbleLabelHtml ? I().bubbleLabelHtml({who, tag, time: clock(l.at), extra}, esc) :
          '<div class="who">' + esc(who) + '</div>') + markLabelHtml(l);
      let said;
      let heard = '';
      if (l.mine) {
        said = pv.text(l.source);
      } else if (!target && !heardOnly) {
        said = '<span class="orig">' + heardHtml(l) + '</span>' + origHtml(l) + badgesHtml(l);
      } else if (heardOnly) {
        said = heardHtml(l) + badgesHtml(l);
      } else {
        said = captionHtml(target, l, 'shown') + (I().termMarks ? I().termMarks(l, meanings()) : '') + badgesHtml(l);
        heard = heardHtml(l);
      }
      const bubble = I().bubbleHtml ? I().bubbleHtml : (p) => '<div class="row bubble">' + p.said + '</div>';
      return bubble({cls: (l.mine ? 'mine' : '') + (l.speaker !== undefined && l.speaker !== null ? ' spk' : '') +
          (c.markLabels.has(l.id) && !l.mine ? ' marked' : ''),
        attrs: (l.mine ? '' : 'id="l' + esc(l.id) + '" ') + 'data-id="' + esc(l.id) + '" data-key="' + esc(key(l)) + '"' +
          (l.speaker !== undefined && l.speaker !== null && I().speakerColour ?
            ' style="--sc:' + esc(I().speakerColour(l.speaker)) + '"' : ''),
        label, heard, said});
    }
    function rowNode(l) {
      const box = doc.createElement('div');
      box.innerHTML = rowHtml(l);
      const node = box.firstElementChild;
      // On a phone a line waiting for its new translation sweeps until it comes.
      if (c.phoneLive && c.fixing.has(l.id)) node.classList.add('m-sweep');
      c.rows.set(key(l), node);
      return node;
    }
    let draftRow = null;
    function drawDraft() {
      const d = c.s.draft;
      if (!d) {
        if (draftRow) draftRow.remove();
        draftRow = null;
        phoneRows();
        return;
      }
      if (!draftRow) {
        draftRow = doc.createElement('div');
        draftRow.className = 'row bubble draft';
        draftRow.setAttribute('data-tail', '1');
        const heard = doc.createElement('div');
        heard.className = 'en';
        const said = doc.createElement('div');
        said.className = 'ko shimmer' + (c.phoneLive ? ' m-sweep' : '');
        draftRow.append(heard, said);
      }
      draftRow.firstChild.textContent = plain(d.source);
      draftRow.lastChild.textContent = plain(d.text) + '…';
      el.flow.appendChild(draftRow);
      phoneRows();
    }
    function phoneRows() {
      if (!c.phoneLive) return;
      c.phoneLive.dim();
      c.phoneLive.keepSweep();
    }
    function drawHeard() {
      const h = c.s.heard;
      el.heard.hidden = !h;
      if (!h) return;
      const chip = h.speaker !== undefined && h.speaker !== null ? nameOf(h.speaker) + ' · ' : '';
      el.heard.replaceChildren();
      const main = doc.createElement('span');
      main.textContent = chip + plain(h.source);
      const tail = doc.createElement('span');
      tail.className = 'tail';
      tail.textContent = h.tail ? ' ' + plain(h.tail) : '';
      el.heard.append(main, tail);
    }
    function drawAll() {
      c.rows.clear();
      const frag = doc.createDocumentFragment();
      for (const l of c.s.lines) frag.appendChild(rowNode(l));
      el.flow.replaceChildren(frag);
      if (draftRow) el.flow.appendChild(draftRow);
      drawDraft();
      followNow();
    }
    function redrawRow(l) {
      const old = c.rows.get(key(l));
      if (!old) return;
      const node = rowNode(l);
      old.replaceWith(node);
      phoneRows();
    }
    function dropRows(list) {
      for (const l of list) {
        const node = c.rows.get(key(l));
        if (!node) continue;
        const before = node.previousElementSibling;
        if (before && before.classList.contains('topic')) before.remove();
        node.remove();
        c.rows.delete(key(l));
      }
    }
    function addRow(l) {
      el.flow.insertBefore(rowNode(l), draftRow && draftRow.parentNode === el.flow ? draftRow : null);
      phoneRows();
    }

    // ---- following the newest line
    function followNow() {
      if (c.following) el.flow.scrollTop = el.flow.scrollHeight;
      el.follow.hidden = c.following;
    }
    el.flow.addEventListener('wheel', () => {
      win.requestAnimationFrame(() => {
        c.following = R.within(el.flow);
        el.follow.hidden = c.following;
      });
    }, {passive: true});
    el.follow.addEventListener('click', () => {
      c.following = true;
      followNow();
    });
    function jumpTo(l) {
      const node = l && c.rows.get(key(l));
      if (!node) return;
      c.following = false;
      el.follow.hidden = false;
      if (node.scrollIntoView) node.scrollIntoView({block: 'center'});
      node.classList.add('lit');
      win.setTimeout(() => node.classList.remove('lit'), R.HIGHLIGHT_MS);
    }
    const goBack = () => jumpTo(R.backTarget(c.s.lines, now()));
    el.back.addEventListener('click', goBack);

    // ---- status line, flashes and the alert
    let shown = '';
    function setStatus(text, tip) {
      shown = text;
      if (!c.flash) el.state.textContent = text;
      el.state.title = tip === undefined ? c.tip : tip;
    }
    // A flash holds the status for 4 s; what the status became meanwhile comes back after.
    function flash(text) {
      if (c.flash) win.clearTimeout(c.flash.timer);
      el.state.textContent = text;
      c.flash = {timer: win.setTimeout(() => {
        c.flash = null;
        el.state.textContent = shown;
      }, R.FLASH_MS)};
    }
    function raise(next) {
      c.alert = R.alertAfter(c.alert, next, now());
      const a = c.alert;
      el.alert.hidden = false;
      el.alert.textContent = a.kind === 'keyword' ? t('captions.keywords.alert', {word: a.words, time: clock(a.at)}) :
        t(a.kind === 'addressed' ? 'captions.called.addressed' : 'captions.called.mentioned', {name: a.name,
          time: clock(a.at)});
      win.clearTimeout(c.alertTimer);
      c.alertTimer = win.setTimeout(() => {
        el.alert.hidden = true;
        c.alert = null;
      }, R.ALERT_MS);
    }
    el.alert.addEventListener('click', () => {
      el.alert.hidden = true;
      const a = c.alert;
      c.alert = null;
      if (a && a.line) jumpTo(a.line);
    });
    function keywordsIn(l) {
      if (watching() || !I().parseKeywords || !I().findKeywords) return [];
      const list = I().parseKeywords(c.settings.keywords || '');
      return list.length ? I().findKeywords(list, [l.source, l.target]) : [];
    }

    function drawDot() {
      const warns = c.notice === 'falling-behind' ? !!(I().noticeWarns && I().noticeWarns(c.behind)) :
        WARN_NOTICES.includes(c.notice);
      const warn = c.state === 'waiting' || c.state === 'permission' || c.state === 'failed' ||
          (c.state === 'listening' && (warns || !!c.heat));
      el.dot.className = 'dot' + (c.state === 'listening' ? ' live' : '') + (warn ? ' warn' : '');
    }
    // A notice's own tip while it lasts, else what is known of the run.
    const listeningTip = () => c.tip || (I().runLines ? I().runLines(c.run, t).join('\n') : '');
    function drawListening() {
      if (c.state !== 'listening') return;
      const parts = [t('captions.listening')];
      if (c.noticeText) parts.push(c.noticeText);
      if (c.heat) parts.push(t('captions.heat_paused'));
      setStatus(parts.join(' · '), listeningTip());
      drawDot();
    }
    // The status while nothing runs, with what the kept models are doing.
    function drawIdle() {
      if (!c.idleText || (c.state !== null && c.state !== 'stopped')) return;
      setStatus(I().idleLine ? I().idleLine(c.idleText, c.warm, t) : c.idleText);
    }
    function clearRun() {
      c.run = {};
      $('cloud-heard').hidden = true;
      c.cloudDim = false;
      c.translator = null;
      drawCloud();
      c.notesModel = null;
      drawNotesColumn();
      if (c.askBox && typeof c.askBox.reset === 'function') c.askBox.reset();
    }
    // The cloud pill is dimmed while the cloud is out, or while this device translates.
    function drawCloud() {
      const mark = I().cloudMark ? I().cloudMark(c.cloudDim, c.translator) : {dim: c.cloudDim, tip: 'captions.cloud_tip'};
      el.cloud.classList.toggle('dim', mark.dim);
      el.cloud.title = t(mark.tip);
    }
    function drawPause() {
      const shownAs = I().pauseFor ? I().pauseFor(c.state, c.pauseAsked) : null;
      el.pause.hidden = !shownAs;
      el.pause.dataset.shown = shownAs || '';
      el.pause.title = shownAs ? t('captions.' + shownAs) : '';
      el.pause.textContent = t(shownAs === 'resume' ? 'captions.bar.resume' : 'captions.bar.pause');
    }
    function drawPrivacy() {
      const saving = c.savingSwitch ? c.savingSwitch.state() : {on: false};
      const keys = R.privacyKeys({settings: c.settings, watching: watching(), saving, same: same(),
        liveNotes: c.liveNotes, notesSlow: c.notesSlow, nearby: !!(c.sharing && c.sharing.on)});
      el.privacy.textContent = keys.map((k) => t(k)).join(' ');
    }
    // The message under the lines; `kind` "failure" goes with the next state.
    function message(text, action, run, kind) {
      el.msg.replaceChildren();
      el.msg.hidden = !text;
      el.msg.dataset.kind = text ? kind || (action ? 'action' : 'note') : '';
      if (!text) return;
      if (c.ready) c.ready.warmGone();
      const p = doc.createElement('p');
      p.textContent = text;
      el.msg.appendChild(p);
      if (action) {
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = 'act';
        b.textContent = action;
        b.addEventListener('click', run);
        el.msg.appendChild(b);
      }
    }

    function onState(e) {
      const was = c.state;
      c.state = e.state;
      c.pauseAsked = null;
      if (e.state === 'loading' && was !== 'loading') {
        setNotice(null);
        c.face.unheard = false;
      }
      if (I().startsRun && I().startsRun(e) && !c.runReset) {
        c.runReset = true;
        clearRun();
      }
      if (e.state !== 'loading') c.runReset = false;
      if (e.state !== 'stopped' && e.state !== 'loading') c.idleText = '';
      if (e.state === 'loading') {
        if (c.ready) c.ready.gettingReady(e.what);
      } else if (c.ready) {
        c.ready.readyGone(e.state === 'listening');
      }
      switch (e.state) {
        case 'loading':
          if (!c.ready) setStatus(t('captions.loading_recognition'));
          break;
        case 'listening':
          c.run.device = e.device;
          if (e.languages && typeof e.languages === 'object') showPair(e.languages);
          drawListening();
          if (c.face.later) startFaceSide();
          break;
        case 'waiting': {
          const K = I();
          const input = K.heardInput ? K.heardInput(c.settings, watching()) : 'mic';
          setStatus(t(K.waitingKey ? K.waitingKey(e.reason, input) : 'captions.waiting'),
              typeof e.reason === 'string' ? e.reason : '');
          break;
        }
        case 'permission': {
          const kind = e.source === 'system' ? 'system' : 'mic';
          setStatus(t('captions.permission.' + (e.denied ? 'denied_' : 'asking_') + kind),
              t('captions.permission.where_' + kind));
          break;
        }
        case 'paused':
          setStatus(t('captions.paused'), t('captions.paused_tip'));
          break;
        case 'stopped':
          c.idleText = t('captions.stopped_by_user');
          drawIdle();
          if (!c.sample && fn('reloadsAtEnd') && win.reloadsAtEnd(e, phone)) {
            if (fn('markEnded')) win.markEnded();
            if (fn('keepOnReload')) win.keepOnReload('hold');
            c.reloading = true;
            win.location.reload();
          }
          break;
        case 'failed':
          setStatus(t('captions.stopped'), typeof e.error === 'string' ? e.error : '');
          if (e.code === 'models-missing') {
            message(t('captions.error.models-missing'), t('captions.set_up'),
                () => quiet(invoke('open_window', {label: 'setup'})), 'failure');
          } else {
            const failed = phone && fn('engineFailedKey') ?
              win.engineFailedKey(true, /Android/.test(win.navigator.userAgent), typeof e.recognizer === 'string') :
              'captions.error.engine';
            message(t(failed, {recognizer: e.recognizer}), t('captions.retry'), () => {
              message('');
              quiet(invoke('start', {}));
            }, 'failure');
          }
          break;
        default:
      }
      if (e.state !== 'failed' && el.msg.dataset.kind === 'failure') message('');
      if (live) live.state(e.state);
      if (c.phoneLive) c.phoneLive.state(e.state);
      drawDot();
      drawPause();
      drawFace();
    }

    function onNotice(e) {
      const n = e.notice;
      if (n === 'recognition-in-cloud') {
        $('cloud-heard').hidden = false;
        if (c.notice === 'recognition-on-device') {
          setNotice(null);
          drawListening();
        }
        return;
      }
      if (n === 'recognition-on-device') {
        const pill = $('cloud-heard');
        if (!pill.hidden || !c.notice) {
          setNotice(n, t('captions.recognition_on_device'));
        }
        pill.hidden = true;
        return drawListening();
      }
      if (n === 'mode-refused') {
        flash(t('captions.mode_refused'));
        c.tip = t('captions.gpu_tip', {free: R.gb(e.free_mb), needed: R.gb(e.needed_mb)});
        el.state.title = c.tip;
        return;
      }
      if (n === 'no-microphone') {
        return flash(t('setup.sound.no_mic', {device: t(c.mac ? 'common.this_mac' : 'common.this_pc')}));
      }
      if (n === 'speakers-unavailable') {
        el.people.title = t('captions.speakers.unavailable');
        return;
      }
      if (n === 'notes-loading' || n === 'notes-ready' || n === 'notes-unavailable') {
        c.notesModel = n.slice('notes-'.length);
        return drawNotesColumn();
      }
      if (n === 'recognition-on') {
        c.run.accelerator = typeof e.accelerator === 'string' ? e.accelerator : undefined;
        return drawListening();
      }
      if (n === 'translation-ready') {
        c.run.translation = {known: true, device: e.device, model: e.model, fallback: e.fallback};
        if (c.notice === 'translation-warming') {
          setNotice(null);
        }
        return drawListening();
      }
      if (BEHIND.includes(n)) return onBehind(e);
      if (n === 'heat') {
        // Only a phone runs hot enough to pause.
        if (phone && I().heatAfter) c.heat = I().heatAfter(c.heat, e);
        return drawListening();
      }
      if (n === 'translation-speed' && I().translatorAfterSpeed) {
        const after = I().translatorAfterSpeed(c.keepsUp, e.tier, c.translator);
        c.keepsUp = after.keepsUp;
        c.translator = after.by;
      }
      if (DIM_CLOUD.includes(n)) c.cloudDim = true;
      if (n === 'cloud-restored') c.cloudDim = false;
      drawCloud();
      if (n === 'translation-unavailable') c.unavailable = true;
      if (n === 'translation-restored') {
        // Lines translate again: the notice goes and says so once.
        c.unavailable = false;
        if (c.notice === 'translation-unavailable') setNotice(null);
        drawListening();
        return has('captions.notices.' + n) ? flash(t('captions.notices.' + n)) : undefined;
      }
      if (n === 'reverse-unheard') {
        c.face.unheard = true;
        return drawFace();
      }
      if (n === 'cpu-recognition-slow') {
        message(t('captions.cpu_slow.body'), t('captions.cpu_slow.fix'), () => {
          quiet(invoke('save_settings', {patch: {accelerator: 'auto'}}));
          setNotice(null);
          message('');
          drawListening();
        });
      } else if (n === 'cpu-translation-slow') {
        message(t('captions.cpu_build.body'), t('captions.cpu_build.fix'), () => quiet(invoke('open_setup_models', {})));
      }
      const text = noticeText(e, has, t);
      if (!text) return;
      if (text.clear) {
        // Only that notice ends.
        if (c.notice === n) setNotice(null);
      } else {
        setNotice(n, t(text.key, text.values));
        const tipKey = text.tip || 'captions.notice_tips.' + n;
        c.tip = has(tipKey) ? t(tipKey) : '';
      }
      drawListening();
    }
    function setNotice(n, text) {
      c.notice = n;
      c.noticeText = n ? text : '';
      c.behind = null;
      if (!n) c.tip = '';
    }
    // Falling behind and its two ends, by the shared rule: catching up may leave "keeping
    // up" while drafts stay off, and drafts coming back ends both.
    function onBehind(e) {
      const K = I();
      if (!K.behindNotice) return;
      const was = c.notice === 'falling-behind' ? c.behind : null;
      if (e.notice !== 'falling-behind' && !was) return;
      const next = e.notice === 'falling-behind' ? K.behindNotice(e, phone) :
        e.notice === 'caught-up' ? K.noticeCaughtUp(was) : K.noticeDraftsBack(was);
      setNotice(next ? 'falling-behind' : null, next ? t(next.key, next.vars) : '');
      c.behind = next;
      if (c.phoneLive && e.notice === 'falling-behind') c.phoneLive.behind();
      c.tip = '';
      drawListening();
    }

    // ---- lines
    function seeSpeaker(n) {
      if (n === undefined || n === null) return false;
      const before = c.seen.size;
      c.seen.add(n);
      c.talking = n;
      drawSpeakers();
      return before !== c.seen.size && (c.seen.size === 2 || c.seen.size === 3);
    }
    function onLine(e) {
      const by = I().translatedBy ? I().translatedBy(e) : null;
      if (by && by !== c.translator) {
        c.translator = by;
        drawCloud();
      }
      const r = R.takeLine(c.s, e, now(), {unavailable: c.unavailable});
      if (r.kind === 'none') return;
      if (r.kind === 'row') {
        const before = e.via === 'retranslated' ? c.fixing.get(r.line.id) : null;
        if (before) {
          c.fixing.delete(r.line.id);
          flash(t(I().fixAnswerKey ? I().fixAnswerKey(null) : 'room.live.fix_done'));
          if (I().improveFixed) quiet(I().improveFixed(invoke, before, r.line, c.settings.improve === true));
        }
        const found = keywordsIn(r.line);
        if (found.length && !r.hadKeyword) raise({kind: 'keyword', words: found.join(', '), line: r.line});
        r.line.keywords = found;
        redrawRow(r.line);
        drawFace();
        return;
      }
      if (r.kind === 'all') {
        drawAll();
        drawFace();
        return;
      }
      if (c.notice === 'other-language' && c.otherSeen !== undefined && r.line.id > c.otherSeen) {
        setNotice(null);
        drawListening();
      }
      const found = keywordsIn(r.line);
      r.line.keywords = found;
      if (found.length) raise({kind: 'keyword', words: found.join(', '), line: r.line});
      const third = seeSpeaker(r.line.speaker);
      if (c.ready) c.ready.warmGone();
      message('');
      if (third) {
        drawAll();
      } else {
        dropRows(r.dropped);
        addRow(r.line);
        drawDraft();
        followNow();
      }
      drawHeard();
      drawFace();
    }
    function onDraft(e) {
      if (!R.takeDraft(c.s, e, now())) return;
      if (c.ready) c.ready.warmGone();
      drawDraft();
      followNow();
      drawFace();
    }
    function onPartial(e) {
      R.takePartial(c.s, e);
      seeSpeaker(e.speaker);
      drawHeard();
      drawFace();
    }

    // ---- speakers
    function drawSpeakers() {
      el.people.setAttribute('aria-pressed', c.labelling ? 'true' : 'false');
      el.speakers.replaceChildren();
      const say = (k) => {
        const p = doc.createElement('p');
        p.className = 'sub';
        p.textContent = t(k);
        el.speakers.appendChild(p);
      };
      if (!c.labelling) return say('room.speakers_off');
      if (!c.seen.size) return say('room.no_speakers_yet');
      for (const n of Array.from(c.seen).sort((a, b) => a - b)) {
        const row = doc.createElement('p');
        row.className = 'spk' + (n === c.talking ? ' talking' : '');
        if (I().speakerColour) row.style.setProperty('--sc', I().speakerColour(n));
        row.textContent = nameOf(n);
        el.speakers.appendChild(row);
      }
    }
    function onEvent(e) {
      switch (e.kind) {
        case 'offer-speakers':
          el.people.hidden = false;
          el.consent.hidden = false;
          return;
        case 'speakers-agreed':
          c.labelling = true;
          return drawSpeakers();
        case 'labelled': {
          for (const [gone, kept] of Array.isArray(e.merged) ? e.merged : []) {
            if (c.names[gone] && !c.names[kept]) c.names[kept] = c.names[gone];
            delete c.names[gone];
            if (c.seen.delete(gone)) c.seen.add(kept);
          }
          for (const [id, speaker] of Array.isArray(e.lines) ? e.lines : []) {
            const l = R.findLine(c.s, Number(id), e.run);
            if (l) l.speaker = speaker;
            if (l && speaker !== null && speaker !== undefined) c.seen.add(speaker);
          }
          drawSpeakers();
          return drawAll();
        }
        case 'speaker-name':
          if (!c.labelling) return;
          c.naming = {speaker: e.speaker, name: String(e.name || '').replace(/\s*\([^)]*\)\s*$/, '')};
          el.naming.querySelector('.ask').textContent = t('captions.naming.ask', {name: c.naming.name,
            speaker: nameOf(e.speaker)});
          el.naming.hidden = false;
          return;
        case 'name-called': {
          if (watching()) return;
          const l = R.findLine(c.s, Number(e.line));
          const kind = e.addressed ? 'addressed' : 'mentioned';
          if (l) {
            l.called = kind;
            redrawRow(l);
          }
          return raise({kind, name: String(e.name || ''), line: l});
        }
        case 'not-retranslated': {
          // Every window hears the answers: only a line this page asked about is ours.
          const id = Number(e.id);
          if (!c.fixing.has(id)) return;
          c.fixing.delete(id);
          const l = R.findLine(c.s, id);
          if (l) redrawRow(l);
          return flash(t(I().fixAnswerKey ? I().fixAnswerKey(typeof e.why === 'string' ? e.why : 'failed') :
            'captions.retranslate.failed'));
        }
        case 'notes':
          return drawNotes(e.notes || e);
        case 'answer':
          if (c.askBox && typeof c.askBox.answer === 'function') c.askBox.answer(e);
          return;
        default:
      }
    }
    el.consent.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b) return;
      const yes = b.classList.contains('yes');
      const names = !!(el.consent.querySelector('.names') || {}).checked;
      quiet(invoke('set_consent', {voices: yes, names: yes && names}));
      c.labelling = yes;
      el.consent.hidden = true;
      drawSpeakers();
    });
    el.people.addEventListener('click', () => {
      if (c.labelling) {
        c.labelling = false;
        c.names = {};
        c.seen.clear();
        quiet(invoke('set_consent', {voices: false, names: false}));
        drawSpeakers();
        drawAll();
      } else {
        el.consent.hidden = false;
      }
    });
    const nameField = el.naming.querySelector('.name-field');
    function nameSpeaker(name) {
      quiet(invoke('name_speaker', {speaker: c.naming.speaker, name}));
      if (name) c.names[c.naming.speaker] = name;
      c.naming = null;
      el.naming.hidden = true;
      nameField.hidden = true;
      drawSpeakers();
      drawAll();
    }
    el.naming.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b || !c.naming) return;
      if (b.classList.contains('yes')) nameSpeaker(c.naming.name);
      else if (b.classList.contains('no')) nameSpeaker(null);
      else if (b.classList.contains('else')) {
        nameField.hidden = false;
        nameField.focus();
      }
    });
    nameField.addEventListener('keydown', (ev) => {
      const name = ev.target.value.trim();
      if (ev.key === 'Enter' && name && c.naming) nameSpeaker(name);
    });

    // ---- notes and marks
    // The live notes once they come; before, what the column has to say: same-language
    // captions make none unless asked, or translation is too slow for them.
    function drawNotesColumn() {
      const K = I();
      const kit = {t, esc, text: esc};
      let body = '';
      if (c.notes && K.notesHtml) body = K.notesHtml(c.notes, kit);
      else if (same() && K.sameLanguageNotesHtml) body = K.sameLanguageNotesHtml(c.notesModel, kit);
      else if (c.notesSlow && K.slowNotesHtml) body = K.slowNotesHtml(kit);
      el.notes.innerHTML = body;
      el.notesBox.hidden = !(c.notes || same() || !c.liveNotes || c.notesSlow || c.marked);
    }
    function drawNotes(notes) {
      if (!notes || typeof notes !== 'object') return;
      c.notes = notes;
      drawNotesColumn();
      if (c.phoneLive) c.phoneLive.notesChanged(notes);
    }
    el.notes.addEventListener('click', (ev) => {
      const take = ev.target.closest && ev.target.closest('[data-notes="take"]');
      if (take) {
        c.notesModel = 'loading';
        drawNotesColumn();
        invoke('take_notes', {}).catch(() => {
          c.notesModel = 'unavailable';
          drawNotesColumn();
        });
        return;
      }
      const item = ev.target.closest && ev.target.closest('[data-lines]');
      const ids = item && I().linesOf ? I().linesOf(item) : [];
      if (ids.length) jumpTo(R.findLine(c.s, Number(ids[0])));
    });
    // The line a mark takes: the draft's sentence while one of the other side shows, else
    // the newest line of the other side.
    function markTarget() {
      if (c.s.draft) return c.s.draft.id;
      const line = [...c.s.lines].reverse().find((l) => !l.mine);
      return line ? line.id : null;
    }
    const markNow = () => (c.marks ? c.marks.mark() : undefined);

    // ---- pause and closing
    el.pause.addEventListener('click', () => {
      quiet(invoke('pause', {on: el.pause.dataset.shown === 'pause'}));
    });
    async function closeAsked() {
      const underWay = ['loading', 'listening', 'waiting', 'permission', 'paused'].includes(c.state);
      if (c.sample || watching() || !underWay || !I().askToEnd) return quiet(invoke('hide_captions', {}));
      const captionsOnly = !c.liveNotes && !same() && !watching() &&
          !(c.savingSwitch && c.savingSwitch.state().on);
      const choice = await I().askToEnd({state: c.state, viewing: watching(), t, captionsOnly});
      if (choice === 'keep') return;
      if (choice === 'save_end') {
        try {
          await invoke('notes_saving_set', {on: true, transcript: true, bilingual: false});
        } catch (err) {
          flash(String(err));
          return;
        }
      }
      quiet(invoke('hide_captions', {}));
    }
    el.close.addEventListener('click', closeAsked);

    // ---- full screen keys
    // A badge whose tip is open: its Escape shuts the tip.
    const openBadge = () => {
      const on = (m) => !!m && !m.classList.contains('shut');
      const focused = doc.activeElement && doc.activeElement.closest ? doc.activeElement.closest('.check, .nuance') : null;
      return on(focused) || on(hovered);
    };
    let hovered = null;
    el.flow.addEventListener('pointerover', (ev) => {
      hovered = ev.target.closest ? ev.target.closest('.check, .nuance') : null;
    });
    el.flow.addEventListener('pointerleave', () => {
      hovered = null;
    });
    doc.addEventListener('keydown', (ev) => {
      if (ev.defaultPrevented) return;
      if (ev.key !== 'F11' && ev.key !== 'Escape') return;
      if (ev.key === 'Escape' && (openBadge() ||
          doc.querySelector('.app-modal[open], .more-menu:not([hidden]), .confirm-back, #term-tip:not([hidden])'))) {
        return;
      }
      const w = win.__LUMRA__ && win.__LUMRA__.window;
      if (!w || typeof w.isFullscreen !== 'function') return;
      ev.preventDefault();
      quiet(w.isFullscreen().then((on) => w.setFullscreen(!on)));
    });

    // ---- face to face
    function faceFits() {
      return R.faceFits({watching: watching(), same: same(), pair: c.pair});
    }
    function setFace(on) {
      const f = c.face;
      if (on && !faceFits()) on = false;
      if (f.on === on) return drawFace();
      f.on = on;
      try {
        win.sessionStorage.setItem('face', on ? '1' : '0');
      } catch (e) {
        // A page without storage still works for this load.
      }
      el.faceTool.setAttribute('aria-pressed', on ? 'true' : 'false');
      el.faceTool.title = t(on ? 'room.face.tool_off' : 'room.face.tool');
      html.classList.toggle('face-on', on);
      if (on) {
        f.model = R.faceModel();
        if (f.turn) {
          f.mine = false;
          quiet(invoke('face_turn', {mine: false}));
        } else if (c.idle === 'wait' || c.idle === 'hold') {
          f.later = true;
        } else {
          startFaceSide();
        }
      } else if (!f.turn) {
        f.later = false;
        quiet(invoke('my_speech_stop', {}));
      }
      drawFace();
    }
    function startFaceSide() {
      c.face.later = false;
      if (c.face.on && !c.face.turn) quiet(invoke('my_speech_start', {}));
    }
    // The far half reads its own language's pack, with English behind it.
    const packAsked = new Set();
    const farText = (lang) => {
      if (!fn('tIn') || !win.I18N) return t;
      if (fn('loadPack') && !packAsked.has(lang)) {
        packAsked.add(lang);
        quiet(win.loadPack(lang)).then(() => {
          if (el.far.querySelector('.f-tag')) drawFace();
        });
      }
      return win.tIn(win.I18N.list && win.I18N.list.some((l) => l.code === lang) ? lang : 'en');
    };
    function drawFace() {
      const f = c.face;
      el.face.hidden = !f.on || !!c.sample;
      el.faceTool.hidden = !faceFits();
      if (el.face.hidden) return;
      const sides = R.turnSides({turns: f.turn, pair: c.pair, lines: c.s.lines, own: f.model.lines});
      const own = f.model;
      const visible = (d) => (d ? R.draftVisible(d) : null);
      const halves = R.faceHalves({lines: c.s.lines, own: own.lines, turns: f.turn, pair: c.pair,
        heard: c.s.heard ? c.s.heard.source : null, draft: c.s.draft ? c.s.draft.text : null,
        ownHeard: own.heard ? own.heard.text : null, ownDraft: visible(own.draft)});
      const tf = farText(sides.far);
      const turnTag = (text, has) => (f.turn ? ' · ' + text(has ? 'room.face.speak_now' : 'room.face.tap_to_speak') : '');
      el.near.querySelector('.f-tag').textContent = langName(sides.near) + turnTag(t, f.mine);
      el.far.querySelector('.f-tag').textContent = langName(sides.far) + turnTag(tf, !f.mine);
      el.near.querySelector('.f-lines').innerHTML = halves.near.length ? R.faceHtml(halves.near, esc) :
        '<p class="f-empty">' + esc(t(f.turn ? 'room.face.near_empty_turns' : 'room.face.near_empty',
            {language: langName(sides.near)})) + '</p>';
      el.far.querySelector('.f-lines').innerHTML = halves.far.length ? R.faceHtml(halves.far, esc) :
        '<p class="f-empty">' + esc(tf(f.turn ? 'room.face.far_empty_turns' : 'room.face.far_empty')) +
        '</p>';
      const note = el.near.querySelector('.f-note');
      const hint = c.settings.source !== 'mic' && !c.settings.recording;
      note.hidden = !hint;
      if (hint) {
        note.querySelector('.f-hint').textContent = t(c.mac ? 'room.face.mic_hint_mac' : 'room.face.mic_hint');
      }
      const st = R.faceStatus(own, {turns: f.turn, mine: f.mine, unheard: f.unheard, later: f.later, sides,
        name: langName, ownName: langName, hot: false});
      let text = t(st.key, st.values);
      if (st.memory) text += ' · ' + t('room.face.memory_unknown');
      el.faceStatus.textContent = text;
      el.faceStatus.dataset.tone = st.tone || '';
      el.near.classList.toggle('turn', f.turn && f.mine);
      el.far.classList.toggle('turn', f.turn && !f.mine);
    }
    el.faceTool.addEventListener('click', () => setFace(!c.face.on));
    el.near.querySelector('.f-note button').addEventListener('click',
        () => quiet(invoke('save_settings', {patch: {source: 'mic'}})));
    for (const [half, mine] of [[el.near, true], [el.far, false]]) {
      half.addEventListener('click', (ev) => {
        if (!c.face.turn || (ev.target.closest && ev.target.closest('button, a, [role="button"]'))) return;
        c.face.mine = mine;
        quiet(invoke('face_turn', {mine}));
        drawFace();
      });
    }

    // ---- the head bar's tools, the getting-ready parts and the term tips
    const keyText = (id) => {
      const k = c.keys[id] || (id === 'mark_moment' ? I().MARK_KEYS : '');
      return k && fn('keyLabel') ? win.keyLabel(k, c.mac) : '';
    };
    function mountTools() {
      const K = I();
      // The menu opens under its button, wherever the bar wrapped it.
      el.more.addEventListener('click', () => {
        const r = el.more.getBoundingClientRect();
        el.moreMenu.style.top = Math.round(r.bottom + 6) + 'px';
        el.moreMenu.style.right = Math.max(8, Math.round(win.innerWidth - r.right)) + 'px';
      });
      if (K.mountMore) {
        K.mountMore(el.more, el.moreMenu, {t, esc, invoke, say: flash, groups: MORE_GROUPS, button: $,
          keys: keyText, grows: () => false, offered: (id) => !(c.face.on && NOT_FACE_TO_FACE.includes(id))});
      }
      quiet(invoke('shortcuts_status', {})).then((list) => {
        for (const x of Array.isArray(list) ? list : []) if (x && typeof x.id === 'string') c.keys[x.id] = x.keys;
        if (c.marks) el.mark.title = c.marks.toolTitle();
      });
      c.ready = K.mountGettingReady ? K.mountGettingReady({t, esc, bar: el.readyBar, warmup: el.warmup,
        input: () => (K.heardInput ? K.heardInput(c.settings, watching()) : 'mic'), translates: () => !same(),
        seen: () => c.s.lines.some((l) => !l.mine), language: () => langName(c.pair.target),
        status: (text) => setStatus(text), live() {}, soon() {},
        placeholder: (warm) => {
          const field = el.ask.querySelector('input');
          if (field) field.placeholder = t(warm ? 'ask.placeholder_warm' : 'ask.placeholder');
        },
        clearLine: () => {
          if (el.msg.dataset.kind === 'note') message('');
        }}) : null;
      if (K.mountTips) K.mountTips(doc);
      if (K.mountTermTips) {
        const meaning = (term) => {
          const m = meanings();
          return Object.hasOwn(m, term) && typeof m[term] === 'string' ? m[term] : '';
        };
        const tips = K.mountTermTips(meaning, () => c.settings.explain_terms !== false);
        if (win.MutationObserver) new win.MutationObserver(() => tips.again()).observe(el.flow, {childList: true});
      }
    }
    el.smaller.addEventListener('click', () => quiet(invoke('save_settings', {patch: {room_view: false}})));

    // ---- settings
    function showPair(p) {
      if (p && typeof p === 'object' && p.source) c.pair = {source: p.source, target: p.target || ''};
      drawLive();
      el.english.textContent = String(c.pair.source || '').toUpperCase();
      el.english.title = t('captions.english', {language: langName(c.pair.source)});
      if (c.face.on && !faceFits()) setFace(false);
    }
    function applySettings(s) {
      const was = c.settings;
      c.settings = s && typeof s === 'object' ? s : {};
      if (fn('applyLook')) win.applyLook(c.settings);
      if (fn('applyMotion')) win.applyMotion(c.settings);
      const px = fn('roomCaptionPx') ? win.roomCaptionPx(c.settings.caption_size) : 44;
      html.style.setProperty('--room-px', px + 'px');
      el.english.setAttribute('aria-pressed', c.settings.show_english !== false ? 'true' : 'false');
      doc.body.classList.toggle('english', c.settings.show_english !== false);
      el.cloud.hidden = c.settings.translation !== 'cloud' || same();
      el.same.hidden = !same();
      el.english.hidden = same();
      c.face.turn = c.settings.face_by_turns === true;
      pv.on = c.settings.mask_personal === true;
      if (was.mask_personal !== c.settings.mask_personal ||
          (was.explain_terms === false) !== (c.settings.explain_terms === false)) {
        drawAll();
      }
      drawNotesColumn();
      drawPrivacy();
      drawFace();
      drawLive();
      if (c.phoneLive) c.phoneLive.captionSheet.draw();
      if (c.modeSwitch) c.modeSwitch.update(c.settings);
    }
    // The language pair (a click opens the settings on "general") and the meeting's clock
    // after the status line.
    const live = I().mountLiveStatus ? I().mountLiveStatus(el.state, {t, name: langName, invoke, captions: false}) : null;
    const drawLive = () => live && live.draw(c.settings, c.pair);
    el.english.addEventListener('click', () => {
      quiet(invoke('save_settings', {patch: {show_english: c.settings.show_english === false}}));
    });
    el.flow.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('[data-confirm]');
      if (b && c.confirm) c.confirm.openFor(Number(b.getAttribute('data-confirm')));
      const fix = I().fixClick ? I().fixClick(ev) : null;
      const line = fix ? R.findLine(c.s, fix.id) : null;
      if (!line || !I().openLineFix) return;
      ev.stopPropagation();
      if (c.phoneLive) return c.phoneLive.openFix(line);
      const last = c.s.lines.filter((l) => !l.mine).pop();
      I().openLineFix({t, esc, invoke, flash, doc, line, pair: c.pair, settings: c.settings, label: fix.el,
        improving: c.settings.improve === true, lastTarget: last && last.lang ? last.lang.target : null,
        busy: (on) => {
          const row = c.rows.get(key(line));
          if (row) row.classList.toggle('busy', on);
        },
        started: () => c.fixing.set(line.id, {source: line.source, target: line.target, lang: line.lang}),
      });
    });

    // ---- engine events
    function onEngine(e) {
      if (!e || typeof e !== 'object' || typeof e.kind !== 'string') return;
      if (c.dropping && fn('afterEnd')) {
        const r = win.afterEnd(c.dropping, e);
        c.dropping = r.dropping;
        if (r.drop) return;
      }
      if (fn('idleAfter')) c.idle = win.idleAfter(c.idle, e);
      if (c.sample && e.kind !== 'state') return;
      switch (e.kind) {
        case 'state': return onState(e);
        case 'notice':
          if (e.notice === 'other-language') c.otherSeen = c.s.highest.own;
          return onNotice(e);
        case 'partial': return onPartial(e);
        case 'draft': return onDraft(e);
        case 'discard':
          if (R.discard(c.s, e)) {
            drawDraft();
            drawHeard();
            drawFace();
          }
          return;
        case 'line': return onLine(e);
        case 'warm':
          c.warm = typeof e.state === 'string' ? e.state : null;
          return drawIdle();
        default: return onEvent(e);
      }
    }
    function onMyLine(e) {
      if (watching() || !e || typeof e !== 'object') return;
      const r = R.takeMine(c.s, e, now());
      dropRows(r.dropped);
      addRow(r.line);
      followNow();
      drawFace();
    }

    // ---- catching up on a phone, whose page may have been away
    const phone = !!(fn('onPhoneApp') && win.onPhoneApp(win.navigator));
    function catchUp() {
      if (c.sample) return Promise.resolve();
      return quiet(invoke('missed_lines', {had: R.newestRunCount(c.s)})).then((missed) => {
        if (c.sample || !Array.isArray(missed)) return;
        if (R.catchUp(c.s, missed).added.length) drawAll();
      });
    }

    // ---- the sample
    function startSample() {
      const make = I().sampleFor;
      if (!make || c.sample) return;
      const sm = make(c.settings);
      c.sample = {lines: c.s.lines, draft: c.s.draft, heard: c.s.heard, status: shown, face: c.face.on};
      c.s.lines = [{id: -2, source: sm.prev_source || '', target: sm.prev || '', at: now()},
        {id: -1, source: sm.source || '', target: sm.cur || '', at: now()}];
      c.s.draft = null;
      c.s.heard = null;
      if (c.ready) c.ready.warmGone();
      setStatus(t('captions.sample'));
      drawAll();
      drawHeard();
      drawFace();
    }
    function endSample() {
      const was = c.sample;
      if (!was) return;
      c.sample = null;
      c.s.lines = was.lines;
      c.s.draft = was.draft;
      c.s.heard = was.heard;
      setStatus(was.status);
      drawAll();
      drawHeard();
      drawFace();
    }

    function onSettings(payload) {
      if (fn('uiLanguageChanged') && win.uiLanguageChanged(payload)) {
        if (fn('keepOnReload')) win.keepOnReload(c.idle);
        c.reloading = true;
        win.location.reload();
        return;
      }
      applySettings(payload);
      quiet(invoke('get_settings', {})).then((a) => {
        if (!a || typeof a !== 'object') return;
        c.notesSlow = !!a.notes_slow;
        drawNotesColumn();
        drawPrivacy();
      });
    }

    async function load() {
      const fresh = fn('takeNewMeeting') ? win.takeNewMeeting() : false;
      c.dropping = fn('takeEnded') ? win.takeEnded() : false;
      const kept = fn('keptOnReload') ? win.keptOnReload() : null;
      const answer = await invoke('get_settings', {}).catch(() => null);
      const s = answer && typeof answer === 'object' && answer.settings && typeof answer.settings === 'object' ?
        answer.settings : null;
      if (I().mountGrip) I().mountGrip($('room'), {where: () => 'room', fullscreen: () => true, invoke});
      if (fn('initI18n')) await win.initI18n(s ? s.ui_language : 'auto').catch(() => false);
      if (fn('translatePage')) win.translatePage(doc);
      if (answer && typeof answer === 'object') {
        c.mac = answer.platform === 'macos';
        c.notesSlow = !!answer.notes_slow;
        c.liveNotes = answer.live_notes !== false;
      }
      mountTools();
      if (s && s.face_by_turns === true) quiet(invoke('face_turn', {mine: false}));
      if (fn('mountModeSwitch')) {
        c.modeSwitch = win.mountModeSwitch(el.head, {t, esc, invoke, listen: (ch, h) => listen(ch, (p) => h({payload: p})),
          say: flash, mac: c.mac});
      }
      quiet(invoke('term_meanings', {lang: win.I18N ? win.I18N.lang : 'en'})).then((m) => {
        if (!m || typeof m !== 'object') return;
        c.meanings = m;
        if (c.s.lines.length) drawAll();
      });
      applySettings(s || {});
      showPair(answer && answer.pair);
      el.shareTool.hidden = !meeting();
      const sampleAnswer = await quiet(invoke('caption_sample', {}));
      if (sampleAnswer === 'show') startSample();
      else if (sampleAnswer !== 'idle' && c.ready) c.ready.gettingReady('');
      if (meeting()) {
        c.sharing = R.mountSharing({t, has, invoke, listen, flash, mac: c.mac, phone: false,
          lang: () => (win.I18N ? win.I18N.lang : 'en'), card: el.share, pill: el.sharePill, tool: el.shareTool,
          changed: drawPrivacy});
        c.confirm = R.mountConfirmations({t, invoke, doc, allowed: () => meeting() && !c.settings.recording && !c.sample});
      }
      if (I().mountAsk && !watching() && !same()) {
        c.askBox = I().mountAsk(el.ask, {t, esc, text: esc, invoke, listen,
          clock: (id) => {
            const l = R.findLine(c.s, Number(id));
            return l ? clock(l.at) : null;
          },
          openAt: (ids) => jumpTo(R.findLine(c.s, Number(Array.isArray(ids) ? ids[0] : ids))),
          keys: () => [], warming: () => !!(c.ready && c.ready.loading)});
      }
      if (I().mountSaving) {
        c.savingSwitch = I().mountSaving(el.saving, {t, esc, invoke, listen, flash, captionsOnly: () => !c.liveNotes,
          canBilingual: () => null, languageName: langName, changed: drawPrivacy});
        c.savingSwitch.start().then(drawPrivacy);
      }
      if (I().mountMarks) {
        c.marks = I().mountMarks({t, esc, text: esc, invoke, flash, box: el.marks, tool: el.mark, hist: el.flow,
          viewing: watching, touch: () => !!(win.matchMedia && win.matchMedia('(hover: none)').matches),
          notes: () => null, keys: () => keyText('mark_moment'), onScreen: markTarget,
          changed: (list) => {
            c.marked = list.length;
            const was = c.markLabels;
            c.markLabels = new Map(list.map((m) => [Number(m.id), typeof m.label === 'string' ? m.label : '']));
            for (const id of new Set([...was.keys(), ...c.markLabels.keys()])) {
              if (was.get(id) === c.markLabels.get(id)) continue;
              const l = R.findLine(c.s, id);
              if (l) redrawRow(l);
            }
            drawNotesColumn();
          }});
        c.marks.start();
      }
      drawSpeakers();
      // On a phone the room becomes the live screen, with the room's own pieces.
      if (phone && fn('mountPhoneLive')) {
        c.phoneLive = win.mountPhoneLive({win, t, invoke, el, name: langName, mask: plain, say: flash,
          settings: () => c.settings, pair: () => c.pair, following: () => c.following, jump: (id) => jumpTo(R.findLine(c.s, id)),
          lineTime: (id) => {
            const l = R.findLine(c.s, id);
            return l ? clock(l.at) : null;
          },
          pause: () => el.pause.click(), mark: markNow, platform: answer && answer.platform, mine: c.pair.target,
          noLiveNotes: !c.liveNotes, answersHere: !!c.askBox, tier: () => c.tier || (answer && answer.phone_tier) || {},
          mayPin: true, pin: (language) => invoke('pin_other_language', {language}).then(
              () => flash(t('captions.heard_language.pinned', {language: langName(language)})), (err) => flash(String(err))),
          waiting: (line) => c.fixing.set(line.id, {source: line.source, target: line.target, lang: line.lang}),
          unchanged: (line) => {
            c.fixing.delete(line.id);
            flash(t('captions.retranslate.failed'));
          },
          captionsOnly: () => !c.liveNotes && !same() && !watching() && !(c.savingSwitch && c.savingSwitch.state().on),
          stop: (save) => (save ? invoke('notes_saving_set', {on: true, transcript: true, bilingual: false}) : Promise.resolve())
              .then(() => quiet(invoke('hide_captions', {})), (err) => flash(String(err))),
          resize: (n) => html.style.setProperty('--room-px', (fn('roomCaptionPx') ? win.roomCaptionPx(n) : n) + 'px'),
          modes: () => (fn('modesFor') ? win.modesFor(answer || {}) : []),
          nearby: {offered: () => !!c.sharing && !el.shareTool.hidden, on: () => !!(c.sharing && c.sharing.on),
            open: () => el.shareTool.click()},
          face: {offered: () => !el.faceTool.hidden, on: () => c.face.on, toggle: () => setFace(!c.face.on)},
          openSettings: (page) => quiet(invoke('open_window', page ? {label: 'settings', page} : {label: 'settings'})),
        });
        quiet(invoke('refresh_phone_tier', {})).then((tier) => {
          if (!tier || typeof tier !== 'object') return;
          c.tier = tier;
          c.phoneLive.drawAsk();
          c.phoneLive.drawNotesEmpty();
        });
      }
      await listen('settings', onSettings);
      await listen('engine', onEngine);
      await listen('my-line', onMyLine);
      await listen('my-speech', (e) => {
        if (!c.face.on || c.face.turn) return;
        R.faceApply(c.face.model, e);
        drawFace();
      });
      await listen('level', (v) => {
        if (c.state === 'listening') html.style.setProperty('--level', String(Math.max(0, Math.min(1, Number(v) || 0))));
        if (c.phoneLive && c.state === 'listening') c.phoneLive.level(v);
      });
      await listen('mark-moment', markNow);
      await listen('marks', (list) => c.marks && c.marks.take(list));
      await listen('close-asked', (label) => {
        if (label === 'room') closeAsked();
      });
      await listen('pause-asked', (on) => {
        c.pauseAsked = on === true;
        drawPause();
      });
      await listen('toggle-history', goBack);
      await listen('ask-meeting', () => {
        const box = el.ask.querySelector('input');
        if (box && !watching()) box.focus();
      });
      await listen('resume', () => {
        if (!c.reloading) quiet(invoke('start', {}));
      });
      await listen('caption-sample', (p) => {
        if (p && p.on === true && p.window === 'room') startSample();
        else if (p && p.on === false) endSample();
      });
      await listen('nearby', (e) => {
        if (e && e.on !== true && c.confirm) c.confirm.close();
      });
      if (phone) {
        doc.addEventListener('visibilitychange', () => {
          if (doc.visibilityState === 'visible') catchUp();
        });
        if (!fresh) await catchUp();
      }
      let storedFace = null;
      try {
        storedFace = win.sessionStorage.getItem('face');
        if (win.localStorage.getItem('lumra.face_next') === '1') {
          win.localStorage.removeItem('lumra.face_next');
          storedFace = '1';
        }
      } catch (e) {
        storedFace = null;
      }
      win.addEventListener('storage', (ev) => {
        if (ev.key !== 'lumra.face_next' || ev.newValue !== '1') return;
        try {
          win.localStorage.removeItem('lumra.face_next');
        } catch (e) {
          // Nothing to take it back from.
        }
        if (!c.face.on) setFace(true);
      });
      if (sampleAnswer === 'show' || sampleAnswer === 'idle') return;
      const waiting = await invoke('wait_for_speech', {}).then((w) => w === true, () => false);
      const modes = c.modeSwitch ? await c.modeSwitch.state : {};
      const decision = fn('startOnLoad') ? win.startOnLoad({resume: !!(modes && modes.resume), fresh, kept,
        waitForSpeech: waiting, hold: !!(modes && modes.hold)}) : 'start';
      c.idle = decision === 'start' ? null : decision;
      quiet(invoke('warm_state', {})).then((w) => {
        if (typeof w !== 'string') return;
        c.warm = w;
        drawIdle();
      });
      if (decision === 'wait' || decision === 'hold') {
        if (c.ready) c.ready.readyGone(false);
        c.idleText = t(decision === 'wait' ? 'captions.auto_waiting' : 'captions.stopped_by_user');
        drawIdle();
      } else {
        if (I().remindAtStart) I().remindAtStart(el.remind, c.settings, watching(), t);
        quiet(invoke('start', {}));
      }
      if (storedFace === '1') setFace(true);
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
      flash,
      setFace,
    };
  }

  R.noticeText = noticeText;
  R.startRoom = startRoom;
  if (typeof module !== 'undefined' && module.exports) module.exports = {noticeText, startRoom};

  if (typeof document !== 'undefined' && root.document === document && document.getElementById('room')) {
    const go = () => {
      if (root.__LUMRA__) document.documentElement.setAttribute('data-booted', '1');
      root.roomPage = startRoom(root);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go);
    else Promise.resolve().then(go);
  }
})(typeof window !== 'undefined' ? window : globalThis);
