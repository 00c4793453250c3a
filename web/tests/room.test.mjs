// The room window: its line rules, the page fed engine events, face to face, the sharing
// card and the confirmation dialog.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, ev, flush, SETTINGS} from './support/captions-page.mjs';
import {keptStorage, roomPage} from './support/room-page.mjs';

const require = createRequire(import.meta.url);
const F = require('../pages/room/flow.js');
const FACE = require('../pages/room/face.js');
const SH = require('../pages/room/sharing.js');
const CF = require('../pages/room/confirmation.js');
const TS = require('../phone/text-size.js');

const line = (id, more) => Object.assign({kind: 'line', id, source: 's' + id, target: 't' + id,
  lang: {source: 'en', target: 'ko'}}, more);

test('a draft shows its translation less the masked end, or nothing', () => {
  const cases = [
    [{target: 'one two three four', masked: 2}, 'one two'],
    [{target: 'one two', masked: 2}, null],
    [{target: 'one two', masked: 0}, 'one two'],
    [{target: '  안녕하세요 반갑  ', masked: 2, masked_unit: 'chars'}, '안녕하세요'],
    [{target: 'ab', masked: 5, masked_unit: 'chars'}, null],
    [{target: '', masked: 0}, null],
    [{masked: 1}, null],
  ];
  for (const [e, want] of cases) assert.equal(F.draftVisible(e), want, JSON.stringify(e));
});

test('a draft waits 2.5 s after the other side\'s line, never after the user\'s own', () => {
  const s = F.store();
  F.takeLine(s, line(0), 1000);
  const draft = (id, at) => F.takeDraft(s, {kind: 'draft', id, target: 'x y', masked: 0}, at);
  assert.equal(draft(1, 1000 + 2499), null, 'held right after the line');
  assert.equal(draft(0, 9000), null, 'not a later sentence than one shown');
  assert.ok(draft(1, 1000 + 2500));
  F.takeMine(s, {id: 7, source: 'mine'}, 5000);
  assert.ok(draft(1, 5001), 'the user\'s own line holds nothing back');
  assert.equal(s.draft.at, 3500, 'the sentence keeps its first draft\'s time');
});

test('a better translation goes to the newest line of that id and run, only that row', () => {
  const s = F.store();
  F.takeLine(s, line(0, {run: 1, target: 'old run', lang_unsure: true}), 0);
  F.takeLine(s, line(0, {run: 2, target: 'new run'}), 10);
  const r = F.takeLine(s, line(0, {via: 'refined', target: 'better'}), 20);
  assert.equal(r.kind, 'row');
  assert.deepEqual(s.lines.map((l) => l.target), ['old run', 'better']);
  const named = F.takeLine(s, line(0, {run: 1, via: 'retranslated', target: 'fixed', lang: {source: 'ja', target: 'ko'}}), 30);
  assert.equal(named.line, s.lines[0]);
  assert.deepEqual(s.lines[0].lang, {source: 'ja', target: 'ko'});
  assert.equal(s.lines[0].lang_unsure, undefined, 'the language named is no longer unsure');
  assert.equal(F.takeLine(s, line(9, {via: 'refined'}), 40).kind, 'none', 'no line of that id');
  assert.equal(s.lines.length, 2);
  assert.equal(F.takeLine(s, line(0, {run: 2, target: 'again'}), 50).kind, 'all', 'a known line of a run again');
  assert.equal(s.lines.length, 2);
});

test('at most 500 lines are kept; a new line ends the draft and words heard of its sentence', () => {
  const s = F.store();
  s.draft = {id: 3, count: 'own', text: 'x'};
  s.heard = {id: 4, count: 'own', source: 'y'};
  let dropped = [];
  for (let i = 0; i < 501; i++) dropped = F.takeLine(s, line(i), i).dropped;
  assert.equal(s.lines.length, 500);
  assert.deepEqual(dropped.map((l) => l.id), [0]);
  assert.equal(s.lines[0].id, 1);
  assert.equal(s.draft, null);
  assert.equal(s.heard, null);
  s.draft = {id: 600, count: 'pc', text: 'x'};
  F.takeLine(s, line(501), 501);
  assert.ok(s.draft, 'a draft of the other run count stays');
});

test('catch-up puts missed lines by id among their run, then keeps 500', () => {
  const s = F.store();
  for (const id of [1, 4]) F.takeLine(s, line(id, {run: 7}), id);
  F.takeLine(s, line(0, {run: 8}), 9);
  const r = F.catchUp(s, [line(2, {run: 7}), line(5, {run: 7}), line(4, {run: 7, target: 'kept better'}),
    line(1, {run: 7}), line(3), line(0, {run: 9}), null, 'junk']);
  assert.deepEqual(s.lines.map((l) => l.run + ':' + l.id), ['7:1', '7:2', '7:4', '7:5', '8:0', '9:0']);
  assert.equal(s.lines[2].target, 'kept better');
  assert.equal(r.added.length, 3);
  assert.deepEqual(r.updated.map((l) => l.id), [4], 'a line kept as it was is not counted');
  assert.equal(F.newestRunCount(s), 1);
  const many = Array.from({length: 600}, (_, i) => line(i + 10, {run: 9}));
  assert.equal(F.catchUp(s, many).dropped.length, 106);
  assert.equal(s.lines.length, 500);
});

test('a better translation that comes live while a catch-up is asked outlives the answer\'s older copy', () => {
  const s = F.store();
  F.takeLine(s, line(1, {run: 3, target: '하나.'}), 0);
  F.catchingUp(s);
  F.catchingUp(s);
  // Line 1 is held, line 2 not yet; both are translated better meanwhile.
  F.takeLine(s, line(1, {run: 3, target: '하나, 더 좋게.', via: 'refined'}), 10);
  assert.equal(F.takeLine(s, line(2, {run: 3, target: '둘, 다시.', via: 'retranslated'}), 20).kind, 'none');
  const older = [line(1, {run: 3, target: '하나.'}), line(2, {run: 3, target: '둘.'})];
  const first = F.catchUp(s, older);
  assert.deepEqual(s.lines.map((l) => l.target), ['하나, 더 좋게.', '둘, 다시.']);
  assert.deepEqual([first.added.length, first.updated.length], [1, 0], 'line 1 as it was before the answer');
  // The second answer, asked before those translations too, is just as old.
  F.catchUp(s, older);
  assert.deepEqual(s.lines.map((l) => l.target), ['하나, 더 좋게.', '둘, 다시.']);
  // Once nothing is asked, nothing is remembered: a later copy is newer than what came before.
  F.takeLine(s, line(1, {run: 3, target: '하나, 세 번째.', via: 'refined'}), 30);
  F.catchingUp(s);
  F.catchUp(s, [line(1, {run: 3, target: '하나, 네 번째.'})]);
  assert.equal(s.lines[0].target, '하나, 네 번째.');
});

test('the back button, the alert and the privacy line', () => {
  const lines = [{id: 1, at: 0}, {id: 2, at: 40000}, {id: 3, at: 50000}];
  assert.equal(F.backTarget(lines, 65000).id, 2);
  assert.equal(F.backTarget(lines, 200000).id, 3);
  assert.equal(F.backTarget([], 0), null);

  const addressed = F.alertAfter(null, {kind: 'addressed', name: 'Mina'}, 0);
  assert.equal(F.alertAfter(addressed, {kind: 'keyword', words: 'budget'}, 1000).kind, 'addressed');
  assert.equal(F.alertAfter(addressed, {kind: 'keyword'}, F.ALERT_MS).kind, 'keyword', 'after 60 s it is gone');
  const keyword = F.alertAfter(null, {kind: 'keyword'}, 0);
  assert.equal(F.alertAfter(keyword, {kind: 'mentioned'}, 10).kind, 'mentioned');

  const cases = [
    [{}, ['room.privacy.sound', 'room.privacy.gone']],
    [{settings: {boost_recognition: true, boost_recognition_consent: 1}, saving: {on: true}, liveNotes: true},
      ['room.privacy.sound_cloud', 'room.privacy.saving_notes']],
    [{settings: {boost_recognition: true, boost_recognition_consent: 1}, watching: true}, ['room.privacy.sound', 'room.privacy.gone']],
    [{saving: {on: true, transcript: true}, liveNotes: true}, ['room.privacy.sound', 'room.privacy.saving_transcript']],
    [{saving: {on: true}, liveNotes: false}, ['room.privacy.sound', 'room.privacy.saving_captions']],
    [{settings: {translation: 'cloud', whisper: true, whisper_cloud: true}, nearby: true},
      ['room.privacy.sound', 'room.privacy.gone', 'room.privacy.cloud', 'room.privacy.voice', 'room.privacy.nearby']],
    [{settings: {translation: 'cloud'}, same: true}, ['room.privacy.sound', 'room.privacy.gone']],
  ];
  for (const [o, want] of cases) assert.deepEqual(F.privacyKeys(o), want, JSON.stringify(o));
  assert.deepEqual([F.gb(2500), F.gb(4100)], ['2.5', '4.1']);
});

