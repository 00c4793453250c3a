// Live notes, marks, the question box, the shared slide and saving in the captions window.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, ev, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const VT = require('../pages/index/view-tabs.js');
const SL = require('../pages/index/slide.js');
const A = require('../captions/ask.js');
const SV = require('../captions/saving.js');
const en = require('../i18n/en.json');

const NOTES = {summary: {text: 'Budget talk', first_line: 1, last_line: 2}, topics: [{title: 'Budget', line: 1}],
  decisions: [{text: 'Keep the plan', topic: 0, lines: [1]}], actions: []};

test('where the notes go by the window\'s size and placement', () => {
  assert.equal(VT.roomForNotes(1040, 300), true);
  assert.equal(VT.roomForNotes(900, 300), false);
  assert.equal(VT.tabbedFor({}, 700), true);
  assert.equal(VT.tabbedFor({}, 1040), false);
  assert.equal(VT.tabbedFor({strip: true}, 700), false);
  assert.equal(VT.dockedFor({strip: true}), true);
  const cases = [[false, true, true, 'ask', 'captions'], [true, true, false, 'notes', 'ask'],
    [true, false, true, 'ask', 'notes'], [true, false, false, 'ask', 'ask'], [true, false, false, 'captions', 'notes']];
  for (const [open, forAsk, picked, current, want] of cases) assert.equal(VT.viewAfter(open, forAsk, picked, current), want);
});

test('question ids rise, answers say plainly why there is none, saving errors by code', () => {
  assert.equal(A.nextAskId(100, 50), 101);
  assert.equal(A.nextAskId(100, 5000), 5000);
  assert.deepEqual(A.answerView({outcome: 'withheld', text: 'secret', unsupported: ['x']}),
      {kind: 'withheld', key: 'ask.withheld', unsupported: ['x'], hidden: 'secret'});
  assert.equal(A.answerView({outcome: 'closed'}).key, 'ended.ask_closed');
  assert.equal(A.answerView({outcome: 'odd'}).key, 'ask.unavailable');
  assert.deepEqual(SV.savingError('no-meeting'), {key: 'notes.save.no_meeting', close: true});
  assert.deepEqual(SV.savingError('disk-full'), {key: 'notes.save.disk_full'});
  assert.deepEqual(SV.savingError('io: broken'), {key: 'notes.save.failed', error: 'io: broken'});
  const a = {lines: [['Hola', 'Hello', true], ['Adiós', null, false]]};
  assert.equal(SL.newSlide(a, {lines: [['Hola', 'Hello', true], ['Adiós', 'Bye', true]]}), false);
  assert.equal(SL.newSlide(a, {lines: [['Otra', null, false]]}), true);
  assert.match(SL.slideHtml(a, (k) => k, (s) => s), /sl-line waiting/);
  assert.equal(SL.slideShown({slide_translation: true}, false, false), true);
  assert.equal(SL.slideShown({slide_translation: true, profile: 'talk'}, false, true), true);
  assert.equal(SL.slideShown({slide_translation: true}, false, true), false);
});

async function meeting(width, height, answers = {}) {
  const p = await captionsPage({width, height, answers: Object.assign({marks_status: {marks: []},
    notes_saving_status: {on: false, dir: '/home/u/notes'}}, answers)});
  p.engine(ev.state('listening', {languages: {source: 'en', target: 'ko'}}));
  await flush();
  return p;
}

test('a wide window opens the column with the first notes; a narrow one shows tabs and a dot', async () => {
  const wide = await meeting(1040, 300);
  wide.engine({kind: 'notes', notes: NOTES});
  await flush();
  assert.equal(wide.$('notes').hidden, false);
  assert.match(wide.$('notes-body').textContent, /Keep the plan/);
  wide.close();
  const narrow = await meeting(700, 300);
  narrow.engine({kind: 'notes', notes: NOTES});
  await flush();
  assert.equal(narrow.$('notes').hidden, true);
  assert.equal(narrow.$('view-tabs').hidden, false);
  assert.ok(narrow.$('notes-tool').classList.contains('new'));
  assert.ok(narrow.$('view-tabs').querySelector('[data-view="notes"]').classList.contains('new'));
  narrow.$('view-tabs').querySelector('[data-view="notes"]').click();
  await flush();
  assert.ok(narrow.$('panel').classList.contains('view-notes'));
  assert.match(narrow.$('notes-body').textContent, /Budget/);
  narrow.close();
});

