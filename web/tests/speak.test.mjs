// The speak window against a fake of the commands.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const rules = require('../pages/speak/speak.js');

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js', 'pages/speak/speak.js'];
const EVIL = '<img src=x onerror="window.pwned=1">';
const CAMERA = {enabled: true, error: null, in_use: false, no_webcam: false, on: false, support: 'ready',
  webcam: null};

async function speak(o = {}) {
  const answers = Object.assign({
    get_settings: {settings: {ui_language: 'en', my_speech_speak: !!o.speak}},
    camera_status: o.camera === undefined ? CAMERA : o.camera,
  }, o.answers);
  const p = await page({path: 'speak.html', html: readWeb('speak.html'), kit: KIT, answers,
    storage: o.storage});
  await p.window.SpeakPage.loaded;
  await p.settle();
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  const send = async (payload) => {
    p.emit('my-speech', payload);
    await p.settle();
  };
  return Object.assign(p, {sent, send, $: (id) => p.document.getElementById(id)});
}

test('the page starts my speech once, and shows lines as text, four at most', async () => {
  const p = await speak();
  assert.equal(p.sent('my_speech_start').length, 1);
  assert.equal(p.$('status').textContent, en.speak.starting);
  assert.equal(p.$('stage').textContent, en.speak.empty);
  await p.send({kind: 'state', state: 'listening', device: 'USB Mic'});
  assert.equal(p.$('status').textContent, en.speak.listening.replace('{device}', 'USB Mic'));
  for (let id = 1; id <= 5; id++) {
    await p.send({kind: 'line', id, source: '안녕 ' + id, target: 'Hello ' + id + ' ' + EVIL, mine: true,
      lang: {source: 'ko', target: 'en'}, numbers: id === 5 ? ['3', '4'] : []});
  }
  await p.send({kind: 'line', id: 4, source: '다시', target: 'Again', lang: {source: 'ko', target: 'en'}});
  const rows = [...p.document.querySelectorAll('.s-line .s-target')].map((e) => e.textContent);
  assert.deepEqual(rows, ['Hello 2 ' + EVIL, 'Hello 3 ' + EVIL, 'Hello 5 ' + EVIL, 'Again']);
  assert.equal(p.window.pwned, undefined);
  assert.match(p.$('stage').textContent, new RegExp(en.speak.check_numbers + ' · 3, 4'));
  p.close();
});

test('the live line dims its masked words and goes with its final line', async () => {
  const m = rules.emptyModel();
  rules.apply(m, {kind: 'partial', id: 9, source: '오늘', tail: '회의'});
  assert.deepEqual([m.live.source, m.live.target], ['오늘 회의', '']);
  rules.apply(m, {kind: 'draft', id: 9, source: '오늘 회의', target: 'Today we meet', masked: 2});
  rules.apply(m, {kind: 'partial', id: 9, source: '오늘 회의는', tail: ''});
  assert.deepEqual([m.live.source, m.live.target, m.live.masked], ['오늘 회의는', 'Today we meet', 2]);
  rules.apply(m, {kind: 'line', id: 9, source: '오늘 회의는', target: ''});
  assert.equal(m.live, null);
  assert.deepEqual([m.lines[0].target, m.lines[0].error], ['오늘 회의는', true]);

  const p = await speak();
  await p.send({kind: 'state', state: 'listening', device: 'Mic'});
  await p.send({kind: 'draft', id: 2, source: 's', target: 'one two three', masked: 2});
  assert.equal(p.document.querySelector('.s-live .s-dim').textContent, 'two three');
  await p.send({kind: 'discard', id: 2});
  assert.equal(p.document.querySelector('.s-live'), null);
  p.close();
});

