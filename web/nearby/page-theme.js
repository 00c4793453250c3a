// The theme of the nearby pages: the host's theme, dark whenever the caption contrast asks
// for white or yellow text, and the device's own appearance for "system". Plain ES5, so
// that older phone and TV browsers run it.

(function (root) {
  'use strict';

  var BACKGROUND = {dark: '#0e0f13', light: '#f4f5f8'};
  var THEMES = {system: true, dark: true, light: true};
  var last = null;
  var following = false;

  function lightQuery() {
    if (!root.matchMedia) return null;
    try {
      return root.matchMedia('(prefers-color-scheme: light)');
    } catch (e) {
      return null;
    }
  }

  // The theme shown for the host's theme and caption contrast; `prefersLight` is the
  // device's appearance (a browser without media queries counts as dark).
  function shown(theme, contrast, prefersLight) {
    if (contrast === 'white' || contrast === 'yellow') return 'dark';
    if (theme === 'light' || theme === 'dark') return theme;
    return prefersLight ? 'light' : 'dark';
  }

  function paint() {
    if (!last) return;
    var q = lightQuery();
    var theme = shown(last.theme, last.contrast, !!(q && q.matches));
    var doc = root.document;
    doc.documentElement.setAttribute('data-theme', theme);
    var meta = doc.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute('content', BACKGROUND[theme]);
  }

  function follow() {
    if (following) return;
    following = true;
    var q = lightQuery();
    if (!q) return;
    if (q.addEventListener) q.addEventListener('change', paint);
    else if (q.addListener) q.addListener(paint);
  }

  // A theme other than the three, or an empty contrast, keeps the earlier choice.
  function apply(theme, contrast) {
    if (!THEMES[theme] || typeof contrast !== 'string' || contrast === '') return;
    last = {theme: theme, contrast: contrast};
    paint();
    follow();
  }

  var api = {PageTheme: {apply: apply, shown: shown, BACKGROUND: BACKGROUND}};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.PageTheme = api.PageTheme;
})(typeof window !== 'undefined' ? window : this);
