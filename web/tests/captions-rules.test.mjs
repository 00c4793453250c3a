// The captions page's pure rules: pages at sentence punctuation and hard cuts, reading
// time, the shown part of a draft, page capacity and the history's time labels.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

const require = createRequire(import.meta.url);
const app = require('../pages/index/rules.js');

const len = (s) => Array.from(s).length;

test('a long line pages at the whitespace after sentence punctuation, within the page size', () => {
  const text = 'We met on Monday. The plan is ready, and the budget holds? Yes! Ship it on Friday.';
  const list = app.pages(text, 40);
  assert.deepEqual(list, ['We met on Monday. The plan is ready,', 'and the budget holds? Yes!',
    'Ship it on Friday.']);
  for (const p of list) assert.ok(len(p) <= 40, p);
  assert.equal(list.join(' '), text);
});

test('a page longer than 1.1 times the size is cut hard, nothing dropped', () => {
  const cases = [
    {text: 'x'.repeat(40), n: 16, want: ['x'.repeat(16), 'x'.repeat(16), 'x'.repeat(8)]},
    {text: 'one two three four five six seven eight nine ten', n: 16,
     want: ['one two three', 'four five six', 'seven eight nine', 'ten']},
    // 17 characters on a 16-character page stay whole: within 1.1 × 16.
    {text: 'abcdefghijklmnopq', n: 16, want: ['abcdefghijklmnopq']},
    {text: '한국어'.repeat(12), n: 16, want: ['한국어한국어한국어한국어한국어한', '국어한국어한국어한국어한국어한국', '어한국어']},
  ];
  for (const c of cases) {
    const got = app.pages(c.text, c.n);
    assert.deepEqual(got, c.want, c.text);
    assert.equal(got.join('').replace(/\s/g, ''), c.text.replace(/\s/g, ''));
  }
});

test('a hard cut never splits a hidden personal detail or a surrogate pair', () => {
  const token = '\uE00012\uE001';
  const text = 'a'.repeat(14) + token + 'b'.repeat(20);
  for (const p of app.pages(text, 16)) {
    assert.equal((p.match(/\uE000/g) || []).length, (p.match(/\uE001/g) || []).length, p);
  }
  const emoji = '😀'.repeat(40);
  for (const p of app.pages(emoji, 16)) assert.ok(!/[\uD800-\uDBFF]$/.test(p), 'no lone high surrogate');
  assert.equal(app.pages(emoji, 16).join(''), emoji);
});

test('a text is drawn whole up to 2,000 characters, beyond that cut with an ellipsis', () => {
  const token = '\uE00012\uE001';
  const cases = [
    {text: '', want: ''},
    {text: 'x'.repeat(2000), want: 'x'.repeat(2000)},
    {text: 'x'.repeat(2001), want: 'x'.repeat(2000) + '…'},
    {text: 'word '.repeat(1000) + 'more', want: 'word '.repeat(400).trimEnd() + '…'},
    // A hidden detail and a surrogate pair count as one character and are never split.
    {text: 'x'.repeat(1999) + token + 'y', want: 'x'.repeat(1999) + token + '…'},
    {text: 'x'.repeat(1999) + '😀'.repeat(2), want: 'x'.repeat(1999) + '😀…'},
    {text: '😀'.repeat(2000), want: '😀'.repeat(2000)},
  ];
  for (const c of cases) assert.equal(app.drawnText(c.text), c.want, c.text.slice(-8));
  const big = app.drawnText('한국어 '.repeat(300000));
  assert.equal(len(big), 2000);
  assert.ok(big.endsWith('…'));
});

test('each page stays its reading time, at least 2.2 s; the speed setting counts from 8 to 20', () => {
  const table = [
    {page: 'x'.repeat(12), speed: undefined, ms: 2200},
    {page: 'x'.repeat(48), speed: undefined, ms: 4000},
    {page: 'x'.repeat(48), speed: 8, ms: 6000},
    {page: 'x'.repeat(48), speed: 20, ms: 2400},
    {page: 'x'.repeat(48), speed: 25, ms: 4000},
    {page: 'x'.repeat(48), speed: 7, ms: 4000},
    {page: 'x'.repeat(48), speed: 'fast', ms: 4000},
    {page: 'x'.repeat(50), speed: 12, ms: 4167},
  ];
  for (const c of table) assert.equal(app.pageMs(c.page, c.speed), c.ms, JSON.stringify(c));
});

test('the shown part of a draft hides its last masked words or characters', () => {
  const table = [
    {text: 'one two three', masked: 2, unit: 'words', want: 'one'},
    {text: 'one two', masked: 2, unit: 'words', want: ''},
    {text: '  one   two three  ', masked: 1, unit: undefined, want: 'one two'},
    {text: '今日はいい', masked: 3, unit: 'chars', want: '今日'},
    {text: '今日は い い ', masked: 3, unit: 'chars', want: '今日は'},
    {text: 'abc', masked: 0, unit: 'words', want: 'abc'},
    {text: 'ab\uE0003\uE001c', masked: 2, unit: 'chars', want: 'ab'},
  ];
  for (const c of table) assert.equal(app.draftShown(c.text, c.masked, c.unit), c.want, JSON.stringify(c));
});

test('a page holds twice the characters one line of the current line fits, at least 16', () => {
  assert.equal(app.capacityFor(30, 600, false), 40);
  assert.equal(app.capacityFor(30, 600, true), 36);
  assert.equal(app.capacityFor(NaN, 600, false), 42, '28 px when the size is unreadable');
  assert.equal(app.capacityFor(30, 0, false), 16);
});

test('history time labels: just now, then seconds in fives, minutes and hours', () => {
  const table = [[0, 'time.just_now'], [4999, 'time.just_now'], [5000, 'time.seconds_ago', 5],
    [59000, 'time.seconds_ago', 55], [60000, 'time.minutes_ago', 1], [3599000, 'time.minutes_ago', 59],
    [7200000, 'time.hours_ago', 2]];
  for (const [ms, key, count] of table) {
    assert.deepEqual(app.ageLabel(ms), count === undefined ? {key} : {key, count}, String(ms));
  }
});

test('the failure action line by code', () => {
  const meeting = {profile: 'meeting'};
  assert.equal(app.failureAction({code: 'models-missing'}, false, meeting).window, 'setup');
  assert.equal(app.failureAction({code: 'models-missing'}, false, meeting).label, 'captions.set_up');
  const korean = app.failureAction({code: 'korean-missing'}, false, {profile: 'talk'});
  assert.equal(korean.english, 'talk_language');
  assert.equal(korean.text, 'captions.error.korean-missing-meeting');
  assert.equal(app.failureAction({code: 'korean-missing'}, true, {}).english, 'viewing_language');
  assert.equal(app.failureAction({code: 'korean-missing'}, false, meeting).english, 'meeting_language');
  assert.ok(app.failureAction({code: 'engine'}, false, meeting).retry);
});
