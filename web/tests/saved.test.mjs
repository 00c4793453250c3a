// The saved meetings window against a fake of the commands: the list, its search, one
// meeting drawn as text whatever it holds, and the actions.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const S = require('../pages/saved/saved.js');

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js',
  'shared/modal.js', 'captions/notes.js', 'pages/saved/saved.js'];
const t = (k, v) => {
  let s = k.split('.').reduce((o, p) => (o ? o[p] : undefined), en);
  for (const [name, value] of Object.entries(v || {})) s = s.replace('{' + name + '}', value);
  return s;
};

const EVIL = '<img src=x onerror="window.pwned=1"><b>bold</b>';
const DOC = {
  lumra_notes: 1, started: Date.UTC(2026, 0, 5, 9, 30), updated: 1, ai_generated: true,
  made: {app: 'Lumra 0.1.6', server: false},
  notes: {summary: {text: 'Summary ' + EVIL}, topics: [{title: 'Topic ' + EVIL, line: 1}],
    decisions: [{text: 'Decision ' + EVIL, topic: 0, lines: [1]}], actions: []},
  marks: [{id: 1, at: 5, label: 'Label ' + EVIL, speaker: 1, source: 'Mark ' + EVIL, target: null}],
  transcript: [{id: 1, speaker: 1, source: 'Said ' + EVIL, target: 'Heard ' + EVIL}],
};
const ENTRY = {id: 'lumra-notes-1', started: DOC.started, updated: 1, summary: DOC.notes.summary.text,
  topics: [DOC.notes.topics[0].title], transcript: true, languages: null, opening: null, match: null};

async function saved(o = {}) {
  const answers = Object.assign({
    get_settings: {settings: {ui_language: 'en'}, mobile: false},
    saved_notes_share_available: true,
    saved_notes_list: (args) => ({dir: '/notes', meetings: o.meetings || [],
      keep: o.keep || {days: null, policy_days: null, expired: null}, query: args.query}),
    saved_notes_get: o.get || (() => DOC),
  }, o.answers);
  const p = await page({path: 'saved.html', html: readWeb('saved.html'), kit: KIT, answers});
  await p.window.SavedPage.loaded;
  await p.settle();
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  return Object.assign(p, {sent, $: (id) => p.document.getElementById(id)});
}

test('titles: a topic, the first sentence, the opening line, cut at a space', () => {
  const cases = [
    [{topics: ['', '  Budget   plan ']}, 'Budget plan'],
    [{topics: [], summary: 'We agreed. Then more.'}, 'We agreed.'],
    [{summary: '決まった。次へ'}, '決まった。次へ'],
    [{opening: {source: 'hola', target: 'hello', lang: {source: 'es', target: 'en'}},
      languages: {mine: 'es'}}, 'hola'],
    [{opening: {source: 'hola', target: 'hello', lang: {source: 'es', target: 'en'}},
      languages: {mine: 'en'}}, 'hello'],
    [{}, en.saved.untitled],
    [{topics: ['a'.repeat(49) + ' ' + 'b'.repeat(30)]}, 'a'.repeat(49) + '…'],
    [{topics: ['a'.repeat(20) + ' ' + 'b'.repeat(59)]}, 'a'.repeat(20) + ' ' + 'b'.repeat(38) + '…'],
    [{topics: ['a'.repeat(40) + ', ' + 'b'.repeat(40)]}, 'a'.repeat(40) + '…'],
  ];
  for (const [entry, title] of cases) assert.equal(S.titleOf(entry, t), title, JSON.stringify(entry));
});

test('the retention line', () => {
  assert.equal(S.keepLine({days: null, policy_days: null, expired: null}, t), '');
  assert.equal(S.keepLine({days: 30, policy_days: 30}, t), t('saved.keep.policy', {count: 30}));
  assert.equal(S.keepLine({days: 7, policy_days: 30}, t), t('saved.keep.days', {count: 7}));
  assert.match(S.keepLine({days: 7, expired: {count: 3, at: 0}}, t), /3 older meetings/);
});

test('with nothing saved the steps show; a search that finds nothing names the query', async () => {
  const p = await saved();
  assert.equal(p.$('list').textContent, en.saved.none);
  assert.equal(p.document.querySelectorAll('.s-steps li').length, 3);
  // The detail pane's words sit in its panel, not on an empty pane.
  assert.equal(p.$('main').children.length, 1);
  assert.equal(p.document.querySelector('#main > .s-blank h2').textContent, en.saved.empty_title);
  assert.equal(p.document.querySelectorAll('#main > .s-blank .s-steps li').length, 3);
  p.$('search').value = '  <i>x</i> ';
  p.$('search').dispatchEvent(new p.window.Event('input'));
  await new Promise((r) => setTimeout(r, 260));
  await p.settle();
  assert.deepEqual(p.sent('saved_notes_list').at(-1), {query: '<i>x</i>'});
  assert.equal(p.$('list').textContent, t('saved.no_match', {query: '<i>x</i>'}));
  assert.ok(p.$('list').textContent.includes('"<i>x</i>"'), 'the words name the query');
  assert.equal(p.$('list').querySelectorAll('i').length, 0);
  assert.equal(p.$('main').textContent, en.saved.pick);
  assert.equal(p.document.querySelector('#main > .s-blank .s-empty').textContent, en.saved.pick);
  p.close();
});

