// The status row: its rules as tables, and notices, flashes, cards and the pause button
// on the real page fed "engine" events.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, ev, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const sl = require('../captions/status-line.js');
const live = require('../captions/live-status.js');
const remind = require('../captions/remind.js');
const notes = require('../captions/state-notes.js');
const en = require('../i18n/en.json');

const key = (k, v) => k + (v && Object.keys(v).length ? JSON.stringify(v) : '');

test('the status note follows the falling-behind notices', () => {
  const dOff = sl.behindNotice({drafts_off: true}, false);
  assert.equal(dOff.key, 'captions.behind.drafts_off');
  assert.equal(sl.behindNotice({}, false).key, 'captions.behind.plain');
  assert.equal(sl.behindNotice({drafts_off: true}, true).key, 'captions.behind.short');
  assert.equal(sl.noticeCaughtUp(dOff).key, 'captions.behind.keeping_up');
  assert.equal(sl.noticeCaughtUp({key: 'captions.behind.plain'}), null);
  assert.deepEqual(sl.noticeCaughtUp({key: 'x'}), {key: 'x'});
  assert.equal(sl.noticeDraftsBack(sl.noticeCaughtUp(dOff)), null);
  assert.equal(sl.noticeWarns(dOff), true);
  assert.equal(sl.noticeWarns({key: 'captions.behind.keeping_up'}), false);
  const other = {key: 'captions.notices.other-language'};
  assert.equal(sl.noticeAfterLine(other, 5, 5), other, 'a late line of an earlier sentence');
  assert.equal(sl.noticeAfterLine(other, 5, 6), null);
  assert.deepEqual(['stopped', 'failed', null].map(sl.stopHidden), [true, true, true]);
  assert.equal(sl.stopHidden('paused'), false);
});

test('earphone notes by reason, kept apart from other notices', () => {
  const table = [
    [{reason: 'whisper-same-device'}, 'captions.whisper.same_device', ''],
    [{reason: 'whisper-no-device'}, 'captions.whisper.no_device', 'captions.whisper.no_device_tip'],
    [{reason: 'whisper-device-failed', error: 'gone'}, 'captions.whisper.device_failed', 'captions.whisper.device_failed_tip'],
    [{reason: 'whisper-device-busy'}, 'captions.whisper.device_busy', 'captions.whisper.device_busy_tip'],
    [{reason: 'whisper-no-voice', language: 'ko', bundled: true}, 'captions.whisper.no_voice', 'captions.whisper.no_voice_bundled_tip'],
    [{reason: 'whisper-no-voice', language: 'ko'}, 'captions.whisper.no_voice', 'captions.whisper.no_voice_tip'],
    [{reason: 'something'}, 'captions.whisper.unavailable', ''],
  ];
  for (const [e, k, tip] of table) {
    const n = sl.whisperAfter(null, Object.assign({kind: 'notice', notice: 'whisper-unavailable'}, e), true);
    assert.equal(n.key, k, e.reason);
    assert.equal(n.tip, tip, e.reason);
  }
  const n = sl.whisperAfter(null, {kind: 'notice', notice: 'whisper-unavailable', reason: 'whisper-device-failed',
    error: 'gone'}, true);
  assert.equal(n.why, 'gone');
  assert.equal(sl.whisperAfter(n, {kind: 'notice', notice: 'heat'}, true), n);
  assert.equal(sl.whisperAfter(null, {kind: 'notice', notice: 'whisper-unavailable', reason: 'x'}, false), null,
      'only while a voice reads the captions');
  assert.equal(sl.whisperAfter(n, {kind: 'offer-whisper'}), null);
});

