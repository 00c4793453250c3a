// The notes window against a fake of the commands and the engine's events.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const NW = require('../pages/notes-window/notes-window.js');

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js',
  'shared/shortcut-keys.js', 'captions/personal.js', 'captions/notes.js', 'captions/marks.js',
  'captions/ask.js', 'captions/saving.js', 'pages/notes-window/notes-window.js'];
const EVIL = '<img src=x onerror="window.pwned=1">';

async function notesWindow(o = {}) {
  const answers = Object.assign({
    get_settings: {settings: Object.assign({ui_language: 'en', profile: 'meeting'}, o.settings),
      notes_slow: false, platform: 'linux'},
    marks_status: o.marks || [],
    notes_saving_status: {on: false, transcript: false, bilingual: false, error: null},
  }, o.answers);
  const p = await page({path: 'notes-window.html', html: readWeb('notes-window.html'), kit: KIT, answers,
    storage: o.storage});
  let reloads = 0;
  p.window.location.reload = () => ++reloads;
  await p.window.NotesWindowPage.loaded;
  await p.settle();
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  const engine = async (e) => {
    p.emit('engine', e);
    await p.settle();
  };
  return Object.assign(p, {sent, engine, reloads: () => reloads, $: (id) => p.document.getElementById(id)});
}

test('the captions window is asked for what it has, and notes and marks draw as text', async () => {
  const p = await notesWindow({marks: [{id: 3, at: 1, label: EVIL, source: 'm ' + EVIL, waiting: false}]});
  const emitted = p.sent('plugin:event|emit_to');
  assert.deepEqual(emitted.at(-1), {target: 'captions', event: 'notes-wanted'});
  await p.engine({kind: 'notes', summary: {text: 'sum ' + EVIL}, topics: [], decisions: [], actions: []});
  assert.ok(p.$('body').textContent.includes('sum ' + EVIL));
  assert.ok(p.$('marks').textContent.includes('m ' + EVIL));
  assert.equal(p.document.querySelectorAll('img').length, 0);
  p.close();
});

test('a stopped meeting reloads the page, and its late notes are not taken after it', async () => {
  const p = await notesWindow();
  await p.engine({kind: 'state', state: 'stopped'});
  assert.equal(p.reloads(), 1);
  assert.equal(p.window.sessionStorage.getItem(NW.ENDED_KEY), '1');
  p.close();
  const q = await notesWindow({storage: {session: {[NW.ENDED_KEY]: '1'}}});
  assert.equal(q.window.sessionStorage.getItem(NW.ENDED_KEY), null);
  await q.engine({kind: 'notes', summary: {text: 'old meeting'}});
  assert.ok(!q.$('body').textContent.includes('old meeting'));
  await q.engine({kind: 'state', state: 'loading', what: 'models'});
  await q.engine({kind: 'notes', summary: {text: 'new meeting'}});
  assert.ok(q.$('body').textContent.includes('new meeting'));
  q.close();
});

test('viewing takes no notes; Escape closes the panel but not while a label is typed', async () => {
  const p = await notesWindow({settings: {profile: 'viewing'},
    marks: [{id: 3, at: 1, label: '', source: 'x', waiting: false}]});
  await p.engine({kind: 'notes', summary: {text: 'should not show'}});
  assert.ok(!p.$('body').textContent.includes('should not show'));
  p.document.querySelector('[data-edit]').click();
  await p.settle();
  const field = p.document.querySelector('.m-input');
  field.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  await p.settle();
  assert.deepEqual(p.sent('notes_window'), []);
  p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  await p.settle();
  assert.deepEqual(p.sent('notes_window'), [{open: false}]);
  assert.ok(p.sent('plugin:event|emit_to').some((e) => e.event === 'notes-window-closed'));
  p.close();
});

test('same-language captions offer the notes model, and clicks show their lines', async () => {
  const p = await notesWindow({settings: {caption_language: 'same', profile: 'meeting'}});
  assert.ok(p.$('body').textContent.includes(en.notes.same_language));
  p.document.querySelector('[data-notes="take"]').click();
  await p.settle();
  assert.equal(p.sent('take_notes').length, 1);
  await p.engine({kind: 'notice', notice: 'notes-loading'});
  assert.ok(p.$('body').textContent.includes(en.notes.same_language_loading));
  await p.engine({kind: 'notes', summary: {text: 's', first_line: 2, last_line: 4}, decisions: [], actions: []});
  p.document.querySelector('#body [data-lines]').click();
  await p.settle();
  const shown = p.sent('plugin:event|emit_to').filter((e) => e.event === 'notes-show-lines');
  assert.equal(shown.length, 1);
  assert.ok(Array.isArray(shown[0].payload) && shown[0].payload.length > 0);
  p.close();
});

test('the saving control names the language bilingual notes are written in', async () => {
  const p = await notesWindow({answers: {notes_saving_status: {on: true, transcript: false, bilingual: false,
    error: null, bilingual_language: 'ko'}}});
  const text = p.$('saving').textContent;
  assert.ok(text.includes(en.settings.languages.ko), text);
  assert.ok(!/\bko\b/.test(text), text);
  p.close();
});
