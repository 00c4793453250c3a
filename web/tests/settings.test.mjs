// The settings window against a fake of the commands: saving, following outside
// changes, which rows show, the search, and the tools' commands and messages.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const G = require('../shared/glossary-file.js');
const F = en.settings.fields;

export const SETTINGS_KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js',
  'shared/modal.js', 'shared/shortcut-keys.js', 'shared/pairs.js', 'shared/modes.js', 'shared/look.js',
  'shared/glossary-file.js', 'pages/settings/rows.js', 'pages/settings/controls.js',
  'pages/settings/tools.js', 'pages/settings/system.js', 'pages/settings/preview.js',
  'pages/settings/settings.js'];

const pair = (source, target, more = {}) => Object.assign({id: source + '-' + target, source, target}, more);
const SHORTCUTS = [
  {id: 'show_hide', keys: 'CommandOrControl+Shift+KeyC', default: 'CommandOrControl+Shift+KeyC', changed: false},
  {id: 'mark_moment', keys: 'CommandOrControl+Shift+Digit8', default: 'CommandOrControl+Shift+Digit8', changed: false},
  {id: 'ask', keys: 'Alt+KeyA', default: 'CommandOrControl+Shift+Slash', changed: true},
];

async function settingsPage(o = {}) {
  const settings = Object.assign({profile: 'meeting', mode: 'online', ui_language: 'en', meeting_pair: 'en-ko',
    other_language: 'auto', caption_language: 'translated', translation: 'device', source: 'system',
    device: '', term_packs: [], glossary: ''}, o.settings);
  const caps = Object.assign({settings, version: '0.1.6', platform: 'linux', mobile: false,
    policy: {locked: [], path: '/etc/lumra/policy.json'},
    meeting_pairs: [pair('en', 'ko', {identifies: true}), pair('ja', 'ko'), pair('ko', 'en'),
      pair('es', 'en', {experimental: true})],
    understandable_languages: ['en', 'ja']}, o.caps);
  const answers = Object.assign({get_settings: caps, shortcuts_status: SHORTCUTS, update_status: null,
    devices: [{name: 'Built-in', is_default: true}], whisper_voices: {language: 'ko', voices: [], chosen: null},
    save_settings: {restarting: false}, report_wanted: false, crash_wanted: false}, o.answers);
  const p = await page({path: 'settings.html' + (o.hash || ''), html: readWeb('settings.html'),
    kit: SETTINGS_KIT, answers, width: 1000, height: 800});
  await p.window.SettingsPage.loaded;
  await p.settle();
  const S = p.window.SettingsPage;
  const $ = (id) => p.document.getElementById(id);
  const row = (key) => $('row-' + key);
  const saves = () => p.calls.filter((c) => c.name === 'save_settings').map((c) => c.args.patch);
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  const open = async (id) => {
    S.ctx.openPage(id);
    await p.settle();
  };
  const wait = (ms) => new Promise((r) => p.window.setTimeout(r, ms));
  const sheet = () => p.document.querySelector('dialog.sheet');
  const toast = () => (p.document.querySelector('.app-toast') || {}).textContent || '';
  return Object.assign(p, {S, $, row, saves, sent, open, wait, sheet, toast, settings});
}

function fire(p, el, type, init) {
  el.dispatchEvent(new p.window.Event(type, Object.assign({bubbles: true}, init)));
}

test('the preview holds a caption size from the file to the sizes the slider offers', async () => {
  for (const [size, px] of [[500, '44px'], [3, '20px'], [36, '36px']]) {
    const p = await settingsPage({settings: {caption_size: size}});
    await p.open('captions');
    assert.equal(p.document.querySelector('.preview-win').style.getPropertyValue('--cap'), px, String(size));
    p.close();
  }
});

test('a slider sends one patch after it stops; typed text after 600 ms or at once on close', async () => {
  const p = await settingsPage();
  await p.open('captions');
  const slider = p.$('c-caption_size');
  for (const v of [31, 33, 36, 38]) {
    slider.value = String(v);
    fire(p, slider, 'input');
  }
  assert.deepEqual(p.saves(), [], 'nothing is sent while the slider moves');
  await p.wait(700);
  assert.deepEqual(p.saves(), [{caption_size: 38}]);
  assert.equal(p.row('caption_size').querySelector('output').textContent, '38');
  await p.open('general');
  const name = p.$('c-my_names');
  for (const text of ['K', 'Ki', 'Kim']) {
    name.value = text;
    fire(p, name, 'input');
  }
  p.$('done').click();
  await p.settle();
  assert.deepEqual(p.saves().pop(), {my_names: 'Kim'});
  assert.equal(p.sent('plugin:window|close').length, 1);
  assert.equal(p.saves().length, 2, 'the timer does not send it again');
  p.close();
});