test('the page draws lines, drafts and better translations in place, every outside text as text', async () => {
  const p = await roomPage();
  const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  p.engine(ev.state('listening'), ev.line(0, hostile, 'first'), ev.line(1, 'two', hostile));
  await flush();
  const [first, second] = p.rows();
  assert.equal(p.document.querySelector('#flow img'), null);
  assert.equal(p.document.querySelector('#flow b'), null);
  assert.equal(first.querySelector('.en').textContent, hostile);
  assert.equal(second.querySelector('.ko').textContent, hostile);

  p.tick(3000);
  p.engine(ev.draft(2, 'draft words masked', {masked: 1}));
  assert.equal(p.$('flow').querySelector('.draft .ko').textContent, 'draft words…');
  p.engine(ev.line(0, hostile, 'refined', {via: 'refined'}));
  const after = p.rows();
  assert.equal(after[1], second, 'the other row is not drawn again');
  assert.notEqual(after[0], first);
  assert.equal(after[0].querySelector('.ko').textContent, 'refined');
  p.engine(ev.draft(2, hostile + ' tail', {masked: 1, source: hostile}), ev.partial(3, hostile, {tail: hostile}));
  assert.equal(p.$('flow').querySelector('.draft .ko').textContent, hostile + '…');
  assert.equal(p.$('heard').textContent, hostile + ' ' + hostile);
  assert.equal(p.document.querySelector('#flow img, #flow b, #heard img, #heard b'), null);
  p.engine(ev.line(2, 'three', 'final'));
  assert.equal(p.$('flow').querySelector('.draft'), null);
  assert.deepEqual(p.rows().map((r) => r.querySelector('.ko').textContent), ['refined', hostile, 'final']);
  assert.equal(p.window.__pwned, undefined);
  assert.equal(p.document.body.classList.contains('english'), true);
  const drawn = p.rows();
  p.emit('settings', Object.assign({}, p.room.settings, {show_english: false}));
  assert.equal(p.document.body.classList.contains('english'), false, 'the words heard go with EN off');
  assert.deepEqual(p.rows(), drawn, 'no row is drawn again for it');
  p.close();
});

test('with personal details masked, an address shows hidden until clicked', async () => {
  const p = await roomPage({settings: {mask_personal: true}});
  p.engine(ev.state('listening'), ev.line(0, 'write to mina@example.com', 'mina@example.com 으로'));
  const row = p.rows()[0];
  assert.doesNotMatch(row.textContent, /mina@example\.com/);
  row.querySelector('.ko .pii').click();
  assert.match(row.querySelector('.ko').textContent, /mina@example\.com/);
  p.tick(3000);
  p.engine(ev.draft(1, 'call mina@example.com now'));
  assert.doesNotMatch(p.$('flow').querySelector('.draft').textContent, /mina@example/);
  p.emit('settings', Object.assign({}, p.room.settings, {mask_personal: false}));
  assert.match(p.rows()[0].textContent, /mina@example\.com.*mina@example\.com/);
  p.close();
});

test('a long meeting keeps 500 rows and drops the oldest with its topic title', async () => {
  const p = await roomPage();
  p.engine(ev.state('listening'), ev.line(0, 'a', 'b'));
  const topic = p.document.createElement('div');
  topic.className = 'topic';
  p.$('flow').insertBefore(topic, p.rows()[0]);
  for (let i = 1; i < 2000; i++) p.engine(ev.line(i, 'heard ' + i, 'said ' + i));
  assert.equal(p.rows().length, 500);
  assert.equal(p.rows()[0].getAttribute('data-id'), '1500');
  assert.equal(p.$('flow').querySelector('.topic'), null);
  assert.equal(p.room.lines.length, 500);
  p.close();
});

test('a line without a translation says why with its tip; the confirmation button only on translated meeting lines', async () => {
  const p = await roomPage();
  const t = p.window.t;
  p.engine(ev.state('listening'), ev.line(0, 'no pack', '', {error: 'language-pack-missing'}),
      ev.line(1, 'no pair', '', {error: 'pair-unsupported', lang: {source: 'ja', target: 'ko'}}),
      ev.line(2, 'marked by the engine', '', {untranslated: true}),
      ev.notice('translation-unavailable'), ev.line(3, 'later', ''), ev.line(4, 'fine', '좋아'));
  const rows = p.rows();
  const names = {source: t('settings.languages.en'), target: t('settings.languages.ko')};
  const cases = [
    ['captions.orig.no_pack', names], ['captions.orig.no_pair', {source: t('settings.languages.ja'), target: names.target}],
    ['captions.orig.failed', names], ['captions.orig.not_ready', names],
  ];
  cases.forEach(([key, values], i) => {
    const why = rows[i].querySelector('.why');
    assert.equal(why.firstChild.textContent, t(key), key);
    assert.equal(why.querySelector('.tip').textContent, t(key + '_tip', values), key);
    assert.ok(rows[i].querySelector('.orig'), 'the words heard dimmed and smaller');
  });
  assert.equal(rows[2].querySelector('.marks .check').firstChild.textContent, t('captions.not_translated'),
      'the engine\'s own mark is a badge, not a reason');
  assert.equal(rows[0].querySelector('[data-confirm]'), null);
  assert.ok(rows[4].querySelector('[data-confirm]'));
  assert.equal(rows[4].querySelector('.why'), null);
  p.close();

  const watching = await roomPage({settings: {profile: 'viewing'}});
  watching.engine(ev.state('listening'), ev.line(0, 'x', 'y'));
  assert.equal(watching.$('flow').querySelector('[data-confirm]'), null);
  assert.equal(watching.$('share-tool').hidden, true);
  watching.close();

  const phone = await roomPage({platform: 'iPhone'});
  phone.engine(ev.state('listening'), ev.line(0, 'fine', '좋아'));
  assert.equal(phone.$('flow').querySelector('[data-confirm]'), null, 'the confirmation is the desktop\'s');
  phone.close();
});

test('closing: at once during a sample or when nothing runs; during a meeting "keep" keeps it', async () => {
  const idle = await roomPage();
  idle.$('close').click();
  await flush();
  assert.equal(idle.commands('hide_captions').length, 1);
  idle.close();

  const p = await roomPage();
  p.engine(ev.state('listening'));
  p.$('close').click();
  await flush();
  const choose = async (label) => {
    const modal = p.document.querySelector('dialog.app-modal');
    assert.ok(modal, 'asks first');
    Array.from(modal.querySelectorAll('button.mbtn')).find((x) => x.textContent === p.window.t(label)).click();
    await flush();
  };
  // The safe choice has the focus, so Return keeps the meeting as Escape does.
  const modal = p.document.querySelector('dialog.app-modal');
  assert.equal(p.document.activeElement.textContent, p.window.t('phone.stop.keep'));
  modal.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  await flush();
  assert.equal(p.document.querySelector('dialog.app-modal'), null);
  assert.equal(p.commands('hide_captions').length, 0);
  p.$('close').click();
  await flush();
  await choose('phone.stop.keep');
  assert.equal(p.commands('hide_captions').length, 0);
  p.emit('close-asked', 'room');
  await flush();
  await choose('phone.stop.end');
  assert.equal(p.commands('hide_captions').length, 1, 'the system\'s close asks the same');
  p.emit('caption-sample', {on: true, window: 'room'});
  p.$('close').click();
  await flush();
  assert.equal(p.document.querySelector('dialog.app-modal'), null);
  assert.equal(p.commands('hide_captions').length, 2);
  p.close();
});

test('the mode pill names the meeting\'s own mode and follows a change', async () => {
  const pill = (p) => p.document.querySelector('.mode-pill .mname').textContent;
  const p = await roomPage();
  assert.equal(pill(p), p.window.t('modes.in_person.name'));
  p.emit('settings', Object.assign({}, p.room.settings, {mode: 'online'}));
  await flush();
  assert.equal(pill(p), p.window.t('modes.online.name'));
  p.close();
});

test('the end of a meeting reloads the page, which drops the ended meeting\'s late lines', async () => {
  const p = await roomPage();
  p.engine(ev.state('listening'), ev.line(0, 'a', 'b'), ev.state('stopped'));
  assert.equal(p.reloads.length, 1);
  const storage = keptStorage(p);
  p.close();
  const again = await roomPage({storage});
  assert.equal(again.commands('start').length, 0, 'comes back holding');
  again.engine(ev.line(1, 'late', 'late'));
  assert.equal(again.rows().length, 0);
  again.engine(ev.state('loading'), ev.state('listening'), ev.line(0, 'next', 'run'));
  assert.equal(again.rows().length, 1);
  again.close();
});

test('a failure says what to do; the next start clears it, and the reminder to tell everyone shows at start', async () => {
  const p = await roomPage({settings: {all_party_consent: true}});
  assert.equal(p.$('remind').hidden, false);
  assert.equal(p.$('remind').textContent, p.window.t('captions.remind_tell'));
  p.engine(ev.state('loading'), ev.state('listening'));
  assert.equal(p.$('remind').hidden, false, 'states do not take the reminder away');
  p.engine(ev.state('failed', {code: 'models-missing', error: 'no model'}));
  const action = p.$('msg').querySelector('button');
  assert.equal(action.textContent, p.window.t('captions.set_up'));
  action.click();
  assert.deepEqual(p.commands('open_window').pop().args, {label: 'setup'});
  assert.equal(p.$('dot').classList.contains('warn'), true);
  p.engine(ev.state('failed', {code: 'boom'}));
  p.$('msg').querySelector('button').click();
  assert.equal(p.commands('start').length, 2, 'retry starts again');
  p.engine(ev.state('loading'));
  assert.equal(p.$('msg').hidden, true);
  p.close();
});