test('the pause button, the idle line, flashes and the cloud marks', () => {
  const pause = [['paused', null, 'resume'], ['loading', true, 'resume'], ['loading', null, 'pause'],
    ['listening', null, 'pause'], ['waiting', null, 'pause'], ['permission', null, 'pause'],
    ['failed', null, null], ['stopped', null, null]];
  for (const [state, asked, want] of pause) assert.equal(sl.pauseFor(state, asked), want, state);
  assert.equal(sl.pauseKey('pause', 'sound'), 'captions.pause_sound');
  assert.equal(sl.heardInput({source: 'mic'}, false), 'mic');
  assert.equal(sl.heardInput({source: 'mic'}, true), 'sound');
  const t = (k) => k;
  assert.equal(sl.idleLine('Stopped', 'ready', t), 'Stopped · captions.warm.ready');
  assert.equal(sl.idleLine('Stopped', 'cold', t), 'Stopped');
  assert.equal(sl.flashBefore('Listening', null), 'Listening');
  assert.equal(sl.flashBefore('working…', {before: 'Listening'}), 'Listening');
  const line = (more) => Object.assign({kind: 'line', target: 'x', lang: {source: 'en', target: 'ko'}}, more);
  const by = [[line({via: 'cloud'}), 'cloud'], [line({via: 'refined'}), 'cloud'], [line({via: 'fallback'}), 'cloud'],
    [line({via: 'device'}), 'device'], [line({via: 'cloud', error: 'x'}), null], [line({via: 'cloud', untranslated: true}), null],
    [line({via: 'cloud', target: ''}), null], [line({via: 'cloud', lang: {source: 'en', target: 'en'}}), null],
    [{kind: 'notice', via: 'cloud'}, null]];
  for (const [e, want] of by) assert.equal(sl.translatedBy(e), want, JSON.stringify(e));
  assert.deepEqual(sl.cloudMark(true, 'cloud'), {dim: true, tip: 'captions.cloud_paused_tip'});
  assert.deepEqual(sl.cloudMark(false, 'device'), {dim: true, tip: 'captions.cloud_device_tip'});
  assert.deepEqual(sl.cloudMark(false, 'cloud'), {dim: false, tip: 'captions.cloud_tip'});
  assert.deepEqual(sl.translatorAfterSpeed(null, 'slow', 'device'), {keepsUp: false, by: 'device'});
  assert.deepEqual(sl.translatorAfterSpeed(false, 'real-time', 'device'), {keepsUp: true, by: null});
  assert.deepEqual(sl.translatorAfterSpeed(true, 'real-time', 'cloud'), {keepsUp: true, by: 'cloud'});
});

test('the tooltip\'s lines about the run', () => {
  const t = (k, v) => key(k, v);
  assert.deepEqual(sl.translationLines(null, null, t), []);
  assert.deepEqual(sl.translationLines('2', null, t), ['captions.translation_model_lumra{"version":"2"}']);
  assert.deepEqual(sl.translationLines('', {reason: 'crashed-last-time', base_model: true}, t),
      ['captions.translation_model_base_because{"reason":"captions.fallback.crashed-last-time"}']);
  assert.deepEqual(sl.translationLines('', {reason: 'in-app-off', base_model: false}, t),
      ['captions.translation_model_base', 'captions.translation_separate_because{"reason":"captions.fallback.in-app-off"}']);
  assert.equal(sl.deviceLine('recording', t), 'captions.device_recording');
  assert.equal(sl.deviceLine('Preview (no audio)', t), 'captions.device_preview');
  assert.equal(sl.deviceLine('toString', t), 'toString', 'a device named like a built-in is its own name');
  assert.equal(sl.statusTip('Listening', 'tip', true), 'Listening\ntip');
  assert.equal(sl.statusTip('Listening', 'Listening', true), 'Listening');
  assert.equal(sl.statusTip('Listening', 'tip', false), 'tip');
  assert.deepEqual(sl.lastingNotes({whisper: {key: 'w'}, pinned: 'p', notice: {key: 'n'}, heat: {level: 2}}, (k) => k),
      ['w', 'p', 'n', 'captions.heat_paused']);
  assert.equal(sl.noteInMode('captions.english_only', 'online'), false);
  assert.equal(sl.noteInMode('captions.english_only', 'watching'), true);
  assert.equal(sl.noteInMode('captions.gpu_full', 'online'), true);
  assert.deepEqual(notes.noteChip(['a', 'b', 'c'], (k, v) => key(k, v)),
      {first: 'a', more: 'captions.state_notes.more{"count":2}', title: 'a\nb\nc\ncaptions.state_notes.tip'});
});