test('a failed save says so; a restart is announced', async () => {
  const p = await settingsPage({settings: {motion: true}, answers: {save_settings: (a) => (a.patch.motion === false ?
    new Error('disk full') : {restarting: true})}});
  await p.open('captions');
  p.$('c-motion').click();
  await p.settle();
  assert.equal(p.toast(), 'Couldn\'t save: disk full');
  p.$('c-show_english').click();
  await p.settle();
  assert.equal(p.toast(), en.settings.restarting);
  p.close();
});

test('outside changes: pending values win, another language reloads on the same page', async () => {
  const p = await settingsPage();
  await p.open('captions');
  const slider = p.$('c-caption_bg');
  slider.value = '0.42';
  fire(p, slider, 'input');
  p.emit('settings', Object.assign({}, p.settings, {caption_bg: 0.9, motion: false}));
  await p.settle();
  assert.equal(p.S.ctx.s.caption_bg, 0.42);
  assert.equal(p.S.ctx.s.motion, false);
  assert.equal(p.$('c-caption_bg').value, '0.42');
  let reloaded = 0;
  p.S.ctx.reload = () => reloaded++;
  p.emit('settings', Object.assign({}, p.settings, {ui_language: 'ko'}));
  await p.settle();
  assert.equal(reloaded, 1);
  assert.deepEqual(p.saves(), [{caption_bg: 0.42}], 'the pending patch went first');
  assert.equal(p.window.location.hash, '#captions');
  p.close();
});

test('rows of locked keys are dimmed, say why and refuse input', async () => {
  const p = await settingsPage({caps: {policy: {locked: ['speakers', 'translation'], path: '/p'}}});
  const r = p.row('speakers');
  assert.equal(r.hidden, false);
  assert.ok(r.classList.contains('locked'));
  assert.equal(r.querySelector('.srow-hint').textContent, en.settings.locked);
  assert.equal(p.$('c-speakers').disabled, true);
  assert.equal(p.$('c-speakers').tabIndex, -1);
  p.close();
});

test('cloud translation asks first; "Not now" changes nothing, "Turn on" saves both keys', async () => {
  const p = await settingsPage();
  await p.open('translation');
  const sw = p.$('c-translation');
  sw.checked = true;
  fire(p, sw, 'change');
  await p.settle();
  assert.equal(p.sheet().querySelector('.sheet-title').textContent, F.translation.consent.title);
  assert.deepEqual([...p.sheet().querySelectorAll('.sheet-body p')].map((x) => x.className),
      ['consent-what', 'consent-where_boost', 'consent-kept', 'consent-off']);
  p.sheet().querySelector('[data-id="no"]').click();
  await p.settle();
  assert.equal(sw.checked, false);
  assert.deepEqual(p.saves(), []);
  sw.checked = true;
  fire(p, sw, 'change');
  await p.settle();
  p.sheet().querySelector('[data-id="yes"]').click();
  await p.settle(10);
  assert.deepEqual(p.saves(), [{cloud_consent: 1, translation: 'cloud'}]);
  // With the consent given, it turns on at once.
  p.close();
  const q = await settingsPage({settings: {cloud_consent: 1}});
  await q.open('translation');
  q.$('c-translation').checked = true;
  fire(q, q.$('c-translation'), 'change');
  await q.settle();
  assert.equal(q.sheet(), null);
  assert.deepEqual(q.saves(), [{translation: 'cloud'}]);
  q.close();
});

test('which rows apply: captions in the spoken language, viewing and talks', async () => {
  const cases = [
    [{caption_language: 'same'}, ['meeting_language'], ['other_language', 'translation', 'caption_pace']],
    [{caption_language: 'translated'}, ['other_language', 'translation', 'caption_pace'], ['meeting_language']],
    [{profile: 'talk', caption_language: 'same'}, ['talk_language', 'translation'], ['caption_language',
      'meeting_language', 'other_language']],
    [{profile: 'viewing'}, ['viewing_language', 'viewing_captions', 'viewing_monitor'], ['source',
      'caption_position', 'understood_languages']],
  ];
  for (const [settings, shown, hidden] of cases) {
    const p = await settingsPage({settings});
    for (const id of ['general', 'captions', 'translation']) {
      await p.open(id);
      for (const k of shown) if (p.row(k)) assert.equal(p.row(k).hidden, false, JSON.stringify(settings) + k);
      for (const k of hidden) if (p.row(k)) assert.equal(p.row(k).hidden, true, JSON.stringify(settings) + k);
    }
    p.close();
  }
});

