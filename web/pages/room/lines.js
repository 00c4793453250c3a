// The room window's lines: the engine's lines, drafts and words heard, the user's own
// lines, the keyword and name alerts, and a line's translation asked again.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.captionLines = function (c) {
    const {win, doc, t, esc, I, invoke, quiet, el, now, clock, watching} = c;
    const {drawAll, drawDraft, drawHeard, redrawRow, dropRows, addRow, followNow, jumpTo, row} = R.late(c, 'rows',
        'drawAll', 'drawDraft', 'drawHeard', 'redrawRow', 'dropRows', 'addRow', 'followNow', 'jumpTo', 'row');
    const {flash, message, drawCloud, drawListening} = R.late(c, 'status', 'flash', 'message', 'drawCloud',
        'drawListening');
    const {setNotice} = R.late(c, 'notices', 'setNotice');
    const {see: seeSpeaker} = R.late(c, 'speakers', 'see');
    const {draw: drawFace} = R.late(c, 'faceToFace', 'draw');

    // ---- the alert
    let alert = null;
    let alertTimer = null;
    function raise(next) {
      alert = R.alertAfter(alert, next, now());
      const a = alert;
      el.alert.hidden = false;
      el.alert.textContent = a.kind === 'keyword' ? t('captions.keywords.alert', {word: a.words, time: clock(a.at)}) :
        t(a.kind === 'addressed' ? 'captions.called.addressed' : 'captions.called.mentioned', {name: a.name,
          time: clock(a.at)});
      win.clearTimeout(alertTimer);
      alertTimer = win.setTimeout(() => {
        el.alert.hidden = true;
        alert = null;
      }, R.ALERT_MS);
    }
    el.alert.addEventListener('click', () => {
      el.alert.hidden = true;
      const a = alert;
      alert = null;
      if (a && a.line) jumpTo(a.line);
    });
    function keywordsIn(l) {
      if (watching() || !I().parseKeywords || !I().findKeywords) return [];
      const list = I().parseKeywords(c.settings.keywords || '');
      return list.length ? I().findKeywords(list, [l.source, l.target]) : [];
    }

    // ---- the engine's lines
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
    // A run that stopped or failed shows no more of a sentence being heard or translated;
    // its last line still comes.
    const ended = () => c.state === 'stopped' || c.state === 'failed';
    function onDraft(e) {
      if (ended() || !R.takeDraft(c.s, e, now())) return;
      if (c.ready) c.ready.warmGone();
      drawDraft();
      followNow();
      drawFace();
    }
    function onPartial(e) {
      if (ended()) return;
      R.takePartial(c.s, e);
      seeSpeaker(e.speaker);
      drawHeard();
      drawFace();
    }
    function onDiscard(e) {
      if (R.discard(c.s, e)) {
        drawDraft();
        drawHeard();
        drawFace();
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
    function onNameCalled(e) {
      if (watching()) return;
      const l = R.findLine(c.s, Number(e.line));
      const kind = e.addressed ? 'addressed' : 'mentioned';
      if (l) {
        l.called = kind;
        redrawRow(l);
      }
      return raise({kind, name: String(e.name || ''), line: l});
    }

    // ---- a line's translation asked again, and a line to confirm
    function onNotRetranslated(e) {
      // Every window hears the answers: only a line this page asked about is ours.
      const id = Number(e.id);
      if (!c.fixing.has(id)) return;
      c.fixing.delete(id);
      const l = R.findLine(c.s, id);
      if (l) redrawRow(l);
      return flash(t(I().fixAnswerKey ? I().fixAnswerKey(typeof e.why === 'string' ? e.why : 'failed') :
        'captions.retranslate.failed'));
    }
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
          const node = row(line);
          if (node) node.classList.toggle('busy', on);
        },
        started: () => c.fixing.set(line.id, {source: line.source, target: line.target, lang: line.lang}),
      });
    });

    return {onLine, onDraft, onPartial, onDiscard, onMyLine, onNameCalled, onNotRetranslated};
  };
})(window);
