// The setup window: its steps, the sound step's meter, the models step's install with
// its progress, pause, cancel and errors, and the end of the first run, against a fake of
// the commands.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test, {afterEach} from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const en = require('../i18n/en.json');
const ko = require('../i18n/ko.json');
const {modeOf} = require('../shared/modes.js');

const KIT = ['shared/icons.js', 'shared/accent.js', 'shared/i18n.js', 'shared/kit.js',
  'shared/pairs.js', 'pages/setup/sound.js', 'pages/setup/models.js', 'pages/setup/setup.js'];
const pair = (source, target, identifies = false) => ({id: source + '-' + target, source, target, identifies});
const PAIRS = [pair('en', 'ko'), pair('en', 'ja'), pair('en', 'es'), pair('ja', 'en', true),
  pair('es', 'en')];

const component = (id, role, files, extra = {}) => Object.assign({
  id, name: id, role, size: files.reduce((n, f) => n + f[1], 0), disk: 0, ready: false, path: null,
  files: files.map((f) => f[0]), file_sizes: files.map((f) => f[1]), build: null,
}, extra);

// A models answer as the native side gives it: a recogniser of two files and the rest.
function modelsAnswer(o = {}) {
  const ready = new Set(o.ready || []);
  const mark = (c) => Object.assign(c, {ready: ready.has(c.id), disk: c.size * (c.role === 'server' ? 3 : 1)});
  return {
    system: null, dir: o.dir || '/home/me/.local/share/lumra/models', free: 'free' in o ? o.free : 50e9,
    components: [
      component('parakeet-v3', 'recognizer', [['encoder.onnx', 400], ['vocab.txt', 100]]),
      component('whisper', 'recognizer-korean', [['w.onnx', 300]]),
      component('whisper-cpu', 'recognizer-korean-cpu', [['w8.onnx', 200]]),
      component('gemma', 'translator', [['gemma.gguf', 2e9]]),
      component('titanet', 'speaker', [['t.onnx', 50]]),
      component('endpoint', 'endpoint', [['e.onnx', 30]]),
    ].map(mark),
    servers: [mark(component('llama-linux-cpu', 'server', [['llama.tar.gz', 1e6]], {build: 'cpu'}))],
    voice_model: null, server: {build: 'cpu', gpu: null, small_gpu: false},
    configured: !!o.configured, cuda: false,
  };
}

// A failed test leaves its page open; its timers would keep the run from ending.
const open = new Set();
afterEach(() => {
  for (const p of open) p.close();
  open.clear();
});

async function setup(o = {}) {
  const settings = Object.assign({profile: 'meeting', mode: 'online', meeting_pair: 'en-ko',
    other_language: 'auto', source: 'system', device: '', meeting_app: '', ui_language: 'en',
    notice_accepted: 0, adult_confirmed: false}, o.settings);
  let models = o.models || modelsAnswer();
  const answers = Object.assign({
    get_settings: {settings, meeting_pairs: PAIRS, notice_version: 4, platform: 'linux'},
    setup_first_language: !!o.first,
    setup_wants_models: !!o.wantsModels,
    models: () => models,
    system_check: {warnings: o.warnings || []},
    devices: [{name: 'Desk Microphone', is_default: true}, {name: 'Headset', is_default: false}],
    audio_apps: [{name: 'Meet', exe: 'meet', playing: true, icon: null, missing: false}],
  }, o.answers);
  const p = await page({path: 'setup.html', html: readWeb('setup.html'), kit: KIT, answers,
    languages: o.languages});
  const close = p.close;
  p.close = () => {
    if (open.delete(p)) close();
  };
  open.add(p);
  await p.window.SetupPage.loaded;
  await p.settle();
  const $ = (id) => p.document.getElementById(id);
  const sent = (name) => p.calls.filter((c) => c.name === name).map((c) => c.args);
  const shown = () => [...p.document.querySelectorAll('.step')].filter((s) => !s.hidden)
      .map((s) => s.getAttribute('data-step'));
  const click = async (id) => {
    $(id).click();
    await p.settle();
  };
  const saved = () => Object.assign({}, ...sent('save_settings').map((a) => a.patch));
  const setModels = (m) => {
    models = m;
  };
  return Object.assign(p, {$, sent, shown, click, saved, setModels, settings});
}