test('a choice shows and hides the rows that follow it in place', async () => {
  const p = await settingsPage();
  assert.equal(p.row('speaker_names').hidden, true);
  p.$('c-speakers').click();
  await p.settle();
  assert.equal(p.row('speaker_names').hidden, false);
  p.row('caption_language').querySelector('[data-v="same"]').click();
  await p.settle();
  assert.equal(p.row('meeting_language').hidden, false);
  assert.equal(p.row('other_language').hidden, true);
  assert.deepEqual(p.saves(), [{speakers: true}, {caption_language: 'same'}]);
  p.close();
});

test('the search folds words, skips what does not apply, and opens advanced rows', async () => {
  const p = await settingsPage();
  const search = p.$('search');
  const find = async (q) => {
    search.value = q;
    fire(p, search, 'input');
    await p.settle();
    return [...p.$('content').querySelectorAll('.srow')].map((r) => r.getAttribute('data-key'));
  };
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true}));
  assert.equal(p.$('search-bar').hidden, false);
  assert.deepEqual(await find('keep awake'), [], 'a phone row is not on a desktop');
  assert.deepEqual(await find('cloud api key'), []);
  assert.deepEqual(await find('ＳＮＡＰ  screen'), ['caption_snap']);
  assert.equal(p.document.querySelector('.search-head').textContent, '1 setting matches “ＳＮＡＰ  screen”');
  assert.ok(!(await find('the meeting is in')).includes('meeting_language'), 'it does not apply now');
  p.S.ctx.change({caption_language: 'same'});
  assert.ok((await find('the meeting is in')).includes('meeting_language'));
  p.S.ctx.change({caption_language: 'translated'});
  const many = await find('voice');
  assert.deepEqual(many, ['phrase_voice', 'own_voice'], 'the voice list waits for earphones to be on');
  assert.equal(p.document.querySelector('.search-head').textContent, '2 settings match “voice”');
  assert.equal(p.$('sidebar').querySelector('[data-page="about"]').classList.contains('dim'), true);
  await find('zzzz');
  assert.equal(p.document.querySelector('.search-head').textContent,
      'No settings match “zzzz”. Try another word.');
  await find('snap');
  search.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  await p.settle();
  assert.equal(p.S.ctx.page, 'captions');
  assert.equal(p.S.ctx.s.show_advanced, true);
  assert.ok(p.row('caption_snap'), 'the advanced rows are drawn');
  assert.ok(p.row('caption_snap').classList.contains('flash'));
  assert.equal(p.window.location.hash, '#captions--caption_snap');
  await p.settle();
  assert.deepEqual(p.saves().pop(), {show_advanced: true});
  p.close();
});

test('the fragment opens a page at a row; arrows in the sidebar go round the pages', async () => {
  const p = await settingsPage({hash: '#translation--glossary'});
  assert.equal(p.S.ctx.page, 'translation');
  assert.ok(p.row('glossary').classList.contains('flash'));
  const nav = p.$('sidebar');
  assert.deepEqual([...nav.querySelectorAll('[data-page]')].map((b) => b.textContent),
      ['General', 'Captions', 'Translation and terms', 'Notes and privacy', 'About · version 0.1.6']);
  const key = (k) => nav.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: k, bubbles: true}));
  key('ArrowDown');
  key('ArrowDown');
  key('ArrowDown');
  assert.equal(p.S.ctx.page, 'general');
  key('ArrowUp');
  assert.equal(p.S.ctx.page, 'about');
  assert.equal(p.window.location.hash, '#about');
  p.close();
});

test('the sidebar is named in the page\'s language', async () => {
  for (const [code, name] of [['en', 'Settings'], ['es', 'Ajustes'], ['ko', '설정']]) {
    const p = await settingsPage({settings: {ui_language: code}});
    assert.equal(p.$('sidebar').getAttribute('aria-label'), name, code);
    p.close();
  }
});