test('the microphone gone mid-meeting: the status line says so until it is back', async () => {
  const p = await roomPage();
  p.engine(ev.state('listening', {device: 'Mic'}));
  p.engine(ev.state('waiting', {reason: 'no audio device found'}));
  assert.equal(p.$('state').textContent, p.window.t('captions.no_microphone'));
  p.engine(ev.state('waiting', {reason: 'stream error'}));
  assert.equal(p.$('state').textContent, p.window.t('captions.waiting'));
  p.close();
});

test('a UI language change while waiting reloads and comes back waiting', async () => {
  const p = await roomPage({answers: {wait_for_speech: true}});
  assert.equal(p.commands('start').length, 0);
  p.emit('settings', Object.assign({}, p.room.settings, {ui_language: 'ko'}));
  assert.equal(p.reloads.length, 1);
  const storage = keptStorage(p);
  p.close();
  const again = await roomPage({storage});
  assert.equal(again.commands('start').length, 0);
  assert.equal(again.$('state').textContent, again.window.t('captions.auto_waiting'));
  again.close();
});

test('the status line: notices, the 4 s flash and the mode refusal\'s tooltip', async () => {
  const p = await roomPage();
  p.engine(ev.state('listening'), ev.notice('recognition-on-cpu'));
  const listening = p.window.t('captions.listening');
  assert.equal(p.$('state').textContent, listening + ' · ' + p.window.t('captions.gpu_full'));
  assert.ok(p.$('dot').classList.contains('warn'));
  p.engine(ev.notice('mode-refused', {free_mb: 2500, needed_mb: 4100}));
  assert.equal(p.$('state').textContent, p.window.t('captions.mode_refused'));
  assert.match(p.$('state').title, /2\.5/);
  assert.match(p.$('state').title, /4\.1/);
  p.tick(2000);
  p.engine(ev.notice('no-microphone'));
  p.tick(3999);
  assert.notEqual(p.$('state').textContent, listening + ' · ' + p.window.t('captions.gpu_full'));
  p.tick(1);
  assert.equal(p.$('state').textContent, listening + ' · ' + p.window.t('captions.gpu_full'));
  p.engine(ev.notice('recognition-in-cloud'), ev.notice('recognition-on-device'));
  assert.equal(p.$('cloud-heard').hidden, true);
  assert.equal(p.$('state').textContent, listening + ' · ' + p.window.t('captions.recognition_on_device'));
  p.engine(ev.notice('recognition-in-cloud'));
  assert.equal(p.$('state').textContent, listening);
  p.engine(ev.notice('connected-dropped', {pc: 'Mina\'s PC'}));
  assert.match(p.$('state').textContent, /Mina's PC/);
  p.engine(ev.notice('connected-ended'));
  assert.match(p.$('state').textContent, new RegExp(p.window.t('captions.connected.computer')));
  p.close();
});

test('getting ready: the ready bar and the warm-up board by the steps, still once listening, gone with the first line', async () => {
  const p = await roomPage();
  const t = p.window.t;
  const board = p.$('warmup');
  const steps = () => Array.from(board.querySelectorAll('.w-step'), (x) => x.className.replace('w-step ', ''));
  assert.equal(board.hidden, false, 'the board before any step');
  assert.equal(p.$('ready-bar').hidden, false);
  assert.equal(p.$('state').textContent, t('captions.ready.status'));
  p.engine(ev.state('loading', {what: 'translation model'}));
  assert.equal(board.querySelector('.w-title').textContent, t('captions.loading_translation').replace(/…$/, ''));
  assert.deepEqual(steps(), ['done', 'current', 'waiting', 'waiting'], 'sound, translation, recognition, captions');
  p.engine(ev.state('loading', {what: 'speech recognition'}));
  assert.deepEqual(steps(), ['done', 'done', 'current', 'waiting']);
  assert.equal(p.$('ready-bar').style.getPropertyValue('--fill'), '0.72');
  p.engine(ev.state('listening'));
  assert.equal(p.$('ready-bar').hidden, true);
  assert.equal(board.hidden, false, 'it stays, still, until the first words');
  assert.ok(board.classList.contains('heard'));
  assert.equal(board.querySelector('.w-title').textContent, t('captions.ready.speak'));
  assert.deepEqual(steps(), ['done', 'done', 'done', 'current']);
  p.engine(ev.line(0, 'hello', '안녕'));
  assert.equal(board.hidden, true);
  p.engine(ev.state('loading', {what: 'speech recognition'}));
  assert.equal(board.hidden, true, 'no board over lines already shown');
  assert.equal(p.$('state').textContent, t('captions.ready.title') + ' · ' + t('captions.ready.recognition'));
  p.engine(ev.state('failed', {code: 'boom'}));
  assert.equal(p.$('ready-bar').hidden, true);
  p.close();

  const failing = await roomPage();
  failing.engine(ev.state('loading', {what: 'speech recognition'}), ev.state('failed', {code: 'models-missing'}));
  assert.equal(failing.$('warmup').hidden, true, 'a message that needs the user takes its place');
  failing.close();
});

test('waiting or holding shows no board; the idle line says what the kept models are doing', async () => {
  const p = await roomPage({answers: {wait_for_speech: true, warm_state: 'preparing'}});
  const t = p.window.t;
  assert.equal(p.$('warmup').hidden, true);
  assert.equal(p.$('ready-bar').hidden, true);
  assert.equal(p.$('state').textContent, t('captions.auto_waiting') + ' · ' + t('captions.warm.preparing'));
  p.engine({kind: 'warm', state: 'ready'});
  assert.equal(p.$('state').textContent, t('captions.auto_waiting') + ' · ' + t('captions.warm.ready'));
  p.engine(ev.state('loading'), ev.state('listening'), {kind: 'warm', state: 'cold'});
  assert.equal(p.$('state').textContent, t('captions.listening'), 'only while nothing runs');
  p.close();
});

test('terms are underlined with their meaning in a tip, keywords marked and tagged, every outside text as text', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const p = await roomPage({settings: {keywords: 'budget'}, answers: {term_meanings: {
    KPI: 'A number that shows ' + hostile, [hostile]: 'odd <b>term</b>', EBITDA: 'earnings'}}});
  const jargon = [{term: 'KPI', said: 'KPI', shown: 'KPI'}, {term: hostile, said: hostile, shown: hostile},
    {term: 'EBITDA', said: 'EBITDA', shown: ''}, {term: 'ROI', said: 'ROI', shown: 'ROI'}];
  p.engine(ev.state('listening'),
      ev.line(0, 'The budget KPI ' + hostile + ' EBITDA ROI', '예산 KPI ' + hostile + ' ROI', {jargon}));
  const row = p.rows()[0];
  const terms = (el) => Array.from(el.querySelectorAll('.term:not(.mark)'), (x) => x.getAttribute('data-term'));
  assert.deepEqual(terms(row.querySelector('.ko')), ['KPI', hostile], 'a term without a meaning is left plain');
  assert.deepEqual(terms(row.querySelector('.en')), ['KPI', hostile, 'EBITDA']);
  assert.deepEqual(Array.from(row.querySelectorAll('.term.mark'), (x) => x.textContent), ['EBITDA'],
      'a term the translation put in other words gets its quiet mark');
  assert.deepEqual(Array.from(row.querySelectorAll('mark.kw'), (x) => x.textContent), ['budget']);
  assert.equal(row.querySelector('.p-chip').textContent, p.window.t('captions.keywords.tag'));
  assert.equal(row.querySelector('img'), null);
  assert.match(row.querySelector('.ko').textContent, /<img src=x/);

  const tip = p.$('term-tip');
  row.querySelector('.ko .term').dispatchEvent(new p.window.MouseEvent('mouseover', {bubbles: true}));
  assert.equal(tip.hidden, false);
  assert.equal(tip.textContent, 'KPI A number that shows ' + hostile);
  row.querySelector('.ko .term[data-term^="<img"]').dispatchEvent(new p.window.MouseEvent('mouseover', {bubbles: true}));
  assert.equal(tip.lastChild.textContent, 'odd <b>term</b>');
  assert.equal(tip.querySelector('img, span *'), null);
  let fullscreen = 0;
  p.window.__LUMRA__.window.isFullscreen = () => Promise.resolve(false);
  p.window.__LUMRA__.window.setFullscreen = () => {
    fullscreen++;
    return Promise.resolve();
  };
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  await flush();
  assert.equal(tip.hidden, true, 'Escape shuts the tip');
  assert.equal(fullscreen, 0, '… and leaves full screen alone');

  p.engine({kind: 'name-called', line: 0, name: 'Mina', addressed: true});
  assert.equal(p.rows()[0].querySelector('.p-chip').textContent, p.window.t('captions.called.tag_addressed'));
  p.emit('settings', Object.assign({}, p.room.settings, {explain_terms: false}));
  assert.equal(p.rows()[0].querySelector('.term'), null, 'no underlines with term tips off');
  assert.deepEqual(Array.from(p.rows()[0].querySelectorAll('mark.kw'), (x) => x.textContent), ['budget']);
  assert.equal(p.window.__pwned, undefined);
  p.close();
});

