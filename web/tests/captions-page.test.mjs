// The captions window fed scripted "engine" streams: the lines each sequence leaves on
// the page, paging on the page's clock, holding, discards, refinements, the end of a
// meeting, hostile texts and a long random run.

import assert from 'node:assert/strict';
import test from 'node:test';

import {captionsPage, collapseText, ev, flush} from './support/captions-page.mjs';

const WIDE = (p) => {
  // The current line is 600 px wide at 28 px: pages of 42 characters.
  const cur = p.document.getElementById('cur');
  Object.defineProperty(cur, 'clientWidth', {get: () => 600});
  cur.style.fontSize = '28px';
};

function seen(p) {
  const cur = p.$('cur');
  const main = cur.querySelector('.row .ko') || cur.querySelector('.txt') || cur.querySelector('.m-sweep') || cur;
  const words = (el) => collapseText(el).replace(/\s*(Check numbers|Unsure words|Shown as heard).*$/, '');
  return {
    cur: words(main),
    en: collapseText(p.$('en-live')),
    hist: Array.from(p.$('hist').querySelectorAll(':scope > .r')).map((r) => r.id + ':' + collapseText(r.querySelector('.ct'))),
  };
}

async function listening(o) {
  const p = await captionsPage(o);
  p.engine(ev.state('loading', {what: 'speech recognition'}), ev.state('listening', {device: 'Mic'}));
  return p;
}

test('event sequences leave the lines they must, in any order the engine may send them', async () => {
  const table = [
    {
      name: 'partial, draft, final, refined',
      events: [ev.partial(1, 'Good'), ev.draft(1, '좋은 아침', {masked: 0}), ev.line(1, 'Good morning.', '좋은 아침입니다.'),
        ev.line(1, 'Good morning.', '안녕하세요.', {via: 'refined'})],
      want: {cur: '안녕하세요.', en: '', hist: ['l1:안녕하세요.']},
    },
    {
      name: 'the partial of the next sentence arrives before the final line',
      events: [ev.partial(1, 'One'), ev.partial(2, 'Two'), ev.line(1, 'One.', '하나.')],
      want: {cur: '하나.', en: 'Two', hist: ['l1:하나.']},
    },
    {
      name: 'a final line of a later sentence clears the older partial',
      events: [ev.partial(1, 'One'), ev.line(2, 'Two.', '둘.')],
      want: {cur: '둘.', en: '', hist: ['l2:둘.']},
    },
    {
      name: 'a late final line of an earlier sentence takes its place in the history, not the screen',
      events: [ev.line(2, 'Two.', '둘.'), ev.line(1, 'One.', '하나.')],
      want: {cur: '둘.', en: '', hist: ['l1:하나.', 'l2:둘.']},
    },
    {
      name: 'the same final line twice is kept once',
      events: [ev.line(1, 'One.', '하나.'), ev.line(1, 'One.', '하나.')],
      want: {cur: '하나.', en: '', hist: ['l1:하나.']},
    },
    {
      name: 'a draft of a sentence that has its final line is ignored',
      events: [ev.line(3, 'Three.', '셋.'), ev.draft(3, '셋 다시'), ev.draft(2, '둘')],
      want: {cur: '셋.', en: '', hist: ['l3:셋.']},
    },
    {
      name: 'a discarded draft gives the screen back to the newest line',
      events: [ev.line(1, 'One.', '하나.'), {wait: 3000}, ev.draft(2, '음 그러니까'), ev.discard(2)],
      want: {cur: '하나.', en: '', hist: ['l1:하나.']},
    },
    {
      name: 'a discarded partial leaves nothing heard',
      events: [ev.partial(4, 'uh'), ev.discard(4)],
      want: {cur: 'Captions appear here. Nothing is saved.', en: '', hist: []},
    },
    {
      name: 'a refinement of a line no longer kept changes nothing',
      events: [ev.line(1, 'One.', '하나.'), ev.line(7, 'Seven.', '일곱.', {via: 'refined'})],
      want: {cur: '하나.', en: '', hist: ['l1:하나.']},
    },
    {
      name: 'a line shown as heard',
      events: [ev.line(1, 'Hola.', null, {error: 'pair-unsupported'})],
      want: {cur: 'Hola.', en: '', hist: ['l1:Hola.']},
    },
  ];
  for (const c of table) {
    const p = await listening({before: WIDE});
    for (const e of c.events) {
      if (e.wait) p.tick(e.wait);
      else p.engine(e);
    }
    assert.deepEqual(seen(p), c.want, c.name);
    p.close();
  }
});