test('device lists keep a saved device that is gone, and drop late answers', async () => {
  const p = await settingsPage({settings: {source: 'mic', device: 'USB Mic'}});
  await p.settle();
  assert.deepEqual([...p.$('c-device').options].map((o) => o.textContent),
      ['Default device (Built-in)', 'Built-in', 'USB Mic — saved choice (not listed)']);
  assert.equal(p.$('c-device').value, 'USB Mic');
  assert.deepEqual(p.sent('devices')[0], {source: 'mic'});
  p.row('source').querySelector('[data-v="system"]').click();
  await p.settle();
  assert.deepEqual(p.saves(), [{source: 'system', device: ''}]);
  assert.deepEqual(p.sent('devices').pop(), {source: 'system'});
  p.close();
});

test('the language rows write the pair and the other side together', async () => {
  const p = await settingsPage({settings: {meeting_pair: 'ja-ko', other_language: 'ja'}});
  const mine = p.$('c-my_language');
  mine.value = 'en';
  fire(p, mine, 'change');
  await p.settle();
  assert.deepEqual(p.saves().pop(), {meeting_pair: 'ko-en', other_language: 'auto'});
  const other = p.$('c-other_language');
  assert.deepEqual([...other.options].map((o) => o.textContent), ['Auto', 'Korean',
    'Spanish · ' + F.other_language.experimental]);
  other.value = 'es';
  fire(p, other, 'change');
  await p.settle();
  assert.deepEqual(p.saves().pop(), {meeting_pair: 'es-en', other_language: 'es'});
  assert.equal(p.row('other_language').querySelector('.srow-note').hidden, false, 'experimental pair');
  p.close();
});

test('mode cards switch the mode live; a refusal puts the old card back and says why', async () => {
  const p = await settingsPage({answers: {set_mode: (a) => (a.mode === 'talk' ?
    new Error('mode-refused: 1200 MB free on the GPU, 3000 MB needed') : null)}});
  const card = (id) => p.row('profile').querySelector('[data-v="' + id + '"]');
  card('watching').click();
  await p.settle();
  assert.deepEqual(p.sent('set_mode'), [{mode: 'watching'}]);
  assert.equal(p.S.ctx.s.profile, 'viewing');
  assert.equal(p.row('source').hidden, true);
  card('talk').click();
  await p.settle();
  assert.equal(card('watching').getAttribute('aria-pressed'), 'true');
  assert.equal(p.toast(), en.settings.mode_refused);
  assert.equal(p.S.ctx.s.profile, 'viewing');
  p.close();
});

test('a mode card clicked while the last switch is unanswered is switched to after it', async () => {
  // The program answers its commands in order: the second switch after the first.
  let answer, first;
  const p = await settingsPage({answers: {set_mode: (a) => (a.mode === 'watching' ?
    (first = new Promise((ok) => { answer = ok; })) : first.then(() => null))}});
  const card = (id) => p.row('profile').querySelector('[data-v="' + id + '"]');
  card('watching').click();
  await p.settle();
  card('online').click();  // the page still holds the meeting profile
  await p.settle();
  answer(null);
  await p.settle();
  assert.deepEqual(p.sent('set_mode'), [{mode: 'watching'}, {mode: 'online'}]);
  assert.equal(p.S.ctx.s.profile, 'meeting');
  assert.equal(card('online').getAttribute('aria-pressed'), 'true');
  card('online').click();  // settled: the card shown asks for nothing
  await p.settle();
  assert.equal(p.sent('set_mode').length, 2);
  p.close();
});

test('voice quality: the download percent shows and the setting waits for the voice', async () => {
  const p = await settingsPage({settings: {whisper: true, voice_quality: 'fast'}});
  await p.open('captions');
  p.row('voice_quality').querySelector('[data-v="high"]').click();
  await p.settle();
  assert.deepEqual(p.sent('voice_quality'), [{quality: 'high'}]);
  assert.equal(p.row('voice_quality').querySelector('.srow-hint').textContent, F.voice_quality.checking);
  p.emit('voice-install', {kind: 'progress', step: 'download', done: 37, total: 50});
  await p.settle();
  assert.equal(p.row('voice_quality').querySelector('.srow-hint').textContent, 'Downloading the voice… 74%');
  p.row('voice_quality').querySelector('[data-v="fast"]').click();
  assert.equal(p.sent('voice_quality').length, 1, 'a second choice waits for the job');
  assert.deepEqual(p.saves(), []);
  assert.equal(p.S.ctx.s.voice_quality, 'fast');
  p.emit('voice-install', {kind: 'failed', error: 'no network'});
  await p.settle();
  assert.equal(p.toast(), 'The voice couldn\'t be downloaded: no network');
  assert.equal(p.row('voice_quality').querySelector('[aria-pressed="true"]').getAttribute('data-v'), 'fast');
  p.close();
});