test('the ⋯ menu: its two groups, each row pressing its tool; Escape closes it and keeps full screen', async () => {
  const p = await roomPage({answers: {shortcuts_status: [{id: 'mark_moment', keys: 'CommandOrControl+Shift+9'}],
    mark_moment: ({id}) => ({marks: [{id, at: 1}]}), marks_status: {marks: []}}});
  const t = p.window.t;
  const open = async () => {
    p.$('more-tool').click();
    await flush();
  };
  const items = () => Array.from(p.$('more-menu').querySelectorAll('.m-item .m-text'), (x) => x.textContent);
  const press = async (key) => {
    Array.from(p.$('more-menu').querySelectorAll('.m-item')).find((x) => x.textContent.startsWith(t(key))).click();
    await flush();
  };
  await open();
  assert.deepEqual(items(), ['captions.more.star', 'captions.more.original', 'room.face.tool', 'captions.more.share',
    'room.smaller'].map((k) => t(k)), 'speakers only once offered');
  assert.equal(p.$('more-menu').querySelectorAll('.m-group').length, 2);
  assert.match(p.$('more-menu').querySelector('.m-value').textContent, /9/, 'the mark row names its shortcut');
  await press('room.smaller');
  assert.equal(p.$('more-menu').hidden, true);
  assert.deepEqual(p.commands('save_settings').pop().args, {patch: {room_view: false}});
  await open();
  await press('captions.more.original');
  assert.deepEqual(p.commands('save_settings').pop().args, {patch: {show_english: false}});
  p.engine(ev.state('listening'), ev.line(0, 'a', 'b'), {kind: 'offer-speakers'});
  await open();
  await press('captions.more.star');
  assert.deepEqual(p.commands('mark_moment').pop().args, {id: 0});
  await open();
  assert.ok(items().includes(t('captions.more.speakers')));
  await press('room.face.tool');
  assert.equal(p.room.face, true);
  await open();
  assert.deepEqual(items(), [t('captions.more.star'), t('room.face.tool')], 'face to face leaves four tools out');

  let fullscreen = 0;
  p.window.__LUMRA__.window.isFullscreen = () => Promise.resolve(true);
  p.window.__LUMRA__.window.setFullscreen = () => {
    fullscreen++;
    return Promise.resolve();
  };
  assert.equal(p.$('more-menu').hidden, false);
  p.$('more-menu').querySelector('.m-item').dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape',
    bubbles: true, cancelable: true}));
  await flush();
  assert.equal(p.$('more-menu').hidden, true);
  assert.equal(fullscreen, 0);
  assert.equal(p.$('english').textContent, 'EN');
  assert.equal(p.$('english').title, t('captions.english', {language: t('settings.languages.en')}));
  p.close();
});

test('the status tooltip lists the run\'s facts as known, a notice\'s own tip while it lasts; a new run forgets them', async () => {
  const p = await roomPage();
  const t = p.window.t;
  const tip = () => p.$('state').title.split('\n');
  p.engine(ev.state('loading'), ev.notice('recognition-on', {accelerator: 'CUDA'}),
      ev.notice('translation-ready', {device: 'GPU <0>', model: '', fallback: null}),
      ev.state('listening', {device: 'USB <Mic>'}));
  assert.deepEqual(tip(), ['USB <Mic>', t('captions.accelerator_used', {accelerator: 'CUDA'}),
    t('captions.translation_on', {device: 'GPU <0>'}), t('captions.translation_model_base')]);
  p.engine(ev.notice('translation-unavailable'));
  assert.deepEqual(tip(), [t('captions.notice_tips.translation-unavailable')]);
  p.engine(ev.notice('translation-restored'));
  assert.equal(tip()[0], 'USB <Mic>');
  assert.equal(p.$('state').textContent, t('captions.notices.translation-restored'), 'said once, as a flash');
  p.tick(4000);
  assert.equal(p.$('state').textContent, t('captions.listening'), 'and the notice is gone');
  p.engine(ev.state('loading'), ev.state('listening', {device: 'Other'}));
  assert.deepEqual(tip(), ['Other']);
  p.engine(ev.notice('accelerator-unavailable', {used: 'Vulkan'}));
  assert.equal(p.$('state').textContent, t('captions.listening') + ' · ' +
      t('captions.accelerator_used', {accelerator: 'Vulkan'}));
  p.engine(ev.notice('translation-warming'), ev.notice('translation-ready', {model: '2'}));
  assert.equal(p.$('state').textContent, t('captions.listening'), 'translation ready ends the warming notice');
  p.close();
});

test('the notes column: hidden with nothing to say; same-language captions explain and take notes on request', async () => {
  const plain = await roomPage();
  assert.equal(plain.$('notes').hidden, true);
  plain.engine(ev.state('listening'), ev.line(1, 'a', 'b'),
      {kind: 'notes', notes: {summary: {text: '<b>We agreed</b>', first_line: 1, last_line: 1}}});
  assert.equal(plain.$('notes').hidden, false);
  const summary = plain.$('notes-body').querySelector('[data-lines]');
  assert.equal(summary.textContent, '<b>We agreed</b>');
  summary.click();
  assert.ok(plain.rows()[0].classList.contains('lit'), 'a notes item jumps to its line');
  plain.close();

  const slow = await roomPage({answers: {get_settings: {settings: Object.assign({}, SETTINGS, {mode: 'room'}),
    live_notes: true, notes_slow: true, pair: {source: 'en', target: 'ko'}}}});
  assert.equal(slow.$('notes').hidden, false);
  assert.equal(slow.$('notes-body').textContent, slow.window.t('notes.slow'));
  slow.close();

  let fail = false;
  const p = await roomPage({settings: {caption_language: 'same'}, answers: {take_notes: () => {
    if (fail) throw new Error('no');
    return null;
  }}});
  const t = p.window.t;
  const body = () => p.$('notes-body').querySelector('p').textContent;
  assert.equal(p.$('notes').hidden, false);
  assert.equal(body(), t('notes.same_language'));
  p.$('notes-body').querySelector('[data-notes="take"]').click();
  await flush();
  assert.equal(p.commands('take_notes').length, 1);
  assert.equal(body(), t('notes.same_language_loading'));
  p.engine(ev.notice('notes-ready'));
  assert.equal(body(), t('notes.empty'));
  p.engine(ev.state('loading'));
  assert.equal(body(), t('notes.same_language'), 'a new run starts without the model');
  fail = true;
  p.$('notes-body').querySelector('[data-notes="take"]').click();
  await flush();
  assert.equal(body(), t('notes.same_language_failed'));
  p.close();
});

test('the topic banner over the bubbles: the notes\' current topic as text, masked, gone with none', async () => {
  const p = await roomPage();
  const t = p.window.t;
  const banner = () => p.$('topic-banner');
  const notes = (...topics) => ({kind: 'notes', notes: {topics: topics.map(([title, line]) => ({title, line}))}});
  assert.equal(banner().hidden, true, 'no topic yet');
  p.engine(ev.state('listening'), ev.line(1, 'the budget', '예산'), notes(['Quarterly budget', 1]));
  assert.equal(banner().hidden, false);
  assert.equal(banner().textContent, t('room.live.topic_now') + ' Quarterly budget');
  p.engine(notes(['Quarterly budget', 1], ['Hiring <b>plan</b>', 4]));
  assert.equal(banner().textContent, t('room.live.topic_now') + ' Hiring <b>plan</b>', 'the newer topic, as text');
  assert.equal(banner().querySelector('b'), null);
  p.emit('settings', Object.assign({}, p.room.settings, {mask_personal: true}));
  p.engine(notes(['Call mina@example.com', 6]));
  assert.doesNotMatch(banner().textContent, /mina@example\.com/);
  p.emit('settings', Object.assign({}, p.room.settings, {mask_personal: false}));
  assert.match(banner().textContent, /Call mina@example\.com$/, 'unmasked again with the setting');
  p.engine({kind: 'notes', notes: {summary: {text: 'We met.'}}});
  assert.equal(banner().hidden, true, 'notes without a topic');
  p.close();

  // A phone keeps its own banner under its status line.
  const phone = await roomPage({platform: 'iPhone', width: 390, height: 844});
  phone.engine(ev.state('listening'), notes(['Quarterly budget', 1]));
  assert.equal(phone.document.querySelector('.pl-topic').hidden, false);
  assert.equal(phone.$('topic-banner').hidden, true);
  phone.close();
});

