// The pages that nearby sharing serves to other devices: the viewer page with its
// confirmation controls, the listener page of a talk, and the two shared scripts.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';
import test from 'node:test';

import {WEB} from './support/dom.mjs';
import {LOOK, escapeHtml, flush, nearbyPage} from './support/nearby-page.mjs';

const require = createRequire(import.meta.url);
const line = (id, text, more) => Object.assign({id, text, lang: 'ko'}, more);

function answer(rev, lines, more) {
  return Object.assign({rev, lines, draft: null, server: false, look: LOOK}, more);
}

// Strings, comments and regular expressions taken out, so what is left is code.
function codeOnly(source) {
  let out = '';
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    const next = source[i + 1];
    if (c === '/' && next === '/') {
      while (i < source.length && source[i] !== '\n') i++;
    } else if (c === '/' && next === '*') {
      i = source.indexOf('*/', i + 2) + 1;
    } else if (c === '"' || c === "'" || c === '`') {
      out += c === '`' ? '`' : '""';
      for (i++; i < source.length && source[i] !== c; i++) if (source[i] === '\\') i++;
    } else if (c === '/' && /[(,=:!&|?{};]\s*$/.test(out)) {
      for (i++; i < source.length && source[i] !== '/'; i++) if (source[i] === '\\') i++;
      out += 'RE';
    } else {
      out += c;
    }
  }
  return out;
}

