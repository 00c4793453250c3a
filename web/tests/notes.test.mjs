// A meeting's notes as the windows draw them and as the Markdown export writes them.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

const require = createRequire(import.meta.url);
const i18n = require('../shared/i18n.js');
const N = require('../captions/notes.js');

i18n.I18N.fallback = require('../i18n/en.json');
i18n.I18N.pack = i18n.I18N.fallback;
i18n.I18N.lang = 'en';
i18n.I18N.packs.ko = require('../i18n/ko.json');
const t = i18n.t;
const en = i18n.I18N.fallback;
const at = (h, m) => new Date(2026, 2, 4, h, m).getTime();

// Hides digits the way the live views mask details, to show which texts go through it.
const masking = (s) => String(s).replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';')
    .replace(/\d{3,}/g, '<span class="pd">•••</span>');
const O = {t, esc: require('../shared/kit.js').esc, text: masking};

const NOTES = {
  summary: {text: 'Budget agreed <b>fast</b>', first_line: 3, last_line: 9},
  topics: [{title: 'Budget', line: 2}, {title: '', line: 5}, {title: 'Hiring', line: 7}],
  decisions: [{text: 'Keep 2024 plan', topic: 0, lines: [3, 4]},
    {text: 'Stray one', topic: 7, lines: [1]}],
  actions: [{task: 'Call 5551234', owner: 'Mina', due: 'Tomorrow morning', topic: 2, lines: [8]},
    {task: 'Write it up', owner: '', due: 'Friday', topic: null, lines: []}],
};

test('decisions and to-dos go under their topic, or first under no title', () => {
  const groups = N.groupNotes(NOTES);
  assert.deepEqual(groups.map((g) => [g.title, g.decisions.length, g.actions.length]),
      [[null, 1, 1], ['Budget', 1, 0], ['', 0, 0], ['Hiring', 0, 1]]);
  assert.equal(groups[0].decisions[0].text, 'Stray one');
  assert.deepEqual(N.groupNotes({topics: [{title: 'A', line: 1, also: 'ㄱ'}]}),
      [{title: 'A', line: 1, also: 'ㄱ', decisions: [], actions: []}]);
  assert.deepEqual([...N.topicHeaders(NOTES)], [[2, 'Budget'], [7, 'Hiring']]);
  assert.equal(N.topicNow(NOTES).title, 'Hiring');
  assert.equal(N.topicAt(NOTES, 6).title, 'Budget');
  assert.equal(N.topicAt(NOTES, 1), null);
});

test('a due date starting a sentence loses its capital only for plain words', () => {
  const cases = [['Tomorrow morning', 'due tomorrow morning'], ['Friday', 'due Friday'],
    ['End of Q3', 'due end of Q3'], ['ASAP', 'due ASAP'], ['Next Monday', 'due next Monday'],
    ['내일', 'due 내일'], ['', 'due ']];
  for (const [due, want] of cases) assert.equal(N.dueText(t, due), want);
});

test('the column points every item to its lines and keeps what was said as text', () => {
  const html = N.notesHtml(NOTES, O);
  assert.ok(!html.includes('<b>fast'), 'said text is escaped');
  assert.match(html, /class="n-summary n-item" data-lines="3,9" title="Show where this was said">Budget/);
  assert.match(html, /data-lines="8"[^>]*><span class="n-task">Call <span class="pd">•••<\/span><\/span>/);
  assert.match(html, /<span class="n-meta">Mina · due tomorrow morning<\/span>/);
  assert.match(html, /<h4 class="n-topic" data-lines="2"[^>]*>Budget<\/h4>/);
  assert.ok(html.indexOf('Stray one') < html.indexOf('Budget</h4>'));
  assert.equal(N.notesHtml({}, O), '<p class="n-empty">' + en.notes.empty + '</p>');
  assert.equal(N.notesHtml({summary: {text: '  '}, decisions: []}, O),
      '<p class="n-empty">' + en.notes.empty + '</p>');
});

