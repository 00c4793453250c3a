// Alert words, industry terms and personal details in captions.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';
import test from 'node:test';

import {page, WEB} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const P = require('../captions/personal.js');
const K = require('../captions/keywords.js');
const T = require('../captions/terms.js');
const {esc} = require('../shared/kit.js');
const TABLE = JSON.parse(fs.readFileSync(path.join(WEB, '..', 'testing', 'fixtures', 'personal_details.json'), 'utf8'));

test('personal details are found exactly as the native masking finds them', () => {
  assert.ok(TABLE.cases.length >= 30);
  for (const c of TABLE.cases) {
    const want = c.found.map((f) => ({start: f.start, end: f.end, kind: f.kind === 'id_number' ? 'id' : f.kind}));
    assert.deepEqual(P.personalFind(c.text), want, c.text);
    assert.equal(P.personalMask(c.text), c.masked, c.text);
  }
});

test('the numbers and addresses the captions must not show', () => {
  const cases = [
    ['4111 1111 1111 1111', 'card'], ['2023 2024 2025 2026', null], ['010-1234-5678', 'phone'],
    ['(555) 123-4567', 'phone'], ['+82 10 1234 5678', 'phone'], ['$5552017788', null], ['10000000000원', null],
    ['A5551234567', null], ['300-1500', null], ['900101-1234567', 'id'], ['a@b', null], ['me@mail.co', 'email'],
  ];
  for (const [text, kind] of cases) {
    const found = P.personalFind(text);
    assert.deepEqual(found.map((f) => f.kind), kind ? [kind] : [], text);
    if (kind) assert.equal(found[0].start, 0, text);
  }
  assert.equal(P.personalMask('call +82 10 1234 5678 😀'), 'call •••• 😀');
});

test('a live view gives the same number to the same detail and opens both together', async () => {
  const p = await page({kit: ['shared/i18n.js', 'shared/kit.js', 'captions/personal.js'],
    html: '<!doctype html><html><body><div id="a"></div><div id="b"></div></body></html>'});
  await p.window.initI18n('en');
  const v = p.window.IndexPage.personalView(p.window.t, p.window.esc);
  v.on = true;
  const hidden = v.hide('call 010-1234-5678 or 010-1234-5678, not 010-9999-8888');
  assert.equal((hidden.match(/\uE0000\uE001/g) || []).length, 2);
  assert.ok(hidden.includes('\uE0001\uE001'));
  p.document.getElementById('a').innerHTML = v.html(p.window.esc(hidden));
  p.document.getElementById('b').innerHTML = v.text('<b>010-1234-5678</b>');
  v.bind(p.document.body);
  const spans = () => [...p.document.querySelectorAll('.pii[data-pii="0"]')];
  assert.equal(spans().length, 3);
  assert.ok(spans().every((s) => s.textContent === '••••' && s.title === 'Show phone number'));
  assert.ok(p.document.getElementById('b').innerHTML.startsWith('&lt;b&gt;'), 'the rest stays text');
  spans()[0].click();
  assert.ok(spans().every((s) => s.classList.contains('shown') && s.textContent === '010-1234-5678'));
  spans()[2].dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  assert.ok(spans().every((s) => s.textContent === '••••'));
  // A hard page cut can leave half a token; no marker shows.
  assert.equal(v.html('x\uE0003'), 'x3');
  // Markers that came with the text never reach the page as a token, on or off.
  assert.equal(v.hide('\uE0000\uE001 or 010-1234-\uE0015678'), '0 or \uE0000\uE001');
  v.on = false;
  assert.equal(v.hide('010-1234-5678'), '010-1234-5678');
  assert.equal(v.hide('a\uE0001\uE001b'), 'a1b');
  p.close();
});

test('alert words: parsing, where they stand alone and where they attach', () => {
  assert.deepEqual(K.parseKeywords('budget, Budget，acme   corp\n、 '), ['budget', 'acme corp']);
  const many = Array.from({length: 51}, (_, i) => 'w' + i).join(',');
  assert.equal(K.parseKeywords(many).length, 50);
  const cases = [
    [['acme corp'], 'ACME   Corp\'s plan', ['acme corp']], [['art'], 'start the art', ['art']],
    [['art'], 'start', []], [['예산'], '예산이 늘었다', ['예산']], [['plan'], 'plans and planning', ['plan']],
    [['plan'], 'planning', []], [['c++'], 'we use c++ daily', ['c++']], [['日本'], '日本語で', ['日本']],
  ];
  for (const [list, text, want] of cases) assert.deepEqual(K.findKeywords(list, [text, '']), want, text);
  assert.equal(K.markKeywords('Budget <b> and budgets', ['budget'], esc),
      '<mark class="kw">Budget</mark> &lt;b&gt; and <mark class="kw">budgets</mark>');
  assert.equal(K.markKeywords('new york city', ['new york', 'york city', 'new york city'], esc),
      '<mark class="kw">new york city</mark>');
  assert.equal(K.markKeywords('x\uE0003\uE001 3', ['3'], esc), 'x\uE0003\uE001 <mark class="kw">3</mark>',
      'a hidden detail is never cut');
});

