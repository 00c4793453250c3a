// The text packs themselves: every language holds English's keys, placeholders and
// markup, plurals are well formed, and the texts the native side shows are exact.

import assert from 'node:assert/strict';
import test from 'node:test';

import {readWeb} from './support/dom.mjs';

const INDEX = JSON.parse(readWeb('i18n/index.json'));
const CODES = INDEX.map((l) => l.code);
const PACKS = Object.fromEntries(CODES.map((c) => [c, JSON.parse(readWeb(`i18n/${c}.json`))]));
const EN = PACKS.en;
const CATEGORIES = ['zero', 'one', 'two', 'few', 'many', 'other'];

const isPlural = (v) => v && typeof v === 'object' && Object.keys(v).length > 0 &&
    Object.keys(v).every((k) => CATEGORIES.includes(k));

// Every text of a pack by its dotted key; a plural is one entry.
function texts(pack, prefix = '', out = new Map()) {
  for (const [name, value] of Object.entries(pack)) {
    const key = prefix ? prefix + '.' + name : name;
    if (typeof value === 'string' || isPlural(value)) out.set(key, value);
    else if (value && typeof value === 'object') texts(value, key, out);
    else out.set(key, value);
  }
  return out;
}

const otherForm = (v) => (typeof v === 'string' ? v : v.other);
const forms = (v) => (typeof v === 'string' ? [v] : Object.values(v));
const placeholders = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const tags = (s) => [...s.matchAll(/<\/?([a-z][a-z0-9]*)\b[^>]*>/gi)].map((m) => m[0].toLowerCase()).sort();

test('the language list names the five languages in their order', () => {
  assert.deepEqual(INDEX, [
    {code: 'en', name: 'English'}, {code: 'ko', name: '한국어'}, {code: 'ja', name: '日本語'},
    {code: 'zh', name: '简体中文'}, {code: 'es', name: 'Español'},
  ]);
});

test('every pack has the groups in file order', () => {
  const groups = ['common', 'time', 'setup', 'settings', 'captions', 'tray', 'start', 'modes',
    'menu', 'participants', 'room', 'notes', 'personal', 'slide', 'marks', 'ask', 'system',
    'saved', 'ended', 'speak', 'typing', 'phrases', 'selection', 'keyboard', 'live_activity',
    'home', 'phone', 'rehearsal', 'confirmation'];
  for (const code of CODES) assert.deepEqual(Object.keys(PACKS[code]), groups, code);
});

test('every language has English\'s keys, placeholders and markup, and no more', () => {
  const en = texts(EN);
  for (const code of CODES.filter((c) => c !== 'en')) {
    const pack = texts(PACKS[code]);
    const missing = [...en.keys()].filter((k) => !pack.has(k));
    const extra = [...pack.keys()].filter((k) => !en.has(k));
    assert.deepEqual(missing, [], code + ' lacks keys');
    assert.deepEqual(extra, [], code + ' has keys English lacks');
    const wrong = [];
    for (const [key, value] of pack) {
      if (typeof value !== 'string' && !isPlural(value)) {
        wrong.push(key + ': not a text');
        continue;
      }
      if (isPlural(value) && !isPlural(en.get(key))) wrong.push(key + ': a plural where English has none');
      const want = otherForm(en.get(key));
      for (const form of forms(value)) {
        if (placeholders(form).join() !== placeholders(want).join()) wrong.push(key + ': placeholders');
        if (tags(form).join() !== tags(want).join()) wrong.push(key + ': markup');
      }
    }
    assert.deepEqual([...new Set(wrong)], [], code);
  }
});

test('texts are well formed in every pack', () => {
  for (const code of CODES) {
    const wrong = [];
    for (const [key, value] of texts(PACKS[code])) {
      const names = key.split('.');
      if (!names.every((n) => /^[a-z0-9]+([_-][a-z0-9]+)*$/.test(n) || n === 'retranslationUnavailable')) {
        wrong.push(key + ': name');
      }
      if (isPlural(value) && typeof value.other !== 'string') wrong.push(key + ': plural without other');
      for (const form of typeof value === 'string' ? [value] : Object.values(value)) {
        if (typeof form !== 'string' || form.trim() === '') wrong.push(key + ': empty');
        else if (form !== form.trim()) wrong.push(key + ': spaces at an end');
        else if (form.includes('...')) wrong.push(key + ': three dots instead of "…"');
      }
    }
    assert.deepEqual(wrong, [], code);
  }
});

test('English and Spanish plurals give "one" and "other"; the others give "other" alone or a plain text', () => {
  for (const code of CODES) {
    for (const [key, value] of texts(PACKS[code])) {
      if (!isPlural(value)) continue;
      const cats = Object.keys(value).sort().join();
      if (code === 'en' || code === 'es') assert.equal(cats, 'one,other', code + ' ' + key);
      else assert.equal(cats, 'other', code + ' ' + key);
    }
  }
});