test('the pair and the clock, the first line before any caption', () => {
  const t = (k, v) => (k === 'room.live.pair' ? v.from + ' → ' + v.to : k === 'room.live.auto' ? 'Auto' : k);
  const name = (c) => ({en: 'English', ko: 'Korean'})[c] || c;
  const pair = {source: 'en', target: 'ko'};
  assert.equal(live.pairText({profile: 'meeting'}, pair, t, name), 'Auto → Korean');
  assert.equal(live.pairText({profile: 'meeting', other_language: 'en'}, pair, t, name), 'English → Korean');
  assert.equal(live.pairText({profile: 'meeting', meeting_pinned: 'en'}, pair, t, name), 'English → Korean');
  assert.equal(live.pairText({profile: 'talk'}, pair, t, name), 'English → Korean');
  assert.equal(live.pairText({profile: 'viewing', viewing_language: 'en'}, pair, t, name),
      'modes.watching.name · English → Korean');
  assert.equal(live.pairText({}, {source: 'ko', target: 'ko'}, t, name), 'Korean');
  assert.deepEqual(['listening', 'loading', 'stopped'].map((s) => live.liveStatusParts({state: s, captions: true}).pair),
      [true, true, false]);
  assert.equal(live.liveStatusParts({state: 'listening', captions: true, watching: true}).pair, false);
  assert.equal(live.elapsedText(245000), '4:05');
  assert.equal(live.elapsedText(3729000), '1:02:09');
  const rk = [
    [{viewing: true}, 'captions.viewing_reminder'], [{viewing: true, keeping: true}, 'captions.viewing_reminder_keeping'],
    [{saving: {on: false}}, 'captions.reminder'], [{saving: {on: true, captionsOnly: true}}, 'captions.reminder_saving_captions'],
    [{saving: {on: true, transcript: true}}, 'captions.reminder_saving_transcript'],
    [{saving: {on: true}}, 'captions.reminder_saving_notes']];
  for (const [o, k] of rk) assert.equal(remind.reminderKey(o), k, JSON.stringify(o));
  assert.equal(remind.remindsAtStart({all_party_consent: true}, true), false);
});

async function listening(o) {
  const p = await captionsPage(o);
  p.engine(ev.state('loading', {what: 'speech recognition'}), ev.state('listening', {device: 'USB Mic'}));
  return p;
}
const chip = (p) => (p.$('note-chip').hidden ? null : p.$('note-chip').title.split('\n').slice(0, -1));

test('drawn without compositing, the clock shows each second as a new node of its own that no watcher sees', async () => {
  for (const flat of [true, false]) {
    const p = await listening({before: (q) => (q.window.LUMRA_FLAT_DRAWING = flat)});
    const clock = p.$('live-clock');
    const seen = [];
    new p.window.MutationObserver((r) => seen.push(...r.filter((m) => clock.contains(m.target))))
        .observe(p.document.body, {subtree: true, childList: true, attributes: true});
    const own = clock.firstChild;
    const drawn = clock.shadowRoot && clock.shadowRoot.firstChild;
    assert.equal(clock.textContent, '0:00');
    p.tick(65000);
    await flush();
    assert.equal(clock.textContent, '1:05', String(flat));
    assert.equal(clock.firstChild, own, 'its own text changes its characters');
    assert.deepEqual(seen, [], 'no watcher of the page is woken');
    if (flat) {
      assert.equal(clock.shadowRoot.textContent, '1:05', 'what is drawn follows');
      assert.equal(clock.shadowRoot.childNodes.length, 1);
      assert.notEqual(clock.shadowRoot.firstChild, drawn, 'drawn from a new node');
      p.tick(1000);
      assert.equal(clock.shadowRoot.textContent, '1:06');
    } else {
      assert.equal(clock.shadowRoot, null, 'composited, the clock draws its own text');
    }
    p.close();
  }
});