async function toModels(p) {
  p.$('consent').click();
  await p.settle();
  for (let i = 0; i < 3; i++) await p.click('next');
  assert.deepEqual(p.shown(), ['models']);
}

test('the first step says what Lumra does and goes on only with the notice confirmed', async () => {
  const p = await setup();
  assert.deepEqual(p.shown(), ['welcome']);
  assert.equal(p.$('welcome-title').textContent, en.setup.welcome.title);
  assert.equal(p.document.title, en.setup.window);
  assert.equal(p.$('next').disabled, true);
  assert.equal(p.$('consent-hint').hidden, false);
  assert.equal(p.$('back').hidden, true);
  assert.equal(p.$('step-of').textContent, 'Step 1 of 5');
  p.$('consent').click();
  await p.settle();
  assert.deepEqual(p.saved(), {notice_accepted: 4, adult_confirmed: true});
  assert.equal(p.$('next').disabled, false);
  // Every step in turn, and back again.
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await p.click('next');
    seen.push(p.shown()[0]);
    assert.equal(p.document.activeElement, p.$(seen[i] + '-title'), 'the heading takes the focus');
  }
  assert.deepEqual(seen, ['sound', 'languages', 'models']);
  assert.equal(p.document.querySelector('.steps [aria-current="step"]').getAttribute('data-step'), 'models');
  await p.click('back');
  assert.deepEqual(p.shown(), ['languages']);
  p.$('consent').click();
  await p.settle();
  assert.equal(p.saved().adult_confirmed, false, 'unchecking takes the confirmation back');
  p.close();

  const done = await setup({settings: {notice_accepted: 4, adult_confirmed: true}});
  assert.equal(done.$('consent').checked, true);
  assert.equal(done.$('next').disabled, false);
  done.close();
});

test('asked for the models, the window opens on them, and follows a later ask', async () => {
  const p = await setup({wantsModels: true});
  assert.deepEqual(p.shown(), ['models']);
  await p.click('back');
  assert.deepEqual(p.shown(), ['languages']);
  p.emit('setup-models');
  await p.settle();
  assert.deepEqual(p.shown(), ['models']);
  p.close();
});

test('a first start takes the caption language from the screen\'s', async () => {
  const cases = [[['ja-JP', 'en'], 'en-ja'], [['fr-FR', 'es'], 'en-es'], [['fr'], null]];
  for (const [languages, want] of cases) {
    const p = await setup({first: true, languages});
    assert.equal(p.saved().meeting_pair || null, want, languages.join());
    p.close();
  }
  const later = await setup({first: false, languages: ['ja-JP']});
  assert.deepEqual(later.sent('save_settings'), []);
  later.close();
});

test('the languages step saves the pair as the start window does', async () => {
  const p = await setup({settings: {notice_accepted: 4, adult_confirmed: true}});
  await p.click('next');
  await p.click('next');
  assert.deepEqual([...p.$('mine').options].map((o) => o.value), ['ko', 'ja', 'es', 'en']);
  p.$('mine').value = 'en';
  p.$('mine').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  assert.deepEqual(p.saved(), {meeting_pair: 'ja-en', other_language: 'auto'});
  assert.deepEqual([...p.$('other').options].map((o) => o.value), ['auto', 'ja', 'es']);
  p.close();
});

