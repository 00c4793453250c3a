// Loading and looking up the interface texts in a page.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const {chooseLanguage} = require('../shared/i18n.js');

const INDEX = [{code: 'en', name: 'English'}, {code: 'ko', name: '한국어'},
  {code: 'ja', name: '日本語'}, {code: 'zh', name: '简体中文'}, {code: 'es', name: 'Español'}];
const EN = {
  tray: {update: 'Update to {version}…', start: 'Start listening', quit: 'Quit Lumra'},
  settings: {
    open: 'Open System Settings', open_mac: 'Open System Settings on this Mac',
    hint: 'Hello <b>{name}</b>',
  },
  time: {minutes_left: {one: '{count} minute left', other: '{count} minutes left'}},
  shared: {max: 'Up to {max_listeners} listeners, {count} now'},
  broken: {only_one: {one: 'just one'}},
};
const KO = {
  tray: {start: '듣기 시작', quit: 'Lumra 끝내기'},
  time: {minutes_left: '{count}분 남음'},
  settings: {open: '시스템 설정 열기'},
};
const ES = {
  tray: {start: 'Empezar a escuchar'},
  time: {minutes_left: {one: 'Queda {count} minuto', other: 'Quedan {count} minutos'}},
};
const FILES = {'i18n/index.json': INDEX, 'i18n/en.json': EN, 'i18n/ko.json': KO,
  'i18n/es.json': ES, 'i18n/ja.json': {tray: {start: '聞き取りを開始'}}, 'i18n/zh.json': null};

async function textPage(options = {}) {
  const p = await page(Object.assign({kit: ['shared/i18n.js'], files: FILES}, options));
  p.init = async (setting) => p.window.initI18n(setting);
  return p;
}

test('the language is chosen from the setting, then the preferred languages', () => {
  const codes = INDEX.map((l) => l.code);
  const cases = [
    ['auto', ['es-MX', 'en'], 'es'],
    ['auto', ['pt-BR'], 'en'],
    ['auto', ['fr-FR', 'ja-JP'], 'ja'],
    ['', ['ko-KR'], 'ko'],
    [undefined, ['ZH-Hans-CN'], 'zh'],
    ['auto', ['zh_Hans_CN'], 'zh'],
    ['es', ['ja-JP', 'ko'], 'es'],
    ['KO', [], 'ko'],
    ['fr', ['de', 'it'], 'en'],
    ['auto', [], 'en'],
  ];
  for (const [setting, preferred, want] of cases) {
    assert.equal(chooseLanguage(setting, codes, preferred), want, `${setting} ${preferred}`);
  }
  assert.equal(chooseLanguage('ja', INDEX, []), 'ja');
  assert.equal(chooseLanguage('ja', [], ['ja']), 'en');
});

test('texts fall back to English and then to their key; placeholders stay for the caller', async () => {
  const p = await textPage({languages: ['ko-KR']});
  try {
    assert.equal(await p.init('auto'), true);
    const t = p.window.t;
    assert.equal(p.window.I18N.lang, 'ko');
    assert.equal(p.document.documentElement.getAttribute('lang'), 'ko');
    assert.equal(t('tray.start'), '듣기 시작');
    assert.equal(t('tray.update'), 'Update to {version}…');
    assert.equal(t('tray.update', {version: '0.2.0'}), 'Update to 0.2.0…');
    assert.equal(t('tray.nothing'), 'tray.nothing');
    assert.equal(t('tray'), 'tray');
    assert.equal(t('time.minutes_left', {count: 5}), '5분 남음');
    assert.equal(p.window.has('tray.update'), true);
    assert.equal(p.window.has('tray.nothing'), false);
  } finally {
    await p.close();
  }
});

test('plurals follow the language\'s rules; no count takes the form for 0', async () => {
  const p = await textPage();
  try {
    await p.init('es');
    const t = p.window.t;
    const cases = [
      [{count: 1}, 'Queda 1 minuto'], [{count: 2}, 'Quedan 2 minutos'],
      [{count: 0}, 'Quedan 0 minutos'], [undefined, 'Quedan {count} minutos'],
      [{count: 1000000}, 'Quedan 1000000 minutos'],
    ];
    for (const [vars, want] of cases) assert.equal(t('time.minutes_left', vars), want);
    assert.equal(t('broken.only_one', {count: 1}), 'just one');
    assert.equal(t('broken.only_one', {count: 3}), 'broken.only_one');
    assert.equal(p.window.tIn('en')('time.minutes_left', {count: 1}), '1 minute left');
  } finally {
    await p.close();
  }
});

test('known values fill every text and given ones win', async () => {
  const p = await textPage();
  try {
    await p.init('en');
    p.window.I18N.known.max_listeners = 50;
    assert.equal(p.window.t('shared.max', {count: 3}), 'Up to 50 listeners, 3 now');
    assert.equal(p.window.t('shared.max', {count: 3, max_listeners: 9}), 'Up to 9 listeners, 3 now');
  } finally {
    await p.close();
  }
});

