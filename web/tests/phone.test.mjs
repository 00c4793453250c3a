// The phone pages in a phone-sized window with a phone's user agent: the phone look,
// the text size, icons, the bottom sheet, the one-window navigation, Home, and the room
// page as the phone's live screen with its tabs, first tap and sheets.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {createRequire} from 'node:module';

import {page, readWeb, WEB} from './support/dom.mjs';
import {fakeClock, flush} from './support/captions-page.mjs';
import {roomPage} from './support/room-page.mjs';

const require = createRequire(import.meta.url);
const TS = require('../phone/text-size.js');
const LOOK = require('../phone/look.js');
const en = JSON.parse(readWeb('i18n/en.json'));

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile Safari/537.36';
const PHONE = {width: 390, height: 844};
const lookup = (key) => key.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), en);

// A page of the phone kit; `o` as for `page`.
async function phonePage(o = {}) {
  const clock = fakeClock();
  const p = await page(Object.assign({userAgent: ANDROID, globals: clock.globals(Date), html: o.html ||
    '<!doctype html><html><head><meta name="viewport" content="width=device-width"></head><body><button id="b">b</button></body></html>',
  kit: ['shared/icons.js', 'phone/text-size.js', 'phone/look.js', 'shared/pairs.js', 'shared/modes.js', 'phone/kit.js', 'phone/live.js']},
  PHONE, o));
  return Object.assign(p, {clock, tick: (ms) => clock.advance(ms)});
}

// Asks for the newest row again as heard in `lang`, through its language tag.
async function askAgainFrom(p, lang) {
  p.rows().pop().querySelector('.p-tag[data-fix]').click();
  await flush();
  const fix = Array.from(p.document.querySelectorAll('.p-fix')).pop();
  const choice = fix.querySelector('input[value="' + lang + '"]');
  choice.checked = true;
  choice.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  fix.querySelector('.go').click();
  await flush();
}