test('the sound step picks the input and meters it, telling missing and silent apart', async () => {
  const p = await setup({settings: {notice_accepted: 4, adult_confirmed: true}});
  await p.click('next');
  assert.deepEqual(p.sent('level_start'), [{source: 'system', device: ''}]);
  assert.equal(p.$('device-row').hidden, true);
  assert.deepEqual([...p.$('app').options].map((o) => o.value), ['', 'meet']);
  const radios = [...p.$('sources').querySelectorAll('[role="radio"]')];
  assert.deepEqual(radios.map((r) => r.getAttribute('tabindex')), ['-1', '0']);

  // The arrow keys move the choice, as in any radio group.
  radios[1].dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true}));
  await p.settle();
  // The meeting style goes with it: the start window then offers the in-person meeting,
  // the mode that hears the microphone.
  assert.deepEqual(p.saved(), {source: 'mic', device: '', mode: 'room'});
  assert.equal(modeOf({profile: 'meeting', ...p.saved()}), 'in_person');
  assert.equal(p.$('device-row').hidden, false);
  assert.equal(p.document.activeElement.getAttribute('data-source'), 'mic');
  assert.deepEqual(p.sent('level_start').at(-1), {source: 'mic', device: ''});
  // Space on a choice picks it, and the keyboard stays on it.
  p.document.querySelector('[data-source="system"]').focus();
  p.document.querySelector('[data-source="system"]').click();
  await p.settle();
  assert.equal(p.document.activeElement.getAttribute('data-source'), 'system');
  assert.deepEqual(p.saved(), {source: 'system', device: '', mode: 'online'});
  assert.equal(modeOf({profile: 'meeting', ...p.saved()}), 'online');
  assert.equal(p.$('device-row').hidden, true);
  p.document.querySelector('[data-source="mic"]').click();
  await p.settle();
  p.$('device').value = 'Headset';
  p.$('device').dispatchEvent(new p.window.Event('change'));
  await p.settle();
  assert.deepEqual(p.sent('level_start').at(-1), {source: 'mic', device: 'Headset'});

  const state = () => [p.$('level').getAttribute('data-state'), p.$('level-state').textContent];
  assert.deepEqual(state(), ['opening', en.setup.source.opening]);
  const cases = [
    [[{level: 0, error: true}], 'missing'],
    [[{level: 0, permission: null}, {level: 0}, {level: 0.02}], 'silent'],
    [[{level: 0, permission: null}, {level: 0.6}], 'hearing'],
    [[{level: 0, permission: 'mic', denied: true}], 'denied'],
    // The captions window's bare numbers are not the meter's.
    [[{level: 0, error: true}, 0.9], 'missing'],
  ];
  for (const [events, word] of cases) {
    p.$('device').dispatchEvent(new p.window.Event('change'));
    await p.settle();
    for (const e of events) p.emit('level', e);
    // The microphone is chosen: its silence asks for a word, not for a call to play.
    assert.deepEqual(state(), [word, en.setup.source[word === 'silent' ? 'silent_mic' : word]],
        JSON.stringify(events));
  }
  assert.equal(p.$('meter-fill').style.width, '0%');
  await p.click('next');
  assert.equal(p.sent('level_stop').length, 1, 'leaving the step stops the meter');
  p.close();
});

test('the models step lists what the settings need with sizes, disk and warnings', async () => {
  const p = await setup({warnings: [{kind: 'low_ram', gb: 8}, {kind: 'unknown'}]});
  await toModels(p);
  const parts = () => [...p.document.querySelectorAll('.part')].map((li) => li.getAttribute('data-component'));
  assert.deepEqual(parts(), ['parakeet-v3', 'gemma', 'titanet', 'endpoint', 'llama-linux-cpu']);
  assert.equal(p.document.querySelector('.part .part-size').textContent, '1 KB to download');
  assert.equal(p.$('totals').textContent,
      '2.0 GB to download; installing needs 2.0 GB of disk space, and 50 GB is free here.');
  assert.deepEqual([...p.$('warnings').children].map((li) => li.textContent),
      ['This computer has 8 GB of memory; live captions work best with 16 GB.']);
  assert.equal(p.$('models-where').textContent.includes('/home/me/.local/share/lumra/models'), true);
  assert.equal(p.$('next').disabled, true);
  assert.equal(p.$('install-state').textContent, en.setup.install.needed);
  p.close();

  // Japanese heard: the Whisper family's recogniser and its processor files come too.
  const ja = await setup({settings: {meeting_pair: 'ja-en'}, models: modelsAnswer({ready: ['gemma'], free: null})});
  await toModels(ja);
  const jaParts = [...ja.document.querySelectorAll('.part')];
  assert.deepEqual(jaParts.map((li) => li.getAttribute('data-component')),
      ['parakeet-v3', 'gemma', 'titanet', 'endpoint', 'llama-linux-cpu', 'whisper', 'whisper-cpu']);
  assert.equal(jaParts[1].querySelector('.part-size').textContent, en.setup.install.in_place);
  assert.equal(ja.$('totals').textContent.startsWith('1 MB to download; installing needs 3 MB'), true);
  ja.close();

  const all = await setup({models: modelsAnswer({configured: true,
    ready: ['parakeet-v3', 'gemma', 'titanet', 'endpoint', 'llama-linux-cpu']})});
  await toModels(all);
  assert.equal(all.$('totals').textContent, en.setup.install.all_ready);
  assert.equal(all.$('install').hidden, true);
  assert.equal(all.$('next').disabled, false);
  all.close();
});