test('terms are underlined where said, marked where the caption does not show them', () => {
  const meanings = {KPI: 'key performance indicator', ROI: 'return on investment'};
  const line = {jargon: [{term: 'KPI', said: 'KPI', shown: 'KPI'}, {term: 'ROI', said: 'ROI'},
    {term: 'XYZ', said: 'XYZ', shown: 'XYZ'}, {term: 'K', said: 'KP', shown: 'K'}]};
  assert.deepEqual(T.termsWithMeaning(line, meanings).map((j) => j.term), ['KPI', 'ROI']);
  assert.deepEqual(T.termSpans('our KPI and ROI, KPI', T.termsWithMeaning(line, meanings), 'said'),
      [{start: 4, end: 7, term: 'KPI'}, {start: 12, end: 15, term: 'ROI'}]);
  const html = T.withTerms('the <KPI> budget', line, 'shown', meanings, (s) => esc(s).toUpperCase(),
      (s) => '[' + esc(s) + ']');
  assert.equal(html, 'THE &LT;<span class="term" data-term="KPI">[KPI]</span>&GT; BUDGET');
  assert.equal(T.termMarks(line, meanings), '<span class="term mark" data-term="ROI">ROI</span>');
  const view = {width: 400, height: 300};
  const tip = {width: 200, height: 40};
  assert.deepEqual(T.termTipPlace({left: 100, top: 100, width: 40, height: 20}, tip, view),
      {left: 20, top: 52, width: 200, below: false});
  assert.deepEqual(T.termTipPlace({left: 380, top: 20, width: 20, height: 20}, tip, view),
      {left: 194, top: 48, width: 200, below: true});
  assert.equal(T.termTipPlace({left: 0, top: 200, width: 10, height: 10}, {width: 600, height: 40}, view).width, 388);
});

test('the term tip follows its term when the line is drawn anew and closes when it goes', async () => {
  const p = await page({kit: ['captions/terms.js'],
    html: '<!doctype html><html><body><div data-id="7"><span class="term" data-term="KPI">KPI</span> and ' +
      '<span class="term" data-term="KPI">KPI</span></div></body></html>'});
  const tips = p.window.IndexPage.mountTermTips((term) => (term === 'KPI' ? 'key performance indicator' : ''), () => true);
  const second = p.document.querySelectorAll('.term')[1];
  second.click();
  const tip = p.document.getElementById('term-tip');
  assert.equal(tip.hidden, false);
  assert.equal(tip.textContent, 'KPI key performance indicator');
  p.document.querySelector('[data-id="7"]').innerHTML = '<span class="term" data-term="KPI">KPI</span>, refined ' +
      '<span class="term" data-term="KPI">KPI</span>';
  tips.again();
  assert.equal(tip.hidden, false, 'the same occurrence in the new line');
  p.document.querySelector('[data-id="7"]').innerHTML = 'the next page';
  tips.again();
  assert.equal(tip.hidden, true);
  p.document.querySelector('[data-id="7"]').innerHTML = '<span class="term" data-term="KPI">KPI</span>';
  p.document.querySelector('.term').click();
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: 'Escape'}));
  assert.equal(tip.hidden, true);
  p.close();
});

test('random and large captions never throw and never leave markup unescaped', () => {
  let seed = 126;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const parts = ['0', '1', '5', '9', ' ', '-', '.', '(', ')', '+', '@', 'a', 'Z', '$', '원', '<', '\uE000', '😀', 'x.com'];
  for (let i = 0; i < 2000; i++) {
    let s = '';
    for (let j = Math.floor(rnd() * 40); j > 0; j--) s += parts[Math.floor(rnd() * parts.length)];
    const found = P.personalFind(s);
    const n = Array.from(s).length;
    let at = 0;
    for (const f of found) {
      assert.ok(f.start >= at && f.end > f.start && f.end <= n, s);
      at = f.end;
    }
    assert.ok(!/<(?!\/?mark)/.test(K.markKeywords(s, ['a', '1'], esc)), s);
  }
  const big = '010-1234-5678 '.repeat(8000);
  assert.ok(big.length > 100000);
  assert.equal(P.personalFind(big).length, 8000);
  assert.equal(K.findKeywords(['5678'], [big]).length, 1);
});
