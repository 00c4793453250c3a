// The mode switch and the rules pages follow when they load and reload.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const modes = require('../shared/modes.js');

// Session storage as a page has it, or one that refuses every use.
function storage(broken = false) {
  const m = new Map();
  const no = () => {
    throw new Error('SecurityError');
  };
  return broken ? {getItem: no, setItem: no, removeItem: no} : {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    map: m,
  };
}

test('modes read from and written to the settings', () => {
  const cases = [
    [{profile: 'viewing', mode: 'room'}, 'watching'],
    [{profile: 'talk', mode: 'room'}, 'talk'],
    [{profile: 'meeting', mode: 'room'}, 'in_person'],
    [{profile: 'meeting', mode: 'online'}, 'online'],
    [{}, 'online'],
    [null, 'online'],
  ];
  for (const [s, want] of cases) assert.equal(modes.modeOf(s), want, JSON.stringify(s));
  for (const id of modes.MODE_IDS) assert.equal(modes.modeOf(modes.modePatch(id)), id);
  assert.deepEqual(modes.modePatch('in_person'), {profile: 'meeting', mode: 'room'});
  assert.deepEqual(modes.modePatch('talk'), {profile: 'talk'});
  assert.equal(modes.modePatch('room'), null);
  assert.deepEqual(modes.modesFor({}), ['online', 'in_person', 'watching', 'talk']);
  assert.deepEqual(modes.modesFor({mobile: true, platform: 'ios'}), ['in_person', 'watching']);
  assert.deepEqual(modes.modesFor({mobile: true, platform: 'android'}), ['in_person']);
});

test('the menu goes below, above or into a row; arrows go round it', () => {
  const places = [[200, 0, 140, 'below'], [146, 0, 140, 'below'], [145, 200, 140, 'above'],
    [30, 20, 140, 'row'], [145, 145, 140, 'row']];
  for (const [below, above, h, want] of places) {
    assert.equal(modes.menuPlace(below, above, h), want, `${below} ${above} ${h}`);
  }
  const steps = [[0, 5, 'ArrowDown', 1], [4, 5, 'ArrowRight', 0], [0, 5, 'ArrowUp', 4],
    [2, 5, 'ArrowLeft', 1], [3, 5, 'Home', 0], [1, 5, 'End', 4], [-1, 5, 'ArrowDown', 0],
    [2, 5, 'x', 2]];
  for (const [at, n, key, want] of steps) assert.equal(modes.menuStep(at, n, key), want, `${at} ${key}`);
  assert.equal(modes.sameLanguageOffered('talk', false), false);
  assert.equal(modes.sameLanguageOffered('online', true), false);
  assert.equal(modes.sameLanguageOffered('watching', false), true);
  assert.equal(modes.modeKeys(modes.MODE_SHORTCUT, true), '⇧⌘.');
  assert.equal(modes.modeKeys(modes.MODE_SHORTCUT, false), 'Ctrl+Shift+.');
});

test('what a page does when it loads', () => {
  const cases = [
    [{resume: true, kept: 'hold', hold: true}, 'start'],
    [{fresh: true, waitForSpeech: true}, 'start'],
    [{kept: 'wait', hold: true}, 'wait'],
    [{kept: 'hold', waitForSpeech: true}, 'hold'],
    [{waitForSpeech: true, hold: true}, 'wait'],
    [{hold: true}, 'hold'],
    [{kept: 'junk'}, 'start'],
    [{}, 'start'],
  ];
  for (const [o, want] of cases) assert.equal(modes.startOnLoad(o), want, JSON.stringify(o));
});

test('a language reload brings a stopped page back holding and a listening one starting', () => {
  const s = storage();
  let idle = modes.idleAfter(null, {kind: 'state', state: 'listening'});
  idle = modes.idleAfter(idle, {kind: 'state', state: 'stopped'});
  idle = modes.idleAfter(idle, {kind: 'line', id: 3});
  idle = modes.idleAfter(idle, {kind: 'state', state: 'failed'});
  assert.equal(idle, 'hold');
  modes.keepOnReload(idle, s);
  assert.equal(modes.startOnLoad({kept: modes.keptOnReload(s)}), 'hold');
  assert.equal(modes.keptOnReload(s), null, 'read once');

  idle = modes.idleAfter('hold', {kind: 'state', state: 'loading'});
  assert.equal(idle, null);
  modes.keepOnReload('hold', s);
  modes.keepOnReload(idle, s);
  assert.equal(modes.startOnLoad({kept: modes.keptOnReload(s)}), 'start');

  s.setItem('lumra-reload-idle', 'listening');
  assert.equal(modes.keptOnReload(s), null);
  assert.equal(s.map.size, 0);
});

