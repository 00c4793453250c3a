// The start window: modes, languages, switches, the start and the resume offer, against
// a fake of the commands.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const ko = require('../i18n/ko.json');

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js',
  'shared/pairs.js', 'shared/modes.js', 'shared/glossary-file.js', 'pages/start/start.js'];
const pair = (source, target) => ({id: source + '-' + target, source, target});
const PAIRS = [pair('en', 'ko'), pair('ja', 'ko'), pair('ko', 'en'), pair('es', 'en'), pair('ko', 'ja')];

async function start(o = {}) {
  const settings = Object.assign({profile: 'meeting', mode: 'online', meeting_pair: 'en-ko',
    other_language: 'auto', term_packs: ['business'], glossary: '', ui_language: 'en'}, o.settings);
  const answers = Object.assign({
    get_settings: o.getSettings !== undefined ? o.getSettings :
      {settings, meeting_pairs: PAIRS, mobile: false, platform: 'linux', listening: !!o.listening},
    interrupted_meeting: o.interrupted === undefined ? null : o.interrupted,
  }, o.answers);
  const p = await page({path: 'start.html', html: readWeb('start.html'), kit: KIT, answers,
    storage: o.storage});
  await p.window.StartPage.loaded;
  await p.settle();
  const $ = (id) => p.document.getElementById(id);
  const checked = () => p.document.querySelector('.mode-row[aria-checked="true"]').getAttribute('data-row');
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  return Object.assign(p, {$, checked, sent, settings});
}

test('a running session hands over to the captions before anything is drawn', async () => {
  const p = await start({listening: true});
  // The theme script asks for the settings on its own; the page itself only hands over.
  assert.deepEqual(p.calls.map((c) => c.name).filter((n) => !['get_settings', 'theme_shown'].includes(n)),
      ['open_window', 'plugin:window|close']);
  assert.deepEqual(p.sent('open_window'), [{label: 'captions'}]);
  assert.equal(p.document.querySelectorAll('.mode-row').length, 0);
  p.close();
});

test('the modes, the chosen one and what the start button says', async () => {
  const cases = [
    [{profile: 'meeting', mode: 'online'}, 'online', en.home.start_meeting],
    [{profile: 'meeting', mode: 'room'}, 'in_person', en.home.start_meeting],
    [{profile: 'viewing'}, 'watching', en.home.start_watching],
    [{profile: 'talk'}, 'talk', en.home.start_presenting],
  ];
  for (const [settings, row, label] of cases) {
    const p = await start({settings});
    assert.deepEqual([...p.document.querySelectorAll('.mode-row')].map((r) => r.getAttribute('data-row')),
        ['online', 'in_person', 'one_on_one', 'watching', 'talk']);
    assert.equal(p.checked(), row);
    assert.equal(p.$('start').textContent, label);
    assert.equal(p.document.querySelectorAll('.mode-row[tabindex="0"]').length, 1);
    assert.equal(p.$('room-row').hidden, row !== 'in_person');
    assert.equal(p.document.title, en.start.window);
    p.close();
  }
  const failed = await start({getSettings: new Error('down')});
  assert.equal(failed.checked(), 'online');
  assert.equal(failed.$('mine').value, 'ko');
  assert.equal(failed.$('speakers').checked, false);
  failed.close();
});

test('picking one-to-one from in person saves nothing; another mode switches it', async () => {
  const p = await start({settings: {mode: 'room'}});
  p.document.querySelector('[data-row="one_on_one"]').click();
  await p.settle();
  assert.equal(p.checked(), 'one_on_one');
  assert.equal(p.$('room-row').hidden, true);
  assert.equal(p.$('start').textContent, en.home.start_conversation);
  assert.deepEqual(p.sent('set_mode'), []);
  p.document.querySelector('[data-row="watching"]').click();
  await p.settle();
  assert.deepEqual(p.sent('set_mode'), [{mode: 'watching', start: false}]);
  assert.equal(p.checked(), 'watching');
  // Arrows go round the offered rows and pick as they go.
  p.$('modes').dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}));
  p.$('modes').dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true}));
  await p.settle();
  assert.equal(p.checked(), 'online');
  assert.equal(p.document.activeElement.getAttribute('data-row'), 'online');
  assert.deepEqual(p.sent('set_mode').map((a) => a.mode), ['watching', 'talk', 'online']);
  p.close();
});

