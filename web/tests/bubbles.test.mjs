// Bubbles and line marks: who is shown, turns, back-channels as reactions, the user's
// own lines, number chips, unsure words, names over merges and the tips' placement.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

const require = createRequire(import.meta.url);
const b = require('../captions/bubbles.js');
const names = require('../captions/speaker-names.js');
const tips = require('../captions/tips.js');

const esc = (s) => String(s).replace(/[&<>"']/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;',
  '"': '&quot;', "'": '&#39;'})[c]);
const chip = (text, checked) => b.numberChipsHtml(text, checked, esc)
    .replace(/<span class="p-num">(.*?)<\/span>/g, '[$1]');

test('speakers show from two voices; a group meeting is three not retired', () => {
  assert.equal(b.speakersShown(new Set([1])), false);
  assert.equal(b.speakersShown([1, 2]), true);
  assert.equal(b.speakersShown([1, 1]), false, 'a list counts each voice once');
  assert.equal(b.groupMeeting(new Set([1, 2, 3]), new Set()), true);
  assert.equal(b.groupMeeting(new Set([1, 2, 3]), new Set([3])), false, 'after a merge back to two');
  assert.equal(b.speakerColour(1), 'var(--spk1)');
  assert.equal(b.speakerColour(6), 'var(--spk1)');
  assert.equal(b.speakerColour(0), 'var(--spk5)');
});

test('a line continues the turn of the line before it, passing over back-channels', () => {
  const seen = new Set([1, 2, 3]);
  const none = new Set();
  const list = [{id: 1, speaker: 2}, {id: 2, speaker: 3, brief: true}, {id: 3, speaker: 2}];
  assert.equal(b.continuesTurn(list, 2, list[2], seen, none), true);
  assert.equal(b.continuesTurn(list, 1, list[1], seen, none), false, 'a back-channel never continues');
  assert.equal(b.continuesTurn(list, 0, list[0], seen, none), false);
  assert.equal(b.continuesTurn(list, 3, {speaker: 3}, seen, none), false);
  assert.equal(b.continuesTurn(list, 3, {speaker: null}, seen, none), false, 'an unknown speaker');
  assert.equal(b.continuesTurn(list, 2, list[2], new Set([1, 2]), none), false, 'only in a group');
  const mine = [{id: 'm1', mine: true}];
  assert.equal(b.continuesTurn(mine, 1, {id: 'm2', mine: true}, seen, none), true);
});

test('a back-channel folds onto the line it answers only in a group meeting', () => {
  const seen = new Set([1, 2, 3]);
  const none = new Set();
  const brief = (speaker, id = 9, run = 1) => ({id, run, speaker, brief: true, source: 'yeah'});
  const table = [
    {before: [{id: 1, speaker: 2}], line: brief(2), folds: false, why: 'the same speaker'},
    {before: [{id: 1, speaker: 3}], line: brief(2), folds: true, why: 'another speaker'},
    {before: [{id: 'm1', mine: true}], line: brief(2), folds: true, why: 'the user'},
    {before: [{id: 1, speaker: null}], line: brief(2), folds: false, why: 'an unknown speaker'},
    {before: [{id: 1, speaker: 3}], line: brief(null), folds: false, why: 'a back-channel without speaker'},
    {before: [], line: brief(2), folds: false, why: 'no line'},
    {before: [{id: 1, speaker: 3}, brief(1, 5)], line: brief(2), folds: true, why: 'over another reaction'},
  ];
  for (const c of table) {
    const lines = c.before.map((l) => Object.assign({}, l));
    const target = b.foldReaction(lines, c.line, seen, none);
    assert.equal(!!target, c.folds, c.why);
  }
  const lines = [{id: 1, speaker: 3}];
  assert.equal(b.foldReaction(lines, brief(2), new Set([2, 3]), none), null, 'two voices only');
  b.foldReaction(lines, brief(2), seen, none);
  b.foldReaction(lines, Object.assign(brief(2), {source: 'yes'}), seen, none);
  assert.equal(lines[0].reactions.length, 1, 'the same id and run is replaced, not added twice');
  assert.equal(lines[0].reactions[0].source, 'yes');
  b.foldReaction(lines, brief(1, 10), seen, none);
  assert.equal(lines[0].reactions.length, 2);
  assert.deepEqual(b.withReactions(lines).map((l) => l.id), [1, 9, 10]);
});

