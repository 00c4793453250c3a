// The interface texts: the chosen language's pack with English behind it.
// Keys are dotted paths ("tray.auto.waiting"); a key missing everywhere shows as
// itself, so a forgotten text is visible rather than blank.

(function (root) {
  'use strict';

  var I18N = {
    lang: 'en',
    setting: 'auto',
    pack: {},
    fallback: {},
    list: [],
    packs: {},
    known: {},
  };

  // An iPad reports a Mac platform too; only a device with at most one touch point is a Mac.
  function i18nOnMac() {
    if (typeof navigator === 'undefined') return false;
    return String(navigator.platform || '').includes('Mac') && !(navigator.maxTouchPoints > 1);
  }

  function lookup(pack, key) {
    let node = pack;
    for (const name of String(key).split('.')) {
      if (!node || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, name)) {
        return undefined;
      }
      node = node[name];
    }
    return typeof node === 'string' || (node && typeof node === 'object') ? node : undefined;
  }

  function has(key) {
    key = platformKey(key);
    return lookup(I18N.pack, key) !== undefined || lookup(I18N.fallback, key) !== undefined;
  }

  function platformKey(key, packs) {
    if (!i18nOnMac()) return key;
    const mac = key + '_mac';
    const where = packs || [I18N.pack, I18N.fallback];
    return where.some((p) => lookup(p, mac) !== undefined) ? mac : key;
  }

  function pluralForm(value, lang, count) {
    let category = 'other';
    try {
      category = new Intl.PluralRules(lang).select(Number(count) || 0);
    } catch (e) {
      // An unknown language code keeps "other".
    }
    if (typeof value[category] === 'string') return value[category];
    return typeof value.other === 'string' ? value.other : undefined;
  }

  function fillText(text, vars, escape) {
    const values = Object.assign({}, I18N.known, vars || {});
    return text.replace(/\{(\w+)\}/g, (whole, name) => {
      const v = values[name];
      if (v === undefined || v === null) return whole;
      return escape ? i18nEscape(v) : String(v);
    });
  }

  function i18nEscape(value) {
    return String(value).replace(/[&<>"']/g, (c) => I18N_ESCAPES[c]);
  }
  var I18N_ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};

  // Looks a key up in `pack` (language `lang`) and then in English.
  function textIn(pack, lang, key, vars, escape) {
    key = platformKey(key, [pack, I18N.fallback]);
    let value = lookup(pack, key);
    let valueLang = lang;
    if (value === undefined) {
      value = lookup(I18N.fallback, key);
      valueLang = 'en';
    }
    if (value === undefined) return key;
    if (typeof value === 'object') {
      value = pluralForm(value, valueLang, vars && vars.count);
      if (value === undefined) return key;
    }
    return fillText(value, vars, escape);
  }

  function t(key, vars) {
    return textIn(I18N.pack, I18N.lang, key, vars, false);
  }

  // For texts that hold markup: the values are escaped, the text is not.
  function th(key, vars) {
    return textIn(I18N.pack, I18N.lang, key, vars, true);
  }

  function tIn(code) {
    let pack;
    if (code === I18N.lang) pack = I18N.pack;
    else if (code === 'en') pack = I18N.fallback;
    else pack = I18N.packs[code] || {};
    return (key, vars) => textIn(pack, code, key, vars, false);
  }

  function translatePage(root) {
    root = root || document;
    for (const el of root.querySelectorAll('[data-i18n]')) {
      el.innerHTML = t(el.getAttribute('data-i18n'));
    }
    for (const el of root.querySelectorAll('[data-i18n-title]')) {
      el.setAttribute('title', t(el.getAttribute('data-i18n-title')));
    }
    for (const el of root.querySelectorAll('[data-i18n-placeholder]')) {
      el.setAttribute('placeholder', t(el.getAttribute('data-i18n-placeholder')));
    }
  }

  function languageCodes(available) {
    return (available || []).map((l) => (l && typeof l === 'object' ? l.code : l))
        .filter((c) => typeof c === 'string');
  }

  // The setting first (unless it follows the system), then the preferred languages; a
  // tag is cut before its first "-" or "_" when the whole tag is not offered.
  function chooseLanguage(setting, available, preferred) {
    const codes = languageCodes(available);
    const wanted = [];
    if (setting && setting !== 'auto') wanted.push(setting);
    for (const p of preferred || []) wanted.push(p);
    for (const w of wanted) {
      if (typeof w !== 'string') continue;
      const code = w.toLowerCase();
      if (codes.includes(code)) return code;
      const base = code.split(/[-_]/)[0];
      if (codes.includes(base)) return base;
    }
    return 'en';
  }

  function fetchJson(path) {
    return fetch(path).then((r) => {
      if (!r.ok) throw new Error(path + ': ' + r.status);
      return r.json();
    });
  }

  function preferredLanguages() {
    if (typeof navigator === 'undefined') return [];
    if (Array.isArray(navigator.languages) && navigator.languages.length) return navigator.languages;
    return navigator.language ? [navigator.language] : [];
  }

  // Resolves true when the chosen pack loaded; false leaves the language as it was.
  async function initI18n(setting) {
    I18N.setting = setting || 'auto';
    const [list, fallback] = await Promise.all([
      fetchJson('i18n/index.json').then((l) => (Array.isArray(l) ? l : []), () => []),
      fetchJson('i18n/en.json').then((p) => (p && typeof p === 'object' ? p : {}), () => null),
    ]);
    I18N.list = list.filter((l) => l && typeof l.code === 'string');
    if (fallback) I18N.fallback = fallback;
    const code = chooseLanguage(I18N.setting, I18N.list, preferredLanguages());
    let pack;
    if (code === 'en') {
      pack = I18N.fallback;
    } else {
      pack = await fetchJson('i18n/' + code + '.json').catch(() => null);
    }
    if (!pack || typeof pack !== 'object') return false;
    I18N.lang = code;
    I18N.pack = pack;
    if (typeof document !== 'undefined') {
      document.documentElement.setAttribute('lang', code);
      translatePage(document);
    }
    return true;
  }

  function loadPack(code) {
    const offered = I18N.list.some((l) => l.code === code);
    if (!offered || code === I18N.lang || code === 'en' || I18N.packs[code]) {
      return Promise.resolve(I18N.packs[code]);
    }
    return fetchJson('i18n/' + code + '.json').then(
        (p) => (I18N.packs[code] = p && typeof p === 'object' ? p : {}),
        () => (I18N.packs[code] = {}));
  }

  function loadEveryPack() {
    return Promise.all(I18N.list.map((l) => loadPack(l.code)));
  }

  function settingOf(payload) {
    const v = payload && payload.ui_language;
    return typeof v === 'string' && v !== '' ? v : 'auto';
  }

  function uiLanguageChanged(payload) {
    return settingOf(payload) !== (I18N.setting || 'auto');
  }

  // A "settings" handler for windows that must keep what they show: language changes
  // apply one at a time, in the order they came.
  function followUiLanguage(redraw) {
    let chain = Promise.resolve();
    return (event) => {
      const payload = event && 'payload' in event ? event.payload : event;
      chain = chain.then(async () => {
        if (!uiLanguageChanged(payload)) return;
        const before = {lang: I18N.lang, setting: I18N.setting, pack: I18N.pack};
        const loaded = await initI18n(settingOf(payload)).catch(() => false);
        if (!loaded) {
          Object.assign(I18N, before);
          return;
        }
        try {
          await redraw();
        } catch (e) {
          // Not taken as done: the next change of the setting tries again.
          I18N.setting = before.setting;
        }
      });
      return chain;
    };
  }

  const api = {
    I18N, t, th, has, platformKey, translatePage, chooseLanguage, initI18n, loadPack,
    loadEveryPack, tIn, uiLanguageChanged, followUiLanguage, lookup,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
