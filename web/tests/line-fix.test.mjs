// Heard-language labels and the two corrections of a caption line: the language it was
// heard in, and a misheard term.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, ev, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const H = require('../captions/heard-lang.js');
const TF = require('../pages/index/term-fix.js');
const en = require('../i18n/en.json');

const PAIR = {source: 'en', target: 'ko'};

test('which lines carry a label', () => {
  const cases = [
    [{lang: {source: 'en', target: 'ko'}}, false],
    [{lang: {source: 'en', target: 'ko'}, lang_unsure: true}, true],
    [{lang: {source: 'ja', target: 'ko'}}, true],
    [{lang: {source: 'ko', target: 'ko'}}, false],
    [{lang: {source: 'ko', target: 'ko'}, lang_unsure: true}, true],
    [{}, false],
  ];
  for (const [line, want] of cases) assert.equal(H.tagShown(line, PAIR), want, JSON.stringify(line));
});

test('the choices of the fix and when the rest of the meeting can be pinned', () => {
  assert.deepEqual(H.fixChoices(['ja', 'en'], PAIR, null, 'zh'), [
    {code: 'ja', heard: false, mine: false}, {code: 'en', heard: false, mine: false},
    {code: 'ko', heard: false, mine: true}, {code: 'zh', heard: true, mine: false}]);
  assert.deepEqual(H.fixChoices([], null, null, 'ko').map((c) => c.code), ['ko']);
  const meeting = {profile: 'meeting', caption_language: 'translated'};
  assert.equal(H.restOffered(meeting, 'ja', ['ja', 'en'], 'ko'), true);
  assert.equal(H.restOffered(meeting, 'ko', ['ja', 'ko'], 'ko'), false, 'not for my own language');
  assert.equal(H.restOffered({profile: 'meeting', caption_language: 'same'}, 'ja', ['ja'], 'ko'), false);
  assert.equal(H.restOffered(meeting, 'zh', ['ja'], 'ko'), false);
  const keys = [[null, 'room.live.fix_done'], ['same', 'room.live.fix_same'],
    ['forgotten', 'captions.retranslate.forgotten'], ['no-stronger-model', 'room.live.fix_unavailable'],
    ['busy', 'captions.retranslate.failed']];
  for (const [why, key] of keys) assert.equal(H.fixAnswerKey(why), key);
  assert.deepEqual(H.fixPlace({left: 700, top: 500, bottom: 520}, {width: 280, height: 200}, {width: 800, height: 600}),
      {left: 512, top: 294});
  assert.deepEqual(H.improveArgs({source: 'a', target: 'b', lang: {source: 'ja', target: 'ko'}}, {source: 'en'}, 'c'),
      {source: 'a', translation: 'b', sourceLang: 'ja', targetLang: 'ko', correction: 'c'});
  assert.equal(H.improveArgs({source: 'a', target: ''}, PAIR), null);
});

test('a misheard term: a few words of what was heard, and a different spelling', () => {
  const heard = 'We asked  Kubernetes   team about the cooper netis rollout';
  const cases = [['cooper netis', 'cooper netis'], ['  Cooper\nNetis ', 'Cooper Netis'],
    ['We asked Kubernetes team about the', null], ['rollout plan', null], ['', null], ['x'.repeat(61), null]];
  for (const [sel, want] of cases) assert.equal(TF.selectedHeard(sel, heard), want, sel);
  assert.equal(TF.correctedTerm(' Kubernetes ', 'cooper netis'), 'Kubernetes');
  assert.equal(TF.correctedTerm('COOPER NETIS', 'cooper netis'), null);
  assert.equal(TF.correctedTerm('a b c d e f', 'x'), null);
  assert.equal(TF.termFixDoneKey(true), 'captions.term_fix.done_kept');
});

async function meeting(answers = {}) {
  const p = await captionsPage({answers: Object.assign({other_language_pins: ['ja', 'en']}, answers)});
  p.engine(ev.state('listening', {languages: PAIR}));
  await flush();
  return p;
}

test('a guessed language opens the fix; translating again marks the row and says how it went', async () => {
  const p = await meeting();
  p.engine(ev.line(1, 'Konnichiwa minasan', '안녕하세요 여러분', {lang: {source: 'en', target: 'ko'}, lang_unsure: true}),
      ev.line(2, 'Next point', '다음 안건'));
  p.tick(20000);
  await flush();
  const label = p.document.querySelector('#hist .p-tag[data-fix="1"]');
  assert.ok(label, 'the history row carries the label');
  assert.equal(label.textContent, 'English?');
  assert.ok(label.classList.contains('unsure'));
  assert.equal(p.document.querySelectorAll('#hist .p-tag[data-fix="2"]').length, 0, p.document.getElementById('hist').innerHTML);
  label.click();
  await flush();
  const sheet = p.document.querySelector('.line-fix');
  assert.ok(sheet);
  assert.deepEqual([...sheet.querySelectorAll('input[name="fix-lang"]')].map((i) => i.value), ['ja', 'en', 'ko']);
  assert.equal(sheet.querySelector('input:checked').value, 'en');
  assert.equal(sheet.querySelector('.go').disabled, true, 'the heard language cannot be picked again');
  assert.equal(sheet.querySelector('.rest').textContent, 'Hear English for the rest of the meeting');
  const ja = sheet.querySelector('input[value="ja"]');
  ja.checked = true;
  ja.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  const fresh = p.document.querySelector('.line-fix');
  assert.equal(fresh.querySelector('.go').disabled, false);
  assert.match(fresh.querySelector('.rest').textContent, /^Hear Japanese for the rest of the meeting$/);
  fresh.querySelector('.go').click();
  await flush();
  assert.deepEqual(p.commands('retranslate').map((c) => c.args), [{id: 1, source: 'ja'}]);
  assert.ok(p.document.getElementById('l1').classList.contains('busy'));
  assert.equal(p.document.querySelector('.line-fix'), null);
  p.engine(ev.line(1, 'Konnichiwa minasan', '여러분 안녕하세요', {via: 'retranslated', lang: {source: 'ja', target: 'ko'}}));
  await flush();
  assert.ok(!p.document.getElementById('l1').classList.contains('busy'));
  assert.equal(p.text('state'), en.room.live.fix_done);
  assert.equal(p.document.querySelector('#hist .p-tag[data-fix="1"]').textContent, 'Japanese',
      'the new language, no longer a guess');
  p.close();
});

test('a line not translated again by the fix says why', async () => {
  const p = await meeting();
  p.engine(ev.line(3, 'Hola', '안녕', {lang: {source: 'es', target: 'ko'}}), ev.line(4, 'x', 'y'));
  p.tick(20000);
  await flush();
  p.document.querySelector('#hist .p-tag[data-fix="3"]').click();
  await flush();
  const en2 = p.document.querySelector('.line-fix input[value="en"]');
  en2.checked = true;
  en2.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  p.document.querySelector('.line-fix .go').click();
  await flush();
  p.engine({kind: 'not-retranslated', id: 3, why: 'same'});
  await flush();
  assert.equal(p.text('state'), en.room.live.fix_same);
  p.close();
});