test('the voice list is named for its language, and a choice writes the map', async () => {
  const p = await settingsPage({settings: {whisper: true, whisper_voices: {en: 'v-en'}},
    answers: {whisper_voices: {language: 'ko', chosen: 'b', voices: [
      {id: 'a', name: 'Yuna', gender: 'female', system: true}, {id: 'b', name: 'Minho', gender: 'male', system: false}]}}});
  await p.open('captions');
  await p.settle();
  assert.equal(p.row('whisper_voice').querySelector('.srow-label').textContent, 'Voice for korean');
  assert.deepEqual([...p.$('c-whisper_voice').options].map((o) => o.textContent),
      ['Yuna · female · system voice', 'Minho · male']);
  assert.equal(p.$('c-whisper_voice').value, 'b');
  p.$('c-whisper_voice').value = 'a';
  fire(p, p.$('c-whisper_voice'), 'change');
  await p.settle();
  assert.deepEqual(p.saves(), [{whisper_voices: {en: 'v-en', ko: 'a'}}]);
  p.close();
});

function glossaryAnswers(files, written) {
  return {
    'plugin:dialog|open': () => files.pick,
    'plugin:dialog|save': () => files.save,
    glossary_file_read: (a) => {
      const f = files.bytes[a.path];
      if (f instanceof Error) return f;
      return G.toBase64(f);
    },
    glossary_file_write: (a) => {
      written.push(a);
      return null;
    },
    glossary_suggestions: [],
  };
}

test('importing into an empty list replaces it; into a full one it adds by default', async () => {
  const files = {pick: '/home/u/terms.csv', bytes: {'/home/u/terms.csv': G.writeCsv([
    {source: 'Kim', target: '김', note: '', also: []}, {source: 'Lee', target: '이', note: 'CFO', also: []}],
  {source: 'Term', target: 'Translation', note: 'Note'})}};
  const p = await settingsPage({answers: glossaryAnswers(files, [])});
  await p.open('translation');
  p.row('glossary').querySelector('[data-tool="import"]').click();
  await p.settle(10);
  assert.equal(p.sheet().querySelector('.import-how'), null, 'no choice for an empty list');
  assert.match(p.sheet().textContent, /2 entries in terms\.csv\./);
  p.sheet().querySelector('[data-id="import"]').click();
  await p.settle();
  assert.deepEqual(p.saves(), [{glossary: 'Kim (김)\nLee | 이 |  | CFO'}]);
  assert.equal(p.toast(), 'Imported 2 entries');
  assert.equal(p.row('glossary').querySelector('.gl-count').textContent, '2 terms');
  p.close();

  const q = await settingsPage({settings: {glossary: 'Kim (Gim)\nPark'}, answers: glossaryAnswers(files, [])});
  await q.open('translation');
  q.row('glossary').querySelector('[data-tool="import"]').click();
  await q.settle(10);
  const how = q.sheet().querySelector('.import-how');
  assert.equal(how.querySelector('.on').getAttribute('data-mode'), 'merge');
  assert.match(how.textContent, /New: 1 · Updated: 1/);
  assert.match(how.textContent, /Replaces your 2 entries/);
  q.sheet().querySelector('[data-id="import"]').click();
  await q.settle();
  assert.deepEqual(q.saves(), [{glossary: 'Kim (김)\nPark\nLee | 이 |  | CFO'}]);
  assert.equal(q.toast(), 'Imported 2 entries New: 1 · Updated: 1');
  q.close();
});

test('a refused glossary file names its reason', async () => {
  const big = new Uint8Array(5242881).fill(0x61);
  const cases = [
    [new Error('large'), F.glossary.import.errors.large],
    [new Error('io: Permission denied'), 'The file couldn\'t be opened: Permission denied'],
    [big, F.glossary.import.errors.large],
    [new TextEncoder().encode(';x\n'), F.glossary.import.errors.no_entries],
    [new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0, 0]), F.glossary.import.errors.locked],
    [new Error('packed'), F.glossary.import.errors.packed],
    [G.zip([{name: 'xl/worksheets/sheet1.xml', data: new TextEncoder().encode('<worksheet>' +
      '<sheetData>' + '<row><c r="XFD1"/></row>'.repeat(300) + '</sheetData></worksheet>')}]),
    F.glossary.import.errors.cells],
  ];
  for (const [bytes, reason] of cases) {
    const name = bytes.length === 6 || bytes[0] === 0x50 ? '/t/book.xlsx' : '/t/terms.csv';
    const files = {pick: name, bytes: {[name]: bytes}};
    const p = await settingsPage({answers: glossaryAnswers(files, [])});
    await p.open('translation');
    p.row('glossary').querySelector('[data-tool="import"]').click();
    await p.settle(10);
    assert.equal(p.sheet().querySelector('.sheet-title').textContent,
        'Couldn\'t import ' + name.split('/').pop());
    assert.equal(p.sheet().querySelector('.sheet-reason').textContent, reason);
    assert.deepEqual(p.saves(), []);
    p.close();
  }
});