test('falling behind, catching up and drafts coming back', async () => {
  const p = await listening();
  p.engine(ev.notice('falling-behind', {drafts_off: true}));
  assert.deepEqual(chip(p), [en.captions.behind.drafts_off]);
  p.engine(ev.notice('caught-up'));
  assert.deepEqual(chip(p), [en.captions.behind.keeping_up]);
  p.engine(ev.notice('drafts-back'));
  assert.equal(chip(p), null);
  p.close();
});

test('a flash over a flash puts back what was there before the first', async () => {
  const p = await listening();
  assert.equal(p.text('state'), 'Listening');
  p.engine(ev.notice('translation-speed', {tier: 'delayed', settled: true}));
  assert.equal(p.text('state'), en.captions.speed.delayed);
  p.tick(2000);
  p.engine(ev.notice('file-captions-busy'));
  assert.equal(p.text('state'), en.captions.file.busy);
  p.tick(3999);
  assert.equal(p.text('state'), en.captions.file.busy);
  p.tick(1);
  assert.equal(p.text('state'), 'Listening');
  p.engine(ev.notice('app-audio', {alone: false, denied: true, app: 'Zoom'}));
  assert.deepEqual(chip(p), ['Can\'t hear Zoom alone; hearing all computer sound']);
  p.engine(ev.notice('app-audio', {alone: true, app: 'Zoom'}));
  assert.equal(p.text('state'), en.captions.app_audio.back, 'the redraw after it does not hide the flash');
  assert.equal(chip(p), null);
  p.tick(4000);
  assert.equal(p.text('state'), 'Listening');
  p.close();
});

// An application that falls quiet and plays again: the engine says "waiting", the app is
// heard alone again and "listening" within a few milliseconds, while the flash of the
// second shows; once the flash is over the row says what holds then, not what it covered.
test('a flash ends on the state of that moment, whatever the row went through under it', async () => {
  const back = en.captions.app_audio.back;
  const cases = [
    {name: 'mid-meeting', start: [ev.state('loading'), ev.state('listening', {device: 'Zoom'})]},
    {name: 'at the start', start: [ev.state('loading', {what: 'speech recognition'})]},
  ];
  for (const {name, start} of cases) {
    const p = await captionsPage();
    p.engine(...start, ev.state('waiting', {reason: 'stream ended'}));
    assert.equal(p.text('state'), en.captions.waiting, name);
    p.engine(ev.notice('app-audio', {alone: true, app: 'Zoom'}));
    assert.equal(p.text('state'), back, name);
    p.tick(4);
    p.engine(ev.state('listening', {device: 'Zoom'}));
    assert.equal(p.text('state'), back, name + ': the flash stays its time');
    p.engine(ev.notice('heat', {paused: true, level: 'serious'}), ev.notice('heat', {paused: false}));
    p.tick(3996);
    assert.equal(p.text('state'), 'Listening', name);
    // The same under a second flash laid over the first.
    p.engine(ev.state('waiting', {reason: 'stream ended'}), ev.notice('app-audio', {alone: true, app: 'Zoom'}));
    p.tick(1000);
    p.engine(ev.notice('translation-speed', {tier: 'delayed', settled: true}));
    p.engine(ev.state('listening', {device: 'Zoom'}));
    assert.equal(p.text('state'), en.captions.speed.delayed, name);
    p.tick(4000);
    assert.equal(p.text('state'), 'Listening', name);
    p.tick(20000);
    assert.equal(p.text('state'), 'Listening', name + ': and stays');
    p.close();
  }
  // While nothing listens the idle line is redrawn under a flash as the models warm: the
  // last of those is what comes back.
  const p = await captionsPage({answers: {wait_for_speech: true}});
  assert.equal(p.text('state'), en.captions.auto_waiting);
  p.emit('participant-notice', true);
  assert.equal(p.text('state'), en.captions.tell.copied);
  p.emit('engine', {kind: 'warm', state: 'preparing'});
  p.emit('engine', {kind: 'warm', state: 'ready'});
  assert.equal(p.text('state'), en.captions.tell.copied);
  p.tick(4000);
  assert.equal(p.text('state'), en.captions.auto_waiting + ' · ' + en.captions.warm.ready);
  p.close();
});

