// The captions window's markup: the elements its scripts work on, the order the scripts
// load in, and every text key it names existing in the packs.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';
import {SETTINGS, captionsPage, flush, indexScripts} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const {lookup} = require('../shared/i18n.js');
const en = require('../i18n/en.json');

const IDS = ['panel', 'm-glow', 'move-grip', 'view-tabs', 'live-chip', 'dot', 'wave', 'state', 'note-chip',
  'row-notice', 'ready-bar', 'video-lang', 'same-pill', 'chip', 'ppl', 'cloud', 'cloud-heard', 'call', 'kw-call',
  'band-hint', 'sharing-pill', 'phones-pill', 'save-state', 'tell', 'reply-tool', 'recall', 'keywords-tool',
  'voices', 'share-tool', 'phones-tool', 'slide-tool', 'subtitles-tool', 'file-tool', 'history', 'english',
  'my-words-tool', 'settings', 'glossary-tool', 'speech-tool', 'boost-tool', 'saved-tool', 'report-tool',
  'mini-tool', 'pill-group', 'pause-tool', 'mark-tool', 'whisper-tool', 'notes-tool', 'more-tool', 'close',
  'end-label', 'more-menu', 'note-pop', 'grip', 'dock-handle', 'subtitles-card', 'file-card', 'consent',
  'tell-ask', 'cpu-slow', 'speech-held', 'no-sound', 'unheard', 'cpu-build', 'naming', 'replying', 'keywords',
  'sharing', 'phones', 'hist', 'summary', 'new-lines', 'remind', 'prev', 'warmup', 'cur', 'en-live', 'now-card',
  'ask-bar', 'notes', 'notes-where', 'notes-close', 'ask', 'notes-scroll', 'marks', 'notes-body', 'notes-save',
  'slide', 'slide-where', 'slide-close', 'slide-body'];

// The captions page's own sections, before the frame that starts it.
const SECTIONS = ['rules', 'markup', 'history', 'lines', 'status', 'notices', 'settings', 'sample', 'controls',
  'speakers', 'tools', 'sharing'].map((f) => 'pages/index/' + f + '.js');

// The whole load order of the window; pieces not on the page yet are left out in place.
const ORDER = ['shared/icons.js', 'shared/accent.js', 'phone/text-size.js', 'phone/look.js', 'shared/i18n.js', 'shared/kit.js', 'shared/quiet-scroll.js',
  'pages/index/follow-latest.js', 'captions/grip.js', 'captions/personal.js', 'shared/look.js', 'captions/notes.js',
  'pages/index/slide.js', 'captions/marks.js', 'captions/ask.js', 'pages/index/view-tabs.js', 'pages/index/ask-bar.js',
  'captions/saving.js', 'pages/index/subtitles.js', 'pages/index/file-captions.js', 'pages/index/phrases.js',
  'captions/status-line.js', 'shared/modal.js', 'captions/end-ask.js',
  'captions/live-status.js', 'captions/state-notes.js', 'captions/getting-ready.js', 'captions/remind.js',
  'captions/caption-preview.js', 'shared/modes.js', 'captions/keywords.js', 'captions/terms.js', 'captions/tips.js',
  'captions/heard-lang.js', 'pages/index/term-fix.js', 'captions/speaker-names.js', 'shared/motion.js',
  'captions/bubbles.js', 'captions/badges.js', 'pages/index/participants.js', ...SECTIONS, 'pages/index/app.js', 'pages/index/head-notice.js',
  'pages/index/phones.js', 'shared/shortcut-keys.js', 'pages/index/band.js', 'captions/more.js'];

test('the page holds every element its scripts work on, once', async () => {
  const p = await captionsPage();
  for (const id of IDS) assert.equal(p.document.querySelectorAll('#' + id).length, 1, id);
  const order = Array.from(p.$('panel').children, (c) => c.id).filter((id) => id);
  const at = (id) => order.indexOf(id);
  assert.ok(at('subtitles-card') < at('consent') && at('consent') < at('tell-ask') && at('tell-ask') < at('cpu-slow') &&
      at('cpu-slow') < at('speech-held') && at('speech-held') < at('no-sound') && at('no-sound') < at('unheard') &&
      at('unheard') < at('cpu-build') && at('cpu-build') < at('naming'), 'notice cards in their order');
  const body = p.$('cur').parentElement;
  assert.deepEqual(Array.from(body.children, (c) => c.id), ['remind', 'prev', 'warmup', 'cur', 'en-live']);
  assert.ok(body.classList.contains('captext') && p.$('hist').classList.contains('captext'));
  for (const id of ['tell', 'history', 'english', 'report-tool']) assert.ok(p.$(id).classList.contains('more-src'));
  p.close();
});