test('export writes a workbook or CSV that reads back, named in the page\'s words', async () => {
  for (const [save, kind] of [['/t/My terms', 'xlsx'], ['/t/out.csv', 'csv']]) {
    const written = [];
    const p = await settingsPage({settings: {glossary: 'Kim (김), Park\nOKR | | okay are | goals'},
      answers: glossaryAnswers({save, bytes: {}}, written)});
    await p.open('translation');
    p.row('glossary').querySelector('[data-tool="export"]').click();
    await p.settle(10);
    assert.equal(written.length, 1);
    assert.ok(written[0].path.endsWith('.' + kind), written[0].path);
    const back = await G.readGlossaryFile(written[0].path, G.fromBase64(written[0].data), 'en');
    assert.equal(back.header, true);
    assert.deepEqual(back.entries.map((e) => e.source), ['Kim', 'Park', 'OKR']);
    assert.equal(p.toast(), 'Saved 3 entries to ' + written[0].path.split('/').pop());
    const dialogArgs = p.sent('plugin:dialog|save')[0];
    assert.equal(dialogArgs.defaultPath, 'Lumra glossary.xlsx');
    p.close();
  }
  const p = await settingsPage();
  await p.open('translation');
  assert.equal(p.row('glossary').querySelector('[data-tool="export"]').disabled, true);
  p.close();
});

test('keeping saved meetings under a policy, and asking before deleting', async () => {
  const p = await settingsPage({settings: {notes_keep: 'forever'},
    caps: {policy: {locked: [], notes_keep_days: 30, path: '/p'}},
    answers: {saved_notes_older_than: 4, saved_notes_retention: {expired: {count: 4, days: 7, at: 0}}}});
  await p.open('notes');
  const seg = p.row('notes_keep');
  assert.deepEqual([...seg.querySelectorAll('[data-v]')].map((b) => b.getAttribute('data-v')), ['7', '30']);
  assert.equal(seg.querySelector('[aria-pressed="true"]').getAttribute('data-v'), '30');
  assert.equal(seg.querySelector('.srow-note').textContent, 'Your administrator keeps saved meetings for 30 days at most.');
  seg.querySelector('[data-v="7"]').click();
  await p.settle();
  assert.equal(p.sheet().querySelector('.sheet-title').textContent, 'Delete 4 saved meetings now?');
  p.sheet().querySelector('[data-id="keep"]').click();
  await p.settle();
  assert.deepEqual(p.saves(), []);
  seg.querySelector('[data-v="7"]').click();
  await p.settle();
  p.sheet().querySelector('[data-id="delete"]').click();
  await p.settle(10);
  assert.deepEqual(p.saves(), [{notes_keep: '7'}]);
  assert.match(p.row('notes_keep').querySelector('.tool-line').textContent,
      /^Deleted 4 saved meetings older than 7 days on /);
  p.close();
});