test('the user\'s own speech folds into the draft and the kept lines', () => {
  const at = 1000;
  const theirs = {id: 4, mine: false, visible: 'hola'};
  const table = [
    {e: {kind: 'line', said: '   '}, draft: null, want: {draft: null, line: null}, why: 'no id'},
    {e: {kind: 'line', id: 3, said: '   '}, draft: null, want: {draft: null, line: null}, why: 'only spaces'},
    {e: {kind: 'line', id: 3, said: ' Thanks '}, draft: {id: 'm3', mine: true, at: 5}, want: {
      draft: null, line: {id: 'm3', mine: true, source: 'Thanks', at}}, why: 'a finished sentence'},
    {e: {kind: 'draft', id: 3, said: 'Than'}, draft: theirs, want: {draft: theirs, line: null},
     why: 'the other side\'s draft stays'},
    {e: {kind: 'partial', id: 3, said: 'Than'}, draft: {id: 'm3', mine: true, at: 5},
     want: {draft: {id: 'm3', mine: true, visible: 'Than', heard: '', at: 5}, line: null},
     why: 'the same sentence keeps its start'},
    {e: {kind: 'discard', id: 3}, draft: {id: 'm3', mine: true}, want: {draft: null, line: null}, why: 'discard'},
    {e: {kind: 'discard', id: 3}, draft: theirs, want: {draft: theirs, line: null}, why: 'another draft stays'},
    {e: {kind: 'state', id: 3}, draft: theirs, want: {draft: theirs, line: null}, why: 'other kinds'},
  ];
  for (const c of table) assert.deepEqual(b.mineFold(c.e, c.draft, at), c.want, c.why);
  assert.equal(b.theirLast([{id: 1}, {id: 'm2', mine: true}]).id, 1);
});

test('confirmed numbers become chips only where they stand alone', () => {
  const table = [
    {text: 'It was 15 then 5.', checked: ['5'], want: 'It was 15 then [5].'},
    {text: 'About 1.5 more', checked: ['5'], want: 'About 1.5 more'},
    {text: '1,500 or 5,', checked: ['5'], want: '1,500 or [5],'},
    {text: '비용은 30만 원입니다', checked: ['30만'], want: '비용은 [30만] 원입니다'},
    {text: 'pay 18.5 or 18.55', checked: ['18.5'], want: 'pay [18.5] or 18.55'},
    {text: 'call \uE0005\uE001 at 5', checked: ['5'], want: 'call \uE0005\uE001 at [5]'},
    {text: '1,200 and 200', checked: ['1,200', '200', ' ', ''], want: '[1,200] and [200]'},
    {text: 'at 12 and 12', checked: ['12', '12'], want: 'at [12] and [12]'},
    {text: '3월 3일', checked: ['3월 3일', '3일'], want: '[3월 3일]'},
    {text: 'nothing here', checked: null, want: 'nothing here'},
  ];
  for (const c of table) assert.equal(chip(c.text, c.checked), c.want, c.text);
  assert.equal(chip('<b>5</b>', ['5']), '&lt;b&gt;[5]&lt;/b&gt;', 'text and chips pass the writer');
  assert.equal(chip('5 (', ['(']), '5 [(]', 'an entry is searched literally, never as a pattern');
});

