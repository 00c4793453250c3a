// The end-of-meeting card against a fake of the commands.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js', 'shared/modal.js',
  'captions/personal.js', 'captions/notes.js', 'captions/ask.js', 'pages/ended/ended.js'];
const EVIL = '<img src=x onerror="window.pwned=1">';
const CARD = {started: Date.UTC(2026, 0, 5, 9, 0), ended: Date.UTC(2026, 0, 5, 10, 0), saved: false,
  notes: {summary: {text: 'Agreed ' + EVIL + ' mail ana@example.com'}, topics: [], decisions: [],
    actions: [{task: 'Call ' + EVIL}]},
  no_notes: null, marks: [{id: 4, at: 1, label: 'L ' + EVIL, speaker: 1, source: 'M ' + EVIL, target: null}],
  translation: null, made: {app: 'Lumra 0.1.6', server: false}, pair: {source: 'en', target: 'ko'},
  lines: 9, ask: true, ask_minutes: 5};

async function ended(o = {}) {
  let card = o.card === undefined ? CARD : o.card;
  const answers = Object.assign({
    get_settings: {settings: {ui_language: 'en', mask_personal: !!o.mask}},
    ended_card: () => card,
  }, o.answers);
  const p = await page({path: 'ended.html', html: readWeb('ended.html'), kit: KIT, answers});
  await p.window.EndedPage.loaded;
  await p.settle();
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  return Object.assign(p, {sent, $: (id) => p.document.getElementById(id), setCard: (c) => (card = c)});
}

test('no card: only that it is gone', async () => {
  const p = await ended({card: null});
  assert.equal(p.$('card').textContent, en.ended.gone);
  assert.equal(p.$('ask-area').hidden, true);
  p.close();
});

test('the card draws its notes and marks as text, masked when asked', async () => {
  const p = await ended({mask: true});
  const text = p.$('card').textContent;
  assert.ok(text.includes('Agreed ' + EVIL));
  assert.ok(text.includes('L ' + EVIL) && text.includes('M ' + EVIL) && text.includes('Call ' + EVIL));
  assert.ok(!text.includes('ana@example.com'));
  assert.equal(p.document.querySelectorAll('img').length, 0);
  assert.ok(text.includes(en.ended.gone_on_close));
  assert.equal(p.$('ask-hint').textContent, en.ended.ask_hint.replace('{count}', '5'));
  p.close();
});

test('why there are no notes', async () => {
  for (const [why, key] of [['off', 'no_notes_off'], ['late', 'no_notes_late'], ['little', 'no_notes_little']]) {
    const p = await ended({card: Object.assign({}, CARD, {no_notes: why,
      notes: {summary: null, topics: [], decisions: [], actions: []}})});
    assert.ok(p.$('card').textContent.includes(en.ended[key]), why);
    assert.ok(p.document.querySelector('.n-marks'), why);
    p.close();
  }
});

test('questions go to the card, answers come back, and closing shuts the box', async () => {
  const p = await ended();
  const field = p.document.querySelector('.ask-input');
  field.value = '  what was agreed?  ';
  field.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Enter'}));
  await p.settle();
  const sent = p.sent('ended_ask');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].question, 'what was agreed?');
  p.emit('engine', {kind: 'answer', id: sent[0].id, outcome: 'found', text: 'The plan ' + EVIL, lines: [4],
    quotes: [{id: 4, speaker: 2, source: 'dicho', target: 'said ' + EVIL}]});
  await p.settle();
  assert.ok(p.$('ask').textContent.includes('The plan ' + EVIL));
  p.document.querySelector('.ask-src [data-lines]').click();
  await p.settle();
  assert.ok(p.$('quotes').textContent.includes('said ' + EVIL));
  assert.ok(p.$('quotes').textContent.includes('dicho'));
  p.emit('ended-ask', {open: false});
  await p.settle();
  assert.equal(p.$('ask-hint').textContent, en.ended.ask_closed);
  assert.equal(p.document.querySelectorAll('img').length, 0);
  // A new card clears the question and its answer.
  p.setCard(Object.assign({}, CARD, {started: 7, saved: true}));
  p.emit('ended-card');
  await p.settle(10);
  assert.equal(p.document.querySelector('.ask-q'), null);
  assert.ok(p.$('card').textContent.includes(en.ended.saved));
  p.close();
});

test('save, copy and print', async () => {
  const p = await ended({answers: {'plugin:dialog|save': '/tmp/x.md', saved_notes_print: new Error('no')}});
  let printed = 0;
  p.window.print = () => ++printed;
  const by = (label) => [...p.document.querySelectorAll('.e-bar button')].find((b) => b.textContent === label);
  by(en.ended.save).click();
  await p.settle(10);
  const exported = p.sent('saved_notes_export');
  assert.equal(exported[0].path, '/tmp/x.md');
  assert.equal(p.document.querySelector('.app-toast.show').textContent, 'Exported to /tmp/x.md');
  assert.match(exported[0].text, /^---\ngenerator: "Lumra 0\.1\.6"/);
  assert.ok(exported[0].text.includes('\\<img'));
  by('⋯').click();
  await p.settle();
  by(en.saved.copy).click();
  await p.settle(10);
  assert.equal(p.sent('saved_notes_copy').length, 1);
  by('⋯').click();
  await p.settle();
  by(en.saved.print).click();
  await p.settle(10);
  assert.equal(printed, 1);
  p.close();
});

test('a card being made names its meeting and shows nothing of the card before it', async () => {
  const p = await ended({card: Object.assign({}, CARD, {saved: true})});
  p.emit('ended-ask', {open: false});
  await p.settle();
  assert.equal(p.$('ask-hint').textContent, en.ended.ask_closed);
  const next = {started: Date.UTC(2026, 0, 5, 11, 33), ended: Date.UTC(2026, 0, 5, 11, 37), making: true,
    ask: false};
  p.setCard(next);
  p.emit('ended-card');
  await p.settle(10);
  const text = p.$('card').textContent;
  assert.ok(text.includes(en.ended.title) && text.includes(en.notes.making), text);
  assert.equal(p.document.querySelector('.e-span').textContent, p.window.EndedPage.spanText(next, 'en'));
  for (const gone of [en.ended.saved, 'Agreed', 'L <img', en.ended.save, en.ended.gone_on_close])
    assert.ok(!text.includes(gone), gone);
  assert.equal(p.document.querySelector('.e-bar'), null);
  assert.equal(p.$('ask-area').hidden, true);
  // The earlier meeting's questions closing again changes nothing here.
  p.emit('ended-ask', {open: false});
  await p.settle();
  assert.equal(p.$('ask-area').hidden, true);
  // Then the card itself comes, taking questions.
  p.setCard(Object.assign({}, CARD, {started: next.started, ended: next.ended}));
  p.emit('ended-card');
  await p.settle(10);
  assert.ok(!p.$('card').textContent.includes(en.notes.making));
  assert.equal(p.$('ask-area').hidden, false);
  assert.equal(p.$('ask-hint').textContent, en.ended.ask_hint.replace('{count}', '5'));
  p.close();
});