test('th escapes the values and keeps the text\'s own markup', async () => {
  const p = await textPage();
  try {
    await p.init('en');
    assert.equal(p.window.th('settings.hint', {name: '<img src=x onerror="1">\''}),
        'Hello <b>&lt;img src=x onerror=&quot;1&quot;&gt;&#39;</b>');
    assert.equal(p.window.t('settings.hint', {name: 'A&B'}), 'Hello <b>A&B</b>');
    const big = '<'.repeat(100000);
    assert.equal(p.window.th('settings.hint', {name: big}), 'Hello <b>' + '&lt;'.repeat(100000) + '</b>');
  } finally {
    await p.close();
  }
});

test('Mac variants are read on a Mac, not on an iPad or elsewhere', async () => {
  const cases = [
    [{platform: 'MacIntel', maxTouchPoints: 0}, 'Open System Settings on this Mac'],
    [{platform: 'MacIntel', maxTouchPoints: 5}, 'Open System Settings'],
    [{platform: 'Linux x86_64'}, 'Open System Settings'],
  ];
  for (const [nav, want] of cases) {
    const p = await textPage(nav);
    try {
      await p.init('en');
      assert.equal(p.window.t('settings.open'), want, JSON.stringify(nav));
    } finally {
      await p.close();
    }
  }
  // The variant counts when either pack has it: Korean lacks it, so English's is read.
  const p = await textPage({platform: 'MacIntel', maxTouchPoints: 1});
  try {
    await p.init('ko');
    assert.equal(p.window.t('settings.open'), 'Open System Settings on this Mac');
  } finally {
    await p.close();
  }
});

test('a page is translated in its text, tooltips and placeholders', async () => {
  const p = await textPage({
    languages: ['ja-JP'],
    html: '<body><b id="a" data-i18n="tray.start"></b><i id="b" data-i18n="settings.hint"></i>' +
        '<button id="c" data-i18n-title="tray.quit"></button>' +
        '<input id="d" data-i18n-placeholder="tray.nothing"></body>',
  });
  try {
    await p.init('auto');
    const el = (id) => p.document.getElementById(id);
    assert.equal(el('a').textContent, '聞き取りを開始');
    assert.equal(el('b').innerHTML, 'Hello <b>{name}</b>');
    assert.equal(el('c').getAttribute('title'), 'Quit Lumra');
    assert.equal(el('d').getAttribute('placeholder'), 'tray.nothing');
  } finally {
    await p.close();
  }
});

test('a pack that does not load leaves the page in the language it shows', async () => {
  const p = await textPage();
  try {
    assert.equal(await p.init('zh'), false);
    assert.equal(p.window.I18N.lang, 'en');
    assert.equal(p.window.t('tray.start'), 'Start listening');
    const broken = await textPage({files: {'i18n/index.json': null, 'i18n/en.json': null}});
    try {
      assert.equal(await broken.init('ko'), true);
      assert.equal(broken.window.I18N.lang, 'en');
      assert.equal(broken.window.t('tray.start'), 'tray.start');
    } finally {
      await broken.close();
    }
  } finally {
    await p.close();
  }
});

test('other languages load once, on demand, and a failed one reads as English', async () => {
  const p = await textPage();
  try {
    await p.init('ko');
    await p.window.loadEveryPack();
    const packs = p.window.I18N.packs;
    assert.deepEqual(Object.keys(packs).sort(), ['es', 'ja', 'zh']);
    assert.deepEqual(JSON.parse(JSON.stringify(packs.zh)), {});
    assert.equal(p.window.tIn('es')('time.minutes_left', {count: 1}), 'Queda 1 minuto');
    assert.equal(p.window.tIn('zh')('tray.start'), 'Start listening');
    assert.equal(p.window.tIn('ko')('tray.start'), '듣기 시작');
    assert.equal(p.window.tIn('fr')('tray.start'), 'Start listening');
  } finally {
    await p.close();
  }
});

test('language changes apply in order; a failed pack restores the language before it', async () => {
  const p = await textPage();
  try {
    await p.init('auto');
    const drawn = [];
    const follow = p.window.followUiLanguage(() => drawn.push(p.window.I18N.lang));
    assert.equal(p.window.uiLanguageChanged({}), false);
    assert.equal(p.window.uiLanguageChanged({ui_language: ''}), false);
    assert.equal(p.window.uiLanguageChanged({ui_language: 'ko'}), true);
    follow({payload: {ui_language: 'ko'}});
    follow({payload: {ui_language: 'ko'}});
    follow({payload: {ui_language: 'zh'}});
    await follow({payload: {ui_language: 'es'}});
    assert.deepEqual(drawn, ['ko', 'es']);
    assert.equal(p.window.I18N.setting, 'es');
    await follow({payload: {ui_language: 'zh'}});
    assert.equal(p.window.I18N.lang, 'es');
    assert.equal(p.window.I18N.setting, 'es');
    assert.equal(p.window.t('tray.start'), 'Empezar a escuchar');
  } finally {
    await p.close();
  }
});

test('a failed redraw leaves the next change to try again', async () => {
  const p = await textPage();
  try {
    await p.init('en');
    let fail = true;
    let drawn = 0;
    const follow = p.window.followUiLanguage(() => {
      if (fail) throw new Error('redraw');
      drawn++;
    });
    await follow({payload: {ui_language: 'ko'}});
    assert.equal(p.window.uiLanguageChanged({ui_language: 'ko'}), true);
    fail = false;
    await follow({payload: {ui_language: 'ko'}});
    assert.equal(drawn, 1);
    assert.equal(p.window.I18N.setting, 'ko');
  } finally {
    await p.close();
  }
});