test('after a reload at the end of a meeting, late events are dropped until the next run', () => {
  const s = storage();
  assert.equal(modes.reloadsAtEnd({kind: 'state', state: 'stopped'}, false), true);
  assert.equal(modes.reloadsAtEnd({kind: 'state', state: 'stopped'}, true), false);
  assert.equal(modes.reloadsAtEnd({kind: 'state', state: 'failed'}, false), false);
  modes.markEnded(s);
  let dropping = modes.takeEnded(s);
  assert.equal(dropping, true);
  assert.equal(modes.takeEnded(s), false);
  const seen = [];
  const events = [
    {kind: 'line', id: 9}, {kind: 'state', state: 'stopped'}, {kind: 'notes'},
    {kind: 'state', state: 'loading'}, {kind: 'line', id: 1},
  ];
  for (const e of events) {
    const r = modes.afterEnd(dropping, e);
    dropping = r.dropping;
    if (!r.drop) seen.push(e.kind + (e.state ? ':' + e.state : ''));
  }
  assert.deepEqual(seen, ['state:stopped', 'state:loading', 'line']);
});

test('phones start afresh; storage that cannot be used reads as a fresh launch', () => {
  for (const st of [undefined, 'stopped', 'failed']) assert.equal(modes.phoneStartsAfresh(st), true);
  for (const st of modes.RUNNING_STATES) assert.equal(modes.phoneStartsAfresh(st), false);
  assert.equal(modes.startsAfreshAfterFailure('failed'), true);
  assert.equal(modes.startsAfreshAfterFailure('stopped'), false);
  const s = storage();
  modes.markNewMeeting(s);
  assert.equal(modes.takeNewMeeting(s), true);
  assert.equal(modes.takeNewMeeting(s), false);
  const broken = storage(true);
  modes.markNewMeeting(broken);
  modes.markEnded(broken);
  modes.keepOnReload('hold', broken);
  assert.equal(modes.takeNewMeeting(broken), false);
  assert.equal(modes.takeEnded(broken), false);
  assert.equal(modes.keptOnReload(broken), null);
});

const TEXTS = {
  modes: {
    online: {name: 'Online meeting'}, in_person: {name: 'In person'},
    watching: {name: 'Watching'}, talk: {name: 'Presenting'},
    tip: 'Mode: {mode} ({keys})', tip_phone: 'Mode: {mode}', keys: 'Menu: {keys}',
    same_language: 'Captions in the language spoken', switched: 'Switched to {mode}',
    failed: 'Could not switch',
  },
};

async function switchPage(answers, options = {}) {
  const p = await page({
    kit: ['shared/i18n.js', 'shared/icons.js', 'shared/shortcut-keys.js', 'shared/modes.js'],
    html: '<body><header id="head"><span id="state">Ready</span></header></body>',
    answers: Object.assign({mode_state: {}, shortcuts_status: [], set_mode: null}, answers),
  });
  p.run('I18N.fallback = ' + JSON.stringify(TEXTS) + '; I18N.pack = I18N.fallback;');
  p.said = [];
  p.run('var said = [];');
  const sw = p.window.mountModeSwitch(p.document.getElementById('head'), Object.assign({
    invoke: (n, a) => p.window.__LUMRA__.invoke(n, a),
    listen: (n, h) => p.window.__LUMRA__.listen(n, h),
    say: (text) => p.said.push(text),
    mac: false,
  }, options));
  await sw.state;
  await p.settle();
  p.sw = sw;
  p.pill = () => p.document.querySelector('.mode-pill');
  p.items = () => Array.from(p.document.querySelectorAll('.mode-item'));
  p.named = (name) => p.calls.filter((c) => c.name === name);
  return p;
}

test('the pill shows the mode and its keys; the menu offers what the mode allows', async () => {
  const p = await switchPage({shortcuts_status: [{id: 'mode_menu', keys: 'Alt+KeyM'}]});
  try {
    assert.equal(p.document.getElementById('head').firstChild.className, 'mode-switch');
    p.sw.update({profile: 'viewing', mode: 'room'});
    assert.match(p.pill().textContent, /Watching/);
    assert.equal(p.pill().title, 'Mode: Watching (Alt+M)');
    p.sw.open();
    const names = p.items().map((b) => b.textContent);
    assert.deepEqual(names, ['Online meeting', 'In person', 'Watching', 'Presenting',
      'Captions in the language spoken']);
    assert.equal(p.items()[2].getAttribute('aria-checked'), 'true');
    assert.equal(p.document.activeElement, p.items()[2]);
    assert.match(p.document.querySelector('.mode-keys').textContent, /Menu: Alt\+M/);
    p.sw.close(true);
    p.sw.update({profile: 'talk'});
    p.sw.open();
    assert.equal(p.document.querySelector('.mode-item.same'), null);
  } finally {
    await p.close();
  }
});