ev.discard = (id) => ({kind: 'discard', id});

test('a long line pages at reading speed, each page at least 2.2 s; a draft waits for the last page', async () => {
  const p = await listening({before: WIDE, settings: {profile: 'viewing', reading_speed: 25}});
  const text = 'The first part of this sentence is long, and the second part of it goes on. ' +
      'Then a third part closes the long line for good.';
  p.engine(ev.line(1, 'x', text));
  const shown = [seen(p).cur];
  assert.ok(p.page.paging);
  const times = [];
  let last = p.clock.now();
  for (let ms = 0; p.page.paging; ms++) {
    p.tick(1);
    if (seen(p).cur !== shown[shown.length - 1]) {
      times.push(p.clock.now() - last);
      last = p.clock.now();
      shown.push(seen(p).cur);
    }
    if (ms % 250 === 0) {
      p.engine(ev.draft(2, 'a draft that must wait'));
      assert.notEqual(seen(p).cur, 'a draft that must wait');
    }
  }
  assert.deepEqual(shown, ['The first part of this sentence is long,', 'and the second part of it goes on.',
    'Then a third part closes the long line for', 'good.']);
  // 12 characters a second (25 reads as 12); "good." alone would still stay 2.2 s.
  assert.deepEqual(times, [3333, 2833, 3500]);
  p.tick(3000);
  p.engine(ev.draft(2, 'now the draft shows'));
  assert.equal(seen(p).cur, 'now the draft shows');
  p.close();
});

test('a final line holds its place 2.5 s before a draft; the user\'s own line holds nothing back', async () => {
  const p = await listening();
  p.engine(ev.line(1, 'One.', '하나.'));
  p.tick(1000);
  p.engine(ev.draft(2, '둘 셋 넷'));
  assert.equal(seen(p).cur, '하나.', 'a draft 1 s after a final line is ignored');
  p.tick(1600);
  p.engine(ev.draft(2, '둘 셋 넷'));
  assert.equal(seen(p).cur, '둘 셋 넷');
  p.engine(ev.line(2, 'Two three four.', '둘 셋 넷.'));
  p.tick(3000);
  p.emit('my-line', {kind: 'line', id: 1, said: 'Thanks a lot'});
  assert.equal(seen(p).cur, 'Thanks a lot');
  p.engine(ev.draft(3, '다음 문장'));
  assert.equal(seen(p).cur, '다음 문장', 'the user\'s line does not hold the other side back');
  p.close();
});

test('drafts show all but their masked words and keep their start across drafts', async () => {
  const p = await listening({settings: {show_english: false}});
  p.engine(ev.draft(1, 'one two three', {masked: 2}));
  assert.equal(seen(p).cur, 'one');
  p.engine(ev.draft(2, 'four five', {masked: 2}));
  assert.equal(seen(p).cur, 'one', 'a draft with nothing to show is ignored');
  p.engine(ev.draft(1, '今日はいい天気', {masked: 3, masked_unit: 'chars'}));
  assert.equal(seen(p).cur, '今日はい');
  p.close();
});

test('501 lines: the oldest is forgotten in memory and history, the newest id stays', async () => {
  const p = await listening();
  for (let i = 0; i < 501; i++) {
    p.engine(ev.line(i, 'line ' + i, '줄 ' + i));
    p.tick(10);
  }
  assert.equal(p.page.lines.length, 500);
  assert.equal(p.page.lines[0].id, 1);
  assert.equal(p.page.lastId, 500);
  const rows = p.$('hist').querySelectorAll(':scope > .r');
  assert.equal(rows.length, 500);
  assert.equal(rows[0].id, 'l1');
  assert.equal(p.$('l0'), null);
  p.engine(ev.draft(0, '늦은 초안'));
  assert.notEqual(seen(p).cur, '늦은 초안');
  p.close();
});

