// The rehearsal window's controller against a fake of the commands and a clock the test
// moves, and the page drawing what the model said as text.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const R = require('../pages/rehearsal/rehearsal.js');

const FB = (tag) => ({intentSummary: tag, missingOrUnclear: 'm', suggestedWording: 'w'});
const settle = () => new Promise((r) => setTimeout(r, 0));

// Calls wait until the test answers them.
function rig(wall = 1000) {
  const calls = [];
  let now = 0;
  const c = R.rehearsalController({
    invoke: (name, args) => new Promise((resolve, reject) => calls.push({name, args, resolve, reject})),
    now: () => now, wall: () => wall,
  });
  return {c, calls, s: c.state, move: (ms) => { now += ms; }, last: () => calls[calls.length - 1]};
}

test('a start, three answers and the recap stop the session by themselves', async () => {
  const r = rig();
  r.c.start('  budget review ', 'ko');
  assert.deepEqual(r.last().args, {id: 1000, scenario: 'budget review', language: 'ko'});
  assert.equal(r.s.busy, true);
  r.last().resolve({id: 1000, generation: 1, questions: ['a', 'b', 'c'], answers: [], feedback: [], remaining: 300});
  await settle();
  assert.equal(r.s.busy, false);
  for (let i = 1; i <= 3; i++) {
    r.c.answer(' answer ' + i + ' ');
    assert.deepEqual(r.last().args, {id: 1000, answer: 'answer ' + i});
    r.c.answer('ignored while busy');
    assert.equal(r.calls.filter((c) => c.name === 'rehearsal_answer').length, i);
    r.last().resolve({id: 1000, generation: i + 1, questions: ['a', 'b', 'c'],
      answers: Array(i).fill('x'), feedback: Array.from({length: i}, (_, k) => FB('f' + k)), remaining: 200});
    await settle();
  }
  assert.equal(r.s.active, false);
  assert.equal(r.s.error, null);
  assert.equal(r.last().name, 'rehearsal_stop');
  assert.equal(r.s.result.feedback.length, 3);
});

test('refusals: the ending codes make it inactive, the generation follows the refusal', async () => {
  for (const [code, stays] of [['stale', false], ['expired', false], ['meeting-active', false],
    ['timeout', true], ['malformed', true]]) {
    const r = rig();
    r.c.start('s', 'en');
    r.last().resolve({id: 1000, generation: 1, questions: ['a', 'b', 'c'], answers: [], feedback: [], remaining: 300});
    await settle();
    r.c.answer('x');
    r.last().reject({code, id: 1000, generation: 5});
    await settle();
    assert.equal(r.s.error, code);
    assert.equal(r.s.active, stays, code);
    if (stays) {
      // The next answer counts on from the refusal's generation: waiting events of 6 count.
      r.c.answer('y');
      r.c.waiting({id: 1000, generation: 6});
      assert.equal(r.s.waiting, true, code);
    }
  }
  const r = rig();
  r.c.start('s', 'en');
  r.last().reject(new Error('boom'));
  await settle();
  assert.equal(r.s.error, 'boom');
  assert.equal(en.rehearsal.errors.unavailable.length > 0, true);
  assert.equal(R.rehearsalError('boom'), 'rehearsal.errors.unavailable');
  assert.equal(R.rehearsalError('model-busy'), 'rehearsal.errors.model-busy');
});

test('answers too long or blank never reach the program', async () => {
  const r = rig();
  r.c.start('s', 'en');
  r.last().resolve({id: 1000, generation: 1, questions: ['a', 'b', 'c'], answers: [], feedback: [], remaining: 300});
  await settle();
  const n = r.calls.length;
  r.c.answer('   ');
  r.c.answer('한'.repeat(3001));
  assert.equal(r.calls.length, n);
  assert.equal(r.s.error, 'invalid-input');
  r.c.answer('😀'.repeat(3000));  // counted in characters, not code units
  assert.equal(r.calls.length, n + 1);
});

test('only the latest call of the current start counts; ids never repeat', async () => {
  const r = rig(5000);
  r.c.start('one', 'en');
  const first = r.last();
  r.c.start('two', 'en');
  const second = r.last();
  assert.equal(first.args.id, 5000);
  assert.equal(second.args.id, 5001, 'two starts in one millisecond');
  first.resolve({id: 5000, generation: 1, questions: ['old'], answers: [], feedback: [], remaining: 300});
  await settle();
  assert.equal(r.s.result, null);
  assert.equal(r.s.busy, true, 'the older call does not end the newer one');
  second.resolve({id: 5001, generation: 1, questions: ['new'], answers: [], feedback: [], remaining: 300});
  await settle();
  assert.deepEqual(r.s.result.questions, ['new']);
  // An outcome after a stop is ignored.
  r.c.answer('x');
  const late = r.last();
  r.c.stop('stopped');
  late.resolve({id: 5001, generation: 2, questions: ['new'], answers: ['x'], feedback: [FB('f')], remaining: 1});
  await settle();
  assert.equal(r.s.result.answers.length, 0);
  assert.equal(r.s.error, 'stopped');
});