test('plural forms are chosen by each language\'s own rules', () => {
  const rules = {en: 'one', es: 'one', ko: 'other', ja: 'other', zh: 'other'};
  for (const [code, category] of Object.entries(rules)) {
    assert.equal(new Intl.PluralRules(code).select(1), category, code);
  }
});

test('the texts the window shell shows are the ones given, in English', () => {
  const want = {
    'tray.start': 'Start listening', 'tray.stop': 'Stop listening', 'tray.pause': 'Pause',
    'tray.resume': 'Resume listening', 'tray.mode': 'Mode: {mode}…', 'tray.saved': 'Saved meetings…',
    'tray.my_speech': 'My speech…', 'tray.settings': 'Settings…', 'tray.help': 'Help',
    'tray.report': 'Report a problem…', 'tray.quit': 'Quit Lumra', 'tray.update': 'Update to {version}…',
    'tray.update_tip': 'Update available: {version}',
    'tray.auto.waiting': 'Auto: starts when someone speaks',
    'tray.auto.listening': 'Auto: stops after {minutes} min of silence',
    'tray.auto.held': 'Auto: starts again after this sound ends',
    'tray.auto.no_input': 'Auto: no sound to hear',
    'tray.auto.mic_denied_mac': 'Auto: the microphone is off for Lumra — allow it in System Settings',
    'menu.about': 'About Lumra', 'menu.hide': 'Hide Lumra', 'menu.hide_others': 'Hide Others',
    'menu.show_all': 'Show All', 'menu.edit': 'Edit', 'menu.undo': 'Undo', 'menu.redo': 'Redo',
    'menu.cut': 'Cut', 'menu.copy': 'Copy', 'menu.paste': 'Paste', 'menu.select_all': 'Select All',
    'menu.window': 'Window', 'menu.minimize': 'Minimize', 'menu.zoom': 'Zoom',
    'menu.close': 'Close Window', 'menu.help': 'Help', 'menu.website': 'Lumra Website',
    'modes.online.name': 'Online meeting', 'modes.in_person.name': 'In person',
    'modes.watching.name': 'Watching', 'modes.talk.name': 'Presenting',
  };
  assert.equal(Object.keys(want).length, 39);
  const en = texts(EN);
  for (const [key, text] of Object.entries(want)) assert.equal(en.get(key), text, key);
  const ko = texts(PACKS.ko);
  assert.equal(ko.get('tray.start'), '듣기 시작');
  assert.equal(ko.get('tray.mode'), '모드: {mode}…');
  assert.equal(ko.get('tray.quit'), 'Lumra 끝내기');
});

// Words a text must not use where it does not apply, in each language.
const MAC_SETTINGS = {en: 'System Settings', es: 'Ajustes del Sistema', ja: 'システム設定', ko: '시스템 설정', zh: '系统设置'};
const PHONE = {en: 'phone', es: 'teléfono', ja: 'スマートフォン', ko: '휴대폰', zh: '手机'};

test('texts for a PC never send the user to the Mac\'s System Settings', () => {
  for (const code of CODES) {
    const wrong = [...texts(PACKS[code])].filter(([key, value]) => !key.endsWith('_mac') &&
        forms(value).some((f) => f.includes(MAC_SETTINGS[code]))).map(([key]) => key);
    assert.deepEqual(wrong, [], code);
    assert.ok(texts(PACKS[code]).get('tray.auto.mic_denied_mac').includes(MAC_SETTINGS[code]), code);
  }
});

test('the computer\'s own end question speaks of no phone; My speech is not the own voice\'s words', () => {
  for (const code of CODES) {
    const all = texts(PACKS[code]);
    for (const key of ['phone.stop.body_computer', 'phone.stop.body_captions_computer']) {
      assert.ok(!all.get(key).toLowerCase().includes(PHONE[code]), code + ' ' + key);
    }
    assert.ok(all.get('phone.stop.body_captions_computer').startsWith(all.get('phone.stop.body_captions')), code);
    const window = all.get('speak.window').toLowerCase();
    for (const key of ['settings.fields.own_voice.label', 'settings.fields.own_voice.delete']) {
      assert.ok(!all.get(key).toLowerCase().includes(window), code + ' ' + key);
    }
  }
});

test('each language keeps a glossary of the product\'s own words', () => {
  const glossary = readWeb('i18n/glossary.md');
  for (const l of INDEX.filter((x) => x.code !== 'en')) {
    assert.ok(glossary.includes('| ' + l.code + ' |') || glossary.includes(l.name), l.code);
  }
});
