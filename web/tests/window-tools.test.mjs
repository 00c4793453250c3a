// The captions window's frame: the ⋯ menu, moving and resizing, following the newest
// line, the band's click-through parts and the question before ending.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, ev, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const M = require('../captions/more.js');
const G = require('../captions/grip.js');
const FL = require('../pages/index/follow-latest.js');
const E = require('../captions/end-ask.js');
const en = require('../i18n/en.json');

test('positions, the room beside the window and the menu\'s shape', () => {
  assert.deepEqual(M.positionPatch('top'), {caption_position: 'top', caption_mini: false});
  assert.deepEqual(M.positionPatch('sideways'), {caption_position: 'floating', caption_mini: false});
  assert.deepEqual(M.positionPatch('room'), {room_view: true});
  const space = {screenY: 300, outerHeight: 200, availTop: 0, availHeight: 2000};
  assert.deepEqual(M.menuRoom(space, 'floating'), {side: 'below', room: 944}, 'at most 960, less the gap');
  assert.deepEqual(M.menuRoom(space, 'bottom'), {side: 'above', room: 284});
  assert.deepEqual(M.menuRoom({screenY: 0, outerHeight: 176, availTop: 0, availHeight: 900}, 'top'),
      {side: 'below', room: 708});
  const cases = [[{list: 300, columns: 200, plain: 180}, 400, 'list'], [{list: 500, columns: 300, plain: 250}, 320, 'columns'],
    [{list: 500, columns: 300, plain: 250}, 260, 'plain'], [{list: 500, columns: 300, plain: 250}, 100, 'scroll']];
  for (const [h, room, want] of cases) assert.equal(M.moreShape(h, room), want);
});

test('edges by placement, corners before edges, and the preset sizes', () => {
  assert.equal(G.edgesFor('floating').length, 8);
  assert.deepEqual(G.edgesFor('top'), ['South']);
  assert.deepEqual(G.edgesFor('bottom'), ['North']);
  assert.deepEqual(G.edgesFor('full'), []);
  const all = G.edgesFor('floating');
  const cases = [[2, 2, all, 'NorthWest'], [400, 597, all, 'South'], [797, 597, all, 'SouthEast'],
    [797, 597, ['South'], 'South'], [5, 300, ['South'], null], [400, 300, all, null]];
  for (const [x, y, edges, want] of cases) assert.equal(G.edgeAt(x, y, 800, 600, edges), want, `${x},${y}`);
  assert.equal(G.movesFor('top'), false);
  assert.equal(G.movesFor('band'), true);
  assert.equal(G.dragged({x: 0, y: 0}, {x: 3, y: 2}), false);
  assert.equal(G.dragged({x: 0, y: 0}, {x: 4, y: 1}), true);
  assert.deepEqual(G.presetSize('large', 'floating', {width: 1, height: 1}), {width: 760, height: 640});
  assert.deepEqual(G.presetSize('small', 'top', {width: 1440, height: 176}), {width: 1440, height: 120});
  assert.equal(G.presetSize('large', 'band', {width: 1, height: 1}), null);
});

test('following: only the reader\'s own scroll stops it; the keys and how far they go', () => {
  assert.equal(FL.followAfterScroll(true, false, false), true, 'a layout scroll keeps following');
  assert.equal(FL.followAfterScroll(true, false, true), false);
  assert.equal(FL.followAfterScroll(false, true, false), true);
  const keys = [['ArrowUp', 100, 52], ['ArrowDown', 100, 148], ['PageUp', 500, 160], ['PageDown', 0, 340],
    ['Home', 400, 0], ['End', 0, 5000]];
  for (const [key, top, want] of keys) assert.equal(FL.keyScroll(key, top, 388, 5000), want, key);
  assert.equal(FL.keyScroll('PageDown', 0, 60, 5000), 48, 'a page is at least 48 px');
  const doc = {body: {}, documentElement: {}};
  const key = (k, more = {}) => FL.historyKey(Object.assign({key: k, target: doc.body}, more),
      {doc, list: {}, shown: () => more.shown !== false, view: () => more.view || 'captions', mini: () => !!more.mini});
  assert.equal(key('End'), 'end');
  assert.equal(key('PageUp'), 'move');
  assert.equal(key('PageUp', {shown: false}), 'open');
  assert.equal(key('PageDown', {shown: false}), null);
  assert.equal(key('Home', {shown: false, mini: true}), null);
  assert.equal(key('ArrowUp', {ctrlKey: true}), null);
  assert.equal(key('ArrowUp', {isComposing: true}), null);
  assert.equal(key('Home', {view: 'notes'}), null);
});

test('the question before ending, by the state and what can be saved', () => {
  for (const s of ['loading', 'listening', 'waiting', 'permission', 'paused']) assert.equal(E.endAsks(s, false), true, s);
  assert.equal(E.endAsks('stopped', false), false);
  assert.equal(E.endAsks('failed', false), false);
  assert.equal(E.endAsks('listening', true), false);
  const t = (k) => k;
  assert.deepEqual(E.endAskDialog(t, false).choices.map((c) => c.id), ['end', 'keep']);
  assert.deepEqual(E.endAskDialog(t, true).choices.map((c) => c.id), ['save_end', 'end', 'keep']);
  assert.equal(E.endAskDialog(t, true).body, 'phone.stop.body_captions_computer');
  assert.equal(E.endAskChoice('maybe', E.endAskDialog(t, false)), 'keep');
});