test('a row is written once: the newest bubble moves down whole, a refined one is drawn anew', async () => {
  const p = await listening();
  p.engine(ev.line(1, 'One.', '하나.'));
  const one = p.$('cur').firstElementChild;
  p.tick(3000);
  p.engine(ev.line(2, 'Two.', '둘.'));
  const two = p.$('cur').firstElementChild;
  assert.equal(p.$('prev').firstElementChild, one);
  assert.ok(one.classList.contains('old') && !one.classList.contains('now'));
  p.tick(3000);
  p.engine(ev.line(3, 'Three.', '셋.'));
  const three = p.$('cur').firstElementChild;
  assert.deepEqual(Array.from(p.$('prev').children), [one, two]);
  p.engine(ev.line(2, 'Two.', '두울.', {via: 'refined'}));
  const [first, second] = p.$('prev').children;
  assert.equal(first, one);
  assert.notEqual(second, two);
  assert.equal(second.querySelector('.ko').textContent, '두울.');
  p.engine(ev.line(4, 'Four.', '넷.', {speaker: 1}), ev.line(5, 'Five.', '다섯.', {speaker: 2}));
  const row3 = p.$('prev').querySelector('[data-id="3"]');
  assert.ok(row3 && row3 !== three, 'a second voice redraws what the rows show');
  assert.equal(p.$('prev').querySelectorAll('.p-av').length, 1, 'the earlier line of speaker 1 has its avatar now');
  p.close();
});

