// The room window face to face: the near and the far half, each in its own language, the
// turns, the user's own speech on the near side, the tool's state, and face to face kept
// across a reload or asked for by another window.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.faceToFace = function (c) {
    const {win, html, t, esc, fn, I, invoke, quiet, el, langName, watching, same} = c;

    function fits() {
      return R.faceFits({watching: watching(), same: same(), pair: c.pair});
    }
    function set(on) {
      const f = c.face;
      if (on && !fits()) on = false;
      if (f.on === on) return draw();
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
          startSide();
        }
      } else if (!f.turn) {
        f.later = false;
        quiet(invoke('my_speech_stop', {}));
      }
      draw();
    }
    function startSide() {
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
          if (el.far.querySelector('.f-tag')) draw();
        });
      }
      return win.tIn(win.I18N.list && win.I18N.list.some((l) => l.code === lang) ? lang : 'en');
    };
    function draw() {
      const f = c.face;
      el.face.hidden = !f.on || c.sample.active();
      el.faceTool.hidden = !fits();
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
      // A half's sentences are in its reader's language, which sets how their lines break.
      for (const [half, code, shown] of [[el.near, sides.near, halves.near.length], [el.far, sides.far, halves.far.length]]) {
        const lines = half.querySelector('.f-lines');
        if (shown && I().langAttr && I().langAttr(code)) lines.setAttribute('lang', code);
        else lines.removeAttribute('lang');
      }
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
    el.faceTool.addEventListener('click', () => set(!c.face.on));
    el.near.querySelector('.f-note button').addEventListener('click',
        () => quiet(invoke('save_settings', {patch: {source: 'mic'}})));
    for (const [half, mine] of [[el.near, true], [el.far, false]]) {
      half.addEventListener('click', (ev) => {
        if (!c.face.turn || (ev.target.closest && ev.target.closest('button, a, [role="button"]'))) return;
        c.face.mine = mine;
        quiet(invoke('face_turn', {mine}));
        draw();
      });
    }
    // The user's own speech, heard for the near half while the turns are not taken.
    function onMySpeech(e) {
      if (!c.face.on || c.face.turn) return;
      R.faceApply(c.face.model, e);
      draw();
    }

    // Whether face to face was on before this load ('1'), or another window asks for it
    // next; from then on, another window's asking turns it on.
    function kept() {
      let stored = null;
      try {
        stored = win.sessionStorage.getItem('face');
        if (win.localStorage.getItem('lumra.face_next') === '1') {
          win.localStorage.removeItem('lumra.face_next');
          stored = '1';
        }
      } catch (e) {
        stored = null;
      }
      win.addEventListener('storage', (ev) => {
        if (ev.key !== 'lumra.face_next' || ev.newValue !== '1') return;
        try {
          win.localStorage.removeItem('lumra.face_next');
        } catch (e) {
          // Nothing to take it back from.
        }
        if (!c.face.on) set(true);
      });
      return stored;
    }

    return {fits, set, startSide, draw, onMySpeech, kept};
  };
})(window);