test('alerts: a keyword alert does not replace "addressed", and goes after 60 s', async () => {
  const p = await roomPage({settings: {keywords: 'budget'}});
  p.engine(ev.state('listening'), ev.line(0, 'x', 'y'), {kind: 'name-called', line: 0, name: 'Mina', addressed: true});
  const addressed = p.$('alert').textContent;
  assert.match(addressed, /Mina/);
  p.engine(ev.line(1, 'the budget is fine', '예산'));
  assert.equal(p.$('alert').textContent, addressed);
  p.tick(60000);
  p.engine(ev.line(2, 'about the budget', '예산'));
  assert.match(p.$('alert').textContent, /budget/, 'a keyword alert once nothing else is up');
  p.tick(60000);
  assert.equal(p.$('alert').hidden, true);
  p.close();
});

test('following: the back button jumps to the first line of the last 30 s and stops following', async () => {
  const p = await roomPage();
  p.engine(ev.state('listening'), ev.line(0, 'old', 'old'));
  p.tick(40000);
  p.engine(ev.line(1, 'recent', 'recent'), ev.line(2, 'newest', 'newest'));
  p.$('back').click();
  assert.equal(p.room.following, false);
  assert.equal(p.$('follow').hidden, false);
  assert.ok(p.rows()[1].classList.contains('lit'));
  p.tick(F.HIGHLIGHT_MS);
  assert.equal(p.rows()[1].classList.contains('lit'), false);
  p.$('follow').click();
  assert.equal(p.room.following, true);
  p.close();
});

test('speakers: the consent card, the list, names and merges', async () => {
  const p = await roomPage();
  const list = () => Array.from(p.$('speakers').querySelectorAll('.spk'), (r) => r.textContent);
  assert.equal(p.$('speakers').textContent, p.window.t('room.speakers_off'));
  p.engine(ev.state('listening'), {kind: 'offer-speakers'});
  assert.equal(p.$('consent').hidden, false);
  p.$('consent').querySelector('.names').checked = true;
  p.$('consent').querySelector('.yes').click();
  assert.deepEqual(p.commands('set_consent').pop().args, {voices: true, names: true});
  assert.equal(p.$('speakers').textContent, p.window.t('room.no_speakers_yet'));
  p.engine(ev.line(0, 'a', 'b', {speaker: 2}), ev.line(1, 'c', 'd', {speaker: 1}));
  assert.deepEqual(list(), [1, 2].map((n) => p.window.t('captions.speakers.label', {n})));
  p.engine({kind: 'speaker-name', speaker: 2, name: '<Mina> (Sales)'});
  p.$('naming').querySelector('.yes').click();
  assert.deepEqual(p.commands('name_speaker').pop().args, {speaker: 2, name: '<Mina>'});
  assert.equal(p.rows()[0].querySelector('.p-spk').textContent, '<Mina>');
  p.engine({kind: 'speaker-name', speaker: 1, name: 'Jo'});
  p.$('naming').querySelector('.else').click();
  const field = p.$('naming').querySelector('.name-field');
  assert.equal(field.hidden, false);
  field.value = '   ';
  field.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  assert.equal(p.commands('name_speaker').length, 1, 'an empty name is not sent');
  field.value = '  Joanna ';
  field.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  assert.deepEqual(p.commands('name_speaker').pop().args, {speaker: 1, name: 'Joanna'});
  assert.equal(p.$('naming').hidden, true);
  p.engine({kind: 'labelled', merged: [[2, 3]], lines: [[0, 3]]});
  assert.deepEqual(list(), ['Joanna', '<Mina>']);
  assert.equal(p.rows()[0].querySelector('.p-spk').textContent, '<Mina>', 'the line took the kept number');
  p.close();
});

test('the language fix: a line heard in another language is translated again, and only its answer is ours', async () => {
  const p = await roomPage({answers: {other_language_pins: ['en', 'ja', 'ko']}});
  p.engine(ev.state('listening'), ev.line(0, 'konnichiwa', '안녕', {lang: {source: 'ja', target: 'ko'}}),
      ev.line(1, 'hello', '안녕하세요'));
  assert.equal(p.rows()[1].querySelector('.p-tag'), null, 'a line in the pair\'s language has no label');
  p.rows()[0].querySelector('.p-tag').click();
  await flush();
  const sheet = p.document.querySelector('.line-fix');
  assert.ok(sheet);
  const en = sheet.querySelector('input[value="en"]');
  en.checked = true;
  en.dispatchEvent(new p.window.Event('change', {bubbles: true}));
  p.document.querySelector('.line-fix .go').click();
  await flush();
  assert.deepEqual(p.commands('retranslate').pop().args, {id: 0, source: 'en'});
  assert.equal(p.$('state').textContent, p.window.t('room.live.fix_working'));
  p.tick(4000);
  p.engine({kind: 'not-retranslated', id: 1, why: 'failed'});
  assert.notEqual(p.$('state').textContent, p.window.t('captions.retranslate.failed'), 'not this page\'s question');
  p.engine(ev.line(0, 'konnichiwa', '곤니치와', {via: 'retranslated', lang: {source: 'en', target: 'ko'}}));
  assert.equal(p.$('state').textContent, p.window.t('room.live.fix_done'));
  assert.equal(p.rows()[0].querySelector('.ko').textContent, '곤니치와');
  p.close();
});

test('the mark tool and "mark-moment" mark the draft\'s sentence, else the newest line of the other side', async () => {
  const p = await roomPage({answers: {mark_moment: ({id}) => ({marks: [{id, at: 1}]}), marks_status: {marks: []}}});
  p.engine(ev.state('listening'), ev.line(0, 'a', 'b'), ev.line(1, 'c', 'd'));
  p.emit('my-line', {id: 5, source: 'mine'});
  p.$('mark-tool').click();
  await flush();
  assert.deepEqual(p.commands('mark_moment').pop().args, {id: 1}, 'the user\'s own line is not the one');
  assert.ok(p.rows()[1].classList.contains('marked'));
  assert.equal(p.$('notes').hidden, false);
  p.tick(3000);
  p.engine(ev.draft(2, 'drafting now'));
  p.emit('mark-moment', null);
  await flush();
  assert.deepEqual(p.commands('mark_moment').pop().args, {id: 2});
  p.close();
});

test('a row\'s badges, each with its tip; a group meeting underlines unsure words in the words heard instead', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const word = '<i>odd</i>';
  const p = await roomPage();
  const t = p.window.t;
  const badges = (row) => Array.from(row.querySelectorAll('.marks > span'), (b) => [b.firstChild.textContent,
    b.querySelector('.tip').textContent]);
  const marked = {negation_flipped: true, numbers: ['15', hostile], unsure: ['budget', word], overlapping: true,
    glossary: [{name: hostile, expected: 'Acme <Corp>'}, {name: 'Mina', expected: 'Minah'}]};
  p.engine(ev.state('listening'), ev.line(0, 'the budget ' + word + ' ' + hostile, '예산', Object.assign({speaker: 1}, marked)));
  assert.deepEqual(badges(p.rows()[0]), [
    [t('captions.negation'), t('captions.negation_tip')],
    [t('captions.numbers'), t('captions.numbers_tip', {list: '15, ' + hostile})],
    [t('captions.unsure'), t('captions.unsure_tip', {list: 'budget, ' + word})],
    [t('captions.glossary'), t('captions.glossary_tip', {list: hostile + ' → Acme <Corp>, Mina → Minah'})],
    [t('captions.overlapping'), t('captions.overlapping_tip')],
  ]);
  assert.equal(p.rows()[0].querySelector('.en .unsure'), null, 'outside a group meeting the badge tells it');
  p.engine(ev.line(1, 'plain', '평범'));
  assert.equal(p.rows()[1].querySelector('.marks'), null, 'a line with nothing to check has no badges');

  p.engine(ev.line(2, 'b', 'c', {speaker: 2}), ev.line(3, 'the budget ' + word + ' ' + hostile, '예산', Object.assign({speaker: 3}, marked)));
  const row = p.rows()[3];
  assert.deepEqual(badges(row).map((b) => b[0]), ['captions.negation', 'captions.numbers', 'captions.glossary'].map((k) => t(k)),
      'the third voice leaves unsure words and overlapping voices out');
  assert.deepEqual(Array.from(row.querySelectorAll('.en .unsure'), (u) => u.textContent), ['budget', word]);
  assert.equal(row.querySelector('.en .unsure').title, t('captions.unsure_tip', {list: 'budget'}));
  assert.equal(badges(p.rows()[0]).length, 3, 'earlier rows are drawn again for it');
  assert.equal(p.document.querySelector('#flow img, #flow i'), null);
  assert.equal(p.window.__pwned, undefined);
  p.close();
});

