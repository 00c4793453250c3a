// The one-click mode switch, and the rules the caption pages follow when they load or
// reload: start, wait for speech or hold; what survives a reload; dropping the ended
// meeting's late events.

(function (root) {
  'use strict';

  const MODE_IDS = ['online', 'in_person', 'watching', 'talk'];
  const MODE_ICONS = {online: 'laptop', in_person: 'people', watching: 'monitor', talk: 'speaker'};
  const MODE_SHORTCUT = 'CommandOrControl+Shift+Period';
  const RUNNING_STATES = ['loading', 'listening', 'waiting', 'permission', 'paused'];
  const RELOAD_IDLE = 'lumra-reload-idle';
  const MEETING_ENDED = 'lumra-meeting-ended';
  const NEW_MEETING = 'lumra-new-meeting';
  const MENU_GAP = 6;
  const SWITCHED_MS = 2400;
  const SWITCHED_AFTER_LOAD_MS = 600;

  function modesFor(caps) {
    const c = caps || {};
    if (!c.mobile) return MODE_IDS.slice();
    return String(c.platform || '').toLowerCase() === 'ios' ? ['in_person', 'watching'] : ['in_person'];
  }

  function modeOf(settings) {
    const s = settings || {};
    if (s.profile === 'viewing') return 'watching';
    if (s.profile === 'talk') return 'talk';
    if (s.mode === 'room') return 'in_person';
    return 'online';
  }

  function modePatch(id) {
    switch (id) {
      case 'online': return {profile: 'meeting', mode: 'online'};
      case 'in_person': return {profile: 'meeting', mode: 'room'};
      case 'watching': return {profile: 'viewing'};
      case 'talk': return {profile: 'talk'};
      default: return null;
    }
  }

  function modeKeys(keys, mac) {
    keys = keys || MODE_SHORTCUT;
    if (typeof root.keyLabel === 'function') return root.keyLabel(keys, mac);
    if (keys === MODE_SHORTCUT) return mac ? '⇧⌘.' : 'Ctrl+Shift+.';
    return keys;
  }

  // Below the pill when the list fits there, else above, else a row of the items.
  function menuPlace(below, above, height) {
    if (below >= height + MENU_GAP) return 'below';
    if (above >= height + MENU_GAP) return 'above';
    return 'row';
  }

  function menuStep(index, count, key) {
    if (!(count > 0)) return -1;
    switch (key) {
      case 'ArrowDown':
      case 'ArrowRight': return index < 0 ? 0 : (index + 1) % count;
      case 'ArrowUp':
      case 'ArrowLeft': return index < 0 ? count - 1 : (index - 1 + count) % count;
      case 'Home': return 0;
      case 'End': return count - 1;
      default: return index;
    }
  }

  function sameLanguageOffered(mode, phone) {
    return !phone && mode !== 'talk';
  }

  function startOnLoad(o) {
    const s = o || {};
    if (s.resume || s.fresh) return 'start';
    if (s.kept === 'wait' || s.kept === 'hold') return s.kept;
    if (s.waitForSpeech) return 'wait';
    if (s.hold) return 'hold';
    return 'start';
  }

  function session(storage) {
    if (storage) return storage;
    try {
      return root.sessionStorage || null;
    } catch (e) {
      return null;
    }
  }

  // Read once and removed; storage that cannot be used reads as a fresh launch.
  function take(key, storage) {
    try {
      const s = session(storage);
      if (!s) return null;
      const v = s.getItem(key);
      s.removeItem(key);
      return v;
    } catch (e) {
      return null;
    }
  }

  function put(key, value, storage) {
    try {
      const s = session(storage);
      if (!s) return;
      if (value === null) s.removeItem(key);
      else s.setItem(key, value);
    } catch (e) {
      // Without storage the next load is a fresh one.
    }
  }

  function keepOnReload(idle, storage) {
    put(RELOAD_IDLE, idle === 'wait' || idle === 'hold' ? idle : null, storage);
  }

  function keptOnReload(storage) {
    const v = take(RELOAD_IDLE, storage);
    return v === 'wait' || v === 'hold' ? v : null;
  }

  function idleAfter(idle, event) {
    if (!event || event.kind !== 'state') return idle;
    if (event.state === 'stopped') return 'hold';
    if (RUNNING_STATES.includes(event.state)) return null;
    return idle;
  }

  function reloadsAtEnd(event, phone) {
    return !phone && !!event && event.kind === 'state' && event.state === 'stopped';
  }

  function markEnded(storage) {
    put(MEETING_ENDED, '1', storage);
  }

  function takeEnded(storage) {
    return take(MEETING_ENDED, storage) === '1';
  }

  // After a reload at the end of a meeting: drop everything but states until a state
  // other than "stopped" comes.
  function afterEnd(dropping, event) {
    if (!dropping) return {drop: false, dropping: false};
    if (event && event.kind === 'state') return {drop: false, dropping: event.state === 'stopped'};
    return {drop: true, dropping: true};
  }

  function phoneStartsAfresh(lastState) {
    return !RUNNING_STATES.includes(lastState);
  }

  function startsAfreshAfterFailure(lastState) {
    return lastState === 'failed';
  }

  function markNewMeeting(storage) {
    put(NEW_MEETING, '1', storage);
  }

  function takeNewMeeting(storage) {
    return take(NEW_MEETING, storage) === '1';
  }

  function quiet(p) {
    return Promise.resolve(p).catch(() => undefined);
  }

  function shortcutKeysOf(answer) {
    const list = Array.isArray(answer) ? answer : answer && Array.isArray(answer.shortcuts) ?
        answer.shortcuts : [];
    const entry = list.find((e) => e && e.id === 'mode_menu');
    return entry && typeof entry.keys === 'string' && entry.keys ? entry.keys : null;
  }

  function mountModeSwitch(head, options) {
    const o = options || {};
    const t = o.t || root.t || ((k) => k);
    const esc = o.esc || root.esc || ((s) => String(s));
    const invoke = o.invoke || (() => Promise.reject('no bridge'));
    const listen = o.listen || (() => Promise.resolve());
    const say = o.say || (() => {});
    const mac = !!o.mac;
    const phone = !!o.phone;
    const offered = (o.modes || MODE_IDS).filter((m) => MODE_IDS.includes(m));
    const doc = head.ownerDocument;
    const win = doc.defaultView;
    const icon = (name, cls) => (typeof root.icon === 'function' ? root.icon(name, cls) : '');
    const nameOf = (id) => t('modes.' + id + '.name');

    let mode = 'online';
    let same = false;
    let busy = false;
    let held = false;
    let keys = MODE_SHORTCUT;
    let confirmTimer = null;
    let isOpen = false;

    const box = doc.createElement('div');
    box.className = 'mode-switch';
    const pill = doc.createElement('button');
    pill.type = 'button';
    pill.className = 'mode-pill';
    pill.setAttribute('aria-haspopup', 'menu');
    pill.setAttribute('aria-expanded', 'false');
    const menu = doc.createElement('div');
    menu.className = 'mode-menu';
    menu.setAttribute('role', 'menu');
    menu.hidden = true;
    box.append(pill, menu);
    if (offered.length > 1) head.insertBefore(box, head.firstChild);

    function tip() {
      return phone ? t('modes.tip_phone', {mode: nameOf(mode)}) :
          t('modes.tip', {mode: nameOf(mode), keys: modeKeys(keys, mac)});
    }

    function drawPill() {
      pill.innerHTML = icon(MODE_ICONS[mode], 'mi') + '<span class="mname">' + esc(nameOf(mode)) +
          '</span>' + icon('down', 'mchev');
      pill.title = tip();
      pill.setAttribute('aria-label', tip());
    }

    function items() {
      return Array.from(menu.querySelectorAll('.mode-item'));
    }

    function fillMenu() {
      let html = offered.map((id) => '<button type="button" class="mode-item" role="menuitemradio"' +
          ' data-mode="' + esc(id) + '" aria-checked="' + (id === mode) + '">' +
          icon(MODE_ICONS[id], 'mi') + '<span class="mname">' + esc(nameOf(id)) + '</span>' +
          icon('check', 'mcheck') + '</button>').join('');
      if (sameLanguageOffered(mode, phone)) {
        html += '<div class="mode-sep" role="separator"></div>' +
            '<button type="button" class="mode-item same" role="menuitemcheckbox" aria-checked="' +
            same + '">' + icon('check', 'mcheck') + '<span class="mname">' +
            esc(t('modes.same_language')) + '</span></button>';
      }
      if (!phone) {
        html += '<div class="mode-keys">' + esc(t('modes.keys', {keys: modeKeys(keys, mac)})) +
            '</div>';
      }
      menu.innerHTML = html;
    }

    function place() {
      menu.classList.remove('below', 'above', 'row');
      const p = pill.getBoundingClientRect();
      const height = menu.getBoundingClientRect().height;
      const below = (win.innerHeight || 0) - p.bottom;
      menu.classList.add(menuPlace(below, p.top, height));
    }

    function open() {
      if (offered.length < 2) return;
      fillMenu();
      menu.hidden = false;
      isOpen = true;
      pill.classList.add('open');
      pill.setAttribute('aria-expanded', 'true');
      place();
      const current = items().find((b) => b.getAttribute('data-mode') === mode) || items()[0];
      if (current) current.focus();
    }

    function close(focusPill) {
      if (!isOpen) return;
      isOpen = false;
      menu.hidden = true;
      pill.classList.remove('open');
      pill.setAttribute('aria-expanded', 'false');
      if (focusPill) pill.focus();
    }

    async function choose(id) {
      close(false);
      if (busy || !MODE_IDS.includes(id)) return;
      if (id === mode && !held) return;
      busy = true;
      pill.classList.add('busy');
      try {
        await invoke('set_mode', {mode: id, start: true});
        held = false;
      } catch (e) {
        if (!String(e).startsWith('mode-refused')) say(t('modes.failed'));
      } finally {
        busy = false;
        pill.classList.remove('busy');
      }
    }

    async function toggleSame() {
      close(false);
      try {
        await invoke('save_settings', {patch: {caption_language: same ? 'translated' : 'same'}});
      } catch (e) {
        say(t('modes.failed'));
      }
    }

    function confirm(id) {
      if (MODE_IDS.includes(id)) mode = id;
      clearTimeout(confirmTimer);
      pill.innerHTML = icon('check', 'mi') + '<span class="mname">' +
          esc(t('modes.switched', {mode: nameOf(mode)})) + '</span>';
      confirmTimer = setTimeout(() => {
        confirmTimer = null;
        drawPill();
      }, SWITCHED_MS);
    }

    function readKeys() {
      if (phone) return;
      quiet(invoke('shortcuts_status', {})).then((answer) => {
        const k = shortcutKeysOf(answer);
        if (!k || k === keys) return;
        keys = k;
        if (!confirmTimer) drawPill();
        if (isOpen) fillMenu();
      });
    }

    pill.addEventListener('click', () => (isOpen ? close(true) : open()));
    pill.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        open();
      }
    });
    menu.addEventListener('click', (e) => {
      const item = e.target.closest && e.target.closest('.mode-item');
      if (!item) return;
      if (item.classList.contains('same')) toggleSame();
      else choose(item.getAttribute('data-mode'));
    });
    menu.addEventListener('keydown', (e) => {
      const list = items();
      if (e.key === 'Escape') {
        e.preventDefault();
        close(true);
      } else if (e.key === 'Tab') {
        close(false);
      } else if (['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) {
        e.preventDefault();
        const next = menuStep(list.indexOf(doc.activeElement), list.length, e.key);
        if (next >= 0) list[next].focus();
      }
    });
    doc.addEventListener('pointerdown', (e) => {
      if (isOpen && !box.contains(e.target)) close(false);
    }, true);
    win.addEventListener('blur', () => close(false));
    win.addEventListener('resize', () => close(false));

    drawPill();
    readKeys();
    quiet(listen('settings', () => readKeys()));
    quiet(listen('mode-switched', (e) => confirm(e && e.payload && e.payload.mode)));
    quiet(listen('mode-menu', () => {
      held = true;
      open();
    }));
    const state = quiet(invoke('mode_state', {})).then((answer) => {
      const a = answer && typeof answer === 'object' ? answer : {};
      if (a.hold) held = true;
      if (a.switched) setTimeout(() => confirm(mode), SWITCHED_AFTER_LOAD_MS);
      if (a.menu) {
        held = true;
        open();
      }
      return a;
    });

    return {
      update(settings) {
        mode = modeOf(settings);
        same = !!settings && settings.caption_language === 'same';
        if (!confirmTimer) drawPill();
        if (isOpen) fillMenu();
      },
      open,
      close,
      choose,
      state,
    };
  }

  const api = {
    MODE_IDS, MODE_ICONS, MODE_SHORTCUT, RUNNING_STATES, mountModeSwitch, modesFor, modeOf,
    modePatch, modeKeys, menuPlace, menuStep, sameLanguageOffered, startOnLoad, keepOnReload,
    keptOnReload, reloadsAtEnd, markEnded, takeEnded, afterEnd, idleAfter, phoneStartsAfresh,
    startsAfreshAfterFailure, markNewMeeting, takeNewMeeting,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