test('a phone switch has no keys footer, and a device with one mode has no switch', async () => {
  const phone = await switchPage({}, {phone: true, modes: ['in_person', 'watching']});
  const single = await switchPage({}, {phone: true, modes: ['in_person']});
  try {
    phone.sw.update({profile: 'meeting', mode: 'room'});
    phone.sw.open();
    assert.equal(phone.document.querySelector('.mode-keys'), null);
    assert.equal(phone.document.querySelector('.mode-item.same'), null);
    assert.equal(phone.items().length, 2);
    assert.equal(phone.pill().title, 'Mode: In person');
    assert.equal(phone.named('shortcuts_status').length, 0);
    assert.equal(single.document.querySelector('.mode-switch'), null);
  } finally {
    await Promise.all([phone.close(), single.close()]);
  }
});

test('picking the current mode does nothing unless the menu came from the shortcut', async () => {
  const p = await switchPage({});
  try {
    p.sw.update({profile: 'meeting', mode: 'online'});
    await p.sw.choose('online');
    assert.equal(p.named('set_mode').length, 0);
    await p.sw.choose('talk');
    assert.deepEqual(p.named('set_mode')[0].args, {mode: 'talk', start: true});
    p.emit('mode-menu', null);
    assert.equal(p.document.querySelector('.mode-menu').hidden, false);
    await p.sw.choose('online');
    assert.deepEqual(p.named('set_mode')[1].args, {mode: 'online', start: true});
    await p.sw.choose('online');
    assert.equal(p.named('set_mode').length, 2, 'the held flag clears after a switch');
  } finally {
    await p.close();
  }
});

test('a held window from mode_state and a refused switch', async () => {
  const p = await switchPage({
    mode_state: {hold: true},
    set_mode: (args) => new Error(args.mode === 'talk' ? 'mode-refused: 1.2 MB free' : 'boom'),
  });
  try {
    await p.sw.choose('online');
    assert.equal(p.named('set_mode').length, 1, 'held: the current mode starts listening');
    await p.sw.choose('talk');
    assert.deepEqual(p.said, ['Could not switch']);
    assert.equal(p.pill().classList.contains('busy'), false);
  } finally {
    await p.close();
  }
});

test('captions in the language spoken are saved from the menu', async () => {
  const p = await switchPage({save_settings: (a) => (a.patch.caption_language === 'same' ?
    null : new Error('locked'))});
  try {
    p.sw.update({profile: 'meeting', caption_language: 'translated'});
    p.sw.open();
    p.document.querySelector('.mode-item.same').click();
    await p.settle();
    p.sw.update({profile: 'meeting', caption_language: 'same'});
    p.sw.open();
    assert.equal(p.document.querySelector('.mode-item.same').getAttribute('aria-checked'), 'true');
    p.document.querySelector('.mode-item.same').click();
    await p.settle();
    assert.deepEqual(p.named('save_settings').map((c) => c.args.patch.caption_language),
        ['same', 'translated']);
    assert.deepEqual(p.said, ['Could not switch']);
  } finally {
    await p.close();
  }
});

test('keys move round the menu; Escape closes it onto the pill', async () => {
  const p = await switchPage({});
  try {
    p.sw.update({profile: 'meeting', mode: 'online'});
    p.pill().dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}));
    const menu = p.document.querySelector('.mode-menu');
    assert.equal(menu.hidden, false);
    const press = (k) => menu.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: k, bubbles: true}));
    press('ArrowUp');
    assert.equal(p.document.activeElement, p.items().at(-1));
    press('Home');
    press('ArrowRight');
    assert.equal(p.document.activeElement, p.items()[1]);
    press('Escape');
    assert.equal(menu.hidden, true);
    assert.equal(p.document.activeElement, p.pill());
  } finally {
    await p.close();
  }
});

test('a switch is confirmed on the pill, then the mode shows again', async () => {
  const p = await switchPage({});
  try {
    p.sw.update({profile: 'meeting', mode: 'online'});
    p.emit('mode-switched', {mode: 'watching'});
    assert.match(p.pill().textContent, /Switched to Watching/);
    p.sw.update({profile: 'viewing'});
    assert.match(p.pill().textContent, /Switched to Watching/, 'not redrawn while confirming');
  } finally {
    await p.close();
  }
});