test('an install shows each file\'s progress to the end, then lets the user go on', async () => {
  const p = await setup();
  await toModels(p);
  await p.click('install');
  assert.deepEqual(p.sent('install'), [{dir: '/home/me/.local/share/lumra/models', server: 'cpu',
    fallback: false, korean: false, voices: [], reuse: []}]);
  assert.equal(p.$('install').hidden, true);
  assert.equal(p.$('pause').hidden, false);
  const row = (name) => [...p.document.querySelectorAll('.file')]
      .find((f) => f.querySelector('.file-name').textContent === name);
  const look = (name) => {
    const f = row(name);
    return [f.getAttribute('data-state'), f.querySelector('.file-step').textContent,
      f.querySelector('.prog').getAttribute('aria-valuenow')];
  };
  // The installer's reports: a file in place checked, another searched for by itself,
  // then downloads counted over the whole phase, and an archive unpacked.
  const progress = (step, file, done, total) => p.emit('install', {state: 'progress', step, file, done, total});
  progress('check', 'encoder.onnx', 200, 500);
  assert.deepEqual(look('encoder.onnx'), ['active', 'Checking', '50']);
  assert.deepEqual(look('vocab.txt'), ['waiting', 'Waiting', '0']);
  progress('check', 'vocab.txt', 500, 500);
  // A checked file may still have differed and be fetched again: not done yet.
  assert.deepEqual(look('encoder.onnx'), ['checked', 'Checked', '100']);
  assert.deepEqual(look('vocab.txt'), ['active', 'Checking', '100']);
  // Its digest differed: a file found elsewhere is checked by itself, then copied in.
  progress('check', 'encoder.onnx', 100, 400);
  assert.deepEqual(look('encoder.onnx'), ['active', 'Checking', '25']);
  assert.deepEqual(look('vocab.txt'), ['checked', 'Checked', '100']);
  progress('reuse', 'encoder.onnx', 0, 400);
  assert.deepEqual(look('encoder.onnx'), ['active', 'Copying', '100']);
  const total = 2e9 + 50 + 30 + 1e6;
  progress('download', 'gemma.gguf', 1e9, total);
  assert.deepEqual(look('encoder.onnx'), ['done', 'Done', '100']);
  assert.deepEqual(look('gemma.gguf'), ['active', 'Downloading', '50']);
  progress('download', 'gemma.gguf', 2e9, total);
  progress('download', 't.onnx', 2e9 + 50, total);
  assert.deepEqual(look('gemma.gguf'), ['done', 'Done', '100']);
  assert.deepEqual(look('t.onnx'), ['active', 'Downloading', '100']);
  progress('download', 'e.onnx', 2e9 + 65, total);
  assert.deepEqual(look('e.onnx'), ['active', 'Downloading', '50']);
  progress('unpack', 'llama.tar.gz', 0, 1e6);
  assert.equal(row('llama.tar.gz').querySelector('.prog').classList.contains('busy'), true);
  // Archives are unpacked only once every download matched: the checked file was kept.
  assert.deepEqual(look('vocab.txt'), ['done', 'Done', '100']);
  assert.deepEqual(look('e.onnx'), ['done', 'Done', '100']);
  assert.equal(p.$('next').disabled, true, 'not while it installs');

  p.setModels(modelsAnswer({configured: true,
    ready: ['parakeet-v3', 'gemma', 'titanet', 'endpoint', 'llama-linux-cpu']}));
  // The keyboard was on Pause, which goes: it moves on to Next, not to the page's top.
  p.$('pause').focus();
  p.emit('install', {state: 'done', reused: 1, downloaded: 4, verified: 1});
  await p.settle();
  assert.equal(p.document.activeElement, p.$('next'));
  for (const f of p.document.querySelectorAll('.file')) {
    assert.equal(f.getAttribute('data-state'), 'done');
    assert.equal(f.querySelector('.prog').getAttribute('aria-valuenow'), '100');
  }
  assert.equal(p.$('install-state').textContent, en.setup.install.done);
  assert.equal(p.$('pause').hidden, true);
  assert.equal(p.$('next').disabled, false);
  await p.click('next');
  assert.deepEqual(p.shown(), ['done']);
  assert.equal(p.$('next').textContent, en.setup.done.open);
  await p.click('next');
  assert.equal(p.sent('finish_setup').length, 1);
  p.close();
});

