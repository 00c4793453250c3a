// The "⋯" menu: every tool the header has no room for, pressed through its hidden
// button, with the window's own place and size; the window grows beside itself for the
// menu when it can and shrinks back before a row acts.

(function (root) {
  'use strict';

  const MORE_GROUPS = [
    {label: 'captions.more.section_view', view: true, rows: [
      {id: 'english', key: 'captions.more.original', toggle: true},
      {id: 'my-words-tool', key: 'captions.more.my_words', toggle: true},
    ]},
    {label: 'captions.more.section_meeting', rehearsal: true, rows: [
      {id: 'glossary-tool', key: 'captions.more.glossary', hint: 'captions.more.glossary_hint'},
      {id: 'keywords-tool', key: 'captions.more.alert_words', hint: 'captions.more.alert_words_hint'},
      {id: 'speech-tool', key: 'captions.more.my_speech', hint: 'captions.more.my_speech_hint'},
      {id: 'tell', key: 'captions.more.tell', hint: 'captions.more.tell_hint'},
      {id: 'boost-tool', key: 'captions.more.boost', hint: 'captions.more.boost_hint'},
      {id: 'recall', key: 'captions.more.recall'},
      {id: 'history', key: 'captions.more.history', keys: 'history'},
      {id: 'reply-tool', key: 'captions.more.phrases'},
      {id: 'slide-tool', key: 'captions.more.slide'},
      {id: 'share-tool', key: 'captions.more.share'},
      {id: 'phones-tool', key: 'captions.more.phones'},
      {id: 'subtitles-tool', key: 'captions.more.subtitles'},
      {id: 'file-tool', key: 'captions.more.file'},
      {id: 'mini-tool', key: 'captions.mini.on', ownTitle: true},
    ]},
    {label: null, rows: [
      {id: 'saved-tool', key: 'captions.more.saved'},
      {id: 'settings', key: 'captions.settings'},
      {id: 'report-tool', key: 'captions.more.report'},
    ]},
  ];
  const IN_HEADER = ['pause-tool', 'mark-tool', 'whisper-tool', 'notes-tool', 'more-tool', 'close'];
  const IN_SETTINGS = ['voices'];
  const POSITIONS = ['floating', 'bottom', 'top'];
  const MENU_ROOM_MOST = 960;
  const MENU_GAP = 16;
  const OWN_RESIZE_MS = 1000;

  function positionPatch(position) {
    if (position === 'room') return {room_view: true};
    return {caption_position: POSITIONS.includes(position) ? position : 'floating', caption_mini: false};
  }

  // The menu's items from the page's buttons and the window's view hooks.
  function moreModel(groups, o) {
    const out = [];
    for (const g of groups) {
      const items = [];
      for (const r of g.rows) {
        const b = o.button(r.id);
        if (!b || b.hidden || (o.offered && o.offered(r.id) === false)) continue;
        const on = r.toggle ? b.getAttribute('aria-pressed') === 'true' || b.classList.contains('on') :
            b.classList.contains('on');
        const keys = r.keys && o.keys ? o.keys(r.keys) : '';
        items.push({kind: 'tool', id: r.id, text: r.ownTitle && b.title ? b.title : o.t(r.key),
          value: keys || (r.hint ? o.t(r.hint) : ''), keys: !!keys, toggle: !!r.toggle, on,
          dot: b.classList.contains('new')});
      }
      const w = o.where;
      if (g.view && w && w.offered && w.offered()) {
        items.push({kind: 'position', text: o.t('settings.fields.caption_position.label'), current: w.position(),
          room: !!(w.room && w.room())});
        items.push({kind: 'snap', text: o.t('captions.more.snap'), toggle: true, on: !!w.snap()});
      }
      if (g.view && w && w.onTop) {
        items.push({kind: 'on-top', text: o.t('captions.more.on_top'), on: !!w.onTop(), key: w.onTopKey()});
      }
      if (g.view && w && w.offered && w.offered() && o.sizes && o.sizes()) {
        items.push({kind: 'size', text: o.t('captions.more.size')});
      }
      if (g.rehearsal && o.rehearsal) items.push({kind: 'rehearsal', text: o.t('rehearsal.title')});
      if (items.length) out.push({label: g.label ? o.t(g.label) : null, items});
    }
    return out;
  }

  // The first shape whose height fits the room.
  function moreShape(heights, room) {
    if (heights.list <= room) return 'list';
    if (heights.columns <= room) return 'columns';
    if (heights.plain <= room) return 'plain';
    return 'scroll';
  }

  // Room beside the window for it to grow into, and on which side.
  function menuRoom(space, where) {
    const above = space.screenY - space.availTop;
    const below = space.availTop + space.availHeight - (space.screenY + space.outerHeight);
    let side;
    if (where === 'bottom') side = 'above';
    else if (where === 'top') side = 'below';
    else side = above > below ? 'above' : 'below';
    const room = Math.min(side === 'above' ? above : below, MENU_ROOM_MOST) - MENU_GAP;
    return {side, room: room > 0 ? room : 0};
  }

  function itemHtml(item, o) {
    const e = o.esc;
    const check = '<span class="m-check" aria-hidden="true">' + (root.icon ? root.icon('check') : '✓') + '</span>';
    if (item.kind === 'position') {
      const choices = POSITIONS.concat(item.room ? ['room'] : []);
      return '<div class="m-row m-pos" role="group"><span class="m-text">' + e(item.text) + '</span><span class="m-choices">' +
          choices.map((p) => '<button type="button" role="menuitemradio" class="m-item m-choice" data-position="' + p +
            '" aria-checked="' + String(p === item.current) + '">' +
            e(o.t(p === 'room' ? 'captions.more.position_room' : 'settings.fields.caption_position.options.' + p)) +
            '</button>').join('') +
          '</span></div>';
    }
    if (item.kind === 'size') {
      return '<div class="m-row m-size" role="group"><span class="m-text">' + e(item.text) + '</span><span class="m-choices">' +
          ['small', 'normal', 'large'].map((s) => '<button type="button" role="menuitem" class="m-item m-choice" data-size="' +
            s + '">' + e(o.t('captions.more.size_' + s)) + '</button>').join('') + '</span></div>';
    }
    const attrs = item.kind === 'tool' ? ' data-tool="' + e(item.id) + '"' : ' data-kind="' + item.kind + '"';
    const role = item.toggle ? 'menuitemcheckbox' : 'menuitem';
    const value = item.value ? '<span class="m-value' + (item.keys ? ' keys' : '') + '">' + e(item.value) + '</span>' : '';
    const sw = item.toggle ? '<span class="m-switch' + (item.on ? ' on' : '') + '" aria-hidden="true"></span>' : '';
    return '<button type="button" role="' + role + '" class="m-item' + (item.dot ? ' new' : '') + '"' + attrs +
        (item.toggle || item.kind === 'on-top' ? ' aria-checked="' + String(!!item.on) + '"' : '') + '>' +
        '<span class="m-text">' + e(item.text) + '</span>' + value + sw + (item.on && !item.toggle ? check : '') +
        '</button>';
  }

  function menuHtml(model, o, labels) {
    return model.map((g) => '<div class="m-group">' + (labels && g.label ? '<p class="m-label">' + o.esc(g.label) +
      '</p>' : '') + g.items.map((i) => itemHtml(i, o)).join('') + '</div>').join('<hr class="m-rule">');
  }

  function mountMore(tool, menu, options) {
    const o = options;
    const doc = menu.ownerDocument;
    const html = doc.documentElement;
    const quiet = (p) => Promise.resolve(p).catch(() => undefined);
    let isOpen = false;
    let askedAt = 0;
    let returning = Promise.resolve();

    const model = () => moreModel(o.groups || MORE_GROUPS, o);
    const items = () => Array.from(menu.querySelectorAll('.m-item'));

    function draw(shape) {
      const m = model();
      menu.className = 'more-menu shape-' + shape;
      menu.innerHTML = menuHtml(m, o, shape === 'list' || shape === 'columns' || shape === 'scroll');
    }

    function heights() {
      const out = {};
      for (const shape of ['list', 'columns', 'plain']) {
        draw(shape);
        out[shape] = menu.getBoundingClientRect().height;
      }
      return out;
    }

    // The native answer, or the web view's own figures when it has none.
    async function roomBeside() {
      const space = await quiet(o.invoke('menu_space', {}));
      const screen = root.screen || {};
      return menuRoom(space || {screenY: root.screenY, outerHeight: root.outerHeight, availTop: screen.availTop || 0,
        availHeight: screen.availHeight}, o.where && o.where.place ? o.where.place() : 'floating');
    }

    async function open() {
      if (isOpen) return;
      isOpen = true;
      draw('list');
      menu.hidden = false;
      tool.classList.add('on');
      const below = root.innerHeight - tool.getBoundingClientRect().bottom - 8;
      const h = heights();
      if (h.list <= below) {
        draw('list');
      } else {
        const shape = o.grows && o.grows() ? moreShape(h, (await roomBeside()).room) : 'scroll';
        if (!isOpen) return;
        // Without a shape that fits beside it the window keeps its place: growing anyway
        // would push it off the screen.
        if (shape === 'scroll') {
          draw(moreShape(h, root.innerHeight - 16));
        } else {
          draw(shape);
          html.style.setProperty('--strip-h', root.innerHeight + 'px');
          html.style.setProperty('--menu-right', Math.max(0, root.innerWidth - tool.getBoundingClientRect().right) + 'px');
          askedAt = Date.now();
          const side = await quiet(o.invoke('menu_room', {open: true, height: Math.ceil(menu.getBoundingClientRect().height) + MENU_GAP}));
          const grew = side === 'above' || side === 'below';
          // Closed while it grew: the window goes back at once.
          if (grew && !isOpen) returning = quiet(o.invoke('menu_room', {open: false}));
          else if (grew) html.classList.add('menu-out', 'menu-' + side);
        }
      }
      const first = items()[0];
      if (first) first.focus();
    }

    function close(focusTool) {
      if (!isOpen) return returning;
      isOpen = false;
      menu.hidden = true;
      tool.classList.remove('on');
      if (html.classList.contains('menu-out')) {
        returning = quiet(o.invoke('menu_room', {open: false})).then(() => {
          html.classList.remove('menu-out', 'menu-above', 'menu-below');
        });
      } else {
        returning = Promise.resolve();
      }
      if (focusTool) tool.focus();
      return returning;
    }

    // Every row acts once the window is back, so a row that moves the window never
    // races its return.
    function act(el) {
      const done = close(false);
      done.then(() => {
        if (el.hasAttribute('data-tool')) {
          const b = o.button(el.getAttribute('data-tool'));
          if (b) b.click();
        } else if (el.hasAttribute('data-position') && o.where) {
          quiet(o.where.set(positionPatch(el.getAttribute('data-position'))));
        } else if (el.hasAttribute('data-size') && o.grip) {
          o.grip.size(el.getAttribute('data-size'));
        } else if (el.getAttribute('data-kind') === 'snap' && o.where) {
          quiet(o.where.set({caption_snap: !o.where.snap()}));
        } else if (el.getAttribute('data-kind') === 'on-top' && o.where) {
          quiet(o.where.set({[o.where.onTopKey()]: !o.where.onTop()}));
        } else if (el.getAttribute('data-kind') === 'rehearsal') {
          Promise.resolve(o.invoke('rehearsal_open', {})).catch((e) => {
            const code = String(e && e.message !== undefined ? e.message : e);
            if (o.say) o.say(o.t(code === 'desktop-only' ? 'rehearsal.errors.desktop-only' : 'rehearsal.errors.unavailable'));
          });
        }
      });
    }

    tool.addEventListener('click', () => (isOpen ? close(true) : open()));
    menu.addEventListener('click', (e) => {
      const el = e.target.closest && e.target.closest('.m-item');
      if (el) act(el);
    });
    menu.addEventListener('keydown', (e) => {
      const list = items();
      const at = list.indexOf(doc.activeElement);
      let next = null;
      if (e.key === 'Escape') {
        e.preventDefault();
        close(true);
        return;
      }
      if (e.key === 'Tab') {
        close(false);
        return;
      }
      if (e.key === 'ArrowDown' || e.key === 'ArrowRight') next = (at + 1) % list.length;
      else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') next = (at - 1 + list.length) % list.length;
      else if (e.key === 'Home') next = 0;
      else if (e.key === 'End') next = list.length - 1;
      if (next !== null && list[next]) {
        e.preventDefault();
        list[next].focus();
      }
    });
    doc.addEventListener('pointerdown', (e) => {
      if (isOpen && !menu.contains(e.target) && !tool.contains(e.target)) close(false);
    }, true);
    root.addEventListener('blur', () => isOpen && close(false));
    root.addEventListener('resize', () => {
      if (isOpen && Date.now() - askedAt > OWN_RESIZE_MS) close(false);
    });
    // The ⋯ button carries a dot while any tool in it has something new.
    const refreshDot = () => {
      const dot = model().some((g) => g.items.some((i) => i.dot));
      if (tool.classList.contains('new') !== dot) tool.classList.toggle('new', dot);
    };
    if (root.MutationObserver) {
      new root.MutationObserver(refreshDot).observe(tool.parentElement || tool, {subtree: true, attributes: true,
        attributeFilter: ['class', 'hidden']});
    }
    return {open, close, refreshDot};
  }

  const api = {MORE_GROUPS, IN_HEADER, IN_SETTINGS, POSITIONS, MENU_ROOM_MOST, MENU_GAP, moreModel, moreShape, menuRoom,
    positionPatch, mountMore};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