test('to-dos are keyed by a hash of the task and its lines, and ticks show in both cards', () => {
  // FNV-1a over bytes equals FNV-1a over code points for ASCII.
  const fnv = (s) => {
    let h = 0x811c9dc5;
    for (const b of Buffer.from(s)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
    return h.toString(36);
  };
  assert.equal(N.todoKey('Write it up', [4, 12]), fnv('Write it up|4,12') + '|4,12');
  assert.equal(N.todoKey('x', []), fnv('x|') + '|');
  assert.notEqual(N.todoKey('😀', [1]), N.todoKey('\ud83d', [1]));
  const key = N.todoKey('Call 5551234', [8]);
  assert.ok(!key.includes('5551234'));
  const cards = N.notesCardsHtml(NOTES, Object.assign({ticked: new Set([key])}, O));
  assert.match(cards, /<li class="nc-todo done"><input type="checkbox" class="nc-check" data-todo="[a-z0-9]+\|8" aria-label="Call •••" checked>/);
  assert.ok(!cards.includes('5551234'));
  assert.match(cards, /To-dos <span class="nc-count">2<\/span>/);
  assert.match(cards, /<p class="nc-none">No marked moments<\/p>/);
  assert.match(cards, /<section class="nc-card nc-topic"><h4>Now<\/h4><p data-lines="7"[^>]*>Hiring<\/p>/);
  const empty = N.notesCardsHtml({summary: {text: 'So far'}}, O);
  assert.match(empty, /nc-topic"><h4>Now<\/h4><p>So far<\/p>/);
  const card = N.nowCardHtml(NOTES, Object.assign({ticked: new Set(), where: 'Saved here'}, O));
  assert.match(card, /<span class="now-where">Saved here<\/span>/);
  assert.match(card, /now-decision"><span class="now-label">Decisions<\/span><p data-lines="1"[^>]*>Stray one/);
  assert.match(card, /<button type="button" class="now-ask">.*Ask about the meeting…/);
  assert.match(N.nowCardHtml({}, O), /now-topic"><span class="now-label">Now<\/span><p><span class="nc-none">Nothing yet/);
});

test('marks: editable in the live column, with what was said in saved meetings', () => {
  const marks = [
    {id: 9, at: at(10, 7), label: '', source: 'Wir machen das', target: 'We will do it'},
    {id: 4, at: at(9, 5), label: 'Key <point>', source: 'Same', target: 'Same'},
    {id: 11, at: at(10, 9), label: '', source: '', target: '', waiting: true},
    {id: 8, at: at(10, 8), label: 'lost', source: '', target: ''},
  ];
  const live = N.marksHtml(marks, Object.assign({editable: true, editing: 9, draft: 'typed "x"',
    notes: NOTES}, O));
  const order = [...live.matchAll(/data-mark="(\d+)"/g)].map((m) => m[1]);
  assert.deepEqual(order, ['4', '9', '8', '11']);
  assert.match(live, /<span class="m-time">09:05<\/span><button type="button" class="m-label" data-edit="4" title="Add a label">Key &#60;point&#62;<\/button>/);
  assert.match(live, /<input type="text" class="m-input" maxlength="60" data-mark-input="9" placeholder="Label" value="typed &quot;x&quot;">/);
  assert.match(live, /data-unmark="9" title="Remove the mark"/);
  assert.match(live, /<p class="m-text waiting">Waiting for the line…/);
  assert.match(live, /<p class="m-text gone">During &quot;Hiring&quot;<\/p>/);
  assert.match(live, /<span>Marked moment<\/span> <span class="nc-count">4<\/span>/);
  const saved = N.marksHtml(marks, Object.assign({heading: 'Marked moments', original: true}, O));
  assert.match(saved, /<b class="m-label">lost<\/b>/);
  assert.match(saved, /We will do it<\/p><p class="m-said">Wir machen das<\/p>/);
  assert.ok(!saved.includes('m-remove') && !saved.includes('>Same</p><p class="m-said">'));
  assert.equal(N.marksHtml([], O), '');
  assert.match(N.marksHtml([], Object.assign({hint: 'Mark with <Ctrl>'}, O)),
      /<p class="m-hint"><svg class="star".*<span>Mark with &lt;Ctrl&gt;<\/span><\/p>/);
});

const DOC = {
  started: at(14, 30),
  notes: {
    summary: {text: 'We set\n  the budget.', first_line: 1, last_line: 2},
    topics: [{title: '# Plan [see](http://x.example) | *now*', line: 1}],
    decisions: [{text: 'Ship <v2>', topic: 0, lines: [1]}],
    actions: [{task: 'Send_notes', owner: 'Jo', due: 'Today', topic: 0, lines: [2]},
      {task: 'Book room', owner: '', due: '', topic: 3, lines: []}],
  },
  marks: [{id: 2, at: at(14, 41), label: 'big', source: 'Wir starten', target: 'We start'},
    {id: 3, at: at(14, 42), label: '', source: '', target: '', waiting: true}],
  transcript: [{source: 'Hello all', target: 'Hello all', speaker: 1},
    {source: 'Wir starten', target: 'We start', speaker: null}],
};

test('the Markdown of a saved meeting, with nothing said able to become markup', () => {
  assert.equal(N.notesMarkdown(DOC, t, 'March 4'), [
    '# Meeting of March 4', '',
    '## Marked moments', '',
    '- **14:41 · big** We start\\', '  *Wir starten*', '',
    '## Summary', '', 'We set the budget.', '',
    '**To-dos**', '', '- [ ] Book room', '',
    '## \\# Plan \\[see\\](http://x.example) \\| \\*now\\*', '',
    '**Decisions**', '', '- Ship \\<v2\\>', '',
    '**To-dos**', '', '- [ ] Send\\_notes (Jo, due today)', '',
    '## Captions', '', '**Speaker 1:** Hello all', '', 'Wir starten', '', '> We start', '',
    '---', '', '*' + en.saved.made_by + '*', ''].join('\n'));
});

test('the front matter says only what made the file and when', () => {
  const exported = new Date(2026, 0, 9, 23, 59);
  const front = N.frontMatter(DOC, exported);
  assert.equal(front, '---\ngenerator: "Lumra"\nai_generated: true\n' +
      'ai_parts: [captions, translation, notes, summary, topics]\nexported: 2026-01-09\n---\n\n\n');
  const made = {app: 'Lumra\nPro "edition" ' + 'x'.repeat(60) + ' 한국', server: true};
  const doc = Object.assign({}, DOC, {made, transcript: [], marks: []});
  const lines = N.frontMatter(doc, exported).split('\n');
  assert.equal(lines[1], 'generator: "LumraPro edition ' + 'x'.repeat(23) + '"');
  assert.ok(lines[1].length - 'generator: ""'.length <= 40);
  assert.equal(lines[3], 'ai_parts: [notes, summary, topics]');
  assert.equal(lines[4], 'translation_server: true');
  assert.equal(N.madeApp({app: '\n\t'}), 'Lumra');
  assert.equal(N.madeLine(doc, t), t('saved.made_server', {app: N.madeApp(made)}));
  assert.equal(N.madeLine({made: {app: 'X 1.0', server: false}}, t), t('saved.made_local', {app: 'X 1.0'}));
  assert.equal(N.madeLine({made: {app: 'X'}}, t), en.saved.made_by);
  assert.ok(N.exportMarkdown(DOC, t, 'March 4', null, exported).startsWith(front + '# Meeting of'));
  assert.deepEqual(N.aiParts({}), []);
  assert.deepEqual(N.aiParts({marks: [{target: 'x'}], translation: {notes: {decisions: [{text: 'y'}]}}}),
      ['captions', 'translation']);
  assert.equal(N.meetingFileName(at(9, 5)), 'Lumra 2026-03-04 0905.md');
  assert.equal(N.printTitle(DOC, t, 'March 4', 'Lumra'), 'Meeting of March 4 · Lumra');
});

const BILINGUAL = Object.assign({}, DOC, {
  marks: [], transcript: [], made: {app: 'Lumra', server: false},
  translation: {language: 'ko', from: 'en', notes: {
    summary: {text: '예산을 정했다'},
    topics: [{title: '계획'}],
    decisions: [null],
    actions: [{task: '노트 보내기', owner: '', due: '오늘'}, null],
  }},
});

test('bilingual notes: each item with its translation, headings in both languages', () => {
  const tIn = i18n.tIn;
  const ko = i18n.I18N.packs.ko;
  const md = N.exportMarkdown(BILINGUAL, t, 'March 4', tIn, new Date(2026, 2, 5));
  const body = md.slice(md.indexOf('# '));
  assert.ok(md.includes('ai_parts: [translation, notes, summary, topics]\ntranslation_server: false'));
  assert.equal(body.split('\n').slice(0, 7).join('\n'), [
    '# Meeting of March 4 · ' + ko.saved.meeting_of.replace('{date}', 'March 4'), '',
    '## Summary · ' + ko.saved.summary, '', 'We set the budget.  ', '  *예산을 정했다*', ''].join('\n'));
  assert.ok(body.includes('## \\# Plan \\[see\\](http://x.example) \\| \\*now\\* · 계획\n'));
  assert.ok(body.includes('- Ship \\<v2\\>\n'), 'a decision without translation stands alone');
  assert.ok(body.includes('- [ ] Send\\_notes (Jo, due today)  \n  *노트 보내기 (Jo, ' +
      ko.notes.due.replace('{due}', '오늘') + ')*'));
  assert.ok(body.endsWith('---\n\n*' + t('saved.made_local', {app: 'Lumra'}) + '*\n\n*' +
      tIn('ko')('saved.made_local', {app: 'Lumra'}) + '*\n'));
  const html = N.docNotesHtml(BILINGUAL, Object.assign({tIn, ui: 'en'}, O));
  assert.match(html, /<thead><tr><th>English<\/th><th>한국어<\/th><\/tr><\/thead>/);
  assert.match(html, /<td>Ship &#60;v2&#62;<\/td><td><\/td>/);
  assert.match(html, /<p class="bi-partial">Some notes have no Korean translation\.<\/p>$/);
  const full = N.withTranslation(BILINGUAL.notes, BILINGUAL.translation);
  assert.equal(full.actions[0].also.owner, 'Jo', 'the owner falls back to the untranslated one');
  assert.equal(N.missingTranslation(full), true);
  const plain = N.docNotesHtml({notes: NOTES, marks: []}, O);
  assert.equal(plain, N.notesHtml(NOTES, O));
});

test('why there are no notes yet', () => {
  const cases = [
    [N.sameLanguageNotesHtml('loading', O), en.notes.same_language_loading],
    [N.sameLanguageNotesHtml('ready', O), en.notes.empty],
    [N.sameLanguageNotesHtml(null, O), en.notes.same_language],
    [N.sameLanguageNotesHtml('unavailable', O), en.notes.same_language_failed],
    [N.slowNotesHtml(O), en.notes.slow],
    [N.phoneNotesHtml('ios', {tier: 'base', next: 'none'}, O), en.notes.phone_ai],
    [N.phoneNotesHtml('android', {tier: 'base', next: 'ai-download'}, O), en.notes.phone_nano],
    [N.phoneNotesHtml('android', {tier: 'base', next: 'ai-downloading'}, O), en.notes.phone_nano_downloading],
    [N.phoneNotesHtml('android', {tier: 'ai'}, O), en.notes.phone_later],
  ];
  for (const [html, text] of cases) assert.ok(html.includes(O.esc(text)), html);
  assert.match(N.sameLanguageNotesHtml(undefined, O), /data-notes="take">Take notes</);
  const same = [[{caption_language: 'same'}, true], [{caption_language: 'same', profile: 'talk'}, false],
    [{caption_language: 'translated'}, false]];
  for (const [s, want] of same) assert.equal(N.sameLanguage(s), want);
});

test('notes of any shape from the model draw and export without throwing', () => {
  let seed = 128;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pieces = [null, undefined, 0, 7, -1, '', 'x', '<i>', '#|*', [], {}, [1, 'a'], true];
  const any = () => pieces[Math.floor(rnd() * pieces.length)];
  const item = () => ({text: any(), title: any(), task: any(), owner: any(), due: any(),
    topic: any(), lines: any(), line: any(), first_line: any(), also: any()});
  for (let i = 0; i < 300; i++) {
    const notes = {summary: rnd() < 0.5 ? item() : any(), topics: [item(), any()],
      decisions: [item(), any()], actions: [item(), item()]};
    const doc = {notes, marks: [item(), any()], transcript: [item(), any()],
      translation: rnd() < 0.5 ? {language: 'ko', from: 'en', notes} : any(), made: any()};
    N.notesHtml(notes, O);
    N.notesCardsHtml(notes, O);
    N.nowCardHtml(notes, O);
    N.docNotesHtml(doc, Object.assign({tIn: i18n.tIn}, O));
    N.exportMarkdown(doc, t, 'd', i18n.tIn, new Date(0));
  }
  const big = 'word '.repeat(25000);
  const out = N.notesMarkdown({notes: {summary: {text: big + '\n# x'}}}, t, 'd');
  assert.ok(out.length > 100000 && !out.includes('\n# x'));
});