test('unsure words are underlined by their letters and digits, ignoring case', () => {
  const plain = (s) => esc(s);
  assert.equal(b.doubtfulHtml('Ship <it> Friday.', [], plain), 'Ship &lt;it&gt; Friday.');
  const html = b.doubtfulHtml('Ship it, Friday. friday', ['FRIDAY'], plain, (w) => esc('unsure: ' + w));
  assert.equal((html.match(/class="unsure"/g) || []).length, 2);
  assert.ok(html.includes('<span class="unsure" title="unsure: Friday">Friday.</span>'));
  assert.ok(!b.doubtfulHtml('it', ['I'], plain).includes('unsure'), 'whole words only');
});

test('markup of bubbles carries the line, the speaker and only escaped text', () => {
  const label = b.bubbleLabelHtml({who: '<Kim>', time: '09:30', tag: '', extra: ''}, esc);
  assert.equal(label, '<div class="who"><span class="p-spk">&lt;Kim&gt;</span><span class="p-when">09:30</span></div>');
  const row = b.bubbleHtml({cls: 'now', attrs: 'data-id="3"', label, said: 'x', avatar: b.avatarHtml('K', 'var(--spk2)', esc)});
  assert.ok(row.startsWith('<div class="row bubble now one av" data-id="3">'));
  const reacts = b.reactionsHtml([{speaker: 2, source: 'yes'}], () => '<Lee>', b.speakerColour,
      (r) => esc(r.source), esc);
  assert.ok(reacts.includes('&lt;Lee&gt; · yes'));
  const mine = b.mineBubbleHtml({cls: 'old', attrs: 'data-id="m1"', said: 'hi', time: '09:31'}, (k) => k, esc);
  assert.ok(mine.includes('row bubble mine old') && mine.includes('p-av p-me'));
});

test('names follow merges: the kept label\'s own name wins', () => {
  assert.deepEqual(names.carryNames({3: 'Ana'}, [[3, 2], [2, 1]]), {1: 'Ana'});
  assert.deepEqual(names.carryNames({3: 'Ana', 2: 'Bo'}, [[3, 2], [2, 1]]), {1: 'Bo'});
  assert.deepEqual(names.carryNames({3: 'Ana', 1: 'Cy'}, [[3, 2], [2, 1]]), {1: 'Cy'});
  assert.equal(names.followMerges(3, [[3, 2], [2, 1]]), 1);
  assert.equal(names.followMerges(4, [[3, 2]]), 4);
  assert.deepEqual(names.suggestionAfter({speaker: 3, name: 'Dee'}, [[3, 2]], {}), {speaker: 2, name: 'Dee'});
  assert.equal(names.suggestionAfter({speaker: 3, name: 'Dee'}, [[3, 2]], {2: 'Bo'}), null);
});

test('the latest titled topic is the banner\'s', () => {
  const notes = {topics: [{title: 'Budget', line: 1}, {title: '', line: 9}, {title: 'Hiring', line: 5},
    {title: 'Later', line: 5}]};
  assert.equal(b.currentTopic(notes), 'Later');
  assert.equal(b.currentTopic({topics: []}), null);
});

test('a tip stays 8 px inside what clips it, and opens below in a window without room above', () => {
  const view = {width: 800, height: 600};
  const clip = {left: 0, right: 400};
  const right = tips.tipPlace({left: 380, top: 200, bottom: 218}, 60, clip, view);
  assert.equal(right.fixed, false);
  assert.equal(right.left + right.width, 392);
  assert.equal(right.top, 136);
  const mini = tips.tipPlace({left: 20, top: 30, bottom: 48}, 50, {left: 0, right: 500}, {width: 500, height: 92});
  assert.equal(mini.fixed, true);
  assert.equal(mini.top, 34, 'as low as fits: 92 - 8 - 50');
  const low = tips.tipPlace({left: 20, top: 20, bottom: 38}, 30, {left: 0, right: 500}, {width: 500, height: 200});
  assert.equal(low.top, 42, '4 px under the mark');
  assert.ok(tips.tipPlace({left: 0, top: 300, bottom: 320}, 10, {left: 0, right: 2000}, view).width <= 340);
});
