// The captions window's own controls: pause, reading aloud, the heard language, the
// mini window, my words, the history, translating a line again, fixing a line, opening
// a bubble's original, and ending.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.controls = function (c) {
    const {win, doc, html, t, esc, kit, invoke, quiet, el, viewing, input} = c;
    const {RESIZE_SETTLE_MS} = P.rules;
    const {flash, drawPause} = P.late(c, 'status', 'flash', 'drawPause');
    const {scheduleFit, relayout, keptLine, peek, relayoutPrev, endBusy} =
        P.late(c, 'captionLines', 'scheduleFit', 'relayout', 'keptLine', 'peek', 'relayoutPrev', 'endBusy');
    const {busy, setHistory} = P.late(c, 'history', 'busy', 'setHistory');

    let whisperOn = false;
    function drawWhisper() {
      whisperOn = c.settings.whisper === true;
      el.whisper.classList.toggle('on', whisperOn);
      el.whisper.title = t(whisperOn ? 'captions.whisper.off' : 'captions.whisper.on');
    }

    function wire() {
      el.pause.addEventListener('click', () => {
        const shownAs = P.pauseFor(c.engineState, c.pauseAsked);
        const on = shownAs === 'pause';
        if (c.engineState === 'loading') {
          c.pauseAsked = on;
          drawPause();
        }
        quiet(invoke('pause', {on}));
      });
      el.whisper.addEventListener('click', () => {
        const on = !whisperOn;
        quiet(invoke('set_whisper', {on}));
        whisperOn = on;
        el.whisper.classList.toggle('on', on);
        el.whisper.title = t(on ? 'captions.whisper.off' : 'captions.whisper.on');
      });
      el.english.addEventListener('click', () => {
        c.epoch++;
        c.showEnglish = !c.showEnglish;
        el.enLive.hidden = !c.showEnglish;
        doc.body.classList.toggle('english', c.showEnglish);
        el.english.setAttribute('aria-pressed', String(c.showEnglish));
        peek();
        relayout();
      });
      el.mini.addEventListener('click', () => {
        invoke('save_settings', {patch: {caption_mini: !c.place.mini}}).catch((err) => flash(String(err)));
      });
      el.myWords.addEventListener('click', () => {
        invoke('save_settings', {patch: {my_words: c.settings.my_words === false}}).catch((err) => flash(String(err)));
      });
      el.history.addEventListener('click', () => {
        if (c.jump) c.jump.end();
        setHistory(!el.panel.classList.contains('open'));
      });
      el.close.addEventListener('click', end);
      el.hist.addEventListener('click', (e) => {
        const again = e.target.closest && e.target.closest('[data-again]');
        if (!again) return;
        const id = Number(again.getAttribute('data-again'));
        busy(id, true);
        invoke('retranslate', {id}).catch(() => {
          endBusy(id);
          flash(t('captions.retranslate.failed'));
        });
      });
      el.panel.addEventListener('click', (e) => {
        const fix = kit('fixClick') ? P.fixClick(e) : null;
        if (!fix) return;
        e.stopPropagation();
        const found = keptLine(fix.id);
        if (!found) return;
        const line = found.line;
        const last = c.lines.filter((l) => !l.mine).pop();
        P.openLineFix({t, esc, invoke, flash, line, pair: c.pair, settings: c.settings, label: fix.el,
          improving: c.settings.improve === true, lastTarget: last && last.lang ? last.lang.target : null,
          busy: (on) => {
            const row = c.history.row(line.id);
            if (row) row.classList.toggle('busy', on);
          },
          started: () => c.captionLines.fixing.set(line.id, {source: line.source, target: line.target, lang: line.lang}),
        });
      });
      if (kit('watchTermFix')) {
        P.watchTermFix(el.hist, {t, esc, invoke, flash, enabled: () => !viewing(),
          line: (id) => {
            const found = keptLine(id);
            return found ? found.line : null;
          }});
      }
      el.panel.addEventListener('click', (e) => {
        if (!doc.body.classList.contains('original-peek')) return;
        const target = e.target;
        if (target.closest('button, a, input, [tabindex], .check, .nuance, .mask')) return;
        const bubble = target.closest('.row.bubble[data-id]');
        if (!bubble) return;
        const id = bubble.getAttribute('data-id');
        if (c.opened.has(id)) c.opened.delete(id);
        else c.opened.add(id);
        bubble.classList.toggle('open', c.opened.has(id));
      });
      el.cur.parentElement.addEventListener('wheel', (e) => {
        if (e.deltaY < 0 && !c.place.mini) setHistory(true);
      }, {passive: true});
      let resizeTimer = null;
      win.addEventListener('resize', () => {
        win.clearTimeout(resizeTimer);
        resizeTimer = win.setTimeout(() => {
          c.captionLines.refit();
          relayout();
          if (!c.draft && c.curKind !== 'line') relayoutPrev();
        }, RESIZE_SETTLE_MS);
      });
      // The header grows with a notice: earlier lines that no longer fit go, not cut.
      if (win.ResizeObserver) new win.ResizeObserver(() => scheduleFit(false)).observe(el.prev);
    }
    async function end() {
      if (c.sample.active()) {
        c.sample.end();
        return;
      }
      if (kit('askToEnd')) {
        // A short strip or the mini window grows for the question and shrinks after.
        const short = c.place.mini || (c.place.strip && win.innerHeight < 260);
        const room = short ? {
          grow: (need) => {
            html.style.setProperty('--strip-h', win.innerHeight + 'px');
            return invoke('menu_room', {open: true, height: need, modal: true}).then((side) => !!side);
          },
          shrink: () => invoke('menu_room', {open: false}),
        } : null;
        const choice = await Promise.resolve(P.askToEnd({t, state: c.engineState, viewing: viewing(), room}))
            .catch(() => 'end');
        if (choice === 'keep') return;
      }
      quiet(invoke('hide_captions', {}));
    }

    return {wire, drawWhisper};
  };
})(window);