test('notes that outlast other notices, and the one that goes with a later sentence', async () => {
  const p = await listening({settings: {whisper: true}});
  p.engine(ev.line(5, 'Five.', '다섯.'));
  p.engine(ev.notice('other-language', {language: 'fr'}));
  p.engine(ev.notice('whisper-unavailable', {reason: 'whisper-no-device'}));
  p.engine(ev.notice('heat', {paused: true, level: 2}));
  assert.deepEqual(chip(p), [en.captions.whisper.no_device, en.captions.notices['other-language'], en.captions.heat_paused]);
  p.engine(ev.line(4, 'Four.', '넷.'));
  assert.equal(chip(p).length, 3, 'a late line of an earlier sentence keeps the note');
  p.tick(3000);
  p.engine(ev.line(6, 'Six.', '여섯.'));
  assert.deepEqual(chip(p), [en.captions.whisper.no_device, en.captions.heat_paused]);
  p.engine(ev.notice('recognition-on-cpu', {free_mb: 1200, needed_mb: 3400}));
  assert.deepEqual(chip(p), [en.captions.whisper.no_device, en.captions.gpu_full, en.captions.heat_paused]);
  assert.ok(p.$('state').title.includes('1.2 GB free'), p.$('state').title);
  p.emit('settings', Object.assign({}, p.page.settings, {ui_language: 'en', whisper: false}));
  p.engine(ev.notice('heat', {paused: false}));
  assert.deepEqual(chip(p), [en.captions.gpu_full], 'the earphone note goes with whisper off');
  p.close();
});

test('a speed measurement that is not settled changes the cloud mark but shows no note', async () => {
  const p = await listening({settings: {translation: 'cloud'}});
  assert.equal(p.$('cloud').hidden, false);
  p.engine(ev.line(1, 'a', '가', {via: 'device'}));
  assert.ok(p.$('cloud').classList.contains('dim'));
  p.engine(ev.notice('translation-speed', {tier: 'slow', settled: false, tokens_per_second: 3}));
  p.engine(ev.notice('translation-speed', {tier: 'real-time', settled: false, tokens_per_second: 30}));
  assert.equal(p.$('cloud').classList.contains('dim'), false, 'the flip forgot who translated');
  assert.equal(chip(p), null);
  p.engine(ev.notice('translation-speed', {tier: 'slow', settled: true, tokens_per_second: 3, offer_cloud: true}));
  assert.deepEqual(chip(p), [en.captions.speed.slow]);
  assert.equal(p.text('state'), en.captions.speed.cloud);
  p.close();
});

test('a status text wider than the window ends in an ellipsis with the whole text in its tooltip', async () => {
  const p = await captionsPage({before: (q) => {
    const s = q.document.getElementById('state');
    Object.defineProperty(s, 'scrollWidth', {get: () => 400});
    Object.defineProperty(s, 'clientWidth', {get: () => 120});
  }});
  p.engine(ev.state('listening', {device: 'USB Mic'}));
  assert.equal(p.$('state').title.split('\n')[0], 'Listening');
  assert.equal(p.$('state').title.split('\n')[1], 'USB Mic');
  p.close();
});

test('failures show an action line with the way out', async () => {
  const p = await listening({answers: {save_settings: {settings: {}}}});
  p.engine(ev.state('failed', {code: 'models-missing', error: 'no models'}));
  assert.equal(p.$('cur').querySelector('.msg').textContent, en.captions.error['models-missing']);
  assert.equal(p.$('state').title, 'no models');
  p.$('cur').querySelector('.act').click();
  assert.deepEqual(p.commands('open_window').at(-1).args, {label: 'setup'});

  p.engine(ev.state('failed', {code: 'korean-missing'}));
  const [get, english] = p.$('cur').querySelectorAll('.act');
  assert.equal(get.textContent, en.captions.get_korean);
  english.click();
  await flush();
  assert.deepEqual(p.commands('save_settings').at(-1).args, {patch: {meeting_language: 'en'}});
  assert.equal(p.commands('start').length, 2);

  p.engine(ev.state('failed', {code: 'engine', error: 'boom'}));
  p.$('cur').querySelector('.act').click();
  assert.equal(p.reloads.length, 1, 'a start after a failure reloads first');
  assert.equal(p.window.sessionStorage.getItem('lumra-new-meeting'), '1');
  p.close();
});

