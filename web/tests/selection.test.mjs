// The selection window against a fake of its commands.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const {polishable, errorKey} = require('../pages/selection/selection.js');

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js', 'shared/pairs.js',
  'pages/selection/selection.js'];
const EVIL = '<img src=x onerror="window.pwned=1">';

async function opened(o = {}) {
  let current = o.current || {text: 'Can we move it?', replace: true, undo: false, id: 1};
  const answers = Object.assign({
    get_settings: {settings: {ui_language: 'en'}},
    selection_current: () => current,
    selection_run: (args) => ({text: 'ran ' + args.task + ' ' + args.tone + ' ' + EVIL, language: 'ko',
      check: ['numbers', 'negation']}),
    selection_replace: null, selection_copy: null, selection_close: null, selection_undo: null,
  }, o.answers);
  const p = await page({path: 'selection.html', html: readWeb('selection.html'), kit: KIT, answers,
    storage: o.storage});
  await p.window.SelectionPage.loaded;
  await p.settle();
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  return Object.assign(p, {sent, $: (id) => p.document.getElementById(id), setCurrent: (c) => (current = c)});
}

test('polishable texts and the error words', () => {
  for (const [text, ok] of [['Hello there', true], ['회의 OK', true], ['会議です', false], ['123', false],
    ['Café', true]]) {
    assert.equal(polishable(text), ok, text);
  }
  for (const [error, key] of [['models-missing', 'selection.errors.models'], ['language', 'selection.errors.language'],
    ['no-room: NoRoomAlongside { free_mb: None, needed_mb: 9 }', 'selection.errors.no_room'],
    ['no-target', 'selection.errors.no_target'], ['accessibility', 'selection.errors.accessibility'],
    ['translation server: stopped', 'selection.errors.failed']]) {
    assert.equal(errorKey(error), key, error);
  }
});

test('a grab is run at once and its result shown as text, with direction and notes', async () => {
  const p = await opened();
  assert.deepEqual(p.sent('selection_run'), [{task: 'translate', text: 'Can we move it?', tone: 'polite'}]);
  assert.equal(p.$('result').textContent, 'ran translate polite ' + EVIL);
  assert.equal(p.window.pwned, undefined);
  assert.equal(p.$('direction').textContent, 'Into Korean');
  assert.equal(p.$('notes').textContent, en.selection.check.numbers + ' ' + en.selection.check.negation);
  assert.equal(p.$('replace').hidden, false);
  p.$('replace').click();
  await p.settle();
  assert.deepEqual(p.sent('selection_replace'), [{text: 'ran translate polite ' + EVIL}]);
  p.close();
});

test('tabs, tones and the same grab twice', async () => {
  const p = await opened({storage: {local: {'selection-tone': 'casual'}}});
  assert.equal(p.sent('selection_run')[0].tone, 'casual');
  p.$('tab-polish').click();
  await p.settle();
  p.$('tone-polite').click();
  await p.settle();
  assert.deepEqual(p.sent('selection_run').slice(1).map((a) => [a.task, a.tone]),
    [['polish', 'casual'], ['polish', 'polite']]);
  assert.equal(p.window.localStorage.getItem('selection-tone'), 'polite');
  assert.equal(p.$('direction').textContent, 'Polished Korean');
  p.emit('selection', null);
  await p.settle();
  assert.equal(p.sent('selection_run').length, 3);  // the same id is not run again
  p.setCurrent({text: '日本語の文です', replace: false, undo: false, id: 2});
  p.emit('selection', null);
  await p.settle();
  assert.equal(p.sent('selection_run').at(-1).task, 'translate');  // not polishable
  assert.equal(p.$('tab-polish').disabled, true);
  assert.equal(p.$('replace').hidden, true);
  p.close();
});

test('only the latest answer is shown', async () => {
  const waiting = [];
  const p = await opened({answers: {selection_run: (args) => new Promise((resolve) =>
    waiting.push(() => resolve({text: args.task, language: 'en', check: []})))}});
  p.$('tab-polish').click();
  await p.settle();
  waiting[1]();
  await p.settle();
  waiting[0]();
  await p.settle();
  assert.equal(p.$('result').textContent, 'polish');
  p.close();
});

test('nothing selected after a replacement offers Undo alone; errors are worded', async () => {
  const p = await opened({current: {text: '', replace: true, undo: true, id: 3},
    answers: {selection_undo: new Error('no-target')}});
  assert.equal(p.sent('selection_run').length, 0);
  assert.equal(p.$('result').textContent, en.selection.replaced);
  assert.equal(p.$('undo').hidden, false);
  assert.equal(p.$('copy').hidden, true);
  assert.equal(p.$('replace').hidden, true);
  p.$('undo').click();
  await p.settle();
  assert.equal(p.$('result').textContent, en.selection.errors.no_target);

  const q = await opened({answers: {selection_run: new Error('models-missing')}});
  assert.equal(q.$('result').textContent, en.selection.errors.models);
  assert.equal(q.$('copy').disabled, true);
  p.close();
  q.close();
});

test('keys: Escape closes, Control+Enter replaces or copies', async () => {
  const p = await opened();
  const key = (init) => p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', init));
  key({key: 'Enter', ctrlKey: true});
  await p.settle();
  assert.equal(p.sent('selection_replace').length, 1);
  key({key: 'Escape'});
  await p.settle();
  assert.equal(p.sent('selection_close').length, 1);

  const q = await opened({current: {text: 'Hi', replace: false, undo: false, id: 1}});
  q.document.dispatchEvent(new q.window.KeyboardEvent('keydown', {key: 'Enter', ctrlKey: true}));
  await q.settle();
  assert.equal(q.sent('selection_copy').length, 1);
  assert.equal(q.sent('selection_replace').length, 0);
  p.close();
  q.close();
});

test('the accessibility refusal says "instead" once, in every language', () => {
  const instead = {ko: /대신/g, ja: /代わりに/g, en: /instead/g, es: /en su lugar|en lugar/g, zh: /改为|改成/g};
  for (const [lang, word] of Object.entries(instead)) {
    const pack = require('../i18n/' + lang + '.json');
    for (const key of ['accessibility', 'accessibility_mac']) {
      assert.ok((pack.selection.errors[key].match(word) || []).length <= 1, lang + ' ' + key);
    }
  }
});