test('who is a phone: Android, an iPhone, an iPad reporting a Mac with touch points; never a desktop', async () => {
  const table = [
    [{userAgent: ANDROID}, true],
    [{platform: 'iPhone', userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)'}, true],
    [{platform: 'MacIntel', maxTouchPoints: 5}, true],
    [{platform: 'MacIntel', maxTouchPoints: 0}, false],
    [{platform: 'Linux x86_64'}, false],
  ];
  for (const [nav, phone] of table) {
    const p = await phonePage(Object.assign({userAgent: nav.userAgent || 'Mozilla/5.0 (X11; Linux x86_64)'}, nav));
    const root = p.document.documentElement;
    assert.equal(root.classList.contains('phone-app'), phone, JSON.stringify(nav));
    const viewport = p.document.querySelector('meta[name="viewport"]').getAttribute('content');
    assert.equal(viewport, phone ? LOOK.LOCKED_VIEWPORT : 'width=device-width', JSON.stringify(nav));
    p.close();
  }
});

test('the phone layouts apply whatever the width; the desktop-only ones never; unreadable sheets are skipped', () => {
  const block = (mediaText, inner) => ({media: {mediaText}, cssRules: inner || []});
  const nested = block('(max-width: 700px)');
  const sheets = [
    {cssRules: [block('(max-width: 700px)'), block('(min-width: 701px)'), block('(max-height: 560px)'),
      {cssRules: [nested]}]},
    {get cssRules() {
      throw new Error('another origin');
    }},
  ];
  assert.equal(LOOK.switchLayouts(sheets), 3);
  assert.deepEqual(sheets[0].cssRules.slice(0, 3).map((r) => r.media.mediaText), ['all', 'not all', '(max-height: 560px)']);
  assert.equal(nested.media.mediaText, 'all');
});

test('the text size: the system body size over 17 px, between 0.88 and 2', async () => {
  for (const [px, zoom] of [[0, 1], [12, 0.88], [17, 1], [25, 1.47], [40, 2], [8.5, 0.88], [19, 1.12]]) {
    assert.equal(TS.textZoom(px), zoom, String(px));
  }
  // Android hands the font scale to the page.
  const p = await phonePage({globals: {LumraTextSize: {fontScale: () => 1.5}}});
  p.run(readWeb('phone/text-size.js'));
  assert.equal(p.document.documentElement.style.getPropertyValue('--text-zoom'), '1.5');
  p.close();
});

test('icons come at the phone sizes; an unknown name is an error naming it', async () => {
  const p = await phonePage();
  const w = p.window;
  for (const [size, px] of [[undefined, 20], ['lg', 24], ['sm', 18], ['xs', 14]]) {
    const box = p.document.createElement('div');
    box.innerHTML = w.phoneIcon('mic', size);
    const svg = box.firstElementChild;
    assert.equal(svg.getAttribute('width'), String(px));
    assert.equal(svg.getAttribute('aria-hidden'), 'true');
  }
  assert.throws(() => w.phoneIcon('nonesuch'), /no icon: nonesuch/);
  p.close();
});

test('the bottom sheet: focus, Escape and Back close the newest first, the focus comes back', async () => {
  const p = await phonePage();
  const w = p.window;
  const b = p.document.getElementById('b');
  b.focus();
  const closed = [];
  const one = w.phoneSheet({win: w, content: '<button id="x1">x</button>', onClose: () => closed.push(1)});
  const two = w.phoneSheet({win: w, content: '<button id="x2" autofocus>y</button>', onClose: () => closed.push(2)});
  assert.equal(p.document.activeElement.id, 'x2');
  assert.equal(p.document.querySelectorAll('.p-sheet').length, 2);
  p.document.dispatchEvent(new w.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  assert.deepEqual(closed, [2]);
  assert.equal(w.lumraSheetBack(), true);
  assert.deepEqual(closed, [2, 1]);
  assert.equal(w.lumraSheetBack(), false, 'no sheet: the page handles Back');
  assert.ok(one.closed && two.closed);
  assert.equal(p.document.activeElement, b);
  p.tick(220);
  assert.equal(p.document.querySelectorAll('.p-sheet, .p-scrim').length, 0, 'gone 220 ms after closing');
  // The scrim closes a sheet too.
  w.phoneSheet({win: w, content: 'z', onClose: () => closed.push(3)});
  p.document.querySelector('.p-scrim').click();
  assert.deepEqual(closed, [2, 1, 3]);
  p.close();
});

test('a drag closes a sheet at a quarter of its height or on a flick of 24 px at 0.5 px/ms', () => {
  const kit = require('../phone/kit.js');
  const table = [[20, 100, 400, false], [30, 50, 400, true], [100, 2000, 400, true], [99, 2000, 400, false],
    [24, 48, 400, true], [23, 10, 400, false], [-40, 10, 400, false]];
  for (const [dy, ms, h, closes] of table) assert.equal(kit.dragCloses(dy, ms, h), closes, [dy, ms, h].join(' '));
});

test('a choice sheet reports a new pick with its group, and nothing for the current one', async () => {
  const p = await phonePage();
  const w = p.window;
  const picks = [];
  const open = () => w.openChoiceSheet({win: w, title: 'T', groups: [
    {id: 'g', label: 'G', current: 'a', rows: [{value: 'a', label: 'A'}, {value: 'b', label: 'B', sub: 'bee'},
      {value: 'c', label: 'C', disabled: true}]}], onPick: (v, g) => picks.push([v, g])});
  let s = open();
  assert.equal(s.body.querySelector('[data-value="c"]').disabled, true);
  s.body.querySelector('[data-value="a"]').click();
  assert.ok(s.closed);
  s = open();
  s.body.querySelector('[data-value="b"]').click();
  assert.deepEqual(picks, [['b', 'g']]);
  p.close();
});

test('one window: pages replace each other; the saved meetings from the settings come back once', async () => {
  const p = await phonePage();
  const w = p.window;
  const went = [];
  Object.defineProperty(w.location, 'replace', {value: (u) => went.push(['replace', u])});
  Object.defineProperty(w.location, 'assign', {value: (u) => went.push(['assign', u])});
  w.goHome('meetings', w);
  w.goHome('terms', w);
  w.goHome('other', w);
  w.goLive(true, w);
  w.openSaved('a b/1', w);
  w.openSavedFromSettings(true, w);
  assert.deepEqual(went, [['replace', 'home.html#meetings'], ['replace', 'home.html#terms'], ['replace', 'home.html'],
    ['replace', 'room.html'], ['replace', 'saved.html#a%20b%2F1'], ['assign', 'saved.html']]);
  assert.equal(w.sessionStorage.getItem('lumra-new-meeting'), '1', 'the start button starts a new meeting');
  assert.equal(w.cameBackToSettings(w), '1');
  assert.equal(w.cameBackToSettings(w), null, 'taken once');
  w.askForPage('translation', w);
  assert.equal(w.takeAskedPage(w), 'translation');
  assert.equal(w.location.hash, '#translation', 'into the address that named none');
  w.askForPage('general', w);
  assert.equal(w.takeAskedPage(w), 'general');
  assert.equal(w.location.hash, '#translation', 'never over a page the address names');
  assert.equal(w.takeAskedPage(w), null, 'taken once');
  assert.deepEqual(['#meetings', '#terms', '#x', ''].map((h) => w.homeTabOf(h)), ['meetings', 'terms', 'home', 'home']);
  assert.equal(w.inPhoneWindow(w), false, 'the test bridge names another window');
  w.__LUMRA__.window.label = 'room';
  assert.equal(w.inPhoneWindow(w), true);
  p.close();
});

test('the end card, the action message and the engine failure texts', async () => {
  const kit = require('../phone/kit.js');
  assert.match(kit.actionHtml('<b>', 'Go', 'Home'), /&lt;b&gt;.*data-a="run">Go<.*data-a="alt">Home</);
  assert.doesNotMatch(kit.actionHtml('x', 'Go'), /data-a="alt"/);
  assert.match(kit.endCardHtml('T', 'L', 'Again', 'Home'), /<h2>T<\/h2><p>L<\/p>.*wide" data-a="run".*data-a="alt"/);
  const keys = [[false, false, false], [true, true, false], [true, false, false], [true, true, true], [false, false, true]]
      .map(([phone, android, chosen]) => kit.engineFailedKey(phone, android, chosen));
  assert.deepEqual(keys, ['captions.error.engine', 'captions.error.engine_android', 'captions.error.engine_iphone',
    'captions.error.recognizer', 'captions.error.recognizer']);
  for (const k of keys) assert.ok(lookup(k), k);
});

test('a saved meeting\'s title and lines on a phone', () => {
  const kit = require('../phone/kit.js');
  const long = 'Quarterly ' + 'x'.repeat(70);
  const cut = kit.cutTitle(long);
  assert.equal(Array.from(cut).length, 60);
  assert.ok(cut.startsWith('Quarterly xxx') && cut.endsWith('…'), 'the space at 10 lies before half: no going back');
  assert.equal(kit.cutTitle('Plan the launch of the new mobile app with the marketing team and sales'),
      'Plan the launch of the new mobile app with the marketing…');
  assert.equal(kit.cutTitle('  a \n b  '), 'a b');
  const line = {source: 'hello', target: '안녕', lang: {source: 'en', target: 'ko'}};
  assert.equal(kit.savedTitle({topics: [{title: ' '}, {title: 'Budget'}]}, 'ko', 'F'), 'Budget');
  assert.equal(kit.savedTitle({summary: 'We agreed. Then more.'}, 'ko', 'F'), 'We agreed.');
  assert.equal(kit.savedTitle({summary: '', opening: line}, 'ko', 'F'), '안녕');
  assert.equal(kit.savedTitle({}, 'ko', 'Meeting'), 'Meeting');
  assert.equal(kit.lineInMine({source: '안녕', target: 'hi', lang: {source: 'ko', target: 'en'}}, 'ko'), '안녕');
  assert.deepEqual(kit.lineSides(line, 'ko'), ['안녕', 'hello']);
  const name = (c) => c.toUpperCase();
  assert.equal(kit.languagesHeard(['ko', 'en', 'ja'], 'ko', name), 'EN, JA');
  assert.equal(kit.languagesHeard(['ko'], 'ko', name), 'KO');
});

test('the first run on a phone: its languages in their order, the patch of a pick and the note', () => {
  const kit = require('../phone/kit.js');
  globalThis.meetingPairs = require('../shared/pairs.js').meetingPairs;
  globalThis.otherLanguageOf = require('../shared/pairs.js').otherLanguageOf;
  const caps = {meeting_pairs: [{id: 'ko-en', source: 'ko', target: 'en'}, {id: 'ja-ko', source: 'ja', target: 'ko'},
    {id: 'en-ko', source: 'en', target: 'ko'}, {id: 'en-fr', source: 'en', target: 'fr'}]};
  assert.deepEqual(kit.phoneLanguages(caps), ['ko', 'en', 'fr']);
  assert.equal(kit.phoneMyLanguage({meeting_pair: 'nope'}, caps), 'en');
  assert.deepEqual(kit.phoneLanguagePatch({}, caps, 'ko'), {meeting_pair: 'en-ko', other_language: 'auto'},
      'the most likely pair: English before Japanese');
  assert.deepEqual(kit.phoneLanguagePatch({meeting_pair: 'ja-ko', other_language: 'ja'}, caps, 'ko'),
      {meeting_pair: 'ja-ko', other_language: 'auto'});
  assert.equal(kit.firstRunLanguage(true, 'en', ['ko', 'en'], 'ko'), 'en');
  assert.equal(kit.firstRunLanguage(false, 'en', ['ko', 'en'], 'ko'), 'ko');
  assert.deepEqual(kit.languageRow('es', 'Espanol'), {label: 'Español', sub: ''}, 'accents are not a difference');
  assert.deepEqual(kit.firstRunNote({tier: 'none', android: true, speechMissing: true}),
      ['setup.models.system.speech_missing_android', 'setup.phone.pack_later']);
  assert.deepEqual(kit.firstRunNote({tier: 'base'}), []);
  delete globalThis.meetingPairs;
  delete globalThis.otherLanguageOf;
});

// ---- Home

const homeScripts = () => Array.from(readWeb('home.html').matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]);
const homeMarkup = () => readWeb('home.html').replace(/<script src="[^"]+"><\/script>\n?/g, '');
const day = Date.UTC(2025, 0, 6, 9, 30, 0);
const meeting = (n, o = {}) => Object.assign({id: 'm' + n, started: day - n * 3600000, updated: day - n * 3600000 + 150000,
  topics: [{title: 'Topic ' + n}], languages: ['en', 'ko']}, o);

async function homePage(o = {}) {
  const clock = fakeClock();
  const settings = Object.assign({ui_language: 'en', profile: 'meeting', mode: 'room'}, o.settings || {});
  const answers = Object.assign({
    get_settings: {settings, mobile: true, platform: o.platform === 'iPhone' ? 'ios' : 'android', listening: false,
      meeting_pairs: [{id: 'en-ko', source: 'en', target: 'ko'}]},
    microphone_allowed: true, saved_notes_list: {meetings: o.meetings || []}, phone_auto_packs: {missing: [], speech: []},
  }, o.answers || {});
  const p = await page({html: homeMarkup(), path: 'home.html' + (o.hash || ''), answers, userAgent: o.platform ? undefined : ANDROID,
    platform: o.platform, globals: clock.globals(Date), kit: [], ...PHONE});
  const went = [];
  Object.defineProperty(p.window.location, 'replace', {value: (u) => went.push(u)});
  for (const f of homeScripts()) p.run(readWeb(f), f);
  await flush();
  await p.window.homePage.ready;
  await flush();
  return Object.assign(p, {went, clock, tick: (ms) => clock.advance(ms), $: (id) => p.document.getElementById(id),
    commands: (name) => p.calls.filter((c) => c.name === name)});
}

test('Home opens the tab its address names, and Back from another tab comes Home', async () => {
  const p = await homePage({hash: '#meetings', meetings: [meeting(1)]});
  assert.ok(p.document.documentElement.classList.contains('phone-app'));
  assert.equal(p.window.homePage.tab, 'meetings');
  assert.equal(p.$('v-home').hidden, true);
  assert.equal(p.$('start').hidden, true, 'no start button on the Saved meetings tab');
  assert.equal(p.$('terms-box').children.length, 0, 'the terms field is made only when its tab opens');
  assert.equal(p.window.lumraBack(), true);
  assert.equal(p.window.homePage.tab, 'home');
  assert.equal(p.$('start').hidden, false);
  assert.equal(p.window.lumraBack(), false, 'on Home the application leaves');
  p.document.querySelector('.h-tab[data-tab="terms"]').click();
  assert.equal(p.window.location.hash, '#terms', 'the tab goes into the address');
  assert.ok(p.$('terms-field'));
  p.close();
});

test('Home\'s recent meetings: three, See all from four, and an empty list', async () => {
  for (const [n, all] of [[3, false], [4, true]]) {
    const p = await homePage({meetings: Array.from({length: n}, (_, i) => meeting(i + 1))});
    assert.equal(p.$('recent').querySelectorAll('.h-meeting').length, 3);
    assert.equal(p.$('see-all').hidden, !all, String(n));
    assert.equal(p.$('all-meetings').querySelectorAll('.h-meeting').length, n);
    assert.match(p.$('recent').querySelector('small').textContent, /^Today · .* · 2 min · English$/);
    p.$('recent').querySelector('.h-meeting').click();
    assert.deepEqual(p.went, ['saved.html#m1']);
    p.close();
  }
  const none = await homePage({meetings: [meeting(1, {updated: day - 7200000})]});
  assert.doesNotMatch(none.$('recent').querySelector('small').textContent, /min/, 'updated before its start: no length');
  none.close();
  const empty = await homePage({answers: {saved_notes_list: new Error('io')}});
  assert.match(empty.$('recent').textContent, new RegExp(lookup('home.recent.empty_title')));
  empty.close();
});

test('Home\'s checklist: steps done, folding, dismissing and where an open step goes', async () => {
  const p = await homePage({settings: {meeting_pair: 'en-ko'}, answers: {microphone_allowed: new Error('no')}});
  const steps = () => Array.from(p.$('checklist').querySelectorAll('.h-step'), (b) => b.classList.contains('done'));
  assert.deepEqual(steps(), [true, false, false, false], 'the microphone unknown and no meeting heard');
  assert.match(p.$('checklist').textContent, /1 of 4 done/);
  assert.equal(p.$('checklist').querySelectorAll('.h-segs i.lit').length, 1);
  p.$('checklist').querySelector('[data-step="terms"]').click();
  assert.equal(p.window.homePage.tab, 'terms');
  p.window.homePage.openTab('home');
  p.$('checklist').querySelector('[data-step="first_meeting"]').click();
  assert.deepEqual(p.went, ['room.html']);
  p.$('checklist').querySelector('[data-a="fold"]').click();
  assert.equal(p.$('checklist').querySelectorAll('.h-step').length, 0);
  p.$('checklist').querySelector('[data-a="fold"]').click();
  p.$('checklist').querySelector('[data-a="dismiss"]').click();
  assert.equal(p.$('checklist').hidden, true);
  assert.deepEqual(p.commands('save_settings').map((c) => c.args.patch),
      [{checklist_collapsed: true}, {checklist_collapsed: false}, {checklist_dismissed: true}]);
  // A settings event with a glossary entry and the first meeting heard lights the steps.
  p.emit('settings', {ui_language: 'en', meeting_pair: 'en-ko', first_meeting_heard: true, glossary: 'Kim = 김'});
  await flush();
  assert.equal(p.$('checklist').hidden, true, 'every step done');
  p.close();
});

test('Home\'s terms save 600 ms after the last change, only when they changed', async () => {
  const p = await homePage({hash: '#terms', settings: {glossary: 'Acme'}});
  const field = p.$('terms-field');
  assert.equal(field.value, 'Acme');
  field.value = 'Acme\nKim = 김';
  field.dispatchEvent(new p.window.Event('input'));
  assert.match(p.$('terms-count').textContent, /2 terms/);
  p.tick(599);
  assert.equal(p.commands('save_settings').length, 0);
  p.tick(1);
  await flush();
  assert.deepEqual(p.commands('save_settings').map((c) => c.args.patch), [{glossary: 'Acme\nKim = 김'}]);
  assert.equal(p.$('terms-saved').hidden, false);
  field.dispatchEvent(new p.window.Event('blur'));
  await flush();
  assert.equal(p.commands('save_settings').length, 1, 'the same text is not saved again');
  p.close();
});

test('Home goes to the live screen at once during a meeting, and its start button starts one', async () => {
  const under = await homePage({answers: {get_settings: {settings: {}, listening: true}}});
  assert.deepEqual(under.went, ['room.html']);
  assert.equal(under.window.sessionStorage.getItem('lumra-new-meeting'), null, 'a meeting under way is not a new one');
  under.close();
  const p = await homePage({platform: 'iPhone', settings: {profile: 'viewing'}});
  assert.equal(p.$('start-text').textContent, 'Start watching');
  assert.equal(p.$('modes').querySelectorAll('[data-mode]').length, 2, 'an iPhone: In person and Watching');
  p.$('modes').querySelector('[data-mode="in_person"]').click();
  assert.deepEqual(p.commands('set_mode').map((c) => c.args), [{mode: 'in_person', start: false}]);
  p.$('start').click();
  assert.deepEqual(p.commands('haptic').length, 1);
  assert.ok(p.$('start').classList.contains('p-going'));
  assert.deepEqual(p.went, [], 'the button flies first');
  p.tick(350);
  assert.deepEqual(p.went, ['room.html']);
  p.close();
  const android = await homePage({});
  assert.equal(android.$('modes').hidden, true, 'an Android phone shows no mode rows');
  android.close();
});

// ---- the live screen

async function livePage(o = {}) {
  const p = await roomPage(Object.assign({platform: o.platform || 'iPhone', userAgent: o.userAgent, answers: Object.assign({
    missed_lines: [], refresh_phone_tier: {tier: 'base', next: 'none'}, other_language_pins: ['en', 'ko'],
  }, o.answers || {}), settings: o.settings}, PHONE));
  const bar = (id) => p.document.querySelector('.pl-bar [data-b="' + id + '"]');
  return Object.assign(p, {bar, live: () => p.document.documentElement.dataset.tab});
}
const line = (id, o = {}) => Object.assign({kind: 'line', id, source: 'hello ' + id, target: '안녕 ' + id,
  lang: {source: 'en', target: 'ko'}}, o);

test('on a desktop the room page has no live screen', async () => {
  const p = await roomPage();
  assert.equal(p.document.querySelector('.pl-bar'), null);
  assert.equal(p.document.documentElement.classList.contains('p-live'), false);
  assert.equal(typeof p.window.lumraBack, 'undefined');
  p.close();
});

test('the live screen: tabs from the bar, a tap on the open tab goes back to Live, Back returns to Live', async () => {
  const p = await livePage();
  assert.equal(p.live(), 'live');
  assert.ok(p.$('dot').closest('.pl-chip') && p.$('state').closest('.pl-chip'), 'the head bar\'s dot and state move into the chip');
  assert.deepEqual([p.$('stage'), p.document.querySelector('.pl-notes'), p.document.querySelector('.pl-ask')]
      .map((v) => v.getAttribute('aria-label')), ['room.live.tab_live', 'room.live.tab_notes', 'room.live.tab_ask'].map(lookup),
  'each view is named by its tab, Live too');
  assert.equal(p.document.querySelector('.pl-leaving, .pl-entering'), null, 'nothing fades as the screen opens');
  p.bar('notes').click();
  assert.equal(p.live(), 'notes');
  assert.equal(p.$('stage').hidden, true);
  assert.ok(p.$('stage').classList.contains('pl-leaving') && p.document.querySelector('.pl-notes').classList.contains('pl-entering'),
      'the two views crossfade');
  p.tick(250);
  assert.equal(p.document.querySelector('.pl-leaving, .pl-entering'), null, 'and the fade ends');
  p.bar('notes').click();
  assert.equal(p.live(), 'live');
  p.bar('notes').click();
  assert.equal(p.window.lumraBack(), true);
  assert.equal(p.live(), 'live');
  assert.equal(p.window.lumraBack(), false);
  p.close();
});

test('no crossfade of the tabs with reduced motion, asked by the system or by the motion setting', async () => {
  for (const o of [{media: {'(prefers-reduced-motion: reduce)': true}}, {settings: {motion: false}}]) {
    const p = await roomPage(Object.assign({platform: 'iPhone', answers: {missed_lines: [],
      refresh_phone_tier: {tier: 'base', next: 'none'}}}, PHONE, o));
    p.document.querySelector('.pl-bar [data-b="notes"]').click();
    assert.equal(p.document.documentElement.dataset.tab, 'notes', JSON.stringify(o));
    assert.equal(p.document.querySelector('.pl-leaving, .pl-entering'), null, JSON.stringify(o));
    p.close();
  }
});

test('first tap: a bar button acts as the finger lifts and the click after it is swallowed once', async () => {
  const p = await livePage();
  const w = p.window;
  const b = p.bar('notes');
  const touch = (type, x, y) => b.dispatchEvent(new w.PointerEvent(type, {pointerType: 'touch', clientX: x, clientY: y, bubbles: true}));
  touch('pointerdown', 10, 10);
  touch('pointerup', 14, 12);
  assert.equal(p.live(), 'notes', 'on the lift');
  b.click();
  assert.equal(p.live(), 'notes', 'the click that follows is swallowed');
  b.click();
  assert.equal(p.live(), 'live', 'only once');
  touch('pointerdown', 10, 10);
  touch('pointermove', 40, 10);
  touch('pointerup', 40, 10);
  assert.equal(p.live(), 'live', 'a finger that moved is a scroll');
  p.close();
});

test('the live screen\'s empty states and notes cards', async () => {
  const p = await livePage({answers: {get_settings: {settings: {ui_language: 'en', profile: 'meeting', mode: 'room'},
    live_notes: true, platform: 'ios', pair: {source: 'en', target: 'ko'}}}});
  const empty = p.document.querySelector('.pl-empty');
  assert.equal(empty.hidden, false);
  assert.match(empty.textContent, new RegExp(lookup('room.live.listening_now')));
  assert.match(p.document.querySelector('.pl-notes').textContent, new RegExp(lookup('room.live.notes_empty')));
  p.engine({kind: 'state', state: 'listening'}, line(1));
  await flush();
  assert.equal(empty.hidden, true);
  p.engine({kind: 'notes', notes: {summary: {text: 'We <b>met</b>.'}, decisions: [{text: 'Ship it', lines: [1]}],
    actions: [{task: 'Write', owner: 'Kim', due: 'Friday'}]}});
  await flush();
  const notes = p.document.querySelector('.pl-notes');
  assert.deepEqual(Array.from(notes.querySelectorAll('.pl-card h3'), (h) => h.textContent), ['Summary', 'Decisions', 'Tasks']
      .map((x, i) => [lookup('room.live.summary'), lookup('notes.decisions'), lookup('notes.actions')][i]));
  assert.equal(notes.querySelector('.pl-card p').textContent, 'We <b>met</b>.', 'outside text as text');
  assert.match(notes.querySelector('.pl-from').textContent, /^From /);
  assert.equal(notes.querySelector('.pl-card small').textContent, 'Kim · Friday');
  assert.equal(p.document.querySelector('.pl-new').hidden, false, 'a dot while another tab is open');
  p.bar('notes').click();
  assert.equal(p.document.querySelector('.pl-new').hidden, true);
  const topic = p.document.querySelector('.pl-topic');
  assert.equal(topic.hidden, true, 'no topic yet');
  p.engine({kind: 'notes', notes: {topics: [{title: 'Hiring', line: 1}, {title: 'Quarterly <i>budget</i>', line: 4}]}});
  assert.equal(topic.hidden, false);
  assert.equal(topic.textContent, lookup('room.live.topic_now') + ' Quarterly <i>budget</i>', 'the current topic, as text');
  p.engine({kind: 'notes', notes: {topics: []}});
  assert.equal(topic.hidden, true);
  p.close();
});

test('why there are no notes or answers on a phone, by platform and tier', () => {
  const L = require('../phone/live.js');
  assert.deepEqual(L.notesWhy('ios', {}).keys, ['room.live.notes_need_ai']);
  assert.deepEqual(L.notesWhy('android', {tier: 'base', next: 'ai-download'}),
      {keys: ['room.live.notes_need_nano', 'room.live.notes_nano_download'], open: true});
  assert.deepEqual(L.notesWhy('android', {tier: 'base', next: 'ai-downloading'}).keys,
      ['room.live.notes_need_nano', 'room.live.notes_nano_downloading']);
  assert.deepEqual(L.notesWhy('android', {tier: 'ai'}).keys, ['room.live.notes_later']);
  assert.deepEqual(L.askWhy('android', {tier: 'ai'}).keys, ['room.live.ask_coming']);
  assert.equal(L.askWhy('ios', {tier: 'base', next: 'apple-intelligence-on'}).how, true);
  assert.equal(L.askWhy('ios', {tier: 'base', next: 'none'}).hide, true);
  assert.deepEqual(L.askWhy('android', {tier: 'base'}).keys, ['room.live.ask_unavailable']);
  for (const k of ['notes_need_ai', 'notes_need_nano', 'notes_nano_download', 'notes_nano_downloading', 'notes_later',
    'ask_coming', 'ask_need_ai', 'ai_getting_ready', 'ask_unavailable']) assert.ok(lookup('room.live.' + k), k);
  assert.deepEqual([0, 14, 200, 376, 390].map((x) => L.sizeAt(x, 0, 390)), [22, 22, 31, 40, 40]);
});

test('the stop sheet: Keep changes nothing; End and Save and end reach their commands', async () => {
  const p = await livePage({answers: {get_settings: {settings: {ui_language: 'en', profile: 'meeting', mode: 'room'},
    live_notes: false, platform: 'ios', pair: {source: 'en', target: 'ko'}}, notes_saving_status: {on: false}}});
  p.bar('end').click();
  let sheet = p.document.querySelector('.p-stop');
  assert.match(sheet.textContent, new RegExp(lookup('phone.stop.body_captions').replace('?', '\\?')));
  sheet.querySelector('[data-a="keep"]').click();
  assert.equal(p.commands('hide_captions').length, 0);
  p.bar('end').click();
  assert.equal(p.window.lumraSheetBack(), true, 'Back closes the sheet');
  assert.equal(p.commands('hide_captions').length, 0);
  p.bar('end').click();
  Array.from(p.document.querySelectorAll('.p-stop [data-a="save_end"]')).pop().click();
  await flush();
  assert.deepEqual(p.commands('notes_saving_set').map((c) => c.args), [{on: true, transcript: true, bilingual: false}]);
  assert.equal(p.commands('hide_captions').length, 1);
  p.close();
});

test('the caption sheet\'s choices reach the settings; the original cannot be turned on with same-language captions', async () => {
  const p = await livePage({settings: {caption_size: 30, show_english: true}});
  p.bar('more').click();
  const sheet = () => Array.from(p.document.querySelectorAll('.p-captions')).pop();
  const slider = sheet().querySelector('.p-slider');
  assert.equal(slider.value, '30');
  const px = () => p.document.documentElement.style.getPropertyValue('--room-px');
  assert.equal(px(), '30px', 'a phone\'s captions take its own scale: the sheet\'s sizes in pixels');
  slider.value = '34';
  slider.dispatchEvent(new p.window.Event('input', {bubbles: true}));
  slider.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  const sw = sheet().querySelector('#p-original');
  sw.checked = false;
  sw.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  sheet().querySelector('[data-mic="voice"]').click();
  assert.deepEqual(p.commands('save_settings').map((c) => c.args.patch),
      [{caption_size: 34}, {show_english: false}, {mic_processing: 'voice'}]);
  assert.equal(px(), '34px', 'the captions behind the sheet follow the slider');
  sheet().querySelector('[data-a="all"]').click();
  assert.deepEqual(p.commands('open_window').pop().args, {label: 'settings'});
  p.close();

  const same = await livePage({settings: {caption_language: 'same', show_english: true}});
  same.bar('more').click();
  const o = same.document.querySelector('.p-captions #p-original');
  assert.deepEqual([o.checked, o.disabled], [false, true]);
  same.close();
});

test('the language sheet saves the settings\' patch for the side picked', async () => {
  const pairs = [{id: 'en-ko', source: 'en', target: 'ko'}, {id: 'ja-ko', source: 'ja', target: 'ko'},
    {id: 'ko-en', source: 'ko', target: 'en'}];
  const p = await livePage({answers: {get_settings: {settings: {ui_language: 'en', profile: 'meeting', mode: 'room',
    meeting_pair: 'en-ko'}, meeting_pairs: pairs, live_notes: true, platform: 'ios', pair: {source: 'en', target: 'ko'}}}});
  const opened = await p.window.openLanguageSheet({win: p.window, t: p.window.t, invoke: p.window.__LUMRA__.invoke, both: true});
  assert.equal(opened, true);
  const sheet = Array.from(p.document.querySelectorAll('.p-choices')).pop();
  assert.equal(sheet.querySelector('.p-sheet-title').textContent, lookup('settings.groups.languages'));
  sheet.querySelector('[data-group="other"][data-value="ja"]').click();
  await flush();
  assert.deepEqual(p.commands('save_settings').pop().args.patch, {meeting_pair: 'ja-ko', other_language: 'ja'});
  const again = await p.window.openLanguageSheet({win: p.window, t: p.window.t, invoke: p.window.__LUMRA__.invoke, mine: true});
  assert.equal(again, true);
  Array.from(p.document.querySelectorAll('.p-choices')).pop().querySelector('[data-value="en"]').click();
  await flush();
  assert.deepEqual(p.commands('save_settings').pop().args.patch, {meeting_pair: 'ko-en', other_language: 'auto'});
  p.close();
});

test('the language fix in a sheet: Translate again sends the picked language; a failure says the line stayed', async () => {
  const p = await livePage({answers: {retranslate: new Error('busy')}});
  p.engine({kind: 'state', state: 'listening'}, line(1, {source: 'hola', lang: {source: 'es', target: 'ko'}}));
  await flush();
  const tag = p.rows()[0].querySelector('.p-tag[data-fix]');
  assert.ok(tag, 'a line heard in another language than the pair\'s carries its tag');
  tag.click();
  await flush();
  const fix = Array.from(p.document.querySelectorAll('.p-fix')).pop();
  assert.ok(fix, 'the fix opens as a bottom sheet');
  assert.equal(p.document.querySelector('.line-fix'), null, 'not the desktop popup');
  const en = fix.querySelector('input[value="en"]');
  en.checked = true;
  en.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  fix.querySelector('.go').click();
  await flush();
  assert.deepEqual(p.commands('retranslate').map((c) => c.args), [{id: 1, source: 'en'}]);
  assert.equal(p.$('state').textContent, lookup('captions.retranslate.failed'));
  p.close();
});

test('a stopped meeting stays on the phone with its card; a failure names the phone and offers Home', async () => {
  const phone = await livePage();
  const went = [];
  Object.defineProperty(phone.window.location, 'replace', {value: (u) => went.push(u)});
  phone.engine({kind: 'state', state: 'listening'}, line(1), {kind: 'state', state: 'stopped'});
  await flush();
  assert.deepEqual(phone.reloads, [], 'a phone keeps the ended meeting');
  assert.equal(phone.rows().length, 1);
  const card = phone.document.querySelector('.pl-end');
  assert.equal(card.hidden, false);
  assert.match(card.textContent, new RegExp(lookup('room.live.stopped_title')));
  assert.match(phone.$('state').textContent, new RegExp('^' + lookup('room.live.stopped_status')),
      'the status names the card\'s button');
  card.querySelector('[data-a="alt"]').click();
  assert.deepEqual(went, ['home.html']);
  card.querySelector('[data-a="run"]').click();
  assert.equal(phone.reloads.length, 1);
  assert.equal(phone.window.sessionStorage.getItem('lumra-new-meeting'), '1', 'Start again loads a new meeting');
  phone.engine({kind: 'state', state: 'failed', error: 'boom'});
  await flush();
  assert.match(phone.$('msg').textContent, new RegExp(lookup('captions.error.engine_iphone')));
  phone.$('msg').querySelector('[data-a="alt"]').click();
  assert.deepEqual(went, ['home.html', 'home.html']);
  phone.close();
});

test('the phone\'s ended status names the button beside it in every language; a computer keeps its own', async () => {
  for (const code of ['en', 'ko', 'ja', 'zh', 'es']) {
    const pack = JSON.parse(readWeb('i18n/' + code + '.json'));
    const says = pack.room.live.stopped_status;
    assert.ok(says.includes(pack.room.start_again), code + ': ' + says);
    assert.notEqual(says, pack.captions.stopped_by_user, code);
  }
  const desk = await roomPage();
  desk.engine({kind: 'state', state: 'listening'}, {kind: 'state', state: 'stopped'});
  await flush();
  assert.match(desk.$('state').textContent, new RegExp('^' + lookup('captions.stopped_by_user')));
  desk.close();
});

test('the words last heard go when the meeting stops or fails, on a phone and a computer; a pause keeps them', async () => {
  for (const [make, state, kept] of [[livePage, 'stopped', false], [livePage, 'failed', false], [livePage, 'paused', true],
    [roomPage, 'failed', false]]) {
    const where = make.name + ' ' + state;
    const p = await make();
    const root = p.document.documentElement;
    p.engine({kind: 'state', state: 'listening'});
    assert.equal(root.classList.contains('pl-lines'), false, where + ': no least height before a line');
    p.engine(line(1), {kind: 'partial', id: 2, source: 'and then we', tail: 'went'});
    await flush();
    assert.equal(root.classList.contains('pl-lines'), make === livePage, where + ': the captions keep room for a line');
    assert.equal(p.$('heard').hidden, false, where);
    p.engine({kind: 'state', state, error: 'boom'});
    await flush();
    assert.equal(p.$('heard').hidden, !kept, where);
    p.engine({kind: 'state', state: 'listening'}, {kind: 'partial', id: 2, source: 'again'});
    assert.equal(p.$('heard').textContent, 'again', where + ': words heard later show');
    p.close();
  }
});

test('a phone not ready to caption says why by its tier\'s next step, offers the settings and Home', async () => {
  const table = [
    ['iPhone', {tier: 'none', next: 'dictation'}, null, 'setup.models.system.pack_missing'],
    ['Linux armv8l', {tier: 'none', next: 'speech-service'}, null, 'setup.models.system.speech_missing_android'],
    ['Linux armv8l', {tier: 'none', next: 'pack-download'}, null, 'setup.models.system.pack_missing_android'],
    // The event's own tier before the one asked at load.
    ['Linux armv8l', {tier: 'none', next: 'pack-download'}, {tier: 'none', next: 'connect'}, 'setup.models.system.connected'],
  ];
  for (const [platform, asked, carried, key] of table) {
    const p = await livePage({platform, userAgent: platform === 'iPhone' ? undefined : ANDROID,
      answers: {refresh_phone_tier: asked}});
    const went = [];
    Object.defineProperty(p.window.location, 'replace', {value: (u) => went.push(u)});
    p.engine({kind: 'state', state: 'failed', code: 'phone-not-ready', error: 'no pack', ...(carried ? {tier: carried} : {})});
    await flush();
    const msg = p.$('msg');
    assert.equal(msg.querySelector('p').textContent, lookup(key), key);
    assert.doesNotMatch(msg.textContent, /no pack/, 'the error only goes to the page log');
    assert.equal(msg.querySelector('[data-a="run"]').textContent, lookup('captions.settings'));
    msg.querySelector('[data-a="run"]').click();
    await flush();
    assert.deepEqual(p.commands('open_window').map((c) => c.args), [{label: 'settings'}]);
    assert.equal(p.commands('start').length, 1, 'nothing started again');
    msg.querySelector('[data-a="alt"]').click();
    assert.deepEqual(went, ['home.html']);
    p.close();
  }
});

test('the live screen\'s empty flow says what the state is', async () => {
  const p = await livePage();
  const empty = () => p.document.querySelector('.pl-empty');
  const dots = () => !!empty().querySelector('.pl-dots');
  for (const [state, says, moving] of [
    ['loading', lookup('room.live.listening_now'), true],
    ['listening', lookup('room.live.listening_now'), true],
    ['paused', lookup('captions.paused'), false],
    ['failed', lookup('room.live.stopped_title'), false],
    ['listening', lookup('room.live.listening_now'), true],
  ]) {
    p.engine({kind: 'state', state, error: 'boom'});
    await flush();
    assert.equal(empty().textContent, says, state);
    assert.equal(dots(), moving, state);
  }
  p.close();
});

test('a drop-down list on a phone is a row that opens its options as a choice sheet', async () => {
  const p = await phonePage({html: '<!doctype html><html><head></head><body><select id="s" aria-label="Size">' +
    '<option value="a">Small</option><option value="b">Large</option></select></body></html>'});
  const w = p.window;
  const select = p.document.getElementById('s');
  const changes = [];
  select.addEventListener('change', () => changes.push(select.value));
  const made = w.phoneSelect(select, {win: w});
  assert.equal(select.hidden, true);
  assert.equal(made.button.textContent, 'Small');
  made.button.click();
  Array.from(p.document.querySelectorAll('.p-choices')).pop().querySelector('[data-value="b"]').click();
  assert.deepEqual(changes, ['b']);
  assert.equal(made.button.textContent, 'Large');
  select.value = 'a';
  assert.equal(made.button.textContent, 'Small', 'a script that sets the value fires no change: the row follows it');
  select.selectedIndex = 1;
  assert.equal(made.button.textContent, 'Large');
  assert.equal(select.value, 'b');
  select.options[0].selected = true;
  assert.equal(made.button.textContent, 'Small', 'an option picked by its own setter: the row follows it');
  const added = p.document.createElement('option');
  added.value = 'c';
  added.textContent = 'Huge';
  select.appendChild(added);
  await flush();
  added.selected = true;
  assert.equal(made.button.textContent, 'Huge', 'an option added later, picked by its setter');
  assert.equal(select.value, 'c');
  select.disabled = true;
  made.sync();
  assert.equal(made.button.disabled, true);
  p.close();
  const desk = await phonePage({userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', html: '<select id="s"></select>'});
  assert.equal(desk.window.phoneSelect(desk.document.getElementById('s'), {win: desk.window}), null);
  desk.close();
});

test('every page loads the phone look in its head; the start and rehearsal windows show a phone no drop-down list', async () => {
  const pages = fs.readdirSync(WEB).filter((f) => f.endsWith('.html'));
  assert.ok(pages.includes('index.html') && pages.length > 10);
  for (const f of pages) {
    const head = Array.from(readWeb(f).split('</head>')[0].matchAll(/<script src="([^"]+)">/g), (m) => m[1]);
    const at = head.indexOf('phone/text-size.js');
    assert.ok(at >= 0 && head.indexOf('phone/look.js') > at, f);
  }
  const pair = (source, target) => ({id: source + '-' + target, source, target});
  const answers = {get_settings: {settings: {ui_language: 'en', profile: 'meeting', mode: 'online', meeting_pair: 'en-ko'},
    meeting_pairs: [pair('en', 'ko'), pair('ja', 'ko'), pair('ko', 'en')], mobile: true, platform: 'android',
    listening: false}, interrupted_meeting: null};
  for (const [f, loaded, lists] of [['start.html', 'StartPage', 2], ['rehearsal.html', 'RehearsalPage', 1]]) {
    const html = readWeb(f);
    const p = await page({userAgent: ANDROID, ...PHONE, path: f, answers, html: html.replace(/<script src="[^"]+"><\/script>\n?/g, '')});
    for (const m of html.matchAll(/<script src="([^"]+)"><\/script>/g)) p.run(readWeb(m[1]), m[1]);
    await p.window[loaded].loaded;
    await p.settle();
    const selects = Array.from(p.document.querySelectorAll('select'));
    assert.equal(selects.length, lists, f);
    assert.deepEqual(selects.filter((x) => !x.hidden).map((x) => x.id), [], f + ': no list is shown');
    const rows = Array.from(p.document.querySelectorAll('.p-select'));
    assert.deepEqual(rows.map((r) => r.textContent), selects.map((x) => x.options[x.selectedIndex].textContent), f);
    rows[0].click();
    assert.equal(p.document.querySelectorAll('.p-choices .p-choice').length, selects[0].options.length, f);
    p.close();
  }
});

test('Back from a saved meeting: to the tab of Home it came from, or to the settings that opened it', async () => {
  const p = await homePage({hash: '#meetings', meetings: [meeting(1)]});
  p.$('all-meetings').querySelector('.h-meeting').click();
  assert.deepEqual(p.went, ['saved.html#m1']);
  const storage = {session: {'lumra.home.from': p.window.sessionStorage.getItem('lumra.home.from')}};
  p.close();
  const KIT = ['shared/icons.js', 'phone/text-size.js', 'phone/look.js', 'shared/pairs.js', 'shared/modes.js', 'phone/kit.js'];
  for (const [stored, want, label] of [[storage, [['replace', 'home.html#meetings']]],
    [{session: {'lumra.settings.came': '1'}}, [['back']]], [{session: {}}, [['replace', 'home.html']]],
    // The settings' own window, whose mark the storage lost.
    [{session: {}}, [['back']], 'settings']]) {
    const s = await page({userAgent: ANDROID, path: 'saved.html#m1', storage: stored, kit: KIT, ...PHONE});
    s.window.__LUMRA__.window.label = label || 'room';
    const went = [];
    Object.defineProperty(s.window.location, 'replace', {value: (u) => went.push(['replace', u])});
    Object.defineProperty(s.window.history, 'back', {value: () => went.push(['back'])});
    assert.equal(s.window.savedBack(s.window), true);
    assert.deepEqual(went, want, JSON.stringify(stored));
    assert.equal(s.window.lumraResetting === true, want[0][0] === 'back', 'a page asked for on the way back is kept');
    // What the window shell sends a window it points at a settings page.
    s.run('if (window.lumraResetting && window.askForPage) askForPage("translation"); else location.hash = "#translation";');
    const resetting = want[0][0] === 'back';
    assert.equal(s.window.sessionStorage.getItem('lumra.asked.page'), resetting ? 'translation' : null);
    assert.equal(s.window.location.hash, resetting ? '#m1' : '#translation');
    s.close();
  }
});

test('an iPhone\'s lost tap is clicked once; a tap whose own click comes late, and a double tap, are not doubled', async () => {
  const p = await phonePage({platform: 'iPhone', userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)'});
  const w = p.window;
  const b = p.document.getElementById('b');
  let clicks = 0;
  b.addEventListener('click', () => clicks++);
  const touch = (type, x, touches) => {
    const e = new w.Event(type, {bubbles: true});
    const point = {clientX: x, clientY: 10};
    Object.assign(e, {touches: touches === undefined ? [point] : touches, changedTouches: [point]});
    b.dispatchEvent(e);
  };
  const tap = (x = 10) => {
    touch('touchstart', 10);
    touch('touchend', x, []);
  };
  tap();
  p.tick(350);
  assert.equal(clicks, 1, 'no click came: the control is clicked for it');
  b.click();
  assert.equal(clicks, 1, 'its own late click is swallowed');
  tap();
  b.click();
  p.tick(400);
  assert.equal(clicks, 2, 'a click before the rescue is the tap\'s own');
  tap();
  tap();
  p.tick(400);
  assert.equal(clicks, 2, 'a double tap is never rescued');
  tap(30);
  p.tick(400);
  assert.equal(clicks, 2, 'a finger that moved is not a tap');
  p.close();
});

test('Home\'s missing packs on Android and the model card on an iPhone', async () => {
  let packs = {missing: ['ja', 'zh'], speech: ['es']};
  const p = await homePage({answers: {phone_auto_packs: () => packs, phone_download: new Error('no space')}});
  assert.equal(p.$('packs').hidden, false);
  assert.match(p.$('packs-text').textContent, /2 language packs are missing: Japanese and Chinese\. Speech recognition is missing for 1 language: Spanish\./);
  p.$('packs-get').click();
  assert.equal(p.$('packs-get').disabled, true);
  assert.equal(p.$('packs-get').textContent, lookup('settings.fields.phone_tier.downloading'));
  packs = {missing: [], speech: []};
  await flush();
  assert.deepEqual(p.commands('phone_download').map((c) => c.args), [{what: 'auto'}]);
  assert.match(p.$('h-toast').textContent, /no space/);
  assert.equal(p.$('packs').hidden, true, 'the lists are asked again afterwards');
  p.close();

  let state = {mode: 'download', state: 'waiting_wifi', cellular: false};
  const i = await homePage({platform: 'iPhone', answers: {phone_model_state: () => state,
    phone_model_download: () => (state = {mode: 'download', state: 'downloading', progress: 0.427})}});
  const card = i.$('model-card');
  assert.match(card.textContent, /612 MB/);
  card.querySelector('[data-a="cellular"]').click();
  await flush();
  assert.deepEqual(i.commands('phone_model_download').map((c) => c.args), [{allowCellular: true}]);
  assert.match(card.textContent, /42%/);
  const asked = i.commands('phone_model_state').length;
  i.tick(1000);
  await flush();
  assert.equal(i.commands('phone_model_state').length, asked + 1, 'asked again each second while shown');
  state = {mode: 'system', state: 'downloading'};
  i.tick(1000);
  await flush();
  assert.equal(card.hidden, true);
  i.tick(3000);
  await flush();
  assert.equal(i.commands('phone_model_state').length, asked + 2, 'no polling once the card is gone');
  i.close();
});

test('the Ask tab where an iPhone needs Apple Intelligence: its help sheet opens the system settings', async () => {
  const p = await livePage({answers: {refresh_phone_tier: {tier: 'base', next: 'apple-intelligence-on'},
    get_settings: {settings: {ui_language: 'en', profile: 'meeting', mode: 'room', caption_language: 'same'},
      live_notes: false, platform: 'ios', pair: {source: 'en', target: 'en'}}}});
  await flush();
  p.bar('ask').click();
  const ask = p.document.querySelector('.pl-ask');
  assert.match(ask.textContent, new RegExp(lookup('room.live.ask_need_ai')));
  ask.querySelector('[data-a="how"]').click();
  Array.from(p.document.querySelectorAll('.p-sheet [data-a="open"]')).pop().click();
  assert.equal(p.commands('open_keyboard_settings').length, 1);
  p.engine({kind: 'state', state: 'paused'});
  assert.equal(p.bar('pause').textContent, lookup('captions.bar.resume'));
  p.close();
});

test('a saved meeting on a phone: its actions in the ⋯ sheet, and deleting asks in a sheet', async () => {
  const doc = {lumra_notes: 1, started: Date.UTC(2026, 0, 5, 9, 30), updated: 1, made: {app: 'Lumra'},
    notes: {summary: {text: 'S'}, topics: [], decisions: [], actions: []}, marks: [], transcript: [{id: 1, source: 'a', target: 'b'}]};
  const entry = {id: 'm1', started: doc.started, updated: 1, summary: 'S', topics: [], transcript: true};
  let deleted = false;
  const p = await page({userAgent: ANDROID, path: 'saved.html#m1', html: readWeb('saved.html').replace(/<script src="[^"]+"><\/script>\n?/g, ''),
    kit: ['shared/icons.js', 'phone/text-size.js', 'phone/look.js', 'shared/i18n.js', 'shared/kit.js', 'shared/modal.js',
      'captions/notes.js', 'phone/kit.js', 'pages/saved/saved.js'], ...PHONE, answers: {
      get_settings: {settings: {ui_language: 'en'}, mobile: true}, saved_notes_share_available: false,
      saved_notes_list: () => ({meetings: deleted ? [] : [entry], keep: {}}), saved_notes_get: () => doc,
      saved_notes_delete: () => {
        deleted = true;
        return null;
      }}});
  await p.window.SavedPage.loaded;
  await p.settle(10);
  assert.equal(typeof p.window.lumraBack, 'function');
  assert.equal(p.document.querySelector('.titlebar'), null, 'no window buttons: closing would close the phone\'s only window');
  p.window.__LUMRA__.window.label = 'room';
  const went = [];
  Object.defineProperty(p.window.location, 'replace', {value: (u) => went.push(u)});
  const back = p.document.querySelector('body > .s-phone-bar button');
  assert.equal(back.title, lookup('settings.back'));
  back.click();
  await p.settle();
  assert.deepEqual(went, ['home.html'], 'Back leads out of the page, to Home');
  p.document.querySelector('.s-item').click();
  await p.settle(10);
  const more = [...p.document.querySelectorAll('.s-actions button')].find((b) => b.title === lookup('ended.more'));
  assert.ok(more, 'one ⋯ button for the actions');
  more.click();
  await p.settle(10);
  let sheet = Array.from(p.document.querySelectorAll('.p-sheet')).pop();
  assert.deepEqual(Array.from(sheet.querySelectorAll('[data-id]'), (b) => b.dataset.id), ['copy', 'delete'],
      'no share without a share sheet');
  sheet.querySelector('[data-id="delete"]').click();
  await p.settle(10);
  sheet = Array.from(p.document.querySelectorAll('.p-sheet')).pop();
  assert.match(sheet.textContent, new RegExp(lookup('saved.delete_confirm_phone').slice(0, 20)));
  sheet.querySelector('[data-id="delete"]').click();
  await p.settle(10);
  assert.deepEqual(p.calls.filter((c) => c.name === 'saved_notes_delete').map((c) => c.args), [{id: 'm1'}]);
  p.close();
});

test('the live screen dims the newest lines step by step and a redrawn sentence keeps its sweep', async () => {
  const p = await livePage({answers: {retranslate: () => new Promise(() => {})}});
  p.engine({kind: 'state', state: 'listening'}, ...[1, 2, 3, 4, 5].map((n) => line(n)));
  await flush();
  const ages = () => p.rows().map((r) => r.style.getPropertyValue('--age'));
  assert.deepEqual(ages(), ['', '0.25', '0.44', '0.72', '1']);
  p.tick(5000);
  p.engine({kind: 'draft', id: 6, source: 'still', target: 'going on', masked: 0});
  await flush();
  const said = p.$('flow').querySelector('.row.draft .m-sweep');
  assert.ok(said, 'the sentence being translated sweeps');
  assert.equal(said.style.animationDelay, p.window.sweepDelay(p.clock.now()) + 'ms');
  assert.deepEqual(ages().slice(-2), ['0.44', '0.72'], 'the draft is the newest');
  // A line waiting for its new translation sweeps, and keeps the phase across a redraw.
  p.engine(line(7, {source: 'hola', lang: {source: 'es', target: 'ko'}}));
  await flush();
  await askAgainFrom(p, 'en');
  p.tick(700);
  p.engine(line(7, {source: 'hola', target: '안녕하세요', lang: {source: 'es', target: 'ko'}}));
  await flush();
  const waiting = p.rows().pop();
  assert.equal(waiting.classList.contains('m-sweep'), true);
  assert.equal(waiting.style.animationDelay, p.window.sweepDelay(p.clock.now()) + 'ms');
  p.close();
  const desk = await roomPage();
  desk.engine({kind: 'state', state: 'listening'}, line(1), line(2));
  desk.tick(5000);
  desk.engine({kind: 'draft', id: 3, source: 's', target: 't', masked: 0});
  await flush();
  assert.ok(desk.$('flow').querySelector('.row.draft'));
  assert.deepEqual(desk.rows().map((r) => r.style.getPropertyValue('--age')), ['', ''], 'a desktop keeps its rows as they were');
  assert.equal(desk.$('flow').querySelector('.m-sweep'), null);
  desk.close();
});

test('a meeting that stopped or failed leaves nothing that says work goes on; its last line still comes', async () => {
  for (const state of ['stopped', 'failed']) {
    const p = await livePage({answers: {retranslate: () => new Promise(() => {})}});
    p.engine({kind: 'state', state: 'listening'}, line(1), line(2, {source: 'hola', lang: {source: 'es', target: 'ko'}}));
    p.tick(5000);
    p.engine({kind: 'draft', id: 3, source: 'still', target: 'going on', masked: 0},
        {kind: 'partial', id: 4, source: 'and then', tail: ''});
    await flush();
    // Line 2 is waiting for its translation from another language.
    await askAgainFrom(p, 'en');
    const working = () => ({sweeps: p.$('flow').querySelectorAll('.m-sweep, .shimmer').length,
      draft: !!p.$('flow').querySelector('.row.draft'), heard: !p.$('heard').hidden});
    assert.deepEqual(working(), {sweeps: 2, draft: true, heard: true}, state);
    p.engine({kind: 'state', state});
    await flush();
    assert.deepEqual(working(), {sweeps: 0, draft: false, heard: false}, state);
    // What the ended run still sends: drafts and words heard stay gone, the line comes.
    p.engine({kind: 'draft', id: 3, source: 'still', target: 'going on more', masked: 0},
        {kind: 'partial', id: 4, source: 'and then some', tail: ''}, line(3, {target: '마지막 줄'}));
    await flush();
    assert.deepEqual(working(), {sweeps: 0, draft: false, heard: false}, state);
    assert.equal(p.rows().pop().querySelector('.ko').textContent, '마지막 줄', state);
    p.close();
  }
});

test('a saved meeting on a phone: its title cut at 60, a meta line with no length when updated before start, my language first', async () => {
  const started = new Date(2026, 0, 5, 9, 30).getTime();
  const long = 'Quarterly planning for the new office with everyone from sales and support teams';
  const doc = (updated) => ({lumra_notes: 1, started, updated, made: {app: 'Lumra'},
    notes: {summary: {text: 'S.'}, topics: [], decisions: [], actions: []}, marks: [],
    transcript: [{id: 1, source: 'hello', target: '안녕', lang: {source: 'en', target: 'ko'}},
      {id: 2, source: '좋아요', target: 'good', lang: {source: 'ko', target: 'en'}}]});
  for (const [updated, mins] of [[started + 25 * 60000, '25 min'], [started - 1000, null]]) {
    const entry = {id: 'm1', started, updated, summary: 'S.', topics: [long], languages: ['en', 'ko'], transcript: true};
    const p = await page({userAgent: ANDROID, path: 'saved.html#m1', html: readWeb('saved.html').replace(/<script src="[^"]+"><\/script>\n?/g, ''),
      kit: ['shared/icons.js', 'phone/text-size.js', 'phone/look.js', 'shared/i18n.js', 'shared/kit.js', 'shared/modal.js',
        'captions/notes.js', 'phone/kit.js', 'pages/saved/saved.js'], ...PHONE, answers: {
        get_settings: {settings: {ui_language: 'en', meeting_pair: 'en-ko'}, mobile: true}, saved_notes_share_available: false,
        saved_notes_list: {meetings: [entry], keep: {}}, saved_notes_get: doc(updated)}});
    await p.window.SavedPage.loaded;
    await p.settle(10);
    const main = p.document.getElementById('main');
    const title = main.querySelector('h2').textContent;
    assert.ok(Array.from(title).length <= 60 && Array.from(title).length > 50, title);
    assert.ok(title.endsWith('…') && long.startsWith(title.slice(0, -1)));
    const meta = main.querySelector('.s-meta').textContent;
    assert.match(meta, /English/, 'the languages heard other than mine');
    if (mins) assert.match(meta, new RegExp(mins));
    else assert.doesNotMatch(meta, /min/, meta);
    const lines = Array.from(main.querySelectorAll('.s-line'), (l) => [l.firstChild.textContent, l.querySelector('.s-target').textContent]);
    assert.deepEqual(lines, [['안녕', 'hello'], ['좋아요', 'good']], 'my language first, the other side under it');
    assert.equal(main.lastElementChild.previousElementSibling.className, 's-made', 'how the notes were made comes last');
    p.close();
  }
});

// ---- the settings on a phone

const SETTINGS_SCRIPTS = () => Array.from(readWeb('settings.html').matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]);
async function phoneSettings(o = {}) {
  const settings = {profile: 'meeting', mode: 'online', ui_language: 'en', meeting_pair: 'en-ko', other_language: 'auto',
    caption_language: 'translated', translation: 'device', source: 'mic', glossary: '', term_packs: []};
  const p = await page({userAgent: o.userAgent || ANDROID, path: 'settings.html' + (o.hash || ''), storage: o.storage,
    html: readWeb('settings.html').replace(/<script src="[^"]+"><\/script>\n?/g, ''), kit: SETTINGS_SCRIPTS(), ...PHONE,
    answers: {get_settings: {settings, version: '1', platform: 'android', mobile: true, policy: {locked: []},
      meeting_pairs: [{id: 'en-ko', source: 'en', target: 'ko'}, {id: 'ko-en', source: 'ko', target: 'en'}]},
    shortcuts_status: [], update_status: null, devices: [], save_settings: {restarting: false}, report_wanted: false,
    crash_wanted: false, notes_saving_status: {dir: '/notes'}, saved_notes_retention: {days: null}}});
  await p.window.SettingsPage.loaded;
  await p.settle();
  const went = [];
  Object.defineProperty(p.window.location, 'assign', {value: (u) => went.push(u)});
  return Object.assign(p, {went, ctx: p.window.SettingsPage.ctx, listing: () => p.document.documentElement.classList.contains('s-listing')});
}

test('the settings on a phone: the list, a page over it, Back, and the saved meetings as the next page', async () => {
  const p = await phoneSettings();
  assert.equal(p.document.querySelector('.titlebar'), null, 'no window buttons on a phone');
  assert.equal(p.listing(), true, 'a plain launch opens on the list of pages');
  assert.equal(p.window.lumraBack(), false, 'Back from the list leaves');
  p.document.querySelector('#sidebar [data-page="notes"]').click();
  await p.settle();
  assert.equal(p.listing(), false);
  const open = Array.from(p.document.querySelectorAll('#row-notes_dir button')).pop();
  open.click();
  assert.deepEqual(p.went, ['saved.html'], 'the next page of this window, not another window');
  assert.equal(p.calls.filter((c) => c.name === 'open_window').length, 0);
  assert.equal(p.window.sessionStorage.getItem('lumra.settings.came'), '0', 'the list is behind this page');
  assert.equal(p.window.lumraBack(), true, 'Back from a page shows the list');
  assert.equal(p.listing(), true);
  p.window.sessionStorage.clear();
  Object.defineProperty(p.window.location, 'reload', {value: () => {}});
  p.ctx.reload();
  assert.equal(p.window.sessionStorage.getItem('lumra.settings.came'), '0', 'a reload keeps the list behind the page');
  p.close();

  // Opened straight on a page: nothing behind it.
  const alone = await phoneSettings({hash: '#notes'});
  assert.equal(alone.listing(), false);
  Array.from(alone.document.querySelectorAll('#row-notes_dir button')).pop().click();
  assert.equal(alone.window.sessionStorage.getItem('lumra.settings.came'), '1');
  assert.equal(alone.window.lumraBack(), false);
  alone.close();

  // Coming back: the page asked for meanwhile, and what was behind the page, each taken once.
  for (const [came, back] of [['1', false], ['0', true]]) {
    const b = await phoneSettings({storage: {session: {'lumra.settings.came': came, 'lumra.asked.page': 'translation'}}});
    assert.equal(b.ctx.page, 'translation');
    assert.equal(b.listing(), false);
    assert.equal(b.window.lumraBack(), back, came);
    assert.equal(b.window.sessionStorage.getItem('lumra.settings.came'), null);
    assert.equal(b.window.sessionStorage.getItem('lumra.asked.page'), null);
    b.close();
  }
});

test('the settings on a phone show no drop-down list: a row opens its choices in a sheet and the pick is saved', async () => {
  const p = await phoneSettings({hash: '#general'});
  const selects = Array.from(p.document.querySelectorAll('#content select'));
  assert.ok(selects.length > 0);
  assert.ok(selects.every((s) => s.hidden && s.nextElementSibling.classList.contains('p-select')));
  const sel = selects.find((s) => s.id === 'c-ui_language');
  assert.ok(sel, 'the interface language is a list');
  sel.nextElementSibling.click();
  const sheet = Array.from(p.document.querySelectorAll('.p-choices')).pop();
  assert.equal(sheet.querySelector('.p-sheet-title').textContent, p.document.querySelector('#row-ui_language .srow-label').textContent);
  sheet.querySelector('[data-value="ko"]').click();
  await p.settle();
  await new Promise((r) => p.window.setTimeout(r, 50));
  await p.settle();
  assert.ok(p.calls.some((c) => c.name === 'save_settings' && c.args.patch.ui_language === 'ko'));
  p.close();
  const desk = await phoneSettings({userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', hash: '#general'});
  assert.equal(desk.document.querySelector('.p-select'), null);
  assert.ok(desk.document.querySelector('.titlebar .winbtn.close'), 'a desktop keeps its title bar');
  assert.equal(desk.document.documentElement.classList.contains('s-listing'), false);
  assert.equal(typeof desk.window.lumraBack, 'undefined');
  desk.close();
});

// ---- the first run on a phone

const SETUP_SCRIPTS = () => Array.from(readWeb('setup.html').matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]);
const IPHONE = {platform: 'iPhone', userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)'};
async function phoneSetup(o = {}) {
  const settings = Object.assign({profile: 'meeting', mode: 'room', meeting_pair: 'en-ko', other_language: 'auto',
    ui_language: 'en', notice_accepted: 0, adult_confirmed: false}, o.settings);
  const p = await page(Object.assign({userAgent: ANDROID, path: 'setup.html', languages: o.languages || ['en-US'],
    html: readWeb('setup.html').replace(/<script src="[^"]+"><\/script>\n?/g, ''), kit: SETUP_SCRIPTS(), ...PHONE,
    answers: Object.assign({get_settings: {settings, notice_version: 4, platform: o.platform || 'android', mobile: true,
      phone_tier: o.tier || {tier: 'base', next: 'none'},
      meeting_pairs: [{id: 'en-ko', source: 'en', target: 'ko'}, {id: 'ja-ko', source: 'ja', target: 'ko'},
        {id: 'ko-en', source: 'ko', target: 'en'}, {id: 'ko-ja', source: 'ko', target: 'ja'}]},
    setup_first_language: !!o.first, setup_wants_models: false, models: {components: [], dir: '/m'},
    system_check: {warnings: []}, devices: [], audio_apps: [], phone_auto_packs: o.packs || {missing: [], speech: []}},
    o.answers)}, o.nav || {}));
  await p.window.SetupPage.loaded;
  await p.settle();
  const saves = () => p.calls.filter((c) => c.name === 'save_settings').map((c) => c.args.patch);
  const rows = () => Array.from(p.document.querySelectorAll('#phone-langs .phone-lang'));
  const note = () => Array.from(p.document.querySelectorAll('#phone-langs .phone-lang-note'), (n) => n.textContent);
  p.window.SetupPage.ctx.show('languages');
  return Object.assign(p, {saves, rows, note});
}

test('the first run on a phone: one list of languages in their own names, a pick saves the likely pair', async () => {
  const p = await phoneSetup({languages: ['ko-KR']});
  assert.equal(p.document.querySelector('#step-languages .langs').hidden, true, 'no drop-down lists');
  assert.deepEqual(p.rows().map((r) => r.querySelector('.phone-lang-own').textContent), ['한국어', 'English', '日本語']);
  assert.deepEqual(p.rows().map((r) => r.getAttribute('aria-checked')), ['true', 'false', 'false']);
  assert.equal(p.rows()[0].querySelector('.phone-lang-sub'), null, 'the same name in the screen\'s language is not repeated');
  assert.equal(p.rows()[1].querySelector('.phone-lang-sub').textContent, '영어');
  p.rows()[2].click();
  await p.settle();
  assert.deepEqual(p.saves().pop(), {meeting_pair: 'ko-ja', other_language: 'auto'});
  assert.equal(p.rows()[2].getAttribute('aria-checked'), 'true');
  assert.deepEqual(p.note(), [], 'a phone that can caption has no note');
  p.close();
});

test('a fresh first run on a phone starts on the screen\'s language; a later one keeps the settings', async () => {
  for (const [first, screen, want] of [[true, ['en-GB'], [{meeting_pair: 'ko-en', other_language: 'auto'}]],
    [false, ['en-GB'], []], [true, ['fr-FR'], []], [true, ['ko-KR'], []]]) {
    const p = await phoneSetup({first, languages: screen});
    assert.deepEqual(p.saves(), want, JSON.stringify([first, screen]));
    p.close();
  }
});

test('the note under a phone\'s languages by tier and platform; an iPhone that is only a microphone saves no speakers', async () => {
  const table = [
    [{tier: {tier: 'none', next: 'none'}, packs: {missing: [], speech: ['ko']}},
      ['setup.models.system.speech_missing_android', 'setup.phone.pack_later']],
    [{tier: {tier: 'none', next: 'none'}}, ['setup.models.system.pack_missing_android', 'setup.phone.pack_later']],
    [{tier: {tier: 'none', next: 'none'}, platform: 'ios', nav: IPHONE}, ['setup.models.system.pack_missing', 'setup.phone.pack_later']],
    [{tier: {tier: 'none', next: 'connect'}}, ['setup.models.system.connected']],
    [{tier: {tier: 'base', next: 'none'}}, []],
  ];
  for (const [o, keys] of table) {
    const p = await phoneSetup(o);
    assert.deepEqual(p.note(), keys.map(lookup), JSON.stringify(o));
    p.close();
  }
  for (const [o, speakers] of [[{tier: {tier: 'none', next: 'connect'}, platform: 'ios', nav: IPHONE}, false],
    [{tier: {tier: 'base', next: 'none'}, platform: 'ios', nav: IPHONE}, undefined],
    [{tier: {tier: 'none', next: 'connect'}}, undefined]]) {
    const p = await phoneSetup(o);
    const consent = p.document.getElementById('consent');
    consent.checked = true;
    consent.dispatchEvent(new p.window.Event('change', {bubbles: true}));
    await p.settle();
    const patch = p.saves().pop();
    assert.equal(patch.adult_confirmed, true);
    assert.equal(patch.speakers, speakers, JSON.stringify(o));
    p.close();
  }
});

test('the saved meetings on a phone: the list or one meeting, and Back from a meeting goes to the list first', async () => {
  const doc = {lumra_notes: 1, started: 1, updated: 2, made: {app: 'Lumra'}, notes: {summary: {text: 'S'}, topics: [],
    decisions: [], actions: []}, marks: [], transcript: []};
  const p = await page({userAgent: ANDROID, path: 'saved.html', html: readWeb('saved.html').replace(/<script src="[^"]+"><\/script>\n?/g, ''),
    storage: {session: {'lumra.settings.came': '0'}},
    kit: ['shared/icons.js', 'phone/text-size.js', 'phone/look.js', 'shared/i18n.js', 'shared/kit.js', 'shared/modal.js',
      'captions/notes.js', 'phone/kit.js', 'pages/saved/saved.js'], ...PHONE, answers: {
      get_settings: {settings: {ui_language: 'en'}, mobile: true}, saved_notes_share_available: false,
      saved_notes_list: {meetings: [{id: 'm1', started: 1, updated: 2, summary: 'S', topics: []}], keep: {}}, saved_notes_get: doc}});
  await p.window.SavedPage.loaded;
  await p.settle(10);
  const body = p.document.body;
  const back = [];
  Object.defineProperty(p.window.history, 'back', {value: () => back.push('back')});
  assert.equal(body.classList.contains('s-open'), false);
  p.document.querySelector('.s-item').click();
  await p.settle(10);
  assert.equal(body.classList.contains('s-open'), true);
  p.document.querySelector('.s-actions button').click();
  await p.settle(10);
  assert.equal(body.classList.contains('s-open'), false, 'the page\'s own Back is the phone\'s Back');
  p.document.querySelector('.s-item').click();
  await p.settle(10);
  assert.equal(p.window.lumraBack(), true);
  assert.equal(body.classList.contains('s-open'), false, 'back to the list');
  assert.deepEqual(back, []);
  assert.equal(p.window.lumraBack(), true);
  assert.deepEqual(back, ['back'], 'then to the settings that opened it');
  p.close();
});