test('the nearby scripts are plain ES5 for older phone and TV browsers', () => {
  const dir = path.join(WEB, 'nearby');
  const forbidden = [/=>/, /\blet\b/, /\bconst\b/, /`/, /\bclass\b/, /\.\.\./, /\basync\b/, /\bawait\b/,
    /\bfor\s*\([^)]*\bof\b/, /\.startsWith\(/, /\.endsWith\(/, /\.includes\(/, /\bfetch\(/, /\bPromise\./,
    /\bObject\.assign\b/, /\bArray\.from\b/];
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.js'))) {
    const code = codeOnly(fs.readFileSync(path.join(dir, f), 'utf8'));
    for (const re of forbidden) assert.doesNotMatch(code, re, f + ' uses ' + re);
    assert.doesNotMatch(code, /\.innerHTML\b/, f + ' writes markup');
  }
});

test('the viewer draws the current line under three earlier ones, the draft last', async () => {
  const p = await nearbyPage('viewer');
  const first = p.last('captions');
  assert.equal(p.query(first).rev, '-1');
  assert.match(p.query(first).v, /^[a-z0-9]{1,10}$/);
  assert.equal(first.timeout, 5000);
  first.respond(200, answer(4, [line(1, 'one'), line(2, 'two'), line(3, 'three'), line(4, '<b>four</b>')]));
  await flush();
  const prev = () => Array.from(p.$('prev').children, (d) => d.textContent);
  assert.deepEqual(prev(), ['one', 'two', 'three']);
  assert.equal(p.$('cur').textContent, '<b>four</b>');
  assert.equal(p.$('cur').querySelector('b'), null);
  assert.equal(p.$('cur').getAttribute('lang'), 'ko');
  assert.equal(p.$('dot').className, 'dot on');

  await p.tick(799);
  assert.equal(p.requests.length, 1);
  await p.tick(1);
  assert.equal(p.query(p.last('captions')).rev, '4');
  p.last('captions').respond(200, answer(5, [line(1, 'one'), line(2, 'two'), line(3, 'three'), line(4, 'four')],
    {draft: {id: 5, text: 'fi', lang: 'ko'}}));
  await flush();
  assert.deepEqual(prev(), ['two', 'three', 'four']);
  assert.equal(p.$('cur').className, 'draft');

  await p.tick(800);
  p.last('captions').respond(200, answer(6, []));
  await flush();
  assert.equal(p.$('cur').textContent, 'Waiting');
  assert.equal(p.$('cur').className, 'note');
  p.close();
});

test('the viewer follows the made line and the host\'s look on every answer', async () => {
  const p = await nearbyPage('viewer', {media: {'(prefers-color-scheme: light)': true}});
  const html = p.document.documentElement;
  assert.equal(html.getAttribute('data-theme'), 'dark');
  p.last('captions').respond(200, answer(1, [line(1, 'a')], {server: true,
    look: {font: 'rounded', spacing: 'wide', contrast: 'yellow', theme: 'light'}}));
  await flush();
  assert.equal(p.$('made').textContent, 'Made on a server');
  assert.equal(html.getAttribute('data-font'), 'rounded');
  assert.equal(html.getAttribute('data-spacing'), 'wide');
  assert.equal(html.getAttribute('data-theme'), 'dark');  // yellow captions: always dark
  await p.tick(800);
  p.last('captions').respond(200, {rev: 1, server: false, look: {contrast: 'auto', theme: 'system'}});
  await flush();
  assert.equal(p.$('made').textContent, 'Made here');
  assert.equal(html.getAttribute('data-font'), 'rounded');  // absent keys change nothing
  assert.equal(html.getAttribute('data-theme'), 'light');  // the device asks for light
  assert.equal(p.document.querySelector('meta[name="theme-color"]').getAttribute('content'), '#f4f5f8');
  await p.tick(800);
  p.last('captions').respond(200, 'not json');
  await flush();
  assert.equal(p.$('cur').textContent, 'a');
  await p.tick(800);
  assert.equal(p.requests.length, 4);
  p.close();
});

test('the viewer ends for good on 404; 30 s of failures lose contact until an answer comes', async () => {
  const p = await nearbyPage('viewer');
  let ended = 0;
  p.document.addEventListener('nearby-ended', () => ended++);
  p.last('captions').respond(404, 'Not found');
  await flush();
  assert.equal(p.$('cur').textContent, 'Ended');
  assert.equal(ended, 1);
  await p.tick(60000);
  assert.equal(p.requests.length, 1);
  p.close();

  const q = await nearbyPage('viewer');
  let qEnded = 0;
  q.document.addEventListener('nearby-ended', () => qEnded++);
  q.last('captions').fail();
  await q.tick(2000);
  q.last('captions').fail();
  await q.tick(2000);
  assert.equal(q.$('dot').className, 'dot');
  q.last('captions').fail();
  await flush();
  assert.equal(q.$('dot').className, 'dot warn');
  assert.equal(q.$('status').textContent, 'Offline');
  await q.tick(21000);  // 25 s since the last answer
  assert.equal(q.last('captions').timeout, 5000);
  q.last('captions').fail();
  await q.tick(2000);  // 27 s
  assert.equal(q.last('captions').timeout, 3000);
  q.last('captions').fail();
  await q.tick(2000);  // 29 s
  assert.equal(q.last('captions').timeout, 1000);
  q.last('captions').fail();
  await q.tick(2000);  // 31 s: the next failure loses contact, which is not the end
  q.last('captions').fail();
  await flush();
  assert.equal(q.$('cur').textContent, 'Lost');
  assert.equal(q.$('cur').className, 'note');
  assert.equal(q.$('dot').className, 'dot warn');
  assert.equal(qEnded, 0);  // sharing may still go on
  // It keeps asking, every 10 s, each request with the full 5 s.
  let asked = q.requests.length;
  for (let i = 0; i < 3; i++) {
    await q.tick(9999);
    assert.equal(q.requests.length, asked);
    await q.tick(1);
    assert.equal(q.requests.length, ++asked);
    assert.equal(q.last('captions').timeout, 5000);
    if (i < 2) q.last('captions').fail();
  }
  // The server answers again: the page draws the whole board and polls as before.
  assert.equal(q.query(q.last('captions')).rev, '-1');
  q.last('captions').respond(200, answer(9, [line(8, 'back'), line(9, 'again')]));
  await flush();
  assert.equal(q.$('cur').textContent, 'again');
  assert.deepEqual(Array.from(q.$('prev').children, (d) => d.textContent), ['back']);
  assert.equal(q.$('dot').className, 'dot on');
  assert.equal(q.$('status').textContent, 'Live');
  await q.tick(800);
  assert.equal(q.requests.length, asked + 1);
  assert.equal(q.query(q.last('captions')).rev, '9');
  // A gap that ends with the sharing over still ends the page for good.
  q.last('captions').respond(200, answer(9));
  await flush();
  await q.tick(800);
  for (let i = 0; i < 3; i++) {
    q.last('captions').fail();
    await q.tick(2000);
  }
  await q.tick(30000);
  q.last('captions').fail();
  await flush();
  assert.equal(q.$('cur').textContent, 'Lost');
  await q.tick(10000);
  q.last('captions').respond(404, 'Not found');
  await flush();
  assert.equal(q.$('cur').textContent, 'Ended');
  assert.equal(qEnded, 1);
  const after = q.requests.length;
  await q.tick(60000);
  assert.equal(q.requests.length, after);
  q.close();
});

const PACKS = [
  {lang: 'en', autonym: 'English', page_language: 'Page language',
    confirmation: {receive: 'Receive cards', code: 'Browser code', title: 'Confirm', meaning: 'Right?', original: 'Original',
      translation: 'Translation', correct: 'Correct', needs: 'Needs correction', answered: 'Answered',
      notice: 'Nothing is saved.', unavailable: 'Not available'}},
  {lang: 'es', autonym: 'Español', page_language: 'Idioma', confirmation: {receive: 'Recibir tarjetas', code: 'Código'}},
];

async function viewerWithPacks(o = {}) {
  return nearbyPage('viewer', Object.assign({values: {confirmation_packs: JSON.stringify(PACKS)}}, o));
}

const section = (p) => p.$('confirmation');
const button = (p, cls) => section(p).querySelector('button.' + cls);

test('the confirmation controls speak the browser\'s language', async () => {
  for (const [languages, want] of [[['es-MX', 'en'], 'Recibir tarjetas'], [['fr-FR'], 'Receive cards'],
    [['EN-gb'], 'Receive cards']]) {
    const p = await viewerWithPacks({languages});
    assert.equal(button(p, 'receive').textContent, want, languages.join());
    p.close();
  }
  const bare = await nearbyPage('viewer');
  assert.equal(button(bare, 'receive').textContent, 'Receive confirmation cards');
  button(bare, 'receive').click();
  assert.equal(section(bare).querySelector('select'), null);  // fewer than two packs
  bare.close();
});

test('a browser opts in, answers its card once, and starts over after a 409', async () => {
  const p = await viewerWithPacks({languages: ['en']});
  button(p, 'receive').click();
  const join = p.last('confirmation/join');
  assert.equal(join.method, 'POST');
  assert.equal(join.body, '{}');
  assert.equal(join.headers['Content-Type'], 'application/json');
  assert.equal(join.timeout, 4000);
  join.respond(200, {recipient: 'abcdef0123456789', capability: 'cap1', card: null});
  await flush();
  assert.equal(section(p).querySelector('.code').textContent, 'Browser code: abcdef01');
  await p.tick(1800);
  const poll = p.last('confirmation/poll');
  assert.equal(poll.headers['X-Lumra-Confirmation'], 'cap1');
  const card = {id: 'card1', recipient: 'abcdef0123456789', response: null,
    caption: {id: 4, revision: 'r1', source: '<i>Ship</i> Friday', target: '금요일 출시'}};
  poll.respond(200, {card});
  await flush();
  assert.equal(section(p).querySelector('.source').textContent, 'Original: <i>Ship</i> Friday');
  assert.equal(section(p).querySelector('i'), null);
  button(p, 'choice').click();
  button(p, 'choice').click();  // disabled while the first is out
  const answers = p.requests.filter((r) => r.url.endsWith('confirmation/answer'));
  assert.equal(answers.length, 1);
  assert.deepEqual(JSON.parse(answers[0].body), {card: 'card1', revision: 'r1', choice: 'correct'});
  answers[0].respond(200, {accepted: true});
  await flush();
  assert.equal(section(p).querySelector('.answered').textContent, 'Answered: Correct');

  await p.tick(1800);
  p.last('confirmation/poll').respond(409, {error: 'unauthorized'});
  await flush();
  assert.ok(button(p, 'receive'));
  await p.tick(10000);
  assert.equal(p.open('confirmation/poll').length, 0);  // no polling until opted in again
  p.close();
});

test('a failed answer drops the card and an old round\'s answer is ignored', async () => {
  const p = await viewerWithPacks({languages: ['en']});
  button(p, 'receive').click();
  p.last('confirmation/join').respond(200, {recipient: 'r0000000', capability: 'c', card: {id: 'k', response: null,
    caption: {revision: 'v', source: 's', target: 't'}}});
  await flush();
  button(p, 'choice').click();
  p.last('confirmation/answer').respond(409, {error: 'stale-card'});
  await flush();
  assert.equal(section(p).querySelector('.source'), null);
  assert.equal(section(p).querySelector('.failed').textContent, 'Not available');

  await p.tick(1800);
  const stale = p.last('confirmation/poll');
  p.document.dispatchEvent(new p.window.Event('nearby-ended'));
  stale.respond(200, {card: {id: 'late', caption: {}}});
  await flush();
  assert.equal(section(p).children.length, 0);
  await p.tick(10000);
  assert.equal(p.open('confirmation/poll').length, 0);
  p.close();
});

async function listener(o = {}) {
  const p = await nearbyPage('listener', o);
  p.pickLanguage = async (code) => {
    p.$('langs').querySelector('[data-lang="' + code + '"]').click();
    await flush();
    return p.last('captions');
  };
  return p;
}

test('the listener keeps its id for the tab and asks for the picked language', async () => {
  const p = await listener({storage: {session: {'lumra-listener': 'keep123'}}});
  assert.equal(p.$('captions').hidden, true);
  const first = await p.pickLanguage('ja');
  assert.deepEqual(p.query(first), {v: 'keep123', lang: 'ja', rev: '-1'});
  assert.equal(p.$('pick').hidden, true);
  assert.equal(p.$('change').hidden, false);
  assert.equal(p.$('chosen').textContent, '日本語');
  assert.equal(p.$('listen').hidden, true);  // no data-speech on ja
  p.close();

  const q = await listener({storage: {session: {'lumra-listener': 'BAD-id'}}});
  const id = q.window.sessionStorage.getItem('lumra-listener');
  assert.match(id, /^[a-z0-9]{1,10}$/);
  assert.equal(q.query(await q.pickLanguage('ko')).v, id);
  assert.equal(q.$('listen').hidden, false);
  q.close();
});

test('a full talk shows its note and asks again every 5 s', async () => {
  const p = await listener();
  (await p.pickLanguage('ko')).respond(200, {full: true, max: 10});
  await flush();
  assert.equal(p.$('cur').textContent, 'Full');
  assert.equal(p.$('tools').hidden, true);
  await p.tick(4999);
  assert.equal(p.open('captions').length, 0);
  await p.tick(1);
  assert.equal(p.query(p.last('captions')).rev, '-1');
  p.close();
});

test('listening queues only newer lines, the two newest, and plays them in turn', async () => {
  const p = await listener();
  (await p.pickLanguage('ko')).respond(200, answer(3, [line(1, 'one'), line(2, 'two', {audio: 50}), line(3, 'three')]));
  await flush();
  p.$('listen').click();
  assert.equal(p.played.length, 1);  // the silent clip, in the tap
  const silent = p.blobs.get(p.played[0]);
  assert.equal(silent.size, 46);
  assert.equal(p.$('listen').textContent, 'Stop');
  assert.equal(p.$('keep').hidden, false);

  await p.tick(800);
  const q = p.query(p.last('captions'));
  assert.equal(q.rev, '-1');
  assert.equal(q.audio, '1');
  p.last('captions').respond(200, answer(7, [line(2, 'two', {audio: 900}), line(3, 'three', {audio: 10}),
    line(4, 'four', {audio: 5}), line(5, 'five', {audio: 4}), line(6, 'six', {audio: 3}), line(7, 'seven')]));
  await flush();
  const clips = p.requests.filter((r) => r.url.indexOf('audio?') >= 0);
  assert.equal(clips.length, 1);
  assert.deepEqual(p.query(clips[0]), {v: p.query(p.last('captions')).v, lang: 'ko', line: '5'});
  assert.equal(clips[0].timeout, 8000);
  clips[0].respond(200, {blob: new p.window.Blob(['RIFF'])});
  await flush();
  assert.equal(p.played.length, 2);
  const speaking = Array.from(p.$('prev').children).find((d) => d.className === 'speaking');
  assert.equal(speaking.textContent, 'five');
  p.players[0].onended();  // the player ends: the next queued line is fetched
  await flush();
  const next = p.requests.filter((r) => r.url.indexOf('audio?') >= 0);
  assert.equal(next.length, 2);
  assert.equal(p.query(next[1]).line, '6');
  assert.equal(Array.from(p.$('prev').children).some((d) => d.className === 'speaking'), false);
  p.$('listen').click();  // stop: nothing more is played
  next[1].respond(200, {blob: new p.window.Blob(['RIFF'])});
  await p.tick(5000);
  assert.equal(p.played.length, 2);
  assert.equal(p.players[0].paused, true);
  p.close();
});

test('a hand goes up and down and shows what the speaker did', async () => {
  const p = await listener();
  (await p.pickLanguage('en')).respond(200, answer(0, []));
  await flush();
  assert.equal(p.$('tools').hidden, false);
  p.$('hand').click();
  const up = p.last('hand');
  assert.equal(up.method, 'POST');
  assert.equal(p.query(up).up, '1');
  assert.equal(up.timeout, 5000);
  up.respond(200, {hand: 'raised'});
  await flush();
  assert.equal(p.$('hand').textContent, 'Lower');
  assert.equal(p.$('hand-note').textContent, 'Raised');
  assert.equal(p.$('hand-note').hidden, false);
  await p.tick(800);
  p.last('captions').respond(200, {rev: 0, hand: 'taken', server: false, look: LOOK});
  await flush();
  assert.equal(p.$('hand-note').className, 'taken');
  assert.equal(p.$('hand-note').textContent, 'Taken');
  p.$('hand').click();
  assert.equal(p.query(p.last('hand')).up, '0');
  p.close();
});

test('the listener waits on 429, ends on 404, and going back stops polling', async () => {
  const p = await listener();
  (await p.pickLanguage('ko')).respond(429, 'Too many requests');
  await p.tick(1999);
  assert.equal(p.open('captions').length, 0);
  await p.tick(1);
  p.last('captions').respond(200, answer(1, [line(1, 'x')]));
  await flush();
  assert.equal(p.$('made').className, 'folded');  // folds at the first answer with lines
  p.$('made').click();
  assert.equal(p.$('made').className, '');
  p.$('change').click();
  assert.equal(p.$('pick').hidden, false);
  const before = p.requests.length;
  await p.tick(10000);
  assert.equal(p.requests.length, before);

  (await p.pickLanguage('ja')).respond(404, 'Not found');
  await flush();
  assert.equal(p.$('cur').textContent, 'Ended');
  assert.equal(p.$('pick').hidden, true);
  assert.equal(p.$('change').hidden, true);
  await p.tick(60000);
  assert.equal(p.open('captions').length, 0);
  p.close();
});

test('the listener page shows the pack of the phone\'s language and another on a pick', async () => {
  const packs = [
    {lang: 'en', title: 'Live captions', pick: 'Choose your caption language', listen: 'Listen', page_language: 'Page language'},
    {lang: 'ko', title: '실시간 자막', pick: '자막 언어를 고르세요', listen: '듣기', page_language: '페이지 언어', original: '원문'},
  ];
  const p = await listener({languages: ['ko-KR'], values: {packs: JSON.stringify(packs)}});
  assert.equal(p.document.documentElement.getAttribute('lang'), 'ko');
  assert.equal(p.document.title, '실시간 자막');
  assert.equal(p.document.querySelector('[data-w="pick"]').textContent, '자막 언어를 고르세요');
  assert.equal(p.document.querySelector('[data-w="original"]').textContent, '원문');
  assert.equal(p.$('listen').textContent, '듣기');
  assert.equal(p.$('page-lang').hidden, false);
  const select = p.$('words');
  assert.deepEqual(Array.from(select.options, (o) => o.value), ['en', 'ko']);
  select.value = 'en';
  select.onchange();
  assert.equal(p.document.title, 'Live captions');
  assert.equal(p.$('words').getAttribute('aria-label'), 'Page language');
  p.close();

  const single = await listener({values: {packs: JSON.stringify(packs.slice(0, 1))}});
  assert.equal(single.$('page-lang').hidden, true);
  single.close();
});

test('the page words choose by tag, then base language, then English', async () => {
  const {PageWords} = require('../nearby/page-words.js');
  const list = [{lang: 'en'}, {lang: 'es'}, {lang: 'pt-BR'}];
  assert.equal(PageWords.choose(list, ['es-MX']).lang, 'es');
  assert.equal(PageWords.choose(list, ['PT-br', 'es']).lang, 'pt-BR');
  assert.equal(PageWords.choose(list, ['fr']).lang, 'en');
  assert.equal(PageWords.choose([{lang: 'ko'}], ['fr']).lang, 'ko');
  assert.equal(PageWords.choose([], ['fr']), null);
  const {PageTheme} = require('../nearby/page-theme.js');
  assert.equal(PageTheme.shown('light', 'yellow', true), 'dark');
  assert.equal(PageTheme.shown('light', 'auto', false), 'light');
  assert.equal(PageTheme.shown('system', 'auto', true), 'light');
  assert.equal(PageTheme.shown('system', 'auto', false), 'dark');
  assert.equal(escapeHtml('"<&>\''), '&quot;&lt;&amp;&gt;&#39;');
});

test('a talk\'s first line, id 0, is read to a listener who listens before it comes', async () => {
  const p = await listener();
  (await p.pickLanguage('ko')).respond(200, answer(0, []));
  await flush();
  p.$('listen').click();
  await p.tick(800);
  p.last('captions').respond(200, answer(1, [line(0, 'zero', {audio: 5})]));
  await flush();
  const clips = p.requests.filter((r) => r.url.indexOf('audio?') >= 0);
  assert.equal(clips.length, 1);
  assert.equal(p.query(clips[0]).line, '0');
  clips[0].respond(200, {blob: new p.window.Blob(['RIFF'])});
  await flush();
  assert.equal(p.$('cur').className, 'speaking');
  p.close();
});