test('on a desktop the pair and the meeting\'s clock follow the status line; the pair opens the settings', async () => {
  const p = await roomPage();
  const t = p.window.t;
  const pair = p.$('live-pair');
  const clock = p.$('live-clock');
  assert.equal(p.$('state').nextElementSibling, pair);
  assert.equal(pair.nextElementSibling, clock);
  p.engine(ev.state('loading'));
  assert.equal(pair.hidden, true, 'not while loading');
  p.engine(ev.state('listening'));
  assert.equal(pair.hidden, false);
  assert.equal(pair.textContent, t('room.live.pair', {from: t('room.live.auto'), to: t('settings.languages.ko')}));
  assert.equal(clock.textContent, '0:00');
  const digits = clock.firstChild;
  p.tick(65000);
  assert.equal(clock.textContent, '1:05');
  assert.equal(clock.firstChild, digits, 'each second changes the characters, not the node');
  p.engine(ev.state('paused'), ev.state('listening', {languages: {source: 'ja', target: 'ko'}}));
  assert.equal(clock.textContent, '1:05', 'the meeting\'s clock, not the run\'s');
  p.emit('settings', Object.assign({}, p.room.settings, {other_language: 'ja'}));
  assert.equal(pair.textContent, t('room.live.pair', {from: t('settings.languages.ja'), to: t('settings.languages.ko')}),
      'the pair can change during the meeting');
  pair.click();
  await flush();
  assert.deepEqual(p.commands('open_window').pop().args, {label: 'settings', page: 'general'});
  p.close();
});

test('every window that shows the meeting\'s clock counts it from the meeting\'s first listening, also opened mid-meeting', async () => {
  const windows = [
    ['the captions window', () => captionsPage(), (p) => p.$('live-clock')],
    ['the room window', () => roomPage(), (p) => p.$('live-clock')],
    ['the phone\'s live screen', () => roomPage({platform: 'iPhone'}), (p) => p.document.querySelector('.pl-clock')],
  ];
  for (const [name, open, clockOf] of windows) {
    const p = await open();
    const since = p.clock.now() - 24000;
    p.engine(ev.state('listening', {device: 'USB Mic', since}));
    assert.equal(clockOf(p).textContent, '0:24', name + ': opened 24 s into the meeting');
    p.tick(1000);
    assert.equal(clockOf(p).textContent, '0:25', name);
    p.engine(ev.state('paused'), ev.state('listening', {since}));
    assert.equal(clockOf(p).textContent, '0:25', name + ': listening again');
    p.close();
  }
});

test('falling behind and its ends by the shared rule, own playback, a hot phone', async () => {
  const p = await roomPage();
  const t = p.window.t;
  const listening = t('captions.listening');
  const note = () => p.$('state').textContent.slice(listening.length + 3);
  const amber = () => p.$('dot').classList.contains('warn');
  const cases = [
    [[ev.notice('falling-behind', {drafts_off: true})], 'captions.behind.drafts_off', true],
    [[ev.notice('caught-up')], 'captions.behind.keeping_up', false],
    [[ev.notice('drafts-back')], null, false],
    [[ev.notice('falling-behind'), ev.notice('caught-up')], null, false],
    [[ev.notice('falling-behind'), ev.notice('drafts-back')], null, false],
    [[ev.notice('recognition-on-cpu'), ev.notice('caught-up'), ev.notice('drafts-back')], 'captions.gpu_full', true],
  ];
  p.engine(ev.state('listening'));
  for (const [events, key, warn] of cases) {
    p.engine(...events);
    assert.equal(note(), key ? t(key) : '', events.map((e) => e.notice).join(' '));
    assert.equal(amber(), warn, events.map((e) => e.notice).join(' '));
  }

  p.engine(ev.notice('own-playback', {unheard: true}));
  assert.equal(note(), t('captions.own_playback.note'));
  assert.equal(p.$('state').title, t('captions.own_playback.tip'));
  p.engine(ev.notice('recognition-on-cpu'), ev.notice('own-playback', {unheard: false}));
  assert.equal(note(), t('captions.gpu_full'), 'its end clears only its own notice');
  p.engine(ev.notice('own-playback', {unheard: true}), ev.notice('own-playback', {unheard: false}));
  assert.equal(note(), '');
  p.engine(ev.notice('heat', {paused: true, level: 'serious'}));
  assert.equal(note(), '', 'a desktop does not pause for heat');
  p.close();

  const phone = await roomPage({platform: 'iPhone', answers: {missed_lines: []}});
  phone.engine(ev.state('listening'), ev.notice('falling-behind', {drafts_off: true}), ev.notice('heat', {paused: true}));
  assert.equal(phone.$('state').textContent, [listening, t('captions.behind.short'), t('captions.heat_paused')].join(' · '));
  phone.engine(ev.notice('drafts-back'));
  assert.equal(phone.$('dot').classList.contains('warn'), true, 'amber while the phone is hot');
  phone.engine(ev.notice('heat', {paused: false}));
  assert.equal(phone.$('state').textContent, listening);
  assert.equal(phone.$('dot').classList.contains('warn'), false);
  phone.close();
});

test('the cloud pill dims while the cloud is out or this device translates', async () => {
  const p = await roomPage({settings: {translation: 'cloud'}});
  const t = p.window.t;
  const pill = p.$('cloud');
  const cases = [
    [[ev.line(0, 'a', 'b', {via: 'cloud'})], false, 'captions.cloud_tip'],
    [[ev.line(1, 'a', 'b', {via: 'device'})], true, 'captions.cloud_device_tip'],
    [[ev.notice('translation-speed', {tier: 'real-time'}), ev.notice('translation-speed', {tier: 'slow'})], false,
      'captions.cloud_tip'],
    [[ev.notice('cloud-hours-used')], true, 'captions.cloud_paused_tip'],
    [[ev.line(2, 'a', 'b', {via: 'cloud'})], true, 'captions.cloud_paused_tip'],
    [[ev.notice('cloud-restored')], false, 'captions.cloud_tip'],
  ];
  p.engine(ev.state('listening'));
  assert.equal(pill.hidden, false);
  for (const [events, dim, tip] of cases) {
    p.engine(...events);
    const what = events.map((e) => e.notice || e.via).join(' ');
    assert.equal(pill.classList.contains('dim'), dim, what);
    assert.equal(pill.title, t(tip), what);
  }
  p.close();
});

test('a row\'s star marks its line, a marked line shows its label, every redraw keeps them; no star on a phone', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  let marks = [];
  const p = await roomPage({answers: {
    mark_moment: ({id}) => ({marks: (marks = [...marks, {id, at: 1, label: ''}])}),
    unmark_moment: ({id}) => ({marks: (marks = marks.filter((m) => m.id !== id))}),
    marks_status: {marks: []},
  }});
  const t = p.window.t;
  p.engine(ev.state('listening'), ev.line(0, 'a', 'b'), ev.line(1, 'c', 'd'));
  const star = (i) => p.rows()[i].querySelector('.star');
  assert.equal(star(0).title, t('marks.star'));
  assert.equal(star(0).classList.contains('on'), false);
  star(0).click();
  await flush();
  assert.deepEqual(p.commands('mark_moment').pop().args, {id: 0});
  assert.ok(p.rows()[0].classList.contains('marked'));
  assert.equal(star(0).title, t('marks.unstar'));
  assert.equal(star(1).classList.contains('on'), false);
  p.emit('marks', {marks: [{id: 0, at: 1, label: hostile}]});
  assert.equal(p.rows()[0].querySelector('.r-label').textContent, hostile);
  p.emit('settings', Object.assign({}, p.room.settings, {mask_personal: true}));
  assert.equal(p.rows()[0].querySelector('.r-label').textContent, hostile, 'a redraw of every row keeps it');
  assert.ok(star(0).classList.contains('on'));
  marks = [{id: 0, at: 1, label: hostile}];
  star(0).click();
  await flush();
  assert.deepEqual(p.commands('unmark_moment').pop().args, {id: 0});
  assert.equal(p.rows()[0].classList.contains('marked'), false);
  assert.equal(p.rows()[0].querySelector('.r-label'), null);
  assert.equal(p.document.querySelector('#flow img'), null);
  assert.equal(p.$('mark-tool').title, t('marks.tool', {keys: p.window.keyLabel('CommandOrControl+Shift+8', false)}));
  p.close();

  const phone = await roomPage({platform: 'iPhone', media: {'(hover: none)': true}, answers: {missed_lines: []}});
  phone.engine(ev.state('listening'), ev.line(0, 'a', 'b'));
  assert.equal(phone.rows()[0].querySelector('.star'), null);
  assert.equal(phone.$('mark-tool').title, phone.window.t('marks.star'), 'a touch-only device has no shortcut to name');
  phone.close();
});

test('the pause button: Pause while listening, Resume while paused or asked during loading', async () => {
  const p = await roomPage();
  const pause = p.$('pause-tool');
  const cases = [
    [ev.state('loading'), false, 'captions.bar.pause', true],
    [ev.state('listening'), false, 'captions.bar.pause', true],
    [ev.state('paused'), false, 'captions.bar.resume', false],
    [ev.state('stopped'), true, null, null],
  ];
  for (const [state, hidden, label, on] of cases) {
    p.engine(state);
    assert.equal(pause.hidden, hidden, state.state);
    if (hidden) continue;
    assert.equal(pause.textContent, p.window.t(label), state.state);
    pause.click();
    assert.deepEqual(p.commands('pause').pop().args, {on}, state.state);
  }
  p.engine(ev.state('loading'));
  p.emit('pause-asked', true);
  assert.equal(pause.textContent, p.window.t('captions.bar.resume'));
  p.close();
});