test('closing a paused meeting asks; after it stopped it closes at once', async () => {
  const p = await captionsPage();
  p.engine(ev.state('paused'));
  await flush();
  p.$('close').click();
  await flush();
  const dialog = p.document.querySelector('dialog.app-modal');
  assert.ok(dialog, 'the question shows');
  assert.equal(dialog.querySelector('.mtitle').textContent, en.phone.stop.title);
  dialog.querySelector('[data-choice="1"]').click();
  await flush();
  assert.equal(p.commands('hide_captions').length, 0, 'keep');
  p.$('close').click();
  await flush();
  p.document.querySelector('dialog.app-modal [data-choice="0"]').click();
  await flush();
  assert.equal(p.commands('hide_captions').length, 1);
  p.engine(ev.state('stopped'));
  await flush();
  p.$('close').click();
  await flush();
  assert.equal(p.document.querySelector('dialog.app-modal'), null);
  assert.equal(p.commands('hide_captions').length, 2);
  p.close();
});

test('the ⋯ menu lists the tools that show, acts after the window returns, and saves positions', async () => {
  const p = await captionsPage({answers: {menu_space: null}});
  p.$('recall').hidden = false;
  p.$('settings').hidden = false;
  p.$('more-tool').click();
  await flush();
  const menu = p.$('more-menu');
  assert.equal(menu.hidden, false);
  const tools = [...menu.querySelectorAll('[data-tool]')].map((b) => b.getAttribute('data-tool'));
  assert.ok(tools.includes('recall') && tools.includes('settings') && !tools.includes('subtitles-tool'), tools.join());
  assert.ok(menu.querySelector('[data-position="top"]'));
  assert.equal(menu.querySelector('[data-kind="rehearsal"]').textContent, en.rehearsal.title);
  let settingsOpened = 0;
  p.$('settings').addEventListener('click', () => settingsOpened++);
  menu.querySelector('[data-tool="settings"]').click();
  await flush();
  assert.equal(settingsOpened, 1);
  assert.equal(menu.hidden, true);
  p.$('more-tool').click();
  await flush();
  menu.querySelector('[data-position="bottom"]').click();
  await flush();
  assert.deepEqual(p.commands('save_settings').pop().args, {patch: {caption_position: 'bottom', caption_mini: false}});
  p.$('more-tool').click();
  await flush();
  menu.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  assert.equal(menu.hidden, true);
  assert.equal(p.document.activeElement, p.$('more-tool'));
  p.close();
});

test('the ⋯ menu grows the window only for a shape that fits beside it', async () => {
  // A 700 × 500 window at y = 300 on an 800 px screen has 300 px above it and none below.
  const low = {screenY: 300, outerHeight: 500, availTop: 0, availHeight: 800};
  const high = {screenY: 100, outerHeight: 500, availTop: 0, availHeight: 1400};
  const cases = [
    {space: low, grows: false, shape: 'shape-columns'},
    {space: null, grows: false, shape: 'shape-columns', why: 'no figures at all'},
    {space: high, grows: true, shape: 'shape-list', height: 716},
    {space: {...high, availHeight: 1100}, grows: true, shape: 'shape-columns', height: 466},
  ];
  for (const c of cases) {
    const p = await captionsPage({height: 600, answers: {menu_space: c.space, menu_room: (a) => (a.open ? 'below' : '')}});
    const menu = p.$('more-menu');
    const tall = {list: 700, columns: 450, plain: 400};
    menu.getBoundingClientRect = () => ({top: 0, bottom: 0, height: tall[menu.className.replace(/.*shape-/, '')] || 0});
    p.$('more-tool').click();
    await flush();
    const asked = p.commands('menu_room');
    const why = JSON.stringify(c);
    assert.equal(menu.className, 'more-menu ' + c.shape, why);
    assert.deepEqual(asked.map((x) => x.args), c.grows ? [{open: true, height: c.height}] : [], why);
    assert.equal(p.document.documentElement.classList.contains('menu-out'), c.grows, why);
    p.close();
  }
  // Closed before the window answered: the window goes back at once.
  let answer;
  const p = await captionsPage({height: 600, answers: {menu_space: high,
    menu_room: (a) => (a.open ? new Promise((r) => (answer = r)) : '')}});
  const menu = p.$('more-menu');
  menu.getBoundingClientRect = () => ({top: 0, bottom: 0, height: 700});
  p.$('more-tool').click();
  await flush();
  menu.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  answer('below');
  await flush();
  assert.deepEqual(p.commands('menu_room').map((x) => x.args.open), [true, false]);
  assert.equal(p.document.documentElement.classList.contains('menu-out'), false);
  p.close();
});

test('a history row\'s star toggles its line\'s mark; a touch-only device\'s mark tool names no shortcut', async () => {
  let marks = [];
  const answers = {
    mark_moment: ({id}) => ({marks: (marks = [...marks, {id, at: 1}])}),
    unmark_moment: ({id}) => ({marks: (marks = marks.filter((m) => m.id !== id))}),
    marks_status: {marks: []},
  };
  const p = await captionsPage({answers});
  p.engine(ev.state('listening'), ev.line(1, 'One.', '하나.'), ev.line(2, 'Two.', '둘.'));
  const star = () => p.$('l1').querySelector('.star');
  star().click();
  await flush();
  assert.deepEqual(p.commands('mark_moment').pop().args, {id: 1});
  assert.ok(p.$('l1').classList.contains('marked'));
  assert.equal(star().title, en.marks.unstar);
  star().click();
  await flush();
  assert.deepEqual(p.commands('unmark_moment').pop().args, {id: 1});
  assert.equal(p.$('l1').classList.contains('marked'), false);
  assert.equal(p.$('mark-tool').title, en.marks.tool.replace('{keys}', p.window.keyLabel('CommandOrControl+Shift+8', false)),
      'a desktop names the shortcut');
  p.close();

  const touch = await captionsPage({answers, media: {'(hover: none)': true}});
  assert.equal(touch.$('mark-tool').title, en.marks.star);
  touch.close();
});