// A job says "done" once the settings name what it put in place: Next takes the keyboard
// then, not once the models are read again, and the focus is never left on the page.
test('the keyboard is on Next as the install ends, before the models are read again', async () => {
  for (const from of ['pause', 'cancel']) {
    const p = await setup();
    await toModels(p);
    p.$('install').focus();
    await p.click('install');
    assert.equal(p.document.activeElement, p.$('pause'), 'Install gave way to Pause');
    p.$(from).focus();
    let answer;
    p.setModels(new Promise((done) => {
      answer = done;
    }));
    p.emit('install', {state: 'done', reused: 0, downloaded: 5, verified: 0});
    assert.equal(p.$('next').disabled, false, from);
    assert.equal(p.document.activeElement, p.$('next'), from);
    answer(modelsAnswer({configured: true,
      ready: ['parakeet-v3', 'gemma', 'titanet', 'endpoint', 'llama-linux-cpu']}));
    await p.settle();
    assert.equal(p.document.activeElement, p.$('next'), from);
    assert.equal(p.$('next').disabled, false, from);
    p.close();
  }
});

test('a file the install refused or stopped at is not shown as done', async () => {
  const p = await setup();
  await toModels(p);
  const look = (name) => {
    const f = [...p.document.querySelectorAll('.file')]
        .find((x) => x.querySelector('.file-name').textContent === name);
    return [f.getAttribute('data-state'), f.querySelector('.file-step').textContent,
      f.querySelector('.prog').getAttribute('aria-valuenow')];
  };
  const progress = (step, file, done, total) => p.emit('install', {state: 'progress', step, file, done, total});
  const size = (id) => p.document.querySelector('[data-component="' + id + '"] .part-size').textContent;
  // A file in place that differs, another copied in, then the first downloaded without a
  // report before it failed its check.
  await p.click('install');
  progress('check', 'encoder.onnx', 400, 400);
  progress('check', 'w.onnx', 0, 300);
  progress('reuse', 'vocab.txt', 0, 100);
  p.emit('install', {state: 'failed', kind: 'checksum', error: 'checksum mismatch: encoder.onnx'});
  await p.settle();
  assert.deepEqual(look('encoder.onnx'), ['refused', en.setup.install.step.refused, '0']);
  assert.deepEqual(look('vocab.txt'), ['done', 'Done', '100']);
  assert.equal(size('parakeet-v3'), en.setup.install.part_size.replace('{size}', p.window.bytes(500)));
  assert.match(p.$('install-error').textContent, /checksum mismatch: encoder\.onnx/);

  // A download that stopped: the file before it is in place, this one is not.
  await p.click('install');
  const total = 2e9 + 80 + 1e6;
  progress('download', 't.onnx', 50, total);
  progress('download', 'gemma.gguf', 1e9, total);
  p.emit('install', {state: 'failed', kind: 'network', error: 'download failed: https://x: HTTP 404'});
  await p.settle();
  assert.deepEqual(look('t.onnx'), ['done', 'Done', '100']);
  assert.deepEqual(look('gemma.gguf'), ['failed', en.setup.install.step.failed, '0']);
  assert.deepEqual(look('e.onnx'), ['waiting', 'Waiting', '0']);

  // Every file in place, only the settings not saved: no file is blamed.
  await p.click('install');
  progress('download', 'e.onnx', 30, 30);
  progress('unpack', 'llama.tar.gz', 0, 1e6);
  p.emit('install', {state: 'failed', error: 'settings could not be saved'});
  await p.settle();
  assert.deepEqual(look('llama.tar.gz'), ['done', 'Done', '100']);
  assert.deepEqual(look('e.onnx'), ['done', 'Done', '100']);
  p.close();
});