test('shortcuts: recording, a key taken by another action, and the defaults', async () => {
  const p = await settingsPage({settings: {show_advanced: true}, answers: {
    shortcut_set: (a) => (a.keys === 'CommandOrControl+Shift+Digit8' ? new Error('taken:mark_moment') :
      SHORTCUTS.map((s) => (s.id === a.action ? Object.assign({}, s, {keys: a.keys, changed: true}) : s))),
    shortcut_reset: SHORTCUTS.map((s) => Object.assign({}, s, {changed: false, keys: s.default})),
  }});
  const cap = p.$('c-shortcut_show_hide');
  assert.deepEqual([...cap.querySelectorAll('kbd')].map((k) => k.textContent), ['Ctrl', 'Shift', 'C']);
  assert.equal(p.row('shortcut_listen').querySelector('kbd'), null, 'an action missing from the list');
  assert.equal(p.row('shortcut_ask').querySelector('.reset').title, 'Back to Ctrl+Shift+/');
  cap.click();
  await p.settle();
  assert.deepEqual(p.sent('shortcuts_pause'), [{paused: true}]);
  assert.equal(cap.textContent, F.shortcuts.press);
  const key = (init) => cap.dispatchEvent(new p.window.KeyboardEvent('keydown', Object.assign({bubbles: true}, init)));
  key({key: 'Shift', code: 'ShiftLeft', shiftKey: true, ctrlKey: true});
  assert.match(cap.textContent, /and a key$/);
  key({key: '8', code: 'Digit8', shiftKey: true, ctrlKey: true});
  await p.settle();
  assert.deepEqual(p.sent('shortcut_set'), [{action: 'show_hide', keys: 'CommandOrControl+Shift+Digit8'}]);
  assert.deepEqual(p.sent('shortcuts_pause').pop(), {paused: false});
  assert.equal(p.row('shortcut_show_hide').querySelector('.srow-hint').textContent,
      'Already used for “Mark this moment”.');
  assert.deepEqual([...p.$('c-shortcut_show_hide').querySelectorAll('kbd')].map((k) => k.textContent),
      ['Ctrl', 'Shift', 'C'], 'the old keys stay');
  p.$('c-shortcuts').click();
  await p.settle();
  assert.deepEqual(p.sent('shortcut_reset'), [{action: null}]);
  assert.equal(p.toast(), F.shortcuts.defaults_done);
  assert.equal(p.$('c-shortcuts').disabled, true);
  p.close();
});

test('the crash sheet discards the report when closed without sending', async () => {
  for (const how of ['escape', 'button']) {
    const p = await settingsPage({answers: {crash_wanted: true, crash_report: {text: 'trace', send: false}}});
    await p.settle();
    const sheet = p.sheet();
    assert.ok(sheet.textContent.includes(en.settings.crash.cannot_send));
    assert.equal(sheet.querySelector('[data-id="send"]'), null);
    if (how === 'escape') sheet.dispatchEvent(new p.window.Event('cancel'));
    else sheet.querySelector('[data-id="discard"]').click();
    await p.settle();
    assert.equal(p.sent('crash_report_discard').length, 1, how);
    p.close();
  }
  const p = await settingsPage({answers: {crash_report: {text: 'trace', send: true}}});
  p.emit('open-crash', null);
  await p.settle();
  p.sheet().querySelector('[data-id="send"]').click();
  await p.settle();
  assert.equal(p.sent('crash_report_send').length, 1);
  assert.equal(p.sent('crash_report_discard').length, 0);
  assert.equal(p.toast(), en.settings.crash.sent);
  p.close();
});

test('dropping files: a calendar file opens its row and is read, anything else is refused', async () => {
  const p = await settingsPage({answers: {material_event_open: {event: {title: 'Budget <review>',
    start: {date: '2026-03-04', time: '9:30', utc: false}, attendees: ['a', 'b', 'c', 'd', 'e', 'f', 'g'],
    terms: ['Acme', 'OKR']}}}});
  p.emit('file-drop', {type: 'over', paths: ['/t/notes.txt']});
  assert.equal(p.$('drop-hint').hidden, true);
  p.emit('file-drop', {type: 'drop', paths: ['/t/notes.txt']});
  await p.settle();
  assert.equal(p.toast(), F.meeting_event.not_ics);
  assert.deepEqual(p.sent('material_event_open'), []);
  assert.equal(p.S.ctx.page, 'general');
  p.emit('file-drop', {type: 'over', paths: ['/t/invite.ICS']});
  assert.equal(p.$('drop-hint').hidden, false);
  p.emit('file-drop', {type: 'drop', paths: ['/t/invite.ICS']});
  await p.settle(10);
  assert.equal(p.S.ctx.page, 'translation');
  assert.deepEqual(p.sent('material_event_open'), [{path: '/t/invite.ICS'}]);
  const card = p.row('meeting_event').querySelector('.event-card');
  assert.equal(card.querySelector('.event-title').textContent, 'Budget <review>');
  assert.equal(card.querySelector('.event-people').textContent, 'a, b, c, d, e, f and 1 more');
  assert.equal(card.querySelector('.event-terms').textContent, '2 names and terms: Acme, OKR');
  assert.match(card.querySelector('.event-when').textContent, /9:30/);
  p.close();
});