test('Escape and F11 switch full screen, unless the Escape belongs to an open dialog', async () => {
  const p = await roomPage();
  let on = false;
  const sets = [];
  p.window.__LUMRA__.window.isFullscreen = () => Promise.resolve(on);
  p.window.__LUMRA__.window.setFullscreen = (v) => {
    sets.push(v);
    on = v;
    return Promise.resolve();
  };
  const key = (k) => p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: k, bubbles: true}));
  key('F11');
  await flush();
  key('Escape');
  await flush();
  assert.deepEqual(sets, [true, false]);
  p.engine(ev.state('listening'), ev.line(0, 'a', 'b', {negation_flipped: true}));
  const badge = p.rows()[0].querySelector('.marks .check');
  badge.focus();
  key('Escape');
  await flush();
  assert.deepEqual(sets, [true, false], 'an open badge tip takes the Escape');
  assert.ok(badge.classList.contains('shut'));
  key('Escape');
  await flush();
  assert.deepEqual(sets, [true, false, true], 'once shut, Escape is full screen\'s again');
  const back = p.document.createElement('div');
  back.className = 'confirm-back';
  p.document.body.appendChild(back);
  key('Escape');
  await flush();
  assert.deepEqual(sets, [true, false, true]);
  p.close();
});

test('face to face fits only English into Korean, and its halves keep eight sentences', () => {
  const fits = [
    [{pair: {source: 'en', target: 'ko'}}, true], [{pair: {}}, true], [{pair: {source: 'ja', target: 'ko'}}, false],
    [{pair: {source: 'en', target: 'ko'}, watching: true}, false], [{pair: {source: 'en', target: 'ko'}, same: true}, false],
  ];
  for (const [o, want] of fits) assert.equal(FACE.faceFits(o), want, JSON.stringify(o));

  const lines = Array.from({length: 9}, (_, i) => ({id: i, source: 'en ' + i, target: 'ko ' + i, at: i,
    lang: {source: 'en', target: 'ko'}}));
  const own = [{id: 0, source: '나', target: 'me', at: 3.5, lang: {source: 'ko', target: 'en'}},
    {id: 1, source: 'same', target: 'same', at: 4.5, lang: {source: 'en', target: 'en'}}];
  const h = FACE.faceHalves({lines, own, draft: 'live draft', ownHeard: 'speaking'});
  assert.equal(h.near.length, 10);
  assert.equal(h.near[0].text, 'ko 1', 'the ninth pushed the oldest out');
  assert.deepEqual(h.near.slice(-2).map((x) => x.text), ['speaking', 'live draft'], 'live items come last');
  assert.equal(h.near.filter((x) => x.big).length, 1);
  assert.ok(h.far.some((x) => x.text === 'me'));
  assert.ok(!h.far.some((x) => x.text === 'same') && !h.near.some((x) => x.text === 'same'), 'as heard is left out');

  assert.equal(FACE.turnIsMine({lang: {source: 'ko', target: 'en'}}, {source: 'en', target: 'ko'}), true);
  const turns = FACE.faceHalves({turns: true, pair: {source: 'en', target: 'ko'},
    lines: [{id: 0, source: '안녕', target: 'hi', at: 0, lang: {source: 'ko', target: 'en'}}]});
  assert.deepEqual([turns.near[0].own, turns.far[0].own], [true, false]);
  assert.equal(FACE.faceHtml([{text: '<b>x</b>'}], (s) => s.replace(/</g, '&lt;')), '<p class="f-item other">&lt;b>x&lt;/b></p>');
});

test('the user\'s speech status on the divider, first match wins', () => {
  const sides = {near: 'ko', far: 'en'};
  const m = (more) => Object.assign(FACE.faceModel(), more);
  const cases = [
    [m(), {turns: true, unheard: true}, 'room.face.turn_unheard', 'warn'],
    [m(), {turns: true, mine: true}, 'room.face.turn_mine', 'on'],
    [m({state: 'listening'}), {later: true}, 'room.face.later', null],
    [m(), {}, 'room.face.starting', null],
    [m({state: 'failed', code: 'no-room', free: 100, needed: 900}), {}, 'room.face.no_room', 'warn'],
    [m({state: 'failed', code: 'no-room', needed: 900}), {}, 'room.face.no_room_unknown', 'warn'],
    [m({state: 'failed', code: 'other', error: 'boom'}), {}, 'speak.failed.other', 'warn'],
    [m({state: 'permission'}), {}, 'speak.mic_asking', 'warn'],
    [m({state: 'waiting'}), {}, 'room.face.waiting', 'warn'],
    [m({state: 'listening', notice: 'falling-behind'}), {}, 'room.face.slow', 'warn'],
    [m({state: 'listening', notice: 'translation-unavailable'}), {}, 'room.face.no_translation', 'warn'],
    [m({state: 'listening'}), {}, 'room.face.listening', 'on'],
  ];
  for (const [model, o, key, tone] of cases) {
    const st = FACE.faceStatus(model, Object.assign({sides, ownName: (c) => c}, o));
    assert.deepEqual([st.key, st.tone], [key, tone], key);
  }
  assert.equal(FACE.faceStatus(m({state: 'listening', memoryUnknown: true}), {sides}).memory, true);

  const model = FACE.faceModel();
  FACE.faceApply(model, {kind: 'partial', id: 1, source: 'hi'});
  FACE.faceApply(model, {kind: 'line', id: 1, source: 'hi', target: '안녕', at: 5});
  FACE.faceApply(model, {kind: 'line', id: 1, source: 'hi!', target: '안녕!', at: 9});
  assert.equal(model.heard, null);
  assert.deepEqual(model.lines.map((l) => [l.target, l.at]), [['안녕!', 5]]);
  FACE.faceApply(model, {kind: 'notice', notice: 'heat', paused: true});
  assert.equal(model.hot, true);
});

test('face to face on the page: the tool, the user\'s side and a pair that does not fit', async () => {
  const p = await roomPage();
  p.$('face-tool').click();
  assert.equal(p.room.face, true);
  assert.equal(p.commands('my_speech_start').length, 1);
  assert.equal(p.window.sessionStorage.getItem('face'), '1');
  p.emit('my-speech', {kind: 'state', state: 'listening'});
  p.emit('my-speech', {kind: 'line', id: 0, source: '안녕하세요', target: 'Hello <there>', lang: {source: 'ko', target: 'en'}});
  assert.equal(p.$('far').querySelector('.f-item').textContent, 'Hello <there>');
  assert.equal(p.$('near').querySelector('.f-note').hidden, true, 'the meeting hears the microphone');
  p.emit('settings', Object.assign({}, p.room.settings, {source: 'system'}));
  const note = p.$('near').querySelector('.f-note');
  assert.equal(note.hidden, false);
  note.querySelector('button').click();
  assert.deepEqual(p.commands('save_settings').pop().args, {patch: {source: 'mic'}});
  await flush();
  p.engine(ev.state('listening', {languages: {source: 'ja', target: 'ko'}}));
  assert.equal(p.room.face, false, 'another pair turns it off');
  assert.equal(p.$('face-tool').hidden, true);
  assert.equal(p.commands('my_speech_stop').length, 1);
  p.close();

  const turns = await roomPage({settings: {face_by_turns: true}});
  assert.deepEqual(turns.commands('face_turn').map((c) => c.args), [{mine: false}]);
  turns.$('face-tool').click();
  turns.$('near').click();
  assert.deepEqual(turns.commands('face_turn').map((c) => c.args.mine), [false, false, true]);
  const b = turns.document.createElement('button');
  turns.$('far').appendChild(b);
  b.click();
  assert.equal(turns.commands('face_turn').length, 3, 'a button in a half keeps its own job');
  assert.equal(turns.commands('my_speech_start').length, 0);
  turns.close();
});

test('the sharing card: one network passes no address, errors in words, stale "on" ignored', async () => {
  const t = (k, v) => k + (v ? JSON.stringify(v) : '');
  const has = (k) => ['captions.nearby.error.no-network', 'captions.nearby.error.no-network_mac'].includes(k);
  assert.equal(SH.sharingError('no-network: no address', t, has, false), 'captions.nearby.error.no-network{"reason":"no address"}');
  assert.equal(SH.sharingError('no-network: x', t, has, true), 'captions.nearby.error.no-network_mac{"reason":"x"}');
  assert.equal(SH.sharingError('weird: thing', t, has, false), 'captions.nearby.error.unavailable{"reason":"weird: thing"}');

  const p = await roomPage({answers: {nearby_networks: [{ip: '192.168.1.5', interface: 'wlan0', chosen: true}],
    nearby_start: {qr: '<svg></svg>', url: 'https://192.168.1.5:4000/x', viewers: 0}}});
  p.$('share-tool').click();
  await flush();
  const card = p.$('share-card');
  assert.equal(card.querySelector('label.net').hidden, true);
  card.querySelector('.start').click();
  await flush();
  const start = p.commands('nearby_start')[0].args;
  assert.equal(start.address, null);
  assert.equal(start.labels.confirmation.title, p.window.t('confirmation.title'));
  assert.equal(card.querySelector('.url').textContent, 'https://192.168.1.5:4000/x');
  assert.equal(p.$('sharing-pill').hidden, false);
  assert.match(p.$('privacy').textContent, new RegExp(p.window.t('room.privacy.nearby')));

  p.emit('nearby', {on: false, session: 3});
  assert.equal(p.$('sharing-pill').hidden, true);
  assert.equal(p.$('state').textContent, p.window.t('captions.nearby.ended'));
  p.emit('nearby', {on: true, session: 3, viewers: 1});
  assert.equal(p.$('sharing-pill').hidden, true, 'a stale "on" is ignored');
  p.emit('nearby', {on: true, session: 4, viewers: 2});
  assert.equal(p.$('sharing-pill').textContent, p.window.t('captions.nearby.on', {count: 2}));
  p.close();

  const failing = await roomPage({answers: {nearby_networks: [{ip: '10.0.0.2', interface: 'eth0'},
    {ip: '192.168.1.5', interface: 'wlan0', chosen: true}], nearby_start: new Error('not-private: public')}});
  failing.$('share-tool').click();
  await flush();
  const chooser = failing.$('share-card').querySelector('select');
  assert.equal(failing.$('share-card').querySelector('label.net').hidden, false);
  assert.equal(chooser.value, '192.168.1.5');
  failing.$('share-card').querySelector('.start').click();
  await flush();
  assert.equal(failing.commands('nearby_start')[0].args.address, '192.168.1.5');
  assert.match(failing.$('share-card').querySelector('.err').textContent, /public/);
  assert.equal(failing.$('sharing-pill').hidden, true);
  failing.close();
});

