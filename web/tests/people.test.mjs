// Speakers, name and keyword alerts, the recap and the say card in the captions window.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, ev, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const PH = require('../pages/index/phrases.js');
const en = require('../i18n/en.json');

test('phrases: own texts tidied, keys, refusals and the list by slot', () => {
  assert.deepEqual(PH.phrasesToSave(['  a   b ', 'x'.repeat(200), '', '  ']), ['a b', 'x'.repeat(120)]);
  const key = (k, more = {}) => PH.phraseKey(Object.assign({key: k, target: {closest: () => null}}, more));
  assert.equal(key('3'), 3);
  assert.equal(key('7'), null);
  assert.equal(key('3', {ctrlKey: true}), null);
  assert.equal(PH.phraseKey({key: '3', target: {closest: (s) => (s.includes('input') ? {} : null)}}), null);
  assert.deepEqual(PH.phraseRefusal('same-device'), {key: 'captions.phrases.error.same_device', settings: true});
  assert.deepEqual(PH.phraseRefusal('output: no sink'), {key: 'captions.phrases.error.output', reason: 'no sink'});
  const t = (k) => 'ui:' + k;
  const list = PH.phraseList(['', 'My own'], (k) => 'ko:' + k, t, 'ko', 'en');
  assert.deepEqual(list[0], {id: 'repeat', n: 1, label: 'ui:phrases.short.repeat', text: 'ko:phrases.builtin.repeat',
    meaning: 'ui:phrases.builtin.repeat', own: false});
  assert.equal(list[1].text, 'My own');
  assert.equal(PH.phraseList([], t, t, 'en', 'en')[2].meaning, '');
});

async function meeting(answers = {}) {
  const p = await captionsPage({settings: {keywords: 'budget'}, answers});
  p.engine(ev.state('listening', {languages: {source: 'en', target: 'ko'}}));
  await flush();
  return p;
}

test('speaker labels: a merge renames the chips, turning them off forgets them all', async () => {
  const p = await meeting();
  p.engine({kind: 'speakers-agreed'});
  p.engine(ev.line(1, 'Hi', '안녕', {speaker: 1}), ev.line(2, 'Hello', '안녕하세요', {speaker: 3}),
      ev.line(3, 'Next', '다음', {speaker: 2}));
  p.tick(20000);
  await flush();
  p.engine({kind: 'labelled', lines: [[2, 1]], merged: [[3, 1]]});
  await flush();
  assert.equal(p.document.querySelector('#l2 .r-spk').getAttribute('data-speaker'), '1');
  const ppl = [...p.$('ppl').querySelectorAll('.ppl-one')].map((b) => b.getAttribute('data-speaker'));
  assert.deepEqual(ppl, ['1', '2'], 'the retired label is left out');
  p.$('voices').click();
  await flush();
  assert.deepEqual(p.commands('set_consent').pop().args, {voices: false, names: false});
  assert.equal(p.document.querySelectorAll('#hist .r-spk').length, 0);
  assert.equal(p.$('ppl').hidden, true);
  p.close();
});

test('a keyword never hides someone speaking to the user; a mention gives way', async () => {
  const p = await meeting();
  p.engine(ev.line(1, 'Mina, can you check?', '미나 씨 확인해 줄래요?'));
  await flush();
  p.engine({kind: 'name-called', line: 1, name: 'Mina', addressed: true});
  await flush();
  assert.equal(p.$('call').hidden, false);
  p.engine(ev.line(2, 'The budget is tight', '예산이 빠듯합니다'));
  await flush();
  assert.equal(p.$('kw-call').hidden, true);
  assert.equal(p.$('call').hidden, false);
  p.engine({kind: 'name-called', line: 2, name: 'Mina', addressed: false});
  await flush();
  assert.ok(p.$('call').classList.contains('soft'));
  p.engine(ev.line(3, 'and the budget again', '또 예산'));
  await flush();
  assert.equal(p.$('kw-call').hidden, false);
  assert.equal(p.$('kw-call').textContent.startsWith('"budget"') || p.$('kw-call').textContent.includes('budget'), true);
  p.tick(60001);
  assert.equal(p.$('kw-call').hidden, true);
  p.close();
});

test('the recap with nothing said in the last 30 seconds asks nothing', async () => {
  const p = await meeting();
  p.engine(ev.line(1, 'Old', '옛'));
  p.tick(40000);
  await flush();
  p.$('recall').click();
  await flush();
  assert.equal(p.$('summary').textContent, en.captions.recall.none);
  assert.equal(p.commands('recall').length, 0);
  p.close();
});

test('key 3 types into a field but opens the third phrase elsewhere', async () => {
  const p = await meeting({phrase_language: 'en'});
  p.$('keywords-tool').click();
  const field = p.$('keywords').querySelector('.kw-field');
  field.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: '3', bubbles: true}));
  assert.equal(p.$('replying').hidden, true);
  p.$('keywords').querySelector('.cancel').click();
  p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: '3', bubbles: true}));
  await flush();
  assert.equal(p.$('replying').hidden, false);
  assert.equal(p.$('replying').querySelector('.phrase-text').textContent, en.phrases.builtin.check);
  p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  assert.ok(p.$('replying').querySelector('.phrase'), 'Escape steps back to the list');
  p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  assert.equal(p.$('replying').hidden, true);
  p.close();
});

test('a refused phrase shows why with the help that fits, and a later success clears it', async () => {
  let said = 0;
  const refusals = [new Error('no-voice-bundled'), new Error('same-device'), new Error('no-voice'), null];
  const p = await meeting({phrase_language: 'en', say_phrase: () => refusals[said++] || null});
  p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: '1', bubbles: true}));
  await flush();
  const card = p.$('replying');
  const help = () => [...card.querySelectorAll('.refusal-help button')].map((b) => b.className);
  const play = () => {
    card.querySelector('.play').click();
    return flush();
  };
  await play();
  assert.equal(card.querySelector('.refusal').textContent,
      en.captions.phrases.error.no_voice_bundled.replace('{language}', 'English'));
  assert.deepEqual(help(), ['help-voice'], 'no button for speech settings this computer cannot open');
  card.querySelector('.help-voice').click();
  await flush();
  assert.equal(p.commands('open_setup_models').length, 1);
  await play();
  assert.deepEqual(help(), ['help-settings']);
  card.querySelector('.help-settings').click();
  await flush();
  assert.deepEqual(p.commands('open_window').pop().args, {label: 'settings'});
  await play();
  assert.deepEqual(help(), []);
  assert.ok(card.querySelector('.refusal').textContent.length > 0);
  await play();
  assert.equal(card.querySelector('.refusal').textContent, '');
  assert.deepEqual(help(), []);
  p.close();
});

test('the notice event tells a copy from a refusal', async () => {
  const p = await meeting();
  for (const [copied, key] of [[true, 'copied'], [false, 'failed']]) {
    p.emit('participant-notice', copied);
    await flush();
    assert.equal(p.$('state').textContent, en.captions.tell[key]);
    p.tick(10000);
    await flush();
  }
  p.close();
});
