// The room window's head bar: the ⋯ menu with the room's two groups, the shortcuts' keys,
// getting ready with the warm-up board, and the tips of badges and terms.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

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

  R.tools = function (c) {
    const {win, doc, $, t, esc, fn, I, invoke, quiet, el, watching, same, langName, meanings} = c;
    const {flash, setStatus, message} = R.late(c, 'status', 'flash', 'setStatus', 'message');

    // The shortcuts' keys by their id, as the shortcuts say.
    const keys = {};
    const keyText = (id) => {
      const k = keys[id] || (id === 'mark_moment' ? I().MARK_KEYS : '');
      return k && fn('keyLabel') ? win.keyLabel(k, c.mac) : '';
    };
    function mount() {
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
        for (const x of Array.isArray(list) ? list : []) if (x && typeof x.id === 'string') keys[x.id] = x.keys;
        if (c.marks) el.mark.title = c.marks.toolTitle();
      });
      c.ready = K.mountGettingReady ? K.mountGettingReady({t, esc, bar: el.readyBar, warmup: el.warmup,
        input: () => (K.heardInput ? K.heardInput(c.settings, watching()) : 'mic'), translates: () => !same(),
        seen: () => c.s.lines.some((l) => !l.mine), language: () => langName(c.pair.target),
        status: (text) => setStatus(text), live() {}, soon() {},
        placeholder: (warm) => {
          const field = el.ask.querySelector('input');
          if (field && K.askHint) K.askHint(field, t(warm ? 'ask.placeholder_warm' : 'ask.placeholder'));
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

    return {mount, keyText};
  };
})(window);