test('the confirmation status after each poll', () => {
  const cases = [
    [{recipients: ['a']}, null, 'confirmation.review'],
    [{recipients: []}, null, 'confirmation.disconnected'],
    [{recipients: ['a'], card: {id: 2, recipient: 'a'}}, 1, 'confirmation.invalidated'],
    [{recipients: ['a']}, 1, 'confirmation.invalidated'],
    [{recipients: [], card: {id: 1, recipient: 'a', response: 'correct'}}, 1, 'confirmation.correct'],
    [{recipients: [], card: {id: 1, recipient: 'a', response: 'wrong'}}, 1, 'confirmation.needs'],
    [{recipients: ['a'], card: {id: 1, recipient: 'a'}}, 1, 'confirmation.pending'],
    [{recipients: ['b'], card: {id: 1, recipient: 'a'}}, 1, 'confirmation.disconnected'],
  ];
  for (const [status, sent, want] of cases) assert.equal(CF.confirmationStatusKey(status, sent), want, JSON.stringify(status));
});

test('a retranslated line makes its open confirmation say it changed; a closed dialog drops late answers', async () => {
  let revision = 1;
  const p = await roomPage({answers: {
    confirmation_review: () => ({revision, source: 'hello\nthere', target: '<i>안녕</i>'}),
    confirmation_status: {recipients: ['0123456789abcdef'], card: null},
    confirmation_send: {card: {id: 5}},
  }});
  p.engine(ev.state('listening'), ev.line(0, 'hello', '안녕'));
  p.rows()[0].querySelector('[data-confirm]').click();
  await flush();
  const box = p.document.querySelector('.confirm');
  assert.equal(box.querySelectorAll('.c-text')[1].textContent, p.window.t('confirmation.translation') + ': <i>안녕</i>');
  assert.equal(box.querySelector('i'), null);
  p.tick(CF.POLL_MS);
  await flush();
  const option = box.querySelector('select option');
  assert.equal(option.textContent, p.window.t('confirmation.anonymous') + ' (01234567)');
  assert.equal(box.querySelector('.send').disabled, false);
  box.querySelector('.send').click();
  await flush();
  assert.deepEqual(p.commands('confirmation_send')[0].args, {id: 0, revision: 1, recipient: '0123456789abcdef'});
  revision = 2;
  p.tick(CF.POLL_MS);
  await flush();
  assert.equal(box.querySelector('.c-status').textContent, p.window.t('confirmation.invalidated'));
  assert.equal(box.querySelector('.send').disabled, true);
  const polls = p.commands('confirmation_status').length;
  p.tick(5 * CF.POLL_MS);
  await flush();
  assert.equal(p.commands('confirmation_status').length, polls, 'polling stopped');

  p.rows()[0].querySelector('[data-confirm]').click();
  p.emit('nearby', {on: false, session: 9});
  await flush();
  assert.equal(p.document.querySelector('.confirm'), null, 'sharing off closes the dialog');
  p.close();
});

test('the phone look: who is a phone, and the zoom by the system text size', () => {
  const nav = [
    [{userAgent: 'Mozilla/5.0 (Linux; Android 14)'}, true, false],
    [{platform: 'iPhone'}, true, true],
    [{platform: 'MacIntel', maxTouchPoints: 5}, true, true],
    [{platform: 'MacIntel', maxTouchPoints: 0}, false, false],
    [{platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)'}, false, false],
  ];
  for (const [n, phone, iphone] of nav) {
    assert.deepEqual([TS.onPhoneApp(n), TS.onIPhone(n)], [phone, iphone], JSON.stringify(n));
  }
  for (const [px, zoom] of [[8.5, 0.88], [40, 2], [19, 1.12], [17, 1], [0, 1], [-3, 1], [NaN, 1]]) {
    assert.equal(TS.textZoom(px), zoom, String(px));
  }
});

test('on a phone the page catches up with the lines it missed, by id among its run', async () => {
  const missed = [line(1, {run: 4, target: 'one'}), line(3, {run: 4, target: 'three'}), line(9)];
  const p = await roomPage({platform: 'iPhone', answers: {missed_lines: () => missed}});
  assert.deepEqual(p.commands('missed_lines').map((c) => c.args), [{had: 0}]);
  assert.deepEqual(p.rows().map((r) => r.querySelector('.ko').textContent), ['one', 'three']);
  missed.push(line(2, {run: 4, target: 'two'}));
  p.document.dispatchEvent(new p.window.Event('visibilitychange'));
  await flush();
  assert.deepEqual(p.commands('missed_lines').pop().args, {had: 2});
  assert.deepEqual(p.rows().map((r) => r.querySelector('.ko').textContent), ['one', 'two', 'three']);
  // Kept in their newest form: a line held takes its new translation, with nothing else to
  // add; one not held comes with it.
  missed[0] = line(1, {run: 4, target: 'one, again', via: 'retranslated'});
  p.document.dispatchEvent(new p.window.Event('visibilitychange'));
  await flush();
  assert.deepEqual(p.rows().map((r) => r.querySelector('.ko').textContent), ['one, again', 'two', 'three']);
  missed.push(line(4, {run: 4, target: 'four, better', via: 'refined'}));
  p.document.dispatchEvent(new p.window.Event('visibilitychange'));
  await flush();
  assert.deepEqual(p.rows().map((r) => r.querySelector('.ko').textContent), ['one, again', 'two', 'three', 'four, better']);
  p.close();

  // On the desktop the window asks once a state tells it of a meeting, for a window that
  // came mid-meeting (a switch from the captions window, a reload).
  const desktop = await roomPage({answers: {missed_lines: () => missed}});
  await flush();
  assert.equal(desktop.commands('missed_lines').length, 0);
  desktop.engine(ev.state('listening'), ev.state('paused'));
  await flush();
  assert.equal(desktop.commands('missed_lines').length, 1);
  assert.deepEqual(desktop.rows().map((r) => r.querySelector('.ko').textContent), ['one, again', 'two', 'three', 'four, better']);
  desktop.close();
});

test('a room page that catches up shows each line in its newest translation, one that came live while it asked', async () => {
  // The desktop asks once a state tells of a meeting, the phone whenever it is shown again;
  // line 1 is held or not yet, and is translated better while the page asks.
  const cases = [['desktop', false], ['desktop', true], ['phone', false], ['phone', true]];
  for (const [where, held] of cases) {
    const missed = [ev.line(0, 'Zero.', '영.', {run: 2}), ev.line(1, 'One.', '하나.', {run: 2})];
    let answer = null;
    let asked = 0;
    const p = await roomPage({platform: where === 'phone' ? 'iPhone' : undefined, answers: {missed_lines: () => {
      if (asked++ === 0 && where === 'phone') return [];
      return new Promise((done) => {
        answer = () => done(missed);
      });
    }}});
    if (held) p.engine(ev.line(1, 'One.', '하나.', {run: 2}));
    if (where === 'phone') p.document.dispatchEvent(new p.window.Event('visibilitychange'));
    else p.engine(ev.state('listening', {device: 'Mic'}));
    await flush();
    assert.ok(answer, where + ' asks');
    p.engine(ev.line(1, 'One.', '하나, 더 좋게.', {run: 2, via: 'refined'}));
    answer();
    await flush();
    assert.deepEqual(p.rows().map((r) => r.querySelector('.ko').textContent), ['영.', '하나, 더 좋게.'],
        where + (held ? ', held' : ', not held'));
    p.close();
  }
});

test('the room page takes the phone look on an iPad, never on a desktop', async () => {
  for (const [platform, want] of [['Linux x86_64', false], ['iPad', true]]) {
    const p = await roomPage({platform});
    assert.equal(p.document.documentElement.classList.contains('phone-app'), want, platform);
    p.close();
  }
});