test('pause keeps the parts, cancel deletes them, and failures are worded', async () => {
  const p = await setup();
  await toModels(p);
  await p.click('install');
  p.$('pause').click();
  assert.equal(p.sent('install_cancel').length, 1);
  p.emit('install', {state: 'cancelled'});
  await p.settle();
  assert.equal(p.$('install-state').textContent, en.setup.install.paused);
  assert.equal(p.$('install').textContent, en.setup.install.resume);
  assert.equal(p.$('cancel').hidden, false);
  await p.click('cancel');
  assert.deepEqual(p.sent('install_discard'), [{dir: '/home/me/.local/share/lumra/models'}]);
  assert.equal(p.$('install-state').textContent, en.setup.install.cancelled);

  // Cancel while it runs: stopped first, then the parts deleted.
  await p.click('install');
  await p.click('cancel');
  assert.equal(p.sent('install_cancel').length, 2);
  assert.equal(p.sent('install_discard').length, 1);
  p.emit('install', {state: 'cancelled'});
  await p.settle();
  assert.equal(p.sent('install_discard').length, 2);

  const failures = [
    [{kind: 'network', error: 'download failed: https://x: HTTP 404'}, en.setup.install.failed.network],
    [{kind: 'disk', error: '/m/a.part: No space left on device'}, en.setup.install.failed.disk],
    [{kind: 'other', error: 'the model store /srv/m has no manifest.json'}, en.setup.install.failed.other],
    [{error: 'settings could not be saved'}, en.setup.install.failed.other],
  ];
  for (const [outcome, words] of failures) {
    await p.click('install');
    p.emit('install', Object.assign({state: 'failed'}, outcome));
    await p.settle();
    assert.equal(p.$('install-error').hidden, false);
    assert.equal(p.$('install-error').textContent, words + '\nDetails: ' + outcome.error);
    assert.equal(p.$('install').textContent, en.setup.install.retry);
  }
  p.close();

  const refused = await setup({answers: {install: new Error('not enough free space: 9000 MB needed')}});
  await toModels(refused);
  await refused.click('install');
  assert.equal(refused.$('install-error').textContent,
      'Couldn\'t start installing: not enough free space: 9000 MB needed');
  refused.close();
});

test('a played install lets the preview go on; ending the first run can fail with words', async () => {
  const p = await setup({answers: {finish_setup: new Error('no display')}});
  await toModels(p);
  await p.click('install');
  p.emit('install', {state: 'done', preview: true, reused: 0, downloaded: 0, verified: 0});
  await p.settle();
  assert.equal(p.$('install-state').textContent, en.setup.install.preview);
  assert.equal(p.$('next').disabled, false);
  await p.click('next');
  await p.click('next');
  assert.equal(p.document.querySelector('.toast').textContent, 'Couldn\'t open the next window: no display');
  assert.equal(p.$('next').disabled, false);
  p.close();
});

test('the page follows the interface language', async () => {
  const p = await setup();
  p.emit('settings', Object.assign({}, p.settings, {ui_language: 'ko'}));
  await p.settle(20);
  assert.equal(p.document.title, ko.setup.window);
  assert.equal(p.$('welcome-title').textContent, ko.setup.welcome.title);
  assert.equal(p.document.querySelector('.steps li .step-name').textContent, ko.setup.steps.welcome);
  p.close();
});
