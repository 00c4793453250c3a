// The room window's controls: pause, End and its question, the smaller view, the
// original's button and the full-screen keys.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.controls = function (c) {
    const {win, doc, t, I, invoke, quiet, el, watching, same} = c;
    const {flash} = R.late(c, 'status', 'flash');

    // ---- pause and closing
    el.pause.addEventListener('click', () => {
      quiet(invoke('pause', {on: el.pause.dataset.shown === 'pause'}));
    });
    async function closeAsked() {
      const underWay = ['loading', 'listening', 'waiting', 'permission', 'paused'].includes(c.state);
      if (c.sample.active() || watching() || !underWay || !I().askToEnd) return quiet(invoke('hide_captions', {}));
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

    // ---- the smaller view and the original's words
    el.smaller.addEventListener('click', () => quiet(invoke('save_settings', {patch: {room_view: false}})));
    el.english.addEventListener('click', () => {
      quiet(invoke('save_settings', {patch: {show_english: c.settings.show_english === false}}));
    });

    return {closeAsked};
  };
})(window);