test('suspension, waiting and the timer', async () => {
  const r = rig();
  r.c.start('s', 'en');
  r.c.waiting({id: 1000, generation: 2});
  assert.equal(r.s.waiting, false, 'another generation');
  r.c.waiting({id: 1000, generation: 1});
  assert.equal(r.s.waiting, true);
  r.c.suspended({id: 999});
  assert.equal(r.s.active, true);
  r.c.suspended({id: 1000});
  assert.equal(r.s.active, false);
  assert.equal(r.s.error, 'meeting-active');

  const t = rig();
  t.c.start('s', 'en');
  // The program says fewer seconds are left than the page thought.
  t.last().resolve({id: 1000, generation: 1, questions: ['a', 'b', 'c'], answers: [], feedback: [], remaining: 10});
  await settle();
  t.move(9001);
  t.c.tick();
  assert.equal(t.c.remaining(), 1);
  assert.equal(t.s.active, true);
  t.move(999);
  t.c.tick();
  assert.equal(t.s.active, false);
  assert.equal(t.s.error, 'expired');
  assert.equal(t.last().name, 'rehearsal_stop');
});

test('the page shows the model text as text and its recap', async () => {
  const EVIL = '<img src=x onerror="window.pwned=1">';
  const answers = {
    get_settings: {settings: {ui_language: 'en'}},
    rehearsal_start: (a) => ({id: a.id, generation: 1, questions: ['Q1 ' + EVIL, 'Q2', 'Q3'], answers: [],
      feedback: [], remaining: 300}),
    rehearsal_answer: (a) => ({id: a.id, generation: 2, questions: ['Q1 ' + EVIL, 'Q2', 'Q3'], answers: [a.answer],
      feedback: [FB('intent ' + EVIL)], remaining: 290}),
    rehearsal_stop: null,
  };
  const p = await page({path: 'rehearsal.html', html: readWeb('rehearsal.html'), answers,
    kit: ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js', 'pages/rehearsal/rehearsal.js']});
  await p.window.RehearsalPage.loaded;
  await p.settle();
  const $ = (id) => p.document.getElementById(id);
  // The page ticks every 250 ms: it must go even when a check fails.
  try {
    assert.equal(p.document.querySelector('h1').textContent, en.rehearsal.title);
    assert.deepEqual([...$('language').options].map((o) => o.value), ['en', 'ko', 'es', 'zh', 'ja']);
    $('scenario').value = 'Budget';
    $('setup').dispatchEvent(new p.window.Event('submit', {cancelable: true}));
    await p.settle();
    assert.equal($('setup').hidden, true);
    assert.equal($('question').textContent, 'Q1 ' + EVIL);
    assert.equal($('progress').textContent, 'Question 1 of 3');
    $('answer').value = 'mine';
    $('answer-form').dispatchEvent(new p.window.Event('submit', {cancelable: true}));
    await p.settle();
    assert.match($('feedback').textContent, /intent <img/);
    assert.equal($('next').hidden, false);
    assert.equal(p.document.querySelector('img'), null);
    $('stop').click();
    await p.settle();
    assert.equal($('status').textContent, en.rehearsal.errors.stopped);
    assert.equal($('recap').hidden, false);
    assert.equal(p.document.querySelectorAll('.r-card').length, 1);
    assert.equal(p.window.pwned, undefined);
    assert.ok(p.calls.some((c) => c.name === 'rehearsal_stop'));
  } finally {
    p.close();
  }
});

test('the practice languages are named in the interface language, their own names beside', async () => {
  const ko = require('../i18n/ko.json');
  for (const [lang, want] of [
    ['en', ['English', 'Korean (한국어)', 'Spanish (Español)', 'Chinese (中文)', 'Japanese (日本語)']],
    ['ko', [ko.settings.languages.en + ' (English)', '한국어', ko.settings.languages.es + ' (Español)',
      ko.settings.languages.zh + ' (中文)', ko.settings.languages.ja + ' (日本語)']],
  ]) {
    const p = await page({path: 'rehearsal.html', html: readWeb('rehearsal.html'),
      answers: {get_settings: {settings: {ui_language: lang}}},
      kit: ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js', 'pages/rehearsal/rehearsal.js']});
    try {
      await p.window.RehearsalPage.loaded;
      await p.settle();
      const $ = (id) => p.document.getElementById(id);
      assert.deepEqual([...$('language').options].map((o) => o.textContent), want, lang);
      // The window's controls are the kit's, not the system's.
      for (const id of ['start', 'close', 'send', 'next', 'stop', 'retry']) assert.ok($(id).classList.contains('btn'), id);
      for (const id of ['scenario', 'language', 'answer']) assert.ok($(id).classList.contains('input'), id);
    } finally {
      p.close();
    }
  }
});