test('notes the user closed never reopen by themselves', async () => {
  const p = await meeting(1040, 600);
  p.engine({kind: 'notes', notes: NOTES});
  await flush();
  p.$('notes-close').click();
  p.engine({kind: 'notes', notes: Object.assign({}, NOTES, {actions: [{task: 'Send it', lines: [2]}]})});
  await flush();
  assert.equal(p.$('notes').hidden, true);
  assert.ok(p.$('notes-tool').classList.contains('new'));
  p.close();
});

test('an answer to an older question is dropped while a newer one waits', async () => {
  const p = await meeting(1040, 600);
  p.$('notes-tool').click();
  await flush();
  const field = p.$('ask').querySelector('.ask-input');
  const ask = (q) => {
    field.value = q;
    field.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  };
  ask('first?');
  ask('second?');
  await flush();
  const ids = p.commands('ask').map((c) => c.args.id);
  assert.equal(ids.length, 2);
  assert.ok(ids[1] > ids[0]);
  p.engine({kind: 'answer', id: ids[0], outcome: 'found', text: 'old answer', lines: []});
  await flush();
  assert.match(p.$('ask').textContent, /Looking through the captions/);
  p.engine({kind: 'answer', id: ids[1], outcome: 'not-said'});
  await flush();
  assert.ok(p.$('ask').textContent.includes(en.ask.not_said));
  assert.ok(!p.$('ask').textContent.includes('old answer'));
  p.close();
});

test('marking twice says it is marked already; the first mark opens the column', async () => {
  const marks = [];
  const p = await meeting(1040, 600, {mark_moment: (a) => {
    marks.push({id: a.id, at: Date.now(), label: '', source: 'Hello', target: '안녕', waiting: false});
    return {marks: marks.slice()};
  }});
  p.engine(ev.line(5, 'Hello', '안녕'));
  await flush();
  p.$('mark-tool').click();
  await flush();
  assert.deepEqual(p.commands('mark_moment').map((c) => c.args), [{id: 5}]);
  assert.equal(p.text('state'), en.marks.marked);
  assert.equal(p.$('notes').hidden, false);
  assert.match(p.$('marks').textContent, /안녕/);
  p.$('mark-tool').click();
  await flush();
  assert.equal(p.commands('mark_moment').length, 1);
  assert.equal(p.text('state'), en.marks.already);
  p.close();
});

test('saving after the meeting ended closes the card with the reason', async () => {
  const p = await meeting(1040, 600, {notes_saving_set: new Error('no-meeting')});
  p.$('notes-tool').click();
  await flush();
  const sw = p.$('notes-save').querySelector('.ask-save');
  sw.checked = true;
  sw.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  assert.match(p.$('notes-save').textContent, /\/home\/u\/notes/);
  p.$('notes-save').querySelector('.go').click();
  await flush();
  assert.equal(p.text('state'), en.notes.save.no_meeting);
  assert.equal(p.$('notes-save').querySelector('.go'), null, 'the card closed');
  p.close();
});

test('a full disk while saving says that saving goes on once there is room', async () => {
  const p = await meeting(1040, 600, {notes_saving_status: {on: true, transcript: true}});
  await flush();
  p.emit('notes-saving', {on: true, transcript: true, error: 'disk-full'});
  await flush();
  assert.equal(p.text('state'), en.notes.save.disk_full_waiting);
  assert.ok(p.$('notes-save').querySelector('.stop'), 'saving stays on');
  p.close();
  // A full disk at the start leaves saving off, and says so.
  const q = await meeting(1040, 600, {notes_saving_set: new Error('disk-full')});
  q.$('notes-tool').click();
  await flush();
  const sw = q.$('notes-save').querySelector('.ask-save');
  sw.checked = true;
  sw.dispatchEvent(new q.window.Event('change', {bubbles: true}));
  q.$('notes-save').querySelector('.go').click();
  await flush();
  assert.equal(q.text('state'), en.notes.save.disk_full);
  assert.equal(q.$('notes-save').querySelector('.stop'), null);
  q.close();
});