test('a refused mode switch goes back to the mode the settings have', async () => {
  const p = await start({answers: {set_mode: new Error('mode-refused: no room')}});
  p.document.querySelector('[data-row="talk"]').click();
  await p.settle();
  assert.equal(p.checked(), 'online');
  assert.ok(p.document.querySelector('.toast').textContent.includes(en.modes.failed));
  p.close();
});

test('starting: one set_mode however often pressed, one-to-one asks for the split room', async () => {
  let finish;
  const p = await start({settings: {mode: 'room'},
    answers: {set_mode: (a) => (a.start ? new Promise((r) => (finish = r)) : null)}});
  p.document.querySelector('[data-row="one_on_one"]').click();
  p.$('start').click();
  p.$('start').click();
  await p.settle();
  assert.deepEqual(p.sent('set_mode'), [{mode: 'in_person', start: true, face: true}]);
  assert.equal(p.window.localStorage.getItem('lumra.face_next'), '1');
  assert.equal(p.$('start').disabled, true);
  finish(null);
  await p.settle();
  assert.equal(p.sent('plugin:window|close').length, 1);
  p.close();

  const q = await start({storage: {local: {'lumra.face_next': '1'}}});
  q.$('start').click();
  await q.settle();
  assert.deepEqual(q.sent('set_mode'), [{mode: 'online', start: true, face: false}]);
  assert.equal(q.window.localStorage.getItem('lumra.face_next'), null);
  q.close();
});

test('a failed start clears the split room and says why', async () => {
  const cases = [['mode-refused: gpu', en.modes.failed], ['engine down', en.start.failed]];
  for (const [error, text] of cases) {
    const p = await start({settings: {mode: 'room'}, answers: {set_mode: new Error(error)}});
    p.document.querySelector('[data-row="one_on_one"]').click();
    p.$('start').click();
    await p.settle();
    assert.equal(p.window.localStorage.getItem('lumra.face_next'), null);
    assert.equal(p.$('start').disabled, false);
    assert.ok(p.document.querySelector('.toast').textContent.includes(text));
    assert.ok(p.document.querySelector('.toast svg'), 'with the warning icon');
    assert.equal(p.sent('plugin:window|close').length, 0);
    p.close();
  }
});

test('languages: the lists, the pair saved for each choice and when the other side is fixed', async () => {
  const p = await start({settings: {meeting_pair: 'ja-ko', other_language: 'ja'}});
  assert.deepEqual([...p.$('mine').options].map((o) => [o.value, o.textContent]),
      [['ko', 'Korean'], ['en', 'English'], ['ja', 'Japanese']]);
  assert.deepEqual([...p.$('other').options].map((o) => o.textContent), ['Detect automatically',
    'English', 'Japanese']);
  assert.equal(p.$('other').value, 'ja');
  p.$('mine').value = 'en';
  p.$('mine').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  // No pair from Japanese into English: the first pair into English, the other side on auto.
  assert.deepEqual(p.sent('save_settings').pop(), {patch: {meeting_pair: 'ko-en', other_language: 'auto'}});
  assert.deepEqual([...p.$('other').options].map((o) => o.value), ['auto', 'ko', 'es']);
  p.$('other').value = 'es';
  p.$('other').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  assert.deepEqual(p.sent('save_settings').pop(), {patch: {meeting_pair: 'es-en', other_language: 'es'}});
  p.$('other').value = 'auto';
  p.$('other').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  assert.deepEqual(p.sent('save_settings').pop(), {patch: {other_language: 'auto'}});
  p.close();
  for (const settings of [{profile: 'talk'}, {profile: 'viewing'}, {caption_language: 'same'}]) {
    const q = await start({settings});
    assert.equal(q.$('other').disabled, true, JSON.stringify(settings));
    q.close();
  }
});

