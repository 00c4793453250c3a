// Getting ready: the steps, the bar that never goes back, the warm-up before the first
// line and the row while the user's own words show.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, collapseText, ev} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const gr = require('../captions/getting-ready.js');
const en = require('../i18n/en.json');

const marks = (steps) => steps.map((s) => s.id + ':' + s.mark).join(' ');

test('warm-up steps in the order the engine reports them, with their marks', () => {
  const table = [
    {reported: [], listening: false, translates: true, input: 'mic',
     want: 'mic:current translation:waiting recognition:waiting captions:waiting'},
    {reported: ['speech recognition', 'translation model'], listening: false, translates: true, input: 'sound',
     want: 'sound:done recognition:done translation:current captions:waiting'},
    {reported: ['translation model', 'speech recognition', 'reverse speech recognition'], listening: false,
     translates: true, input: 'mic', want: 'mic:done translation:done recognition:current captions:waiting'},
    {reported: ['recognition model'], listening: false, translates: false, input: 'sound',
     want: 'sound:done recognition:current captions:waiting'},
    {reported: ['speech recognition'], listening: true, translates: true, input: 'mic',
     want: 'mic:done recognition:done translation:done captions:current'},
  ];
  for (const c of table) {
    assert.equal(marks(gr.warmSteps(c.reported, c.listening, c.translates, c.input)), c.want, c.want);
  }
});

test('the status text and fill of each step; the bar never goes back', () => {
  const t = (k, v) => (v && v.language ? k + '(' + v.language + ')' : k);
  assert.deepEqual(gr.readyLine('', t, 'Korean'), {text: 'captions.ready.title', fill: 0.12});
  assert.deepEqual(gr.readyLine('reverse speech recognition', t, 'Korean'),
      {text: 'captions.ready.title · captions.ready.reverse(Korean)', fill: 0.9});
  assert.equal(gr.readyLine('recognition model', t).fill, 0.72);
  assert.equal(gr.readyFill(0.72, 0.4, false), 0.72);
  assert.equal(gr.readyFill(0.72, 0.4, true), 0.4, 'a hidden bar starts again');
  assert.equal(gr.readyRow({mine: true}, true), 'live');
  assert.equal(gr.readyRow({}, true), 'step');
  assert.equal(gr.readyRow({}, false), 'status');
  assert.equal(gr.warmTitle('', false, () => 'Getting ready…'), 'Getting ready');
  assert.equal(gr.warmTitle('x', false, (k) => (k === 'captions.ready.title' ? 'Getting ready...' : 'y')),
      'Getting ready · y');
  assert.equal(gr.clearsRunInfo({kind: 'state', state: 'loading', what: 'reverse speech recognition'}), false);
  assert.equal(gr.clearsRunInfo({kind: 'state', state: 'loading', what: 'translation model'}), true);
  assert.equal(gr.startsRun({kind: 'state', state: 'loading', what: 'translation model'}), false);
  assert.equal(gr.startsRun({kind: 'state', state: 'loading', what: ''}), true);
});

const steps = (p) => Array.from(p.$('warmup').querySelectorAll('.w-step'), (li) =>
  li.querySelector('.w-label').textContent + ':' + li.className.replace('w-step ', ''));

test('loading in the preview\'s order: the bar stays at 0.72 and recognition lists first', async () => {
  const p = await captionsPage();
  assert.equal(p.$('warmup').hidden, false, 'the start step shows the warm-up at load');
  assert.equal(p.$('ready-bar').dataset.fill, '0.12');
  p.engine(ev.state('loading', {what: 'speech recognition'}));
  p.engine(ev.state('loading', {what: 'translation model'}));
  assert.equal(p.$('ready-bar').dataset.fill, '0.72');
  assert.deepEqual(steps(p), ['Computer sound:done', 'Speech recognition:done', 'Translation:current', 'Captions:waiting']);
  assert.equal(p.text('state'), en.captions.ready.status);
  assert.equal(p.text('save-state'), en.captions.ready.soon);
  assert.equal(p.$('warmup').querySelector('.w-title').textContent, 'Loading the translation model');
  p.engine(ev.state('listening', {device: 'Mic'}));
  assert.equal(p.$('ready-bar').hidden, true);
  assert.ok(p.$('warmup').classList.contains('heard'), 'still, nothing moving');
  assert.equal(p.$('warmup').querySelector('.w-title').textContent, en.captions.ready.speak);
  assert.deepEqual(steps(p).slice(-1), ['Captions:current']);
  assert.equal(p.text('save-state'), en.captions.saving_off);
  p.engine(ev.line(1, 'Hi.', '안녕.'));
  assert.equal(p.$('warmup').hidden, true);
  p.close();
});

test('same-language captions load no translation model', async () => {
  const p = await captionsPage({settings: {caption_language: 'same', source: 'mic'}});
  p.engine(ev.state('loading', {what: 'speech recognition'}));
  assert.deepEqual(steps(p), ['Microphone:done', 'Speech recognition:current', 'Captions:waiting']);
  p.close();
});

test('with lines of an earlier run on screen the row names the step and no warm-up shows', async () => {
  const p = await captionsPage();
  p.engine(ev.state('listening', {device: 'Mic'}), ev.line(1, 'Hi.', '안녕.'));
  p.engine(ev.state('loading', {what: 'translation model'}));
  assert.equal(p.$('warmup').hidden, true);
  assert.equal(p.text('state'), 'Getting ready · loading the translation model');
  assert.equal(collapseText(p.$('cur').querySelector('.ko')), '안녕.');
  p.close();
});

test('the user\'s own words while loading keep the row live for the run', async () => {
  const p = await captionsPage();
  p.engine(ev.state('loading', {what: 'translation model'}));
  p.emit('my-line', {kind: 'partial', id: 1, said: 'Hello'});
  assert.equal(p.text('state'), 'Listening');
  p.engine(ev.state('loading', {what: 'speech recognition'}));
  assert.equal(p.text('state'), 'Listening');
  assert.equal(p.$('ready-bar').dataset.fill, '0.72', 'the bar still fills');
  p.close();
});