test('notice cards: the first shown is the banner; their buttons do what they say', async () => {
  const p = await listening({answers: {save_settings: new Error('locked')}});
  p.engine(ev.notice('cpu-recognition-slow'));
  assert.equal(p.$('cpu-slow').hidden, false);
  assert.equal(p.$('row-notice').hidden, false);
  assert.equal(p.$('row-notice').querySelector('.txt').textContent, en.captions.cpu_slow.title);
  p.engine(ev.notice('no-sound', {silent: true, seconds: 30}));
  assert.equal(p.$('no-sound').querySelector('.title').textContent, 'No sound from USB Mic');
  assert.equal(p.$('row-notice').querySelector('.txt').textContent, en.captions.cpu_slow.title, 'first in page order');
  p.$('row-notice').querySelector('.rn-btns .fix').click();
  await flush();
  assert.deepEqual(p.commands('save_settings').at(-1).args, {patch: {accelerator: 'auto'}});
  assert.equal(p.text('state'), en.captions.cpu_slow.failed);
  assert.equal(p.$('row-notice').querySelector('.txt').textContent, 'No sound from USB Mic');
  p.engine(ev.state('paused'));
  assert.equal(p.$('no-sound').hidden, true, 'closed outside listening');
  assert.equal(p.$('row-notice').hidden, true);
  p.engine(ev.notice('speech-held', {held: true, device: ''}));
  assert.equal(p.$('speech-held').querySelector('.body').textContent, en.captions.speech_held.body_unnamed);
  p.$('speech-held').querySelector('.aloud').click();
  assert.equal(p.commands('whisper_play_aloud').length, 1);
  assert.equal(p.$('speech-held').hidden, true);
  p.close();
});

test('the speakers offer and the naming question stand in the banner like every notice card', async () => {
  const p = await listening();
  const row = p.$('row-notice');
  const title = () => row.querySelector('.txt').textContent;
  p.engine({kind: 'offer-speakers'});
  await flush();
  assert.equal(p.$('consent').hidden, false);
  assert.equal(row.hidden, false, 'shown by the speakers code, not only by a notice');
  assert.equal(title(), en.captions.speakers.title);
  assert.ok(p.$('panel').classList.contains('has-row-notice'));
  row.querySelector('.rn-btns .yes').click();
  await flush();
  assert.deepEqual(p.commands('set_consent').at(-1).args, {voices: true, names: false});
  assert.equal(row.hidden, true, 'answered, the banner goes with the card');
  assert.equal(p.$('panel').classList.contains('has-row-notice'), false);

  p.engine({kind: 'speaker-name', speaker: 1, name: 'Mina'});
  await flush();
  assert.equal(row.hidden, false);
  assert.ok(title().includes('Mina'), title());
  const field = row.querySelector('.rn-field');
  assert.equal(field.hidden, true);
  row.querySelector('.rn-btns .else').click();
  await flush();
  assert.equal(field.hidden, false, 'the card\'s own field shown, the banner shows one too');
  row.querySelector('.rn-btns .no').click();
  await flush();
  assert.equal(row.hidden, true);
  p.close();
});

test('the pause button follows the state and shows a pause asked while loading at once', async () => {
  const p = await captionsPage();
  p.engine(ev.state('loading', {what: 'translation model'}));
  const pause = p.$('pause-tool');
  assert.equal(pause.hidden, false);
  assert.equal(pause.title, en.captions.pause_sound);
  pause.click();
  assert.deepEqual(p.commands('pause').at(-1).args, {on: true});
  assert.ok(pause.classList.contains('paused'));
  p.engine(ev.state('paused'));
  assert.equal(p.text('state'), en.captions.paused_sound);
  pause.click();
  assert.deepEqual(p.commands('pause').at(-1).args, {on: false});
  p.engine(ev.state('failed', {code: 'engine'}));
  assert.equal(pause.hidden, true);
  p.close();
});