test('the terms switch keeps the packs it turned off and counts the user\'s terms', async () => {
  const p = await start({settings: {term_packs: ['legal', 'medical'],
    glossary: 'Kim (김), Park\nLee | 이 | | note'}});
  assert.equal(p.$('terms-label').textContent, 'Meeting terms · defaults and your 3 terms');
  p.$('terms').checked = false;
  p.$('terms').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  assert.equal(p.$('terms-label').textContent, en.start.terms_off);
  p.$('terms').checked = true;
  p.$('terms').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  assert.deepEqual(p.sent('save_settings').map((a) => a.patch),
      [{term_packs: []}, {term_packs: ['legal', 'medical']}]);
  p.close();
  const q = await start({settings: {term_packs: [], glossary: ''},
    storage: {local: {'lumra.start_packs': '[1, null]'}}});
  assert.equal(q.$('terms').checked, false);
  q.$('terms').checked = true;
  q.$('terms').dispatchEvent(new q.window.Event('change'));
  await q.settle();
  assert.deepEqual(q.sent('save_settings').pop(), {patch: {term_packs: ['business', 'idioms', 'ko-slang']}});
  assert.equal(q.$('terms-label').textContent, en.start.terms_default);
  q.close();
});

test('switches save their keys and a failed save says so', async () => {
  const p = await start({settings: {mode: 'room'}, answers: {save_settings: new Error('disk full')}});
  p.$('speakers').checked = true;
  p.$('speakers').dispatchEvent(new p.window.Event('change'));
  p.$('room-view').checked = true;
  p.$('room-view').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  assert.deepEqual(p.sent('save_settings').map((a) => a.patch), [{speakers: true}, {room_view: true}]);
  assert.equal(p.$('speakers').checked, true, 'kept until the next settings event');
  assert.ok(p.document.querySelector('.toast').textContent.includes('disk full'));
  p.emit('settings', Object.assign({}, p.settings, {mode: 'room', speakers: false}));
  await p.settle();
  assert.equal(p.$('speakers').checked, false);
  p.close();
});

test('the resume offer, by the interrupted meeting\'s mode', async () => {
  const cases = [['talk', en.start.resume.presenting], ['in_person', en.start.resume.meeting],
    [{mode: 'watching'}, en.start.resume.watching], ['room', null], [null, null]];
  for (const [mode, label] of cases) {
    const p = await start({interrupted: mode});
    assert.equal(p.$('resume').hidden, label === null, String(mode));
    if (label) assert.equal(p.$('resume-go').textContent, label);
    p.close();
  }
  const p = await start({interrupted: 'talk', storage: {local: {'lumra.face_next': '1'}}});
  p.$('resume-go').click();
  p.$('resume-go').click();
  await p.settle();
  assert.deepEqual(p.sent('set_mode'), [{mode: 'talk', start: true}]);
  assert.equal(p.window.localStorage.getItem('lumra.face_next'), null);
  assert.equal(p.sent('plugin:window|close').length, 1);
  p.close();
  const q = await start({interrupted: 'online', answers: {interrupted_meeting_dismiss: new Error('x')}});
  q.$('resume-dismiss').click();
  await q.settle();
  assert.equal(q.$('resume').hidden, true);
  assert.equal(q.sent('interrupted_meeting_dismiss').length, 1);
  q.$('open-saved').click();
  q.$('open-settings').click();
  await q.settle();
  assert.deepEqual(q.sent('open_window'), [{label: 'saved'}, {label: 'settings'}]);
  q.close();
});

test('another interface language redraws the page in it and keeps the chosen mode', async () => {
  const p = await start({settings: {mode: 'room'}, interrupted: 'talk'});
  p.document.querySelector('[data-row="one_on_one"]').click();
  await p.settle();
  p.emit('settings', Object.assign({}, p.settings, {mode: 'room', ui_language: 'ko'}));
  await p.settle(20);
  assert.equal(p.document.documentElement.lang, 'ko');
  assert.equal(p.checked(), 'one_on_one');
  assert.equal(p.$('start').textContent, ko.home.start_conversation);
  assert.equal(p.document.querySelector('.titlebar .title').textContent, ko.start.window);
  assert.equal(p.$('resume-go').textContent, ko.start.resume.presenting);
  assert.equal(p.sent('interrupted_meeting').length, 2);
  assert.equal(p.document.querySelector('[data-i18n="start.title"]').textContent, ko.start.title);
  p.close();
});
