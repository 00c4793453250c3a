// The room window on a phone: the live screen (phone/live.js) with the room's own pieces,
// the phone's tier, and the lines missed while the page was away.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.phoneScreen = function (c) {
    const {win, doc, html, t, fn, invoke, quiet, el, langName, plain, clock, watching, same} = c;
    const {flash} = R.late(c, 'status', 'flash');
    const {drawAll, jumpTo, redrawRow} = R.late(c, 'rows', 'drawAll', 'jumpTo', 'redrawRow');
    const {markNow} = R.late(c, 'notes', 'markNow');
    const {set: setFace} = R.late(c, 'faceToFace', 'set');

    function catchUp() {
      if (c.sample.active()) return Promise.resolve();
      R.catchingUp(c.s);
      return quiet(invoke('missed_lines', {had: R.newestRunCount(c.s)})).then((missed) => {
        const shown = !c.sample.active() && Array.isArray(missed);
        const r = R.catchUp(c.s, shown ? missed : []);
        if (shown && (r.added.length || r.updated.length)) drawAll();
      });
    }
    // A page that comes back catches up on what it missed.
    function watch() {
      doc.addEventListener('visibilitychange', () => {
        if (doc.visibilityState === 'visible') catchUp();
      });
    }

    // The room becomes the live screen; `answer` is the settings answer.
    let tier = null;
    function mount(answer) {
      loadedTier = answer.phone_tier && typeof answer.phone_tier === 'object' ? answer.phone_tier : null;
      if (!fn('mountPhoneLive')) return;
      c.phoneLive = win.mountPhoneLive({win, t, invoke, el, name: langName, mask: plain, say: flash,
        settings: () => c.settings, pair: () => c.pair, following: () => c.following, jump: (id) => jumpTo(R.findLine(c.s, id)),
        lineTime: (id) => {
          const l = R.findLine(c.s, id);
          return l ? clock(l.at) : null;
        },
        pause: () => el.pause.click(), mark: markNow, platform: answer.platform, mine: c.pair.target,
        noLiveNotes: !c.liveNotes, answersHere: !!c.askBox, tier: () => tier || answer.phone_tier || {},
        mayPin: true, pin: (language) => invoke('pin_other_language', {language}).then(
            () => flash(t('captions.heard_language.pinned', {language: langName(language)})), (err) => flash(String(err))),
        // A line being translated again sweeps from the moment it is asked until its answer.
        waiting: (line) => {
          c.fixing.set(line.id, {source: line.source, target: line.target, lang: line.lang});
          redrawRow(line);
        },
        unchanged: (line) => {
          c.fixing.delete(line.id);
          redrawRow(line);
          flash(t('captions.retranslate.failed'));
        },
        captionsOnly: () => !c.liveNotes && !same() && !watching() && !(c.savingSwitch && c.savingSwitch.state().on),
        stop: (save) => (save ? invoke('notes_saving_set', {on: true, transcript: true, bilingual: false}) : Promise.resolve())
            .then(() => quiet(invoke('hide_captions', {})), (err) => flash(String(err))),
        resize: (n) => html.style.setProperty('--room-px', (fn('phoneCaptionPx') ? win.phoneCaptionPx(n) : n) + 'px'),
        modes: () => (fn('modesFor') ? win.modesFor(answer) : []),
        nearby: {offered: () => !!c.sharing && !el.shareTool.hidden, on: () => !!(c.sharing && c.sharing.on),
          open: () => el.shareTool.click()},
        face: {offered: () => !el.faceTool.hidden, on: () => c.face.on, toggle: () => setFace(!c.face.on)},
        openSettings: (page) => quiet(invoke('open_window', page ? {label: 'settings', page} : {label: 'settings'})),
      });
      quiet(invoke('refresh_phone_tier', {})).then((next) => {
        if (!next || typeof next !== 'object') return;
        tier = next;
        c.phoneLive.drawAsk();
        c.phoneLive.drawNotesEmpty();
      });
    }

    // The phone's tier as last known: asked again at load, else the settings' answer.
    let loadedTier = null;
    const currentTier = () => tier || loadedTier || {};
    return {mount, watch, catchUp, tier: currentTier};
  };
})(window);
