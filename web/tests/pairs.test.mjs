// The language pairs of meetings and the languages automatic recognition hears.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

const require = createRequire(import.meta.url);
const pairs = require('../shared/pairs.js');
const {autoHeard, AUTO_PACKS} = require('../shared/auto-languages.js');

const pair = (source, target, experimental = false) =>
  ({id: source + '-' + target, source, target, experimental});
const CAPS = {
  meeting_pairs: [pair('en', 'ko'), pair('ja', 'ko'), pair('zh', 'ko'), pair('ko', 'en'),
    pair('es', 'en', true), pair('ko', 'ja')],
};

test('without pairs from the device there is only English into Korean', () => {
  for (const caps of [undefined, {}, {meeting_pairs: []}, {meeting_pairs: 'en-ko'}]) {
    assert.deepEqual(pairs.meetingPairs(caps), [pair('en', 'ko')]);
    assert.equal(pairs.myLanguageOf({meeting_pair: 'ko-ja'}, caps), 'ko');
  }
});

test('the pair in use, my language and the other side\'s', () => {
  const cases = [
    [{}, 'en-ko', 'ko', 'auto'],
    [{meeting_pair: 'ko-en', other_language: 'ko'}, 'ko-en', 'en', 'ko'],
    [{meeting_pair: 'ko-en', other_language: 'ja'}, 'ko-en', 'en', 'auto'],
    [{meeting_pair: 'xx-yy', other_language: 'en'}, 'en-ko', 'ko', 'en'],
  ];
  for (const [settings, id, mine, other] of cases) {
    assert.equal(pairs.pairOf(settings, CAPS).id, id, JSON.stringify(settings));
    assert.equal(pairs.myLanguageOf(settings, CAPS), mine);
    assert.equal(pairs.otherLanguageOf(settings, CAPS), other);
  }
  assert.deepEqual(pairs.myLanguages(CAPS), ['ko', 'en', 'ja']);
  assert.deepEqual(pairs.otherLanguages(CAPS, 'en').map((p) => p.id), ['ko-en', 'es-en']);
});

test('the other side can be pinned only in a translated meeting', () => {
  const cases = [
    [{profile: 'meeting'}, true],
    [{profile: 'meeting', caption_language: 'translated'}, true],
    [{profile: 'meeting', caption_language: 'same'}, false],
    [{profile: 'viewing'}, false],
    [{profile: 'talk'}, false],
  ];
  for (const [s, want] of cases) assert.equal(pairs.otherLanguageApplies(s), want, JSON.stringify(s));
});

test('choosing my language keeps the other side where it can', () => {
  const cases = [
    ['Korean from en-ko keeps en-ko', {meeting_pair: 'en-ko'}, 'ko',
      {meeting_pair: 'en-ko', other_language: 'auto'}],
    ['pinned Korean speaker keeps the pin into English', {meeting_pair: 'ko-ja', other_language: 'ko'},
      'en', {meeting_pair: 'ko-en', other_language: 'ko'}],
    ['no pair from the same source takes the first', {meeting_pair: 'ja-ko', other_language: 'ja'},
      'en', {meeting_pair: 'ko-en', other_language: 'auto'}],
    ['a language no pair goes into keeps the pair', {meeting_pair: 'zh-ko'}, 'fr',
      {meeting_pair: 'zh-ko', other_language: 'auto'}],
  ];
  for (const [name, settings, target, want] of cases) {
    assert.deepEqual(pairs.myLanguagePatch(settings, CAPS, target), want, name);
  }
});

test('choosing the other side\'s language', () => {
  const cases = [
    [{meeting_pair: 'en-ko'}, 'auto', {other_language: 'auto'}],
    [{meeting_pair: 'en-ko'}, 'ja', {meeting_pair: 'ja-ko', other_language: 'ja'}],
    [{meeting_pair: 'ko-en'}, 'es', {meeting_pair: 'es-en', other_language: 'es'}],
    [{meeting_pair: 'ko-en'}, 'zh', {other_language: 'auto'}],
  ];
  for (const [settings, source, want] of cases) {
    assert.deepEqual(pairs.otherLanguagePatch(settings, CAPS, source), want, source);
  }
});

test('automatic recognition hears the languages that have a pack into the target', () => {
  assert.equal(AUTO_PACKS.length, 14);
  const cases = [
    ['en', ['ko', 'es', 'zh', 'ja']],
    ['ko', ['en', 'es', 'zh', 'ja']],
    ['ja', ['en', 'ko']],
    ['es', ['en', 'ko']],
    ['fr', []],
  ];
  for (const [target, want] of cases) assert.deepEqual(autoHeard(target), want, target);
});