test('the status follows the first rule that applies', () => {
  const cases = [
    [{state: {kind: 'state', state: 'failed', code: 'korean-missing'}}, 'speak.failed.korean_missing'],
    [{state: {state: 'failed', code: 'no-room', free_mb: 1, needed_mb: 2}}, 'speak.failed.no_room'],
    [{state: {state: 'failed', code: 'no-room', needed_mb: 2}}, 'speak.failed.no_room_unknown'],
    [{state: {state: 'failed', code: 'engine', error: 'x'}}, 'speak.failed.other'],
    [{state: {state: 'permission', denied: true}}, 'speak.mic_denied'],
    [{state: {state: 'permission', denied: false}}, 'speak.mic_asking'],
    [{state: {state: 'loading', what: 'translation model'}}, 'captions.loading_translation'],
    [{state: {state: 'loading', what: 'speech recognition'}}, 'captions.loading_recognition'],
    [{state: {state: 'loading'}}, 'speak.loading'],
    [{state: {state: 'listening'}, notice: {notice: 'recognition-on-cpu'}}, 'speak.slow'],
    [{state: {state: 'listening'}, notice: {notice: 'translation-unavailable'}}, 'speak.no_translation'],
    [{state: {state: 'listening', device: 'recording'}}, 'speak.listening_recording'],
  ];
  for (const [m, key] of cases) {
    const s = rules.status(Object.assign(rules.emptyModel(), m));
    assert.equal(s.parts[0][0], key, JSON.stringify(m));
  }
  const memory = rules.status(Object.assign(rules.emptyModel(), {state: {state: 'listening'}, memory: true,
    voice: {kind: 'voice', state: 'failed', code: 'same-device'}}));
  assert.deepEqual(memory.parts.map((p) => p[0]), ['speak.listening', 'speak.memory', 'speak.voice.same_device']);
  const own = rules.status(Object.assign(rules.emptyModel(), {state: {state: 'listening'},
    voice: {kind: 'voice', state: 'on', own: true, slow: true}}));
  assert.equal(own.aiVoice, true);
  assert.equal(own.parts[1][0], 'speak.voice.slow');
  const failed = rules.status(Object.assign(rules.emptyModel(), {state: {state: 'failed', code: 'models-missing'},
    memory: true}));
  assert.equal(failed.parts.length, 1);
  assert.equal(failed.getModel, true);
});

test('pause stops and resumes my speech, and read aloud saves the switch', async () => {
  const p = await speak({answers: {my_speech_speak: new Error('no')}});
  await p.send({kind: 'state', state: 'listening', device: 'Mic'});
  p.$('pause').click();
  await p.settle();
  assert.equal(p.sent('my_speech_stop').length, 1);
  assert.equal(p.$('status').textContent, en.speak.paused);
  await p.send({kind: 'line', id: 1, source: 'a', target: 'ignored while paused'});
  assert.equal(p.$('stage').textContent, en.speak.empty);
  p.$('pause').click();
  await p.settle();
  assert.equal(p.sent('my_speech_start').length, 2);
  p.$('read-aloud').click();
  await p.settle();
  assert.deepEqual(p.sent('my_speech_speak'), [{on: true}]);
  assert.equal(p.$('read-aloud').getAttribute('aria-pressed'), 'false');  // refused: back
  p.close();
});

test('the text size is kept between 20 and 96 px', async () => {
  assert.deepEqual([rules.clampSize('12'), rules.clampSize(200), rules.clampSize('x'), rules.clampSize(44)],
    [20, 96, 40, 44]);
  const p = await speak({storage: {local: {'speak-size': '92'}}});
  p.$('larger').click();
  p.$('larger').click();
  assert.equal(p.window.localStorage.getItem('speak-size'), '96');
  p.close();
});

test('the camera strip follows the status', async () => {
  const cases = [
    [{enabled: false}, null],
    [Object.assign({}, CAMERA, {on: true, in_use: true, webcam: 'Cam ' + EVIL, no_webcam: true}),
      'speak.camera.live_webcam', 'off'],
    [Object.assign({}, CAMERA, {on: true}), 'speak.camera.on_note', 'off'],
    [Object.assign({}, CAMERA, {support: 'missing'}), 'speak.camera.missing', null],
    [Object.assign({}, CAMERA, {support: 'not-set-up', error: 'cancelled'}), 'speak.camera.cancelled', 'set-up'],
    [Object.assign({}, CAMERA, {support: 'not-set-up', error: 'set-up: denied'}), 'speak.camera.setup_failed',
      'set-up'],
    [Object.assign({}, CAMERA, {support: 'not-set-up'}), 'speak.camera.set_up_note', 'set-up'],
    [Object.assign({}, CAMERA, {error: 'no font'}), 'speak.camera.failed', 'on'],
    [CAMERA, 'speak.camera.ready_note', 'on'],
  ];
  for (const [status, key, action] of cases) {
    const v = rules.cameraView(status);
    if (key === null) {
      assert.equal(v, null);
      continue;
    }
    assert.equal(v.note[0][0], key, JSON.stringify(status));
    assert.equal(v.action, action);
  }

  let camera = Object.assign({}, CAMERA, {support: 'not-set-up'});
  const p = await speak({camera: () => camera, answers: {
    camera_set_up: () => (camera = Object.assign({}, CAMERA)),
    camera_on: () => (camera = Object.assign({}, CAMERA, {on: true, in_use: true, webcam: 'Cam ' + EVIL})),
  }});
  assert.equal(p.$('cam').hidden, false);
  p.$('cam-btn').click();
  await p.settle(10);
  assert.equal(p.sent('camera_on').length, 1);  // a set-up that ends ready turns the camera on
  assert.match(p.$('cam-note').textContent, /Cam <img/);
  assert.equal(p.window.pwned, undefined);
  p.close();
});
