// Helpers of the opaque windows: the page bridge, escaping, size and time words, the
// application's name, the title bar, the toast, range fills and device lists.

(function (root) {
  'use strict';

  const doc = typeof document !== 'undefined' ? document : null;

  function bridge() {
    return root.__LUMRA__ || null;
  }

  function invoke(command, args) {
    const b = bridge();
    if (!b) return Promise.reject('the bridge is not available');
    try {
      return Promise.resolve(b.invoke(command, args === undefined ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function listen(channel, handler) {
    const b = bridge();
    if (!b) return Promise.reject('the bridge is not available');
    return b.listen(channel, handler);
  }

  // Hands the handler each event's payload. One bad event must not stop the page, and a
  // page without the bridge listens to nothing.
  function listenPayload(channel, handler) {
    const b = bridge();
    if (!b) return Promise.resolve();
    return Promise.resolve(b.listen(channel, (e) => {
      try {
        handler(e && typeof e === 'object' && 'payload' in e ? e.payload : e);
      } catch (err) {
        if (root.console) root.console.error(channel + ':', err);
      }
    })).catch(() => undefined);
  }

  // The settings answer a window starts from: `answer` the whole of it (the platform and
  // the other facts beside the settings), an empty object when the call failed;
  // `settings` its settings record, or null.
  async function loadSettings() {
    let answer = null;
    try {
      answer = await invoke('get_settings');
    } catch (e) {
      answer = null;
    }
    const a = answer && typeof answer === 'object' ? answer : {};
    return {answer: a, settings: a.settings && typeof a.settings === 'object' ? a.settings : null};
  }

  // Forwarders to a section's functions, looked up when called: a page's sections are
  // made one after another and call each other both ways.
  function lateCalls(c, section, ...names) {
    return Object.fromEntries(names.map((n) => [n, (...a) => c[section][n](...a)]));
  }

  // Starts a page once its document is read, if `found(document)` says it is that page's
  // document. With `o.after`, a document read already starts it only after the scripts
  // running now: a frame whose pieces load after it. A test that mounts the page itself
  // sets LUMRA_NO_AUTOSTART.
  function bootPage(found, start, o) {
    if (!doc || root.LUMRA_NO_AUTOSTART) return;
    const go = () => {
      if (found(doc)) start();
    };
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', go);
    else if (o && o.after) Promise.resolve().then(go);
    else go();
  }

  // Calls that only tell the native side something; their failures do not matter.
  function quietly(promise) {
    if (promise && typeof promise.catch === 'function') promise.catch(() => {});
  }

  function text(key, vars) {
    return typeof root.t === 'function' ? root.t(key, vars) : key;
  }

  function $(id) {
    return doc ? doc.getElementById(id) : null;
  }

  // Safe inside element text and inside attributes quoted either way.
  function esc(value) {
    return String(value === undefined || value === null ? '' : value)
        .replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }
  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};

  function bytes(n) {
    n = Number(n) || 0;
    if (n >= 1e9) {
      const gb = Math.round(n / 1e8) / 10;
      return (gb < 10 ? gb.toFixed(1) : String(Math.round(n / 1e9))) + ' GB';
    }
    if (n >= 1e6) return Math.round(n / 1e6) + ' MB';
    return Math.max(1, Math.round(n / 1e3)) + ' KB';
  }

  function duration(seconds) {
    const s = Number(seconds);
    if (!Number.isFinite(s) || s <= 0) return '';
    if (s < 60) return text('time.under_minute');
    if (s < 3600) return text('time.minutes_left', {count: Math.ceil(s / 60)});
    return text('time.hours_left', {count: Math.round(s / 3600)});
  }

  const APP_NAME =
      typeof root.LUMRA_NAME === 'string' && root.LUMRA_NAME.trim() ? root.LUMRA_NAME : 'Lumra';

  // Every whole-word "Lumra" takes the display name, unless it already carries it.
  function appNamed(value, name) {
    name = name || APP_NAME;
    const s = String(value === undefined || value === null ? '' : value);
    if (name === 'Lumra') return s;
    return s.replace(/(?<![\p{L}\p{N}])Lumra(?![\p{L}\p{N}])(?! \(community build\))/gu,
        () => name);
  }

  function applyAppName(scope) {
    if (!scope) return;
    for (const el of scope.querySelectorAll('[data-app-name]')) el.textContent = APP_NAME;
    if (APP_NAME !== 'Lumra') {
      for (const el of scope.querySelectorAll('[data-official-mark]')) el.remove();
    }
  }

  function onMac() {
    return typeof navigator !== 'undefined' && String(navigator.platform || '').includes('Mac');
  }

  function iconMarkup(name) {
    return typeof root.icon === 'function' ? root.icon(name) : '';
  }

  function titlebar(titleKey) {
    const old = doc.querySelector('body > header.titlebar');
    if (old) old.remove();
    const title = appNamed(text(titleKey));
    const win = () => (bridge() ? bridge().window : null);
    doc.title = title;
    if (win()) quietly(win().setTitle(title));
    // The window manager's frame already shows the title and the buttons.
    if (root.LUMRA_NATIVE_FRAME === true) return null;
    const bar = doc.createElement('header');
    bar.className = 'titlebar';
    bar.setAttribute('data-lumra-drag-region', '');
    bar.innerHTML =
        '<span class="mark" aria-hidden="true"></span>' +
        '<span class="title"></span>' +
        '<span class="winbtns">' +
        '<button type="button" class="winbtn min" title="' + esc(text('common.minimize')) +
        '" aria-label="' + esc(text('common.minimize')) + '">' + iconMarkup('min') + '</button>' +
        '<button type="button" class="winbtn close" title="' + esc(text('common.close')) +
        '" aria-label="' + esc(text('common.close')) + '">' + iconMarkup('x') + '</button>' +
        '</span>';
    bar.querySelector('.title').textContent = title;
    bar.querySelector('.min').addEventListener('click', () => {
      if (win()) quietly(win().minimize());
    });
    bar.querySelector('.close').addEventListener('click', () => {
      if (win()) quietly(win().close());
    });
    doc.body.insertBefore(bar, doc.body.firstChild);
    return bar;
  }

  let toastTimer = null;
  function toast(html, ms) {
    let el = doc.querySelector('body > .toast');
    if (!el) {
      el = doc.createElement('div');
      el.className = 'toast';
      doc.body.appendChild(el);
    }
    el.innerHTML = html;
    el.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove('show'), ms === undefined ? 2200 : ms);
    return el;
  }

  function paintRange(input) {
    const min = input.min === '' ? 0 : Number(input.min);
    const max = input.max === '' ? 100 : Number(input.max);
    const span = max - min;
    const p = span > 0 ? ((Number(input.value) - min) / span) * 100 : 0;
    input.style.setProperty('--p', Math.min(100, Math.max(0, p)) + '%');
  }

  const deviceRequests = new WeakMap();

  function option(value, label) {
    const o = doc.createElement('option');
    o.value = value;
    o.textContent = label;
    return o;
  }

  const DEVICE_TEXTS = {none: 'common.no_device', plain: 'common.default_device',
    named: 'common.default_device_named', missing: 'common.device_unavailable'};

  // A device that is chosen but gone stays in the list as unavailable, so it is never
  // silently shown as the default. `texts` names other keys for those words.
  async function fillDevices(select, source, current, texts) {
    const words = Object.assign({}, DEVICE_TEXTS, texts);
    const token = {};
    deviceRequests.set(select, token);
    const before = select.value;
    let devices = null;
    try {
      const answer = await invoke('devices', {source: source});
      devices = Array.isArray(answer) ? answer : [];
    } catch (e) {
      devices = null;
    }
    if (deviceRequests.get(select) !== token || select.value !== before) return devices;
    const list = devices || [];
    const choice = current === undefined || current === null ? '' : String(current);
    const fallback = list.find((d) => d && d.is_default);
    let first;
    if (!list.length) first = text(words.none);
    else if (fallback) first = text(words.named, {name: fallback.name});
    else first = text(words.plain);
    select.textContent = '';
    select.appendChild(option('', first));
    for (const d of list) {
      if (d && typeof d.name === 'string') select.appendChild(option(d.name, d.name));
    }
    if (choice && !list.some((d) => d && d.name === choice)) {
      select.appendChild(option(choice, text(words.missing, {name: choice})));
    }
    select.value = choice;
    return devices;
  }

  function boot() {
    if (!doc) return;
    const rootEl = doc.documentElement;
    if (bridge()) rootEl.setAttribute('data-booted', '1');
    if (onMac()) rootEl.classList.add('mac');
  }

  const api = {
    $, esc, bytes, duration, APP_NAME, appNamed, titlebar, toast, paintRange, fillDevices,
    invoke, listen, listenPayload, loadSettings, bootPage, lateCalls,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  // The page bridge defines `invoke` and `listen` read-only before any page script runs;
  // those stay, and they call the same bridge.
  for (const [name, value] of Object.entries(api)) {
    const held = Object.getOwnPropertyDescriptor(root, name);
    if (!held || held.writable || held.set) root[name] = value;
  }

  boot();
  if (doc) {
    const ready = () => {
      boot();
      applyAppName(doc);
    };
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', ready);
    else ready();
  }
})(typeof window !== 'undefined' ? window : globalThis);
