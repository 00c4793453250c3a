// The phone's microphone page that the phone server serves: joining, sending audio while
// the button is held, reading the captions, leaving, and its words in the phone's language.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';
import {escapeHtml, fill} from './support/nearby-page.mjs';
import {fakeClock, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const {PhoneMic} = require('../phone/mic.js');

const PACKS = [
  {lang: 'en', autonym: 'English', join: 'Join', ended: 'The meeting has ended.', sends: 'Sends to {pc}.'},
  {lang: 'zh', autonym: '中文', join: '加入', ended: '会议已结束。', sends: '发送到 {pc}。'},
];

// A fake microphone whose processing node the test drives.
function fakeAudio(state) {
  class Ctx {
    constructor() {
      this.sampleRate = 48000;
      this.destination = {};
      state.context = this;
    }
    createMediaStreamSource() { return {connect() {}}; }
    createScriptProcessor() {
      const node = {connect() {}, onaudioprocess: null};
      state.node = node;
      return node;
    }
    createGain() { return {gain: {value: 1}, connect() {}}; }
    resume() {}
    close() { state.closed = true; }
  }
  return Ctx;
}

async function micPage(o = {}) {
  const clock = fakeClock();
  const requests = [];
  const state = {stopped: 0};
  const values = Object.assign({
    lang: 'en', theme: 'dark', base: '/s3cret/', packs: JSON.stringify(o.packs || PACKS), pc: 'Desk (10.0.0.2)',
    languages: '<button type="button" data-lang="ko" lang="ko">한국어</button>' +
      '<button type="button" data-lang="en" lang="en">English</button>',
    sends: 'Sends to <b>Desk (10.0.0.2)</b>.', warning_hidden: '', on_air: 'On air', waiting: 'Wait',
    offline: 'Offline', ended: 'Ended', full: 'Full', you: 'You', no_mic: 'No mic', made: 'Made here',
    made_local: 'Made here', made_server: 'Made on a server', on_server: '0',
  }, o.values || {});
  const html = fill(readWeb('phone/mic.html'), values).replace(/<script src="[^"]+"><\/script>\n?/g, '');
  const fetch = (url, init) => new Promise((resolve, reject) => {
    const r = {url, init: init || {}, resolve, reject, route: url.split('?')[0].slice(values.base.length)};
    r.query = Object.fromEntries((url.split('?')[1] || '').split('&').filter(Boolean).map((p) => p.split('=')));
    r.json = (status, body) => resolve({status, ok: status === 200, json: () => Promise.resolve(body)});
    requests.push(r);
    if (o.answer) o.answer(r);
  });
  const media = {
    getUserMedia: (c) => {
      state.constraints = c;
      if (o.micError) return Promise.reject({name: o.micError});
      return Promise.resolve({getTracks: () => [{stop: () => state.stopped++}]});
    },
  };
  const p = await page({html, languages: o.languages || ['en-US'], globals: Object.assign(clock.globals(Date), {
    fetch, AudioContext: fakeAudio(state)})});
  Object.defineProperty(p.window.navigator, 'mediaDevices', {get: () => media});
  for (const f of ['nearby/page-words.js', 'nearby/page-theme.js', 'phone/mic.js']) p.run(readWeb(f), f);
  await flush();
  const $ = (id) => p.document.getElementById(id);
  const last = (route) => requests.filter((r) => r.route === route).pop();
  const block = (n, v = 0.25) => {
    state.node.onaudioprocess({inputBuffer: {getChannelData: () => new Float32Array(n).fill(v)}});
  };
  const joined = async (token = 'tok') => {
    $('langs').querySelector('button[data-lang="ko"]').click();
    $('join-button').click();
    await flush();
    last('join').json(200, {number: 1, token});
    await flush();
  };
  return Object.assign(p, {clock, requests, state, $, last, block, joined,
    tick: async (ms) => { clock.advance(ms); await flush(); }});
}

test('resampling averages down to 16 kHz and keeps the rest for the next block', () => {
  const carry = {rest: [], pos: 0};
  const out = PhoneMic.resample(carry, [1, 1, 1, 4, 4, 4, 7], 48000);
  assert.deepEqual(out, [1, 4]);
  assert.deepEqual(carry.rest, [7]);
  assert.deepEqual(PhoneMic.resample(carry, [7, 7], 48000), [7]);
  const c44 = {rest: [], pos: 0};
  assert.equal(PhoneMic.resample(c44, new Array(44100).fill(0.5), 44100).length, 16000);
  assert.deepEqual(Array.from(PhoneMic.toInt16([1, -1, -2, 0.5, 0.00001526])), [32767, -32767, -32768, 16384, 1]);
});

test('a microphone problem names its word', () => {
  const cases = [['NotAllowedError', 'no-mic'], ['SecurityError', 'no-mic'], ['NotFoundError', 'mic-missing'],
    ['OverconstrainedError', 'mic-missing'], ['NotReadableError', 'mic-busy'], ['AbortError', 'mic-busy'],
    ['TypeError', 'mic-failed'], [undefined, 'mic-failed']];
  for (const [name, word] of cases) assert.equal(PhoneMic.micProblem(name), word, name);
});

test('the page speaks the phone language: zh-TW gets zh, fr gets en, one pack hides the picker', async () => {
  const zh = await micPage({languages: ['zh-TW', 'en']});
  assert.equal(zh.$('join-button').textContent, '加入');
  assert.equal(zh.$('sends').querySelector('b').textContent, 'Desk (10.0.0.2)');
  assert.equal(zh.$('words').hidden, false);
  const fr = await micPage({languages: ['fr-FR']});
  assert.equal(fr.$('join-button').textContent, 'Join');
  const one = await micPage({packs: [PACKS[0]]});
  assert.equal(one.$('words').hidden, true);
});

test('joining asks for the microphone, then joins with the language and the name', async () => {
  const p = await micPage();
  assert.equal(p.$('join-button').disabled, true);
  p.$('name').value = 'x'.repeat(30);
  await p.joined();
  assert.deepEqual(JSON.parse(JSON.stringify(p.state.constraints.audio)),
      {channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: false});
  const join = p.requests.find((r) => r.route === 'join');
  assert.equal(join.query.lang, 'ko');
  assert.equal(join.init.body, 'x'.repeat(24));
  assert.equal(join.init.cache, 'no-store');
  assert.equal(p.$('room').hidden, false);
  assert.equal(p.$('lang').textContent, 'English');
  assert.deepEqual(p.last('captions').query, {d: 'tok', lang: 'ko'});
});

test('a full room and a refused microphone leave notes', async () => {
  const full = await micPage();
  full.$('langs').querySelector('button').click();
  full.$('join-button').click();
  await flush();
  full.last('join').json(200, {full: true, max: 8});
  await flush();
  assert.equal(full.$('join-note').textContent, 'Full');
  assert.equal(full.state.stopped, 1);
  const refused = await micPage({micError: 'NotAllowedError'});
  refused.$('langs').querySelector('button').click();
  refused.$('join-button').click();
  await flush();
  assert.equal(refused.$('join-note').textContent, 'No mic');
  assert.equal(refused.$('join-button').disabled, false);
  assert.equal(refused.requests.length, 0);
});

test('captions render outside text as text, keep the view on an unchanged rev', async () => {
  const p = await micPage();
  await p.joined();
  p.last('captions').json(200, {rev: 3, status: 'idle', server: true, theme: 'light', partial: {id: 9, text: 'typing'},
    lines: [{id: 1, text: '<img src=x onerror=alert(1)>', lang: 'en', who: '<b>Bob</b>', mine: false, wait: true},
      {id: 2, text: 'mine', lang: 'ko', who: 'Ann', mine: true, wait: false}]});
  await flush();
  const lines = p.$('lines').querySelectorAll('.line');
  assert.equal(lines.length, 2);
  assert.equal(lines[0].className, 'line wait');
  assert.equal(lines[0].querySelector('b').textContent, '<b>Bob</b>');
  assert.equal(p.$('lines').querySelector('img'), null);
  assert.equal(lines[1].className, 'line mine');
  assert.equal(lines[1].querySelector('b').textContent, 'You');
  assert.equal(p.$('partial').textContent, 'typing');
  assert.equal(p.document.querySelector('p.made').textContent, 'Made on a server');
  assert.equal(p.document.documentElement.getAttribute('data-theme'), 'light');
  await p.tick(1000);
  assert.equal(p.last('captions').query.rev, '3');
  p.last('captions').json(200, {rev: 3, status: 'on', server: true, theme: 'light'});
  await flush();
  assert.equal(p.$('lines').querySelectorAll('.line').length, 2);
  assert.equal(p.$('status').textContent, 'On air');
  p.$('lang').click();
  await p.tick(1000);
  assert.deepEqual(p.last('captions').query, {d: 'tok', lang: 'en'}, 'the whole view again in English');
});

test('a quick press sends one piece with end=1; a long hold sends 1 s pieces, the last with end=1', async () => {
  const p = await micPage();
  await p.joined();
  const talk = p.$('talk');
  talk.dispatchEvent(new p.window.Event('pointerdown'));
  p.block(4096);
  talk.dispatchEvent(new p.window.Event('pointerup'));
  await flush();
  let audio = p.requests.filter((r) => r.route === 'audio');
  assert.equal(audio.length, 1);
  assert.equal(audio[0].query.end, '1');
  assert.equal(audio[0].init.body.byteLength, 2 * Math.floor(4096 / 3));
  audio[0].json(200, {status: 'on'});
  await flush();

  talk.dispatchEvent(new p.window.Event('pointerdown'));
  for (let i = 0; i < 36; i++) p.block(4096);  // about 3 s at 48 kHz
  talk.dispatchEvent(new p.window.Event('pointerup'));
  for (let round = 0; round < 10; round++) {
    const open = p.requests.filter((r) => r.route === 'audio' && !r.done);
    for (const r of open) { r.done = true; r.json(200, {status: 'on'}); }
    await flush();
  }
  audio = p.requests.filter((r) => r.route === 'audio').slice(1);
  assert.ok(audio.length >= 3, 'pieces: ' + audio.length);
  for (const r of audio) assert.ok(r.init.body.byteLength <= 32000);
  assert.deepEqual(audio.map((r) => r.query.end), [...new Array(audio.length - 1).fill('0'), '1']);
  const total = audio.reduce((n, r) => n + r.init.body.byteLength / 2, 0);
  assert.equal(total, Math.floor(36 * 4096 / 3));
});

test('a 403 to audio ends the page and stops the microphone', async () => {
  const p = await micPage();
  await p.joined();
  p.$('talk').dispatchEvent(new p.window.Event('pointerdown'));
  p.block(4096);
  p.$('talk').dispatchEvent(new p.window.Event('pointerup'));
  await flush();
  p.last('audio').json(403, 'Not a phone of this meeting');
  await flush();
  assert.equal(p.$('note').hidden, false);
  assert.equal(p.$('note').textContent, 'The meeting has ended.');
  assert.equal(p.$('room').hidden, true);
  assert.equal(p.state.stopped, 1);
  assert.equal(p.state.closed, true);
  const polls = p.requests.length;
  await p.tick(3000);
  assert.equal(p.requests.length, polls, 'no polling once gone');
});

test('hands-free sends on its own with free=1; leaving posts the old token', async () => {
  const p = await micPage();
  await p.joined('t1');
  p.$('free').checked = true;
  p.$('free').dispatchEvent(new p.window.Event('change'));
  assert.equal(p.$('talk').disabled, true);
  for (let i = 0; i < 3; i++) p.block(4096);
  await flush();
  assert.equal(p.last('audio').query.free, '1');
  p.$('leave').click();
  await flush();
  assert.deepEqual(p.last('leave').query, {d: 't1'});
  assert.equal(p.$('note').hidden, false);
});

test('the page template has every placeholder the server fills and no inline script', () => {
  const template = readWeb('phone/mic.html');
  for (const key of ['base', 'lang', 'theme', 'title', 'sends', 'warning_hidden', 'packs', 'languages', 'pc']) {
    assert.ok(template.includes('{' + key + '}'), key);
  }
  assert.doesNotMatch(template, /<script>(?!<)/);
  assert.equal(escapeHtml('<'), '&lt;');
  assert.doesNotMatch(readWeb('phone/mic.js'), /\.innerHTML\b/);
});
