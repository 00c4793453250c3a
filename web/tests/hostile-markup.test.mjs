// Outside text (speech, names, notes, languages, file contents) in every builder of the
// captions window's markup, and through the whole page: it stays text, never an element
// or an attribute of its own.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page} from './support/dom.mjs';
import {captionsPage, ev, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const i18n = require('../shared/i18n.js');
i18n.I18N.fallback = require('../i18n/en.json');
i18n.I18N.pack = i18n.I18N.fallback;
i18n.I18N.lang = 'en';
const t = i18n.t;
const {esc} = require('../shared/kit.js');
const N = require('../captions/notes.js');
const B = require('../captions/bubbles.js');
const HL = require('../captions/heard-lang.js');
const GR = require('../captions/getting-ready.js');
const SL = require('../pages/index/slide.js');
const TF = require('../pages/index/term-fix.js');

// Breaks out of text, of a double-quoted and of a single-quoted attribute, and closes
// the elements around it; an entity that must not come back as markup.
const H = '<x-evil data-evil="1">"><x-evil data-evil=1></x-evil>\' data-evil=\'1\' </span></div></p>&lt;x-evil&gt;';
const plain = (s) => esc(s);

// Each builder with the outside text in every field it takes.
const BUILDERS = {
  'notes column': () => N.notesHtml({summary: {text: H, first_line: 1, last_line: 2}, topics: [{title: H, line: 1}],
    decisions: [{text: H, topic: 0, lines: [1]}], actions: [{task: H, owner: H, due: H, topic: 0, lines: [1]}]},
  {t, esc}),
  'notes cards': () => N.notesCardsHtml({summary: {text: H}, topics: [{title: H, line: 1}],
    decisions: [{text: H, topic: 0}], actions: [{task: H, owner: H, due: H, topic: 0}]}, {t, esc, ticked: new Set()}),
  'now card': () => N.nowCardHtml({topics: [{title: H, line: 1}], actions: [{task: H, owner: H, due: H, topic: 0}],
    decisions: [{text: H, topic: 0}]}, {t, esc, ticked: new Set(), where: H}),
  'marks': () => N.marksHtml([{id: 1, at: Date.UTC(2026, 0, 1), line: 1, source: H, target: H, note: H, label: H}],
      {t, esc, editable: true, editing: 1, draft: H, hint: H, heading: H, original: true}),
  'bubble label': () => B.bubbleLabelHtml({who: H, time: H}, esc),
  'avatar': () => B.avatarHtml(H, H, esc),
  'reactions': () => B.reactionsHtml([{speaker: 1, source: H}], () => H, () => H, (r) => esc(r.source), esc),
  'name chip': () => B.nameChipHtml(H, esc),
  'draft tag': () => B.draftTagHtml(H, esc, () => H),
  'doubtful words': () => B.doubtfulHtml(H + ' maybe', ['maybe', H], plain, (w) => esc(w)),
  'number chips': () => B.numberChipsHtml(H + ' 42', ['42', H], plain),
  'topic banner': () => B.topicBannerHtml(H, t, esc),
  'mine bubble': () => B.mineBubbleHtml({said: esc(H), time: H}, t, esc),
  'heard language': () => HL.langTagHtml({id: H, lang: {source: H, target: 'ko'}, lang_unsure: true}, t, esc),
  'language fix': () => HL.fixSheetHtml({t, esc, words: H, picked: H, heard: 'en', rest: true, wrong: true,
    choices: [{code: H, heard: true, mine: false}, {code: 'en', heard: false, mine: true}]}),
  'getting ready': () => GR.warmupHtml(H, [{id: H, mark: H}], t, esc),
  'slide': () => SL.slideHtml({lines: [[H, H], [H, null, true], [H, '']], complete: false}, t, esc),
  'term fix': () => TF.termFixHtml(t, esc, H),
};

function parsed(html) {
  const p = page({kit: []});
  return p.then((pg) => {
    const box = pg.document.createElement('div');
    box.innerHTML = html;
    return {pg, box};
  });
}

function outsideTextStayedText(box, name) {
  assert.equal(box.querySelectorAll('x-evil').length, 0, name + ': an element from outside text');
  assert.equal(box.querySelectorAll('[data-evil]').length, 0, name + ': an attribute from outside text');
  for (const e of box.querySelectorAll('*')) {
    for (const a of Array.from(e.attributes)) assert.ok(!/^on/i.test(a.name), name + ': ' + a.name);
  }
}

test('outside text in every markup builder stays text', async () => {
  for (const [name, build] of Object.entries(BUILDERS)) {
    const html = build();
    const {pg, box} = await parsed(html);
    outsideTextStayedText(box, name);
    // Kept, not dropped: the words reach the reader as they came.
    const attrs = Array.from(box.querySelectorAll('*'), (e) => Array.from(e.attributes, (a) => a.value).join(' '));
    assert.ok((box.textContent + attrs.join(' ')).includes('data-evil'), name + ': the text was lost');
    pg.close();
  }
});

test('outside text through the whole captions window stays text', async () => {
  const p = await captionsPage({settings: {show_english: true}});
  p.engine(ev.state('listening'));
  const hostile = {nuance: {phrase: H, note: H}, numbers: [H], unsure: [H], glossary: [{name: H, expected: H}],
    checked: [H], untranslated: true};
  p.engine(ev.partial(1, H, {tail: H}), ev.draft(1, H + ' more words here'),
      ev.line(1, H, H, Object.assign({speaker: 1, device: H}, hostile)),
      ev.line(2, H + ' two', H + ' 둘', Object.assign({speaker: 2, device: H, lang: {source: H, target: 'ko'},
        lang_unsure: true}, hostile)),
      ev.line(3, H, null, {error: 'pair-unsupported', speaker: 1}),
      {kind: 'notes', notes: {summary: {text: H}, topics: [{title: H, line: 1}], decisions: [{text: H, topic: 0}],
        actions: [{task: H, owner: H, due: H, topic: 0}]}},
      {kind: 'slide', lines: [[H, H]], complete: true},
      {kind: 'name-called', line: 1, name: H, addressed: true},
      ev.notice('language-detected', {language: H}),
      ev.notice('app-audio', {app: H, alone: false}));
  p.tick(5000);
  await flush();
  p.page.setHistory(true);
  p.tick(2000);
  await flush();
  outsideTextStayedText(p.document.body, 'captions window');
  assert.ok(p.$('hist').textContent.includes('data-evil'), 'the lines reached the history');
  p.close();
});
