// The speak-to-type card: the view-to-card rules and the page that paints them.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const {typingView, TYPING_FAILED} = require('../pages/typing/typing.js');

const lookup = (key) => key.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), en);
const t = (key, values) => String(lookup(key) ?? key).replace(/\{(\w+)\}/g, (_, n) => values?.[n] ?? '');
const keys = (k) => 'label:' + k;
const card = (view) => typingView(view, t, keys);
const names = (c) => c.buttons.map((b) => b.name);

test('phases: status, words, hint, buttons and the dot', () => {
  const base = {text: 'Hello', draft: 'wor', tone: 'polite', keys: 'Alt+Space'};
  const cases = [
    [undefined, '', null, '', [], false, false],
    [{}, '', null, '', [], false, false],
    [{phase: 'loading'}, en.typing.loading, null, '', ['cancel'], true, false],
    [{...base, phase: 'listening'}, en.typing.listening, {text: 'Hello', draft: 'wor'}, en.typing.hold_hint,
      ['tone', 'cancel'], false, false],
    [{...base, phase: 'listening', toggle: true}, en.typing.listening, {text: 'Hello', draft: 'wor'},
      'Press label:Alt+Space again to finish', ['tone', 'cancel'], false, false],
    [{...base, phase: 'finishing'}, en.typing.finishing, {text: 'Hello', draft: 'wor'}, '', ['tone', 'cancel'],
      true, false],
    [{...base, phase: 'preview'}, en.typing.preview, {text: 'Hello', draft: ''}, en.typing.preview_hint,
      ['tone', 'cancel', 'insert'], false, false],
    [{...base, phase: 'preview', rewriting: true}, en.typing.rewriting, {text: 'Hello', draft: ''},
      en.typing.preview_hint, ['tone', 'cancel'], true, false],
    [{...base, phase: 'typing'}, en.typing.typing, {text: 'Hello', draft: ''}, '', [], true, false],
    [{...base, phase: 'done', undo: true}, en.typing.done, {text: 'Hello', draft: ''}, '', ['undo'], false, false],
    [{...base, phase: 'done', undo: false}, en.typing.done, {text: 'Hello', draft: ''}, '', [], false, false],
    [{phase: 'undone'}, en.typing.undone, null, '', [], false, false],
    [{phase: 'expired'}, en.typing.expired, null, '', [], false, false],
    [{phase: 'not_ready'}, en.typing.not_ready, null, '', [], false, false],
    [{phase: 'slow'}, en.typing.slow, null, '', [], false, true],
    [{phase: 'permission'}, en.typing.permission, null, '', [], false, true],
    [{phase: 'whatever'}, '', null, '', [], false, false],
  ];
  for (const [view, status, words, hint, buttons, busy, warning] of cases) {
    const c = card(view);
    const what = JSON.stringify(view);
    assert.equal(c.status, status, what);
    assert.deepEqual(c.words, words, what);
    assert.equal(c.hint, hint, what);
    assert.deepEqual(names(c), buttons, what);
    assert.equal(c.busy, busy, what);
    assert.equal(c.warning, warning, what);
  }
});

test('failures: own words, undo failures, and the rest with the error', () => {
  const cases = [
    [{code: 'insert-clipboard', text: 'kept text'}, en.typing.failed.insert_clipboard, 'kept text'],
    [{code: 'insert-no-target', text: 'kept text'}, en.typing.failed.insert_no_target, 'kept text'],
    [{code: 'insert-unconfirmed', text: 'kept text'}, en.typing.failed.insert_unconfirmed, 'kept text'],
    [{code: 'insert-unsure', text: '회의를 dog じゅんびできました move', unsure: 'dog じゅんびできました move'},
      en.typing.failed.insert_unsure.replace('{from}', 'dog じゅんびできまし…'), '회의를 dog じゅんびできました move'],
    [{code: 'insert-unsure', text: 'short 😀 text', unsure: '😀 text'},
      en.typing.failed.insert_unsure.replace('{from}', '😀 text'), 'short 😀 text'],
    [{code: 'insert-held', text: '회의를 금요일로 옮길 수 있을까요?', rest: '금요일로 옮길 수 있을까요?'},
      en.typing.failed.insert_held.replace('{from}', '금요일로 옮길 수 있을…'), '회의를 금요일로 옮길 수 있을까요?'],
    [{code: 'undo-blocked'}, en.typing.failed.undo, null],
    [{code: 'engine', error: 'it broke'}, 'Couldn\'t start: it broke', null],
    [{code: 'engine'}, 'Couldn\'t start: engine', null],
    [{code: 'no-room', free_mb: 1, needed_mb: 2}, en.typing.failed.no_room, null],
  ];
  for (const [view, status, text] of cases) {
    const c = card({phase: 'failed', ...view});
    assert.equal(c.status, status, view.code);
    assert.equal(c.words ? c.words.text : null, text, view.code);
    assert.equal(c.warning, true);
  }
  for (const code of TYPING_FAILED) assert.ok(lookup('typing.failed.' + code), code);
});

test('the tone button reads casual only for "casual"', () => {
  assert.equal(card({phase: 'listening', tone: 'casual'}).buttons[0].label, en.typing.tone.casual);
  assert.equal(card({phase: 'listening', tone: 'CASUAL'}).buttons[0].label, en.typing.tone.polite);
});

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js', 'shared/shortcut-keys.js',
  'pages/typing/typing.js'];

test('the page paints the views it gets, as text, and sends its clicks back', async () => {
  const evil = '<img src=x onerror="window.pwned=1">';
  const p = await page({path: 'typing.html', html: readWeb('typing.html'), kit: KIT, answers: {
    get_settings: {settings: {ui_language: 'en'}},
    speak_to_type_view: {phase: 'preview', text: 'Hi ' + evil, draft: '', tone: 'polite'},
    speak_to_type_act: null,
  }});
  await p.window.TypingPage.loaded;
  await p.settle();
  const $ = (id) => p.document.getElementById(id);
  assert.equal($('status').textContent, en.typing.preview);
  assert.equal($('text').textContent, 'Hi ' + evil);
  assert.equal(p.window.pwned, undefined);
  assert.equal($('text').querySelector('img'), null);
  const insert = $('buttons').querySelector('[data-action="insert"]');
  insert.click();
  await p.settle();
  assert.deepEqual(p.calls.filter((c) => c.name === 'speak_to_type_act').map((c) => c.args), [{action: 'insert'}]);

  p.emit('speak-to-type', {phase: 'done', text: 'Hi', undo: false});
  await p.settle();
  assert.equal($('status').textContent, en.typing.done);
  assert.equal($('buttons').hidden, true);
  p.emit('speak-to-type', {});
  await p.settle();
  assert.equal($('status').textContent, '');
  assert.equal($('words').hidden, true);
  p.close();
});