test('the input gone: the status line names what is missing until it is back', async () => {
  const keys = [['no audio device found', 'mic', 'captions.no_microphone'],
    ['no audio device found', 'sound', 'captions.no_sound_device'],
    ['the default device changed', 'mic', 'captions.waiting'], [undefined, 'mic', 'captions.waiting']];
  for (const [reason, input, want] of keys) assert.equal(sl.waitingKey(reason, input), want, reason);
  const p = await captionsPage({settings: {source: 'mic'}});
  p.engine(ev.state('listening', {device: 'Mic'}));
  p.engine(ev.state('waiting', {reason: 'stream error'}));
  assert.equal(p.text('state'), en.captions.waiting);
  p.engine(ev.state('waiting', {reason: 'no audio device found'}));
  assert.equal(p.text('state'), en.captions.no_microphone);
  p.tick(5000);
  assert.equal(p.text('state'), en.captions.no_microphone, 'it stays while none is there');
  p.engine(ev.state('listening', {device: 'Mic'}));
  assert.equal(p.text('state'), 'Listening');
  p.close();
});

test('a line that came while translation was unavailable keeps its reason', async () => {
  const p = await listening();
  p.engine(ev.notice('translation-unavailable', {error: 'gone'}));
  assert.deepEqual(chip(p), [en.captions.notices['translation-unavailable']]);
  assert.equal(p.$('state').title, en.captions.notice_tips['translation-unavailable']);
  p.engine(ev.line(1, 'Hello.', null));
  p.engine(ev.notice('translation-restored'));
  assert.equal(chip(p), null);
  assert.equal(p.text('state'), en.captions.notices['translation-restored']);
  const mark = p.$('l1').querySelector('.orig-mark .tip');
  assert.equal(mark.textContent, 'Translation from English into Korean isn\'t ready yet.');
  p.close();
});

test('the run\'s tooltip, system warnings and notes of another mode', async () => {
  const p = await listening({answers: {system_check: {warnings: [{kind: 'low_disk', gb: 9}, {kind: 'busy_ram', gb: 5}]}}});
  assert.deepEqual(chip(p), ['Only 9 GB of disk space is left where the models go.']);
  assert.equal(p.$('state').title.split('\n').length, 2);
  p.engine(ev.notice('recognition-on', {accelerator: 'CPU'}));
  p.engine(ev.notice('translation-ready', {device: 'CPU', model: '2', fallback: null}));
  assert.equal(p.$('state').title, 'USB Mic\nSpeech recognition runs on CPU\nTranslation runs on CPU\n' +
      'Translation model: Lumra 2');
  p.engine(ev.notice('language-detected', {language: 'en'}));
  assert.deepEqual(chip(p), ['Hearing English']);
  p.emit('settings', Object.assign({}, p.page.settings, {profile: 'meeting', mode: 'room'}));
  assert.equal(chip(p), null, 'a note of watching goes with another mode');
  p.close();
});

test('saving the meeting and keeping subtitles change the first line and the row\'s end', async () => {
  const p = await listening({answers: {notes_saving_status: {on: true, transcript: true}}});
  assert.equal(p.text('save-state'), en.captions.saving_on);
  assert.equal(p.text('cur'), en.captions.reminder_saving_transcript);
  p.emit('notes-saving', {on: false});
  assert.equal(p.text('save-state'), en.captions.saving_off);
  assert.equal(p.text('cur'), en.captions.reminder);
  p.close();
  const v = await listening({settings: {profile: 'viewing'}, answers: {subtitles_status: {on: true, count: 0}}});
  assert.equal(v.text('cur'), en.captions.viewing_reminder_keeping);
  v.close();
});