test('the privacy check says what leaves the device, and asks again while shown', async () => {
  const answer = (conns, more = {}) => Object.assign({connections: conns, error: null,
    features: {cloud_translation: false, boost_recognition: true, cloud_voices: null, updates: true,
      nearby: false, phones_trusted_name: false, usage_counts: null},
    policy: {offline: false, disable_cloud: false, path: '/etc/lumra/policy.json'}}, more);
  const cases = [
    [answer([{process: 'lumra', remote: '1.2.3.4:443', reach: 'internet'}]), F.privacy_check.internet],
    [answer([{process: 'lumra', local: '0.0.0.0:8443', listening: true, reach: 'local-network'}]), F.privacy_check.local],
    [answer([]), F.privacy_check.nothing],
    [answer([], {error: 'lsof is missing'}), 'lsof is missing'],
  ];
  let n = 0;
  const p = await settingsPage({answers: {privacy_check: () => cases[Math.min(n++, cases.length - 1)][0]}});
  await p.open('notes');
  await p.settle();
  const box = () => p.row('privacy_check').querySelector('.pc-box');
  assert.equal(box().querySelector('.pc-verdict').textContent, cases[0][1]);
  assert.deepEqual([...box().querySelectorAll('.pc-features li')].map((li) => li.textContent),
      ['Translation in the cloudOff', 'Boosted recognitionOn', 'Update checksOn', 'Screens nearbyOff',
        'Trusted address for phonesOff']);
  assert.equal(box().querySelector('.pc-policy').textContent,
      'No administrator policy. An administrator can turn off the features that send text with /etc/lumra/policy.json.');
  await p.wait(4500);
  assert.ok(n >= 2, 'asked again');
  assert.notEqual(box().querySelector('.pc-verdict').textContent, cases[0][1]);
  p.close();
  for (const [a, verdict] of cases) assert.equal(p.S.system.verdict(a), verdict);
});

test('updates: each state of the row and what a failed install says', async () => {
  const cases = [
    [{policy: {disable_updates: true, locked: []}}, null, 'Version 0.1.6 · your administrator manages updates', false],
    [{updates: false}, null, 'Version 0.1.6 · Updates come with a new installer', false],
    [{}, {version: '0.2.0'}, 'Version 0.2.0 is ready to install', true],
    [{}, null, 'Version 0.1.6', true],
  ];
  for (const [caps, found, line, button] of cases) {
    const p = await settingsPage({caps, answers: {update_status: found, update_install: new Error('verify'),
      update_check: null}});
    await p.open('about');
    const r = p.row('update');
    assert.equal(r.querySelector('.tool-line').textContent, line);
    assert.equal(!!r.querySelector('.srow-ctl button'), button);
    if (found) {
      r.querySelector('.srow-ctl button').click();
      await p.settle();
      assert.equal(p.toast(), F.update.failed_verify);
      assert.equal(p.row('update').querySelector('.tool-line').textContent, 'Version 0.1.6');
    } else if (button) {
      r.querySelector('.srow-ctl button').click();
      await p.settle();
      assert.equal(p.row('update').querySelector('.tool-line').textContent, 'Up to date · version 0.1.6');
    }
    p.close();
  }
});

test('names from the system and the answers reach the page as text', async () => {
  const evil = '<img src=x onerror="window.pwned=1">';
  const p = await settingsPage({settings: {source: 'mic', device: evil, listen_app: ''},
    caps: {app_capture: true, screens: [{name: evil, width: 1920, height: 1080, primary: true}]},
    answers: {devices: [{name: evil, is_default: true}],
      audio_apps: [{name: evil, exe: 'x.exe', playing: true, icon: null}]}});
  await p.settle();
  for (const id of ['general', 'captions']) {
    await p.open(id);
    assert.equal(p.document.querySelector('#content img[src="x"]'), null, id);
  }
  assert.equal(p.window.pwned, undefined);
  p.close();
});

test('languages understood: none ticked names the captions\' own language and warns of nothing', async () => {
  const p = await settingsPage({settings: {meeting_pair: 'ja-ko'}});
  const S = p.window.SettingsPage;
  for (const id of ['general', 'captions', 'translation']) {
    await p.open(id);
    if (p.row('understood_languages')) break;
  }
  const row = p.row('understood_languages');
  const note = () => row.querySelector('.srow-note');
  assert.equal(p.$('c-understood_languages').textContent, 'Only ' + S.languageName('ko'));
  assert.equal(note().hidden, true, 'a pair that cannot tell languages apart, but nothing ticked');
  p.$('c-understood_languages').click();
  const box = row.querySelector('input[value="ja"]');
  box.checked = true;
  fire(p, box, 'change');
  await p.settle();
  assert.equal(p.$('c-understood_languages').textContent, '1 language');
  assert.equal(note().hidden, false);
  assert.equal(note().textContent, en.settings.fields.understood_languages.note);
  p.close();
});
