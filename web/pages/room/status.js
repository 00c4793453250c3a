// The room window's status: the status line with its flashes and tip, the dot, the pause
// button, the cloud pill, the privacy line, the message under the lines, the pair and
// the meeting's clock after the status, and the engine's states.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  const WARN_NOTICES = ['recognition-slow', 'recognition-on-cpu', 'cpu-recognition-slow',
    'cpu-translation-slow', 'own-playback', 'connected-dropped'];

  R.status = function (c) {
    const {win, doc, $, t, fn, I, invoke, quiet, el, watching, same, langName, phone} = c;
    const {setNotice} = R.late(c, 'notices', 'setNotice');
    const {showPair} = R.late(c, 'pageSettings', 'showPair');
    const {model: notesModel} = R.late(c, 'notes', 'model');
    const {startSide: startFaceSide, draw: drawFace} = R.late(c, 'faceToFace', 'startSide', 'draw');
    const {tier: phoneTier} = R.late(c, 'phoneScreen', 'tier');
    const {drawHeard, drawDraft, redrawRow} = R.late(c, 'rows', 'drawHeard', 'drawDraft', 'redrawRow');

    // ---- the status line and its flashes
    let shown = '';
    let flashing = null;
    function setStatus(text, tip) {
      shown = text;
      if (!flashing) el.state.textContent = text;
      el.state.title = tip === undefined ? c.tip : tip;
    }
    // A flash holds the status for 4 s; what the status became meanwhile comes back after.
    function flash(text) {
      if (flashing) win.clearTimeout(flashing.timer);
      el.state.textContent = text;
      flashing = {timer: win.setTimeout(() => {
        flashing = null;
        el.state.textContent = shown;
      }, R.FLASH_MS)};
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
    let idleText = '';
    let warm = null;
    function drawIdle() {
      if (!idleText || (c.state !== null && c.state !== 'stopped')) return;
      setStatus(I().idleLine ? I().idleLine(idleText, warm, t) : idleText);
    }
    function clearRun() {
      c.run = {};
      $('cloud-heard').hidden = true;
      c.cloudDim = false;
      c.translator = null;
      drawCloud();
      notesModel(null);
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
      if (phone && action && fn('actionHtml')) {
        // A phone's action message; every failure also offers Home.
        el.msg.innerHTML = win.actionHtml(text, action, kind === 'failure' ? t('home.tabs.home') : '');
        el.msg.querySelector('[data-a="run"]').addEventListener('click', run);
        const home = el.msg.querySelector('[data-a="alt"]');
        if (home) home.addEventListener('click', () => win.goHome('home', win));
        return;
      }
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

    // The language pair (a click opens the settings on "general") and the meeting's clock
    // after the status line.
    const live = I().mountLiveStatus ? I().mountLiveStatus(el.state, {t, name: langName, invoke, captions: false}) : null;
    const drawLive = () => live && live.draw(c.settings, c.pair);

    // ---- the engine's states
    let runReset = false;
    function onState(e) {
      const was = c.state;
      c.state = e.state;
      c.pauseAsked = null;
      if (e.state === 'loading' && was !== 'loading') {
        setNotice(null);
        c.face.unheard = false;
      }
      if (I().startsRun && I().startsRun(e) && !runReset) {
        runReset = true;
        clearRun();
      }
      if (e.state !== 'loading') runReset = false;
      if (e.state !== 'stopped' && e.state !== 'loading') idleText = '';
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
          // A phone's end card offers Start again, which the status names.
          idleText = t(c.phoneLive ? 'room.live.stopped_status' : 'captions.stopped_by_user');
          drawIdle();
          if (!c.sample.active() && fn('reloadsAtEnd') && win.reloadsAtEnd(e, phone)) {
            if (fn('markEnded')) win.markEnded();
            if (fn('keepOnReload')) win.keepOnReload('hold');
            c.reloading = true;
            win.location.reload();
          }
          break;
        case 'failed':
          setStatus(t('captions.stopped'), typeof e.error === 'string' ? e.error : '');
          // A phone shows the error only in the page's log.
          if (phone && typeof e.error === 'string' && e.error && win.console) win.console.warn('room: ' + e.error);
          if (e.code === 'models-missing') {
            message(t('captions.error.models-missing'), t('captions.set_up'),
                () => quiet(invoke('open_window', {label: 'setup'})), 'failure');
          } else if (e.code === 'phone-not-ready' && phone && fn('notReadyKey')) {
            const tier = e.tier && typeof e.tier === 'object' ? e.tier : phoneTier();
            message(t(win.notReadyKey(tier, /Android/.test(win.navigator.userAgent))), t('captions.settings'),
                () => quiet(invoke('open_window', {label: 'settings'})), 'failure');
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
      // A run that stopped or failed hears and translates nothing more: its last words
      // heard, its sentence being translated and the lines waiting for a new translation
      // no longer say that work goes on.
      if (e.state === 'stopped' || e.state === 'failed') {
        if (c.s.heard) {
          c.s.heard = null;
          drawHeard();
        }
        if (c.s.draft) {
          c.s.draft = null;
          drawDraft();
        }
        const waiting = Array.from(c.fixing.keys());
        c.fixing.clear();
        for (const id of waiting) {
          const l = R.findLine(c.s, id);
          if (l) redrawRow(l);
        }
      }
      if (live) live.state(e.state, e.since);
      if (c.phoneLive) c.phoneLive.state(e.state, e.since, shown);
      drawDot();
      drawPause();
      drawFace();
    }

    return {
      setStatus, flash, text: () => shown, drawListening, drawCloud, drawPause, drawPrivacy, message, drawLive,
      onState,
      // The status while nothing runs, and what the kept models are doing meanwhile.
      idle(text) {
        idleText = text;
        drawIdle();
      },
      warmed(state) {
        warm = typeof state === 'string' ? state : null;
        drawIdle();
      },
    };
  };
})(window);