test('1,000 lines in a minute with drafts and partials between them keep the page light', async () => {
  const p = await listening();
  const started = process.hrtime.bigint();
  for (let i = 0; i < 1000; i++) {
    p.engine(ev.partial(i, 'words ' + i), ev.draft(i, '초안 ' + i + ' 입니다', {masked: 1}),
        ev.line(i, 'words ' + i + '.', '문장 ' + i + '.', {speaker: (i % 4) + 1}));
    p.tick(60);
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(p.page.lines.length, 500);
  assert.equal(p.$('hist').querySelectorAll(':scope > .r').length, 500);
  assert.equal(p.page.lastId, 999);
  assert.ok(p.$('prev').children.length <= 3);
  assert.ok(ms < 120000, 'bounded only against a hang: ' + ms);
  p.close();
});

test('a refinement of the newest line while it pages changes its history row at once', async () => {
  const p = await listening({before: WIDE, settings: {profile: 'viewing'}});
  const text = 'The first part of this sentence is long, and the second part of it goes on.';
  p.engine(ev.line(1, 'x', text));
  const first = seen(p).cur;
  p.engine(ev.line(1, 'x', 'A better translation.', {via: 'refined'}));
  assert.equal(seen(p).hist[0], 'l1:A better translation.');
  assert.equal(seen(p).cur, first, 'the pages still to show keep their text');
  p.close();
});

test('a stop reloads the page; the ended meeting\'s late line is dropped until the next run', async () => {
  const p = await listening();
  p.engine(ev.partial(1, 'half a sent'));
  p.engine(ev.state('stopped'));
  assert.equal(p.reloads.length, 1);
  assert.equal(p.window.sessionStorage.getItem('lumra-meeting-ended'), '1');
  assert.equal(p.window.sessionStorage.getItem('lumra-reload-idle'), 'hold');
  const session = {'lumra-meeting-ended': '1', 'lumra-reload-idle': 'hold'};
  p.close();

  const next = await captionsPage({storage: {session}});
  assert.equal(next.commands('start').length, 0, 'it comes back holding');
  assert.equal(next.text('state'), 'Stopped. Press Start to listen again.');
  next.engine(ev.line(1, 'late', '늦은 줄'));
  assert.equal(next.$('hist').children.length, 1, 'only the recap card: the late line is dropped');
  next.engine(ev.state('stopped'));
  assert.equal(next.reloads.length, 0, 'a second stop with nothing shown does not reload again');
  next.engine(ev.state('loading', {what: 'speech recognition'}), ev.line(2, 'new', '새 줄'));
  assert.equal(seen(next).hist[0], 'l2:새 줄');
  next.close();
});

test('a page that comes mid-meeting shows the meeting\'s lines so far once, in order, each in its newest translation', async () => {
  for (const via of ['refined', 'retranslated']) {
    // Line 1 was translated again; line 2 is translated better while the page asks.
    const missed = [ev.line(2, 'Two.', '둘.', {run: 1}), ev.line(0, 'Zero.', '영.', {run: 1}), {kind: 'notes'},
      ev.line(1, 'One.', '하나, 다시.', {run: 1, via}), ev.line(-1, 'Bad.', '나쁨.', {run: 1})];
    let answer = null;
    const p = await captionsPage({answers: {missed_lines: () => new Promise((done) => {
      answer = () => done(missed);
    })}});
    // Asked once a state tells of a meeting: a start that failed brings no earlier lines.
    p.engine(ev.state('failed', {code: 'models-missing', error: 'no models'}));
    await flush();
    assert.equal(p.commands('missed_lines').length, 0, via);
    p.engine(ev.state('listening', {device: 'Mic'}), ev.state('listening', {device: 'Mic'}));
    await flush();
    assert.equal(p.commands('missed_lines').length, 1, via);
    p.engine(ev.line(2, 'Two.', '둘, 더 낫게.', {run: 1, via: 'refined'}));
    answer();
    await flush();
    assert.deepEqual(seen(p).hist, ['l0:영.', 'l1:하나, 다시.', 'l2:둘, 더 낫게.'], via);
    // Live lines go on after them; one the catch-up brought is not shown twice.
    p.engine(ev.line(2, 'Two.', '둘.'), ev.line(3, 'Three.', '셋.'));
    assert.deepEqual(seen(p).hist, ['l0:영.', 'l1:하나, 다시.', 'l2:둘, 더 낫게.', 'l3:셋.'], via);
    p.close();
  }
});

test('a new interface language reloads the page into what it was doing', async () => {
  const waiting = await captionsPage({answers: {wait_for_speech: true}});
  assert.equal(waiting.text('state'), 'Starts when someone speaks');
  assert.equal(waiting.commands('start').length, 0);
  waiting.emit('settings', Object.assign({}, waiting.page.settings, {ui_language: 'ko'}));
  assert.equal(waiting.reloads.length, 1);
  assert.equal(waiting.window.sessionStorage.getItem('lumra-reload-idle'), 'wait');
  waiting.close();

  const live = await listening();
  live.emit('settings', {ui_language: 'es'});
  assert.equal(live.reloads.length, 1);
  assert.equal(live.window.sessionStorage.getItem('lumra-reload-idle'), null, 'a listening page starts');
  live.close();

  const back = await captionsPage({storage: {session: {'lumra-reload-idle': 'wait'}}});
  assert.equal(back.commands('start').length, 0);
  assert.equal(back.text('state'), 'Starts when someone speaks');
  back.close();
});

test('while viewing the meeting kinds are ignored and no speaker is named', async () => {
  const p = await listening({settings: {profile: 'viewing'}});
  let hooked = 0;
  p.page.hooks.event = () => hooked++;
  for (const kind of ['notes', 'slide', 'name-called', 'speaker-name', 'offer-speakers']) p.engine({kind, line: 1});
  p.engine({kind: 'speakers-agreed'});
  assert.equal(hooked, 1, 'only the kind that is not a meeting kind reaches its piece');
  p.engine(ev.line(1, 'a', '가', {speaker: 1}), ev.line(2, 'b', '나', {speaker: 2}));
  assert.equal(p.$('chip').hidden, true);
  assert.equal(p.$('panel').querySelectorAll('.p-spk, .r-spk').length, 0);
  p.close();
});

test('text from a line reaches the page as text: markup, 100 KB and broken surrogates', async () => {
  const p = await listening();
  const evil = '<img src=x onerror="alert(1)"><script>x()</script>&amp;"\'';
  p.engine(ev.partial(1, evil, {tail: '<b>tail</b>'}));
  p.engine(ev.line(1, evil, evil + ' 번역', {speaker: 1, unsure: ['<img'], numbers: ['<i>3</i>'],
    glossary: [{name: '<u>', expected: '<s>'}], nuance: {phrase: '<q>', note: '<em>'}, checked: ['<img']}));
  p.engine(ev.line(2, 'x', 'y', {speaker: 2}));
  p.emit('my-line', {kind: 'line', id: 1, said: '<svg onload=x()>'});
  for (const tag of ['img', 'script', 'b', 'i:not(.b-dot)', 'u', 's', 'q', 'em', 'svg[onload]']) {
    for (const where of ['hist', 'cur', 'prev', 'en-live']) {
      assert.equal(p.$(where).querySelectorAll(tag).length, 0, tag + ' in ' + where);
    }
  }
  assert.ok(p.text('hist').includes('<img src=x onerror="alert(1)">'));

  const big = 'ab'.repeat(50 * 1024);
  p.tick(3000);
  p.engine(ev.line(3, big, big));
  assert.equal(p.page.lines.at(-1).target.length, 100 * 1024);
  assert.ok(p.text('l3').startsWith('abab'));
  // Drawn cut, in the row and the current line alike.
  assert.equal(p.$('l3').querySelector('.ct').textContent, 'ab'.repeat(1000) + '…');
  assert.ok(p.text('cur').length < 4500, String(p.text('cur').length));
  const broken = 'x\uD800y\uDFFFz';
  p.tick(3000);
  p.engine(ev.line(4, broken, broken));
  assert.ok(p.text('l4').includes('x\uD800y\uDFFFz'));
  p.close();
});

test('outside text cannot forge a hidden detail that opens another line\'s address', async () => {
  const p = await listening({settings: {mask_personal: true}});
  p.engine(ev.line(1, 'Write to kim@example.com.', 'kim@example.com로 보내세요.'));
  assert.ok(p.$('l1').querySelector('.pii[data-pii="0"]'), 'the real detail is hidden');
  const forged = 'call \uE0000\uE001 now';
  p.tick(3000);
  p.engine(ev.partial(2, forged, {tail: forged}), ev.line(2, forged, forged));
  for (const where of ['l2', 'cur', 'en-live']) {
    assert.equal(p.$(where).querySelectorAll('.pii').length, 0, where);
    assert.ok(!p.text(where).includes('kim@example.com'), where);
  }
  assert.ok(p.text('l2').includes('call 0 now'), 'the forged token shows as the text it is');
  p.close();
});

test('a bounded random run of engine events never stops the page', async () => {
  let seed = 43;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const pick = (list) => list[rnd(list.length)];
  const text = () => pick(['', ' ', 'hi', '<b>x</b>', '\uD800', '한국어 문장', '1,200', 'a'.repeat(rnd(300))]);
  const value = () => pick([null, undefined, 0, -1, 3, 1e12, 'x', text(), [], {}, [text()], {a: 1}, true]);
  const kinds = ['state', 'warm', 'notice', 'partial', 'draft', 'line', 'discard', 'music', 'not-retranslated',
    'offer-whisper', 'labelled', 'notes', 'nonsense'];
  const states = ['loading', 'listening', 'paused', 'waiting', 'permission', 'failed'];
  const notices = ['heat', 'other-language', 'whisper-unavailable', 'falling-behind', 'caught-up', 'drafts-back',
    'no-sound', 'speech-held', 'translation-speed', 'translation-unavailable', 'translation-restored',
    'reverse-unheard', 'app-audio', 'korean-offer', 'cloud-unavailable', 'bogus'];
  const p = await listening({settings: {whisper: true}});
  const errors = [];
  p.window.console.error = (...a) => errors.push(a.join(' '));
  for (let i = 0; i < 2000; i++) {
    const e = {kind: pick(kinds), id: pick([rnd(50), value()]), source: text(), target: pick([text(), null]),
      speaker: pick([null, rnd(6), value()]), masked: value(), masked_unit: pick(['chars', 'words', value()]),
      via: pick(['device', 'cloud', 'refined', 'retranslated', value()]), lang: pick([{source: 'en', target: 'ko'}, value()]),
      state: pick(states), what: pick(['', 'translation model', 'speech recognition', value()]),
      notice: pick(notices), numbers: value(), unsure: value(), checked: value(), glossary: value(),
      reason: value(), seconds: value(), silent: value(), tier: pick(['slow', 'delayed', 'real-time', value()])};
    p.engine(e);
    if (rnd(10) === 0) p.tick(rnd(5000));
  }
  assert.deepEqual(errors, []);
  assert.ok(p.page.lines.length <= 500);
  await flush();
  p.close();
});

test('each caption names its own language, so Korean keeps its words whole under an English interface', async () => {
  const p = await listening();
  p.engine(ev.line(1, 'We can ship before Friday.', '금요일 전에 출시할 수 있습니다.'));
  const row = p.$('cur').querySelector('.row');
  assert.equal(row.querySelector('.ko').getAttribute('lang'), 'ko');
  p.engine(ev.line(2, '회의를 옮길까요?', null, {lang: {source: 'ko', target: 'en'}, untranslated: true}));
  const heard = p.$('cur').querySelector('.row[data-id="2"] .ko');
  assert.equal(heard.getAttribute('lang'), 'ko', 'a line shown as heard is in the language heard');
  p.close();
});
