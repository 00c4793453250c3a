// The captions window's status row: the state in words, flashes that put the row back,
// the dot, the cloud marks, pause, the getting-ready parts, and what each engine state
// does to the page (the end of a meeting reloads it).

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.status = function (c) {
    const {win, doc, $, t, esc, kit, invoke, quiet, el, langName, viewing, input, hooks, setTitle, sameLanguage} = c;
    const {FLASH_MS, failureAction} = P.rules;
    const {clearCur, showAction, showReminder} = P.late(c, 'captionLines', 'clearCur', 'showAction', 'showReminder');
    const {drawCards} = P.late(c, 'notices', 'drawCards');
    const {showPair, drawSaveState} = P.late(c, 'pageSettings', 'showPair', 'drawSaveState');
    const {videoTitle} = P.late(c, 'sharing', 'videoTitle');

    let flashing = null;
    let statusText = '';
    let idleText = '';
    let warm = null;
    let runReset = false;

    const fullText = P.keepFullText(el.state);

    function writeStatus(text) {
      statusText = text;
      el.state.textContent = text;
      fullText.check();
    }
    function setStatus(text) {
      if (flashing) {
        win.clearTimeout(flashing.timer);
        flashing = null;
      }
      writeStatus(text);
    }
    // A redraw during a flash becomes what the flash puts back.
    function redrawStatus(text) {
      if (flashing) flashing.before = text;
      else writeStatus(text);
    }
    function flash(text) {
      const before = P.flashBefore(statusText, flashing);
      if (flashing) win.clearTimeout(flashing.timer);
      writeStatus(text);
      const mine = {before, text};
      // Not the text captured above: the state may have changed under the flash.
      mine.timer = win.setTimeout(() => {
        if (flashing !== mine) return;
        flashing = null;
        if (statusText === text) writeStatus(mine.before);
      }, FLASH_MS);
      flashing = mine;
    }

    function runTitle() {
      const out = P.runLines(c.run, t);
      if (c.whisperNote && c.whisperNote.tip) out.push(t(c.whisperNote.tip, c.whisperNote.vars));
      if (c.whisperNote && c.whisperNote.why) out.push(c.whisperNote.why);
      return out.join('\n');
    }

    function drawListening() {
      if (c.engineState !== 'listening') return;
      redrawStatus(t('captions.listening'));
      if (c.stateNotes) {
        c.stateNotes.show(P.lastingNotes({whisper: c.whisperNote, pinned: pinnedNote(), notice: c.notice, heat: c.heat}, t));
      }
      fullText.tip(c.tipOverride || runTitle());
    }
    function pinnedNote() {
      return kit('pinnedNote') && kit('pinnable') && P.pinnable(c.settings) ?
          P.pinnedNote(c.settings, langName) : '';
    }
    function drawDot() {
      const listening = c.engineState === 'listening';
      const warn = ['waiting', 'permission', 'failed'].includes(c.engineState);
      if (el.dot.classList.contains('on') !== listening) el.dot.classList.toggle('on', listening);
      if (el.dot.classList.contains('warn') !== warn) el.dot.classList.toggle('warn', warn);
      setTitle(el.dot, P.dotTip({
        state: c.engineState, recognitionCloud: c.cloudHeard,
        translationLeaves: c.settings.translation === 'cloud' && !sameLanguage(c.settings) &&
            !P.cloudMark(c.boostPaused, c.translator).dim,
      }, t));
    }
    function drawCloud() {
      const on = c.settings.translation === 'cloud' && !sameLanguage(c.settings);
      if (el.cloud.hidden === on) el.cloud.hidden = !on;
      const mark = P.cloudMark(c.boostPaused, c.translator);
      if (el.cloud.classList.contains('dim') !== mark.dim) el.cloud.classList.toggle('dim', mark.dim);
      setTitle(el.cloud, t(mark.tip));
      if (el.cloudHeard.hidden === c.cloudHeard) el.cloudHeard.hidden = !c.cloudHeard;
      drawDot();
    }
    function drawIdle() {
      if (idleText && (c.engineState === null || c.engineState === 'stopped')) {
        redrawStatus(P.idleLine(idleText, warm, t));
      }
    }
    function drawPause() {
      const shownAs = P.pauseFor(c.engineState, c.pauseAsked);
      el.pause.hidden = !shownAs;
      if (!shownAs) return;
      el.pause.classList.toggle('paused', shownAs === 'resume');
      el.pause.title = t(P.pauseKey(shownAs, input()));
      el.pause.setAttribute('aria-label', el.pause.title);
    }

    // ---- states
    function setState(e) {
      const was = c.engineState;
      c.engineState = e.state;
      if (e.state === 'stopped') {
        if (c.lines.length || (win.RUNNING_STATES || []).includes(was)) return endMeeting();
        idleText = t('captions.stopped_by_user');
      }
      if (c.liveStatus) c.liveStatus.state(e.state, e.since);
      if (e.state !== 'failed' && c.curKind === 'failure') clearCur();
      el.videoLang.hidden = true;
      if (e.state === 'listening' && e.video_language && e.video_language.language && viewing()) {
        el.videoLang.textContent = langName(e.video_language.language);
        videoTitle(e.video_language);
        el.videoLang.hidden = false;
      }
      if (e.state === 'listening' && e.languages) showPair(e.languages);
      c.glow.listening(e.state === 'listening');
      if (e.state !== 'listening') {
        if (c.stateNotes) c.stateNotes.hide();
        if (c.noSound) {
          c.noSound = null;
          drawCards();
        }
      }
      if (P.clearsRunInfo(e)) {
        const keepDevice = c.run.device;
        c.run = {device: e.state === 'stopped' ? undefined : keepDevice, accelerator: c.run.accelerator};
      }
      if (P.startsRun(e) && !runReset) {
        runReset = true;
        c.run.accelerator = undefined;
        c.translator = null;
        c.boostPaused = false;
        c.deviceKeepsUp = null;
        $('cpu-slow').hidden = true;
        c.unheard = null;
        c.cloudHeard = false;
        hooks.state('run');
      }
      if (e.state !== 'loading') runReset = false;
      if (e.state === 'failed') c.cloudHeard = false;
      if (e.state === 'loading') {
        if (c.ready) c.ready.gettingReady(e.what);
      } else {
        if (c.ready) c.ready.readyGone(e.state === 'listening');
        c.pauseAsked = null;
      }
      if (e.state === 'listening') {
        c.run.device = e.device;
        drawListening();
        if (c.lastId < 0 && c.curKind !== 'line' && c.curKind !== 'draft') {
          if (c.whisperNote && c.whisperNote.tip) whisperAction();
          else showReminder();
        }
        hooks.state('listening');
      } else if (e.state === 'paused') {
        const sound = input() === 'sound';
        setStatus(t(sound ? 'captions.paused_sound' : 'captions.paused'));
        fullText.tip(t('captions.paused_tip'));
      } else if (e.state === 'waiting') {
        setStatus(t(P.waitingKey(e.reason, input())));
        fullText.tip(e.reason || '');
      } else if (e.state === 'permission') {
        const where = e.source === 'mic' ? 'mic' : 'system';
        setStatus(t('captions.permission.' + (e.denied ? 'denied' : 'asking') + '_' + where + (e.phone ? '_phone' : '')));
        fullText.tip(t('captions.permission.where_' + where));
      } else if (e.state === 'failed') {
        setStatus(t('captions.stopped'));
        fullText.tip(e.error || '');
        failed(e);
      } else if (e.state === 'stopped') {
        drawIdle();
      }
      if (e.state !== 'stopped' && e.state !== 'loading') idleText = '';
      drawPause();
      drawCloud();
      drawCards();
    }
    function failed(e) {
      const a = failureAction(e, viewing(), c.settings);
      const open = () => quiet(invoke('open_window', {label: a.window}));
      if (a.retry) {
        showAction(t(a.text), t(a.label), startAgain);
      } else if (a.other) {
        showAction(t(a.text), t(a.label), open, t(a.other), () => {
          invoke('save_settings', {patch: {[a.english]: 'en'}})
              .then(() => invoke('start', {}), (err) => flash(String(err))).catch(() => {});
        });
      } else {
        showAction(t(a.text), t(a.label), open);
      }
      c.curKind = 'failure';
    }
    function endMeeting() {
      if (c.reloading) return;
      c.reloading = true;
      if (kit('markEnded')) win.markEnded();
      if (kit('keepOnReload')) win.keepOnReload('hold');
      pageReload();
    }
    function pageReload() {
      win.location.reload();
    }
    function startAgain() {
      if (c.reloading) return;
      if (kit('startsAfreshAfterFailure') && win.startsAfreshAfterFailure(c.engineState)) {
        c.reloading = true;
        win.markNewMeeting();
        pageReload();
        return;
      }
      startListening();
    }
    function startListening() {
      P.remindAtStart(el.remind, c.settings, viewing(), t);
      quiet(invoke('start', {}));
    }
    function whisperAction() {
      const n = c.whisperNote;
      const tip = t(n.tip, n.vars);
      const settingsOpen = () => quiet(invoke('open_window', {label: 'settings'}));
      if (['captions.whisper.no_device', 'captions.whisper.device_failed', 'captions.whisper.device_busy'].includes(n.key)) {
        showAction(tip, t('captions.whisper.open_settings'), settingsOpen);
      } else if (n.download) {
        showAction(tip, t('captions.whisper.get_voice'), () => quiet(invoke('open_setup_models', {})),
            t('captions.whisper.open_speech'), () => quiet(invoke('open_speech_settings', {})));
      } else {
        showAction(tip, t('captions.whisper.open_speech'), () => quiet(invoke('open_speech_settings', {})));
      }
    }

    let stateNotesMounted = false;
    let askWarming = false;
    function mount() {
      if (!stateNotesMounted && kit('mountStateNotes')) {
        c.stateNotes = P.mountStateNotes(el.noteChip, el.notePop, t);
        stateNotesMounted = true;
      }
      if (!c.banner && kit('mountRowNotice')) c.banner = P.mountRowNotice(el.panel, el.rowNotice, t);
      c.ready = P.mountGettingReady({
        t, esc, bar: el.readyBar, warmup: el.warmup,
        input, translates: () => !sameLanguage(c.settings), seen: () => c.lastId >= 0,
        language: () => langName(c.pair.target),
        status: (text) => setStatus(text),
        live: () => {
          if (c.engineState === 'loading') {
            setStatus(t('captions.listening'));
            if (c.stateNotes) c.stateNotes.show(P.lastingNotes({whisper: c.whisperNote, notice: c.notice, heat: c.heat}, t));
          }
        },
        soon: (on) => {
          c.soon = !!on;
          drawSaveState();
        },
        placeholder: (warming) => {
          if (warming === askWarming) return;
          askWarming = warming;
          const text = t(warming ? 'ask.placeholder_warm' : 'ask.placeholder');
          for (const f of doc.querySelectorAll('#ask input, #ask-bar input')) {
            if (P.askHint) P.askHint(f, text);
            else f.placeholder = text;
          }
        },
        clearLine: () => {
          if (c.curKind !== 'action' && c.curKind !== 'failure') clearCur();
        },
      });
    }

    return {
      mount, flash, setStatus, fullText, setState, startAgain, startListening, whisperAction,
      drawListening, drawCloud, drawIdle, drawPause,
      text: () => statusText,
      idle(text) {
        idleText = text;
        drawIdle();
      },
      warmed(state) {
        warm = state;
        drawIdle();
      },
    };
  };
})(window);