test('a meeting whose texts hold markup shows them as text', async () => {
  const p = await saved({meetings: [ENTRY]});
  p.document.querySelector('.s-item').click();
  await p.settle();
  const main = p.$('main');
  for (const part of ['Summary ', 'Topic ', 'Decision ', 'Label ', 'Mark ', 'Said ', 'Heard ']) {
    assert.ok(main.textContent.includes(part + EVIL), part);
  }
  assert.ok(p.$('list').textContent.includes('Topic ' + EVIL));
  assert.equal(p.document.querySelectorAll('img').length, 0);
  assert.equal([...p.document.querySelectorAll('b')].filter((b) => b.textContent === 'bold').length, 0);
  assert.equal(p.window.pwned, undefined);
  assert.ok(p.document.querySelector('.s-line.marked'));
  p.close();
});

test('copy, export, print that fails, share and delete', async () => {
  let deleted = false;
  const p = await saved({meetings: [ENTRY], answers: {
    'plugin:dialog|save': '/home/u/notes.md',
    saved_notes_print: new Error('no printer'),
    saved_notes_delete: () => {
      deleted = true;
      return null;
    },
    saved_notes_list: () => ({meetings: deleted ? [] : [ENTRY], keep: {}}),
  }});
  let printed = 0;
  p.window.print = () => ++printed;
  p.document.querySelector('.s-item').click();
  await p.settle();
  const click = async (key) => {
    [...p.document.querySelectorAll('.s-actions button')].find((b) => b.title === en.saved[key]).click();
    await p.settle(10);
  };
  await click('copy');
  const md = p.sent('saved_notes_copy')[0].text;
  assert.match(md, /^---\ngenerator: "Lumra 0\.1\.6"/);
  assert.ok(md.includes('Said \\<img src=x onerror="window.pwned=1"\\>\\<b\\>bold\\</b\\>'));
  await click('markdown');
  assert.deepEqual(p.sent('saved_notes_export').map((a) => a.path), ['/home/u/notes.md']);
  assert.equal(p.document.querySelector('.app-toast.show').textContent, 'Exported to /home/u/notes.md');
  await click('print');
  assert.equal(printed, 1);
  await click('share');
  const share = p.sent('saved_notes_share')[0];
  assert.match(share.name, /^Lumra \d{4}-\d\d-\d\d \d{4}\.md$/);
  assert.deepEqual(Object.keys(share.anchor), ['x', 'y', 'width', 'height']);
  await click('delete');
  p.document.querySelector('.app-modal .mbtn.danger').click();
  await p.settle(10);
  assert.deepEqual(p.sent('saved_notes_delete'), [{id: 'lumra-notes-1'}]);
  assert.equal(p.$('list').textContent, en.saved.none);
  p.close();
});

test('a share that nothing on the desktop takes says so in words; another failure names it', async () => {
  for (const [error, shown] of [
    [new Error('no-share-program'), en.saved.share_none],
    [() => Promise.reject(new Error('no-share-program')), en.saved.share_none],
    [new Error('/usr/bin/xdg-email: ended with status 4'),
      t('saved.failed', {error: '/usr/bin/xdg-email: ended with status 4'})],
  ]) {
    const p = await saved({meetings: [ENTRY], answers: {saved_notes_share: error}});
    p.document.querySelector('.s-item').click();
    await p.settle();
    [...p.document.querySelectorAll('.s-actions button')].find((b) => b.title === en.saved.share).click();
    await p.settle(10);
    assert.equal(p.sent('saved_notes_share').length, 1);
    assert.equal(p.document.querySelector('.app-toast.show').textContent, shown, String(error));
    p.close();
  }
});

test('a meeting saved or expired while the window is open appears or goes at once', async () => {
  let meetings = [];
  const p = await saved({answers: {saved_notes_list: () => ({meetings, keep: {}})}});
  meetings = [ENTRY];
  p.emit('notes-saving', {on: true});
  await p.settle(10);
  p.document.querySelector('.s-item').click();
  await p.settle();
  assert.ok(p.document.querySelector('.s-item.current'));
  meetings = [];
  p.emit('notes-expired', {count: 1});
  await p.settle(10);
  assert.equal(p.document.querySelector('.s-actions'), null);
  assert.equal(p.$('list').textContent, en.saved.none);
  p.close();
});

test('captions only: marks and captions, no empty notes; no transcript says so', async () => {
  const captions = Object.assign({}, DOC, {notes: {summary: null, topics: [], decisions: [], actions: []}});
  const p = await saved({meetings: [ENTRY], get: () => captions});
  p.document.querySelector('.s-item').click();
  await p.settle();
  assert.equal(p.document.querySelector('.n-empty'), null);
  assert.ok(p.document.querySelector('.n-marks'));
  p.close();
  const bare = Object.assign({}, DOC, {transcript: undefined});
  const q = await saved({meetings: [ENTRY], get: () => bare});
  q.document.querySelector('.s-item').click();
  await q.settle();
  assert.ok(q.$('main').textContent.includes(en.saved.no_transcript));
  q.close();
});
