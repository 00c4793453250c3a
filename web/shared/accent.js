// The accent and theme of a window, applied before it draws and kept in step with the
// settings and the system's appearance.

(function (root) {
  'use strict';

  const ACCENTS = ['mint', 'amber', 'coral', 'sky', 'violet', 'graphite'];
  const THEMES = ['system', 'dark', 'light'];
  const ACCENT_KEY = 'lumra.accent';
  const THEME_KEY = 'lumra.theme';

  // The native side's word on the system's appearance; until it speaks, the page's own
  // media query stands in.
  let systemTheme = null;
  let choice = 'system';

  function accentOf(value) {
    return ACCENTS.includes(value) ? value : 'mint';
  }

  function themeOf(value) {
    return THEMES.includes(value) ? value : 'system';
  }

  function stored(win, key) {
    try {
      return win.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function store(win, key, value) {
    try {
      win.localStorage.setItem(key, value);
    } catch (e) {
      // A window that cannot store only flashes the defaults at its next start.
    }
  }

  function mediaLight(win) {
    try {
      return !!(win.matchMedia && win.matchMedia('(prefers-color-scheme: light)').matches);
    } catch (e) {
      return false;
    }
  }

  function systemIsLight(win) {
    return systemTheme !== null ? systemTheme === 'light' : mediaLight(win);
  }

  function setSystemTheme(value) {
    if (value === 'light' || value === 'dark') systemTheme = value;
    return systemTheme;
  }

  function tellSystemBars(theme, win) {
    win = win || root;
    const bars = win.LumraSystemBars;
    if (!bars || typeof bars.theme !== 'function') return;
    try {
      bars.theme(theme);
    } catch (e) {
      // The phone's bars keep their look.
    }
  }

  // Answers the theme shown: "light" or "dark", never "system".
  function applyTheme(value, el, systemLight, win) {
    win = win || root;
    el = el || win.document.documentElement;
    choice = themeOf(value);
    let shown = choice;
    if (choice === 'system') {
      const light = systemLight === undefined || systemLight === null ? systemIsLight(win) : systemLight;
      shown = light ? 'light' : 'dark';
      el.setAttribute('data-theme-follow', '');
    } else {
      el.removeAttribute('data-theme-follow');
    }
    el.setAttribute('data-theme', shown);
    store(win, THEME_KEY, choice);
    tellSystemBars(shown, win);
    return shown;
  }

  function applyAccent(value, el, win) {
    win = win || root;
    el = el || win.document.documentElement;
    const accent = accentOf(value);
    if (accent === 'mint') el.removeAttribute('data-accent');
    else el.setAttribute('data-accent', accent);
    store(win, ACCENT_KEY, accent);
    return accent;
  }

  function reportTheme(theme, call) {
    if (typeof call !== 'function') return;
    try {
      const p = call('theme_shown', {theme: theme});
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch (e) {
      // Only a notice to the native side.
    }
  }

  function nativeEdge(win, el) {
    win = win || root;
    el = el || win.document.documentElement;
    const on = win.LUMRA_NATIVE_EDGE === true;
    el.classList.toggle('native-edge', on);
    return on;
  }

  function quiet(p) {
    return Promise.resolve(p).catch(() => undefined);
  }

  function start(win) {
    const el = win.document.documentElement;
    applyTheme(stored(win, THEME_KEY) || 'system', el, undefined, win);
    nativeEdge(win, el);
    try {
      win.matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => {
        if (choice === 'system' && systemTheme === null) applyTheme('system', el, undefined, win);
      });
    } catch (e) {
      // No media queries: the theme follows only the native side.
    }
    const bridge = win.__LUMRA__;
    if (!bridge) return Promise.resolve();
    const call = (name, args) => bridge.invoke(name, args);
    applyAccent(stored(win, ACCENT_KEY) || 'mint', el, win);
    const show = (settings) => {
      const s = settings || {};
      if ('accent' in s) applyAccent(s.accent, el, win);
      reportTheme(applyTheme('theme' in s ? s.theme : choice, el, undefined, win), call);
    };
    quiet(bridge.listen('settings', (e) => show(e && e.payload)));
    quiet(bridge.listen('system-theme', (e) => {
      setSystemTheme(e && e.payload && e.payload.theme);
      if (choice === 'system') reportTheme(applyTheme('system', el, undefined, win), call);
    }));
    return quiet(call('get_settings', {}).then((answer) => {
      setSystemTheme(answer && answer.system_theme);
      show(answer && answer.settings);
    }));
  }

  const api = {
    ACCENTS, THEMES, applyAccent, applyTheme, setSystemTheme, reportTheme, accentOf, themeOf,
    nativeEdge, tellSystemBars,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
  if (typeof document !== 'undefined' && root.document === document) start(root);
})(typeof window !== 'undefined' ? window : globalThis);