test('scripts load in the window\'s order', () => {
  const loaded = indexScripts();
  const expected = ORDER.filter((f) => f.includes('/'));
  assert.deepEqual(loaded.filter((f) => expected.includes(f)), expected.filter((f) => loaded.includes(f)));
  assert.deepEqual(loaded.filter((f) => !expected.includes(f)), []);
  for (const f of loaded) assert.doesNotThrow(() => readWeb(f), f);
});

test('the window\'s own scripts put one name on the window, the kit\'s scripts the rest', async () => {
  const p = await page({html: '<main></main>', kit: []});
  let before = new Set(Object.getOwnPropertyNames(p.window));
  const added = [];
  for (const f of indexScripts()) {
    p.run(readWeb(f), f);
    const now = Object.getOwnPropertyNames(p.window);
    if (!f.startsWith('shared/') && !f.startsWith('phone/')) added.push(...now.filter((n) => !before.has(n)));
    before = new Set(now);
  }
  assert.deepEqual(added, ['IndexPage']);
  p.close();
});

test('every text key the window names is in the packs', () => {
  const missing = [];
  const html = readWeb('index.html');
  for (const m of html.matchAll(/data-i18n(?:-title|-placeholder)?="([^"]+)"/g)) {
    if (lookup(en, m[1]) === undefined) missing.push('index.html ' + m[1]);
  }
  const files = [...SECTIONS, 'pages/index/app.js', 'pages/index/head-notice.js', 'captions/status-line.js',
    'captions/live-status.js', 'captions/state-notes.js', 'captions/getting-ready.js', 'captions/remind.js',
    'captions/bubbles.js', 'captions/badges.js', 'captions/tips.js'];
  for (const f of files) {
    for (const m of readWeb(f).matchAll(/'((?:captions|time|marks|room|modes|system|setup|common|ask|personal|settings)\.[a-z0-9_.-]+)'/g)) {
      const k = m[1];
      if (k.endsWith('.') || k.endsWith('_')) continue;
      if (lookup(en, k) === undefined) missing.push(f + ' ' + k);
    }
  }
  assert.deepEqual(missing, []);
  for (const reason of ['not-installed', 'no-room', 'no-cpu-files', 'on-cpu', 'failed']) {
    assert.ok(lookup(en, 'captions.reverse_unheard.' + reason), reason);
  }
  for (const kind of ['no_avx2', 'low_ram', 'busy_ram', 'low_disk']) assert.ok(lookup(en, 'system.' + kind), kind);
  for (const mode of ['online', 'in_person', 'watching', 'talk']) assert.ok(lookup(en, 'captions.bar.end_' + mode));
});

test('the root classes follow the placement the settings choose', async () => {
  const table = [
    {settings: {caption_position: 'floating'}, on: ['bubbles'], off: ['top', 'mini', 'viewing', 'dock-bottom']},
    {settings: {caption_position: 'top'}, on: ['bubbles', 'top'], off: ['dock-bottom', 'mini']},
    {settings: {caption_position: 'bottom'}, on: ['top', 'dock-bottom', 'bubbles'], off: ['mini']},
    {settings: {caption_mini: true, caption_position: 'top'}, on: ['mini'], off: ['top', 'bubbles']},
    {settings: {profile: 'viewing', caption_mini: true}, on: ['viewing', 'top'], off: ['mini', 'bubbles']},
    {settings: {caption_language: 'same', translation: 'cloud'}, on: ['same'], off: ['stronger']},
    {settings: {translation: 'cloud', explain_terms: false}, on: ['stronger', 'no-terms'], off: ['same']},
  ];
  for (const c of table) {
    const p = await captionsPage({settings: c.settings});
    const cls = p.document.documentElement.classList;
    for (const k of c.on) assert.ok(cls.contains(k), JSON.stringify(c.settings) + ' ' + k);
    for (const k of c.off) assert.ok(!cls.contains(k), JSON.stringify(c.settings) + ' not ' + k);
    p.close();
  }
  const p = await captionsPage({settings: {caption_size: 44, profile: 'talk'}});
  assert.equal(p.document.documentElement.style.getPropertyValue('--cap'), '44px');
  assert.equal(p.$('end-label').textContent, en.captions.bar.end_talk);
  // Sizes no window offers, from the file, are held to the ones it does.
  for (const [size, px] of [[500, '44px'], [3, '20px']]) {
    p.emit('settings', Object.assign({}, SETTINGS, {caption_size: size, profile: 'talk'}));
    await flush();
    assert.equal(p.document.documentElement.style.getPropertyValue('--cap'), px, String(size));
  }
  p.close();
});
