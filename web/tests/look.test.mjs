// Theme and accent, the caption look and transparency, and motion.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {flush} from './support/captions-page.mjs';
import {page, readWeb} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const look = require('../shared/look.js');
const motion = require('../shared/motion.js');
const {accentOf, themeOf, ACCENTS} = require('../shared/accent.js');

test('unknown accents read as mint and unknown themes follow the system', () => {
  assert.deepEqual(ACCENTS, ['mint', 'amber', 'coral', 'sky', 'violet', 'graphite']);
  const accents = [['red', 'mint'], ['sky', 'sky'], [undefined, 'mint'], ['Graphite', 'mint']];
  for (const [v, want] of accents) assert.equal(accentOf(v), want, String(v));
  const themes = [['auto', 'system'], ['dark', 'dark'], ['light', 'light'], [null, 'system']];
  for (const [v, want] of themes) assert.equal(themeOf(v), want, String(v));
});

function root(p) {
  return p.document.documentElement;
}

test('on load the remembered look applies, then the settings and the native side\'s theme', async () => {
  const p = await page({
    kit: ['shared/accent.js'],
    colorScheme: 'dark',
    storage: {local: {'lumra.theme': 'light', 'lumra.accent': 'coral'}},
    answers: {get_settings: {system_theme: 'light', settings: {accent: 'red', theme: 'system'}}},
  });
  try {
    await p.settle();
    const el = root(p);
    assert.equal(el.getAttribute('data-theme'), 'light');
    assert.equal(el.hasAttribute('data-theme-follow'), true);
    assert.equal(el.hasAttribute('data-accent'), false, 'a hand-edited accent shows mint');
    assert.equal(p.window.localStorage.getItem('lumra.accent'), 'mint');
    assert.equal(p.window.localStorage.getItem('lumra.theme'), 'system');
    assert.deepEqual(p.calls.filter((c) => c.name === 'theme_shown').map((c) => c.args),
        [{theme: 'light'}]);

    p.emit('system-theme', {theme: 'dark'});
    assert.equal(el.getAttribute('data-theme'), 'dark');
    p.emit('settings', {accent: 'violet', theme: 'light'});
    assert.equal(el.getAttribute('data-theme'), 'light');
    assert.equal(el.getAttribute('data-accent'), 'violet');
    assert.equal(el.hasAttribute('data-theme-follow'), false);
    p.emit('system-theme', {theme: 'dark'});
    assert.equal(el.getAttribute('data-theme'), 'light', 'a chosen theme ignores the system');
    p.emit('settings', {accent: 'mint', theme: 'auto'});
    assert.equal(el.getAttribute('data-theme'), 'dark');
    assert.equal(el.hasAttribute('data-accent'), false);
    const shown = p.calls.filter((c) => c.name === 'theme_shown').map((c) => c.args.theme);
    assert.deepEqual(shown, ['light', 'dark', 'light', 'dark']);
  } finally {
    await p.close();
  }
});

test('"system" shows light or dark, never "system", and failures keep the look', async () => {
  const cases = [['light', 'light'], ['dark', 'dark']];
  for (const [scheme, want] of cases) {
    const p = await page({
      kit: ['shared/accent.js'], colorScheme: scheme,
      answers: {get_settings: new Error('no settings'), theme_shown: new Error('gone')},
    });
    try {
      await p.settle();
      assert.equal(root(p).getAttribute('data-theme'), want);
      assert.equal(root(p).hasAttribute('data-theme-follow'), true);
    } finally {
      await p.close();
    }
  }
  const bars = [];
  const bare = await page({kit: ['shared/accent.js'], bridge: false, colorScheme: 'light',
    globals: {LUMRA_NATIVE_EDGE: true, LumraSystemBars: {theme: (t) => bars.push(t)}}});
  try {
    assert.equal(root(bare).getAttribute('data-theme'), 'light');
    assert.equal(root(bare).classList.contains('native-edge'), true);
    assert.deepEqual(bars, ['light']);
    assert.equal(bare.calls.length, 0);
  } finally {
    await bare.close();
  }
});

test('the tokens define every colour again for the light theme, and the accent presets', () => {
  const css = readWeb('shared/tokens.css');
  const block = (sel) => {
    const at = css.indexOf(sel + ' {');
    return css.slice(at, css.indexOf('\n}', at));
  };
  const names = (text) => new Set([...text.matchAll(/^\s*(--[\w-]+):/gm)].map((m) => m[1]));
  const dark = names(block(':root'));
  // The high-contrast looks keep the dark tokens whatever the theme.
  const LIGHT = ':root[data-theme="light"]:not(.contrast-white):not(.contrast-yellow)';
  const light = names(block(LIGHT));
  for (const colour of ['--bg', '--s1', '--s4', '--glass', '--hi', '--tx', '--tx3', '--acc-ink',
    '--amber', '--danger-soft', '--strong', '--on-strong', '--sh3', '--sheet', '--scrim',
    '--page-glow', '--page-edge', '--note-tx', '--acc-mint', '--acc-graphite']) {
    assert.ok(dark.has(colour) && light.has(colour), colour);
  }
  const want = {
    '--bg': ['#0e0f13', '#f4f5f8'], '--tx2': ['#a8acb5', '#565b64'],
    '--acc-mint': ['#5ee0a8', '#0e714b'], '--acc-amber': ['#ecd85a', '#6f6506'],
    '--acc-coral': ['#ff7fa8', '#c11c53'], '--acc-sky': ['#62b8f5', '#1268a5'],
    '--acc-violet': ['#ad98f7', '#6b4bd2'], '--acc-graphite': ['#e6e2da', '#33373e'],
    '--danger': ['#ff9a9a', '#d23b40'], '--toast': ['#1d1e23', '#ffffff'],
  };
  const value = (text, name) => new RegExp('^\\s*' + name + ':\\s*([^;]+);', 'm').exec(text)[1];
  for (const [name, [d, l]] of Object.entries(want)) {
    assert.equal(value(block(':root'), name), d, name);
    assert.equal(value(block(LIGHT), name), l, name + ' light');
  }
  for (const a of ['amber', 'coral', 'sky', 'violet', 'graphite']) {
    assert.ok(css.includes(`:root[data-accent="${a}"] { --acc-base: var(--acc-${a}); }`), a);
  }
  assert.ok(/--r-sheet:\s*28px/.test(css) && /--t-shimmer:\s*1600ms/.test(css));
});

test('caption look classes', () => {
  const cases = [
    [{}, {}, []],
    [{caption_font: 'rounded', caption_spacing: 'wide'}, {}, ['font-rounded', 'spacing-wide']],
    [{caption_font: 'comic', caption_spacing: 'huge', caption_contrast: 'neon'}, {}, []],
    [{caption_contrast: 'auto'}, {forced: true, more: true}, ['contrast-system']],
    [{caption_contrast: 'auto'}, {more: true}, ['contrast-white']],
    [{caption_contrast: 'yellow'}, {forced: true}, ['contrast-yellow']],
    [{caption_font: 'dyslexic', caption_spacing: 'wider', caption_contrast: 'white'}, {},
      ['font-dyslexic', 'spacing-wider', 'contrast-white']],
  ];
  for (const [s, sys, want] of cases) assert.deepEqual(look.lookClasses(s, sys), want, JSON.stringify(s));
});

test('applying a look replaces the earlier classes; "auto" follows the forced colours', async () => {
  const p = await page({kit: ['shared/look.js'], media: {'(forced-colors: active)': true}});
  try {
    const el = root(p);
    el.classList.add('keep', 'font-legible', 'contrast-yellow');
    p.window.applyLook({caption_font: 'rounded', caption_contrast: 'auto'});
    assert.deepEqual(Array.from(el.classList).sort(), ['contrast-system', 'font-rounded', 'keep']);
  } finally {
    await p.close();
  }
});

test('transparency is clamped and marked', async () => {
  const cases = [
    [{}, 0.9, 1, false, false],
    [{caption_bg: 0.1}, 0.1, 1, true, false],
    [{caption_bg: 2, window_opacity: 0.1}, 1, 0.3, false, true],
    [{caption_bg: NaN, window_opacity: 'x'}, 0.9, 1, false, false],
    [{caption_bg: -1, window_opacity: 0.8}, 0, 0.8, true, true],
  ];
  for (const [s, tint, opacity, halo, faded] of cases) {
    assert.deepEqual(look.backdrop(s), {tint, opacity, halo, faded}, JSON.stringify(s));
  }
  const p = await page({kit: ['shared/look.js']});
  try {
    p.window.applyBackdrop({caption_bg: 0.1, window_opacity: 0.1});
    const el = root(p);
    assert.equal(el.style.getPropertyValue('--tint'), '0.1');
    assert.equal(el.style.getPropertyValue('--win-op'), '0.3');
    assert.deepEqual(['halo', 'faded', 'tint-default'].map((c) => el.classList.contains(c)),
        [true, true, false]);
    p.window.applyBackdrop({});
    assert.deepEqual(['halo', 'faded', 'tint-default'].map((c) => el.classList.contains(c)),
        [false, false, true]);
  } finally {
    await p.close();
  }
});

test('caption sizes of a computer, the room view and the phone', () => {
  // A file may hold any number: a computer holds it to the 20 to 44 the settings offer.
  const computer = [[30, 30], [500, 44], [45, 44], [19, 20], [0, 20], [30.4, 30], [undefined, 30],
    [NaN, 30], [Infinity, 30], ['40', 30]];
  for (const [px, want] of computer) assert.equal(look.captionPx(px), want, String(px));
  const room = [[20, 34], [30, 44], [undefined, 44], [40, 59], [NaN, 44], [500, 65], [0, 34]];
  for (const [px, want] of room) assert.equal(look.roomCaptionPx(px), want, String(px));
  const phone = [[50, 40], [10, 22], [28.6, 29], [0, 28], [-3, 28], [undefined, 28]];
  for (const [px, want] of phone) assert.equal(look.phoneCaptionPx(px), want, String(px));
});

test('level smoothing, dots, wave bars and line ages', () => {
  assert.equal(motion.smoothLevel(0.5, 1, 0), 0.5);
  assert.equal(motion.smoothLevel(0.5, 1, -4), 0.5);
  assert.ok(Math.abs(motion.smoothLevel(0, 1, 120) - (1 - Math.exp(-1))) < 1e-9);
  assert.equal(motion.smoothLevel(0.996, 1, 1), 1, 'snaps within 0.005');
  assert.deepEqual(motion.dotLevels(0.5).map((v) => +v.toFixed(3)), [0.8, 0.5, 0.2]);
  assert.deepEqual(motion.dotLevels(2), [1, 1, 1]);
  assert.deepEqual(motion.dotLevels(-1), [0, 0, 0]);
  assert.deepEqual(motion.waveLevels(0).map((v) => +v.toFixed(3)), [0.3, 0.3, 0.3, 0.3]);
  assert.deepEqual(motion.waveLevels(1).map((v) => +v.toFixed(3)), [0.877, 1, 1, 1]);
  assert.deepEqual([0, 1, 2, 3, 7].map(motion.ageOpacity), [1, 0.72, 0.44, 0.25, 0.25]);
  const sweeps = [[0, -0], [1700, -100], [3200, -0], [1599, -1599]];
  for (const [now, want] of sweeps) assert.equal(motion.sweepDelay(now), want, String(now));
  assert.equal(motion.enterDelay(1000, 1200), -200);
  assert.equal(motion.enterDelay(1000, 1500), null);
});

function glowPage(options) {
  return page(Object.assign({
    kit: ['shared/motion.js'],
    html: '<body><div id="glow"></div><span id="dots"><i></i><i></i><i></i></span>' +
        '<span id="wave" class="wave"><i></i><i></i><i></i><i></i><i></i></span></body>',
  }, options));
}

// The glow on a clock the test moves: timers by time, frames every 16 ms; what it
// painted and how many frames it asked for.
async function glowOnClock(options) {
  const p = await glowPage(options);
  const el = (id) => p.document.getElementById(id);
  let now = 0;
  let timers = [];
  let frames = [];
  let asked = 0;
  let hidden = false;
  Object.defineProperty(p.document, 'hidden', {get: () => hidden, configurable: true});
  p.window.setTimeout = (f, ms) => (timers.push({at: now + ms, f}), timers.length);
  p.window.clearTimeout = (id) => id && (timers[id - 1] = {at: Infinity});
  p.window.requestAnimationFrame = (f) => (++asked, frames.push(f));
  const g = p.window.edgeGlow({glow: el('glow'), dots: [el('dots'), el('wave')], now: () => now});
  const painted = [];
  const run = (ms) => {
    for (const end = now + ms; now < end;) {
      now++;
      for (const t of timers) if (t.at <= now) (t.at = Infinity, t.f());
      if (now % 16) continue;
      const due = frames;
      frames = [];
      for (const f of due) f(now);
      const o = el('glow').style.opacity;
      if (o !== (painted.length ? painted[painted.length - 1] : '')) painted.push(o);
    }
  };
  return {p, el, g, run, painted, asked: () => asked, hide: (h) => {
    hidden = h;
    p.document.dispatchEvent(new p.window.Event('visibilitychange'));
  }};
}

test('the edge glow draws only visible steps of the smoothed level and where it rests', async () => {
  const c = await glowOnClock();
  try {
    c.g.level(0.9);
    c.run(2000);
    const rise = c.painted.map(Number);
    assert.equal(rise[rise.length - 1], 0.9, 'it comes to rest at the level');
    assert.ok(rise.length <= 7, 'one paint a visible step: ' + c.painted);
    for (let i = 1; i < rise.length - 1; i++) assert.ok(rise[i] - rise[i - 1] >= 0.149, String(rise));
    assert.equal(c.asked(), rise.length, 'no frame draws nothing');
    assert.equal(c.el('dots').children[0].style.opacity, '1.000');
    assert.match(c.el('wave').children[4].style.transform, /^scaleY\(/);
    assert.equal(c.el('wave').children[4].style.transform, c.el('wave').children[0].style.transform);

    // Steady noise: the level hops a step either way fifteen times a second.
    const before = c.painted.length;
    for (let i = 0; i < 30; i++) {
      c.g.level(i % 2 ? 0.85 : 0.95);
      c.run(66);
    }
    assert.equal(c.painted.length, before, 'a level that only wobbles is not redrawn');
    assert.equal(c.asked(), before);

    c.g.level(0);
    c.run(2000);
    assert.equal(c.el('glow').style.opacity, '0.000', 'silence goes dark');
    assert.ok(c.painted.length - before <= 7, String(c.painted));
    c.g.level(0);
    assert.equal(c.g.pending, false, 'nothing waits while the level holds');
  } finally {
    await c.p.close();
  }
});

test('the edge glow waits while the page is hidden and stops when listening ends', async () => {
  const c = await glowOnClock();
  try {
    c.hide(true);
    c.g.level(0.8);
    c.run(1000);
    assert.equal(c.g.pending, false);
    assert.equal(c.asked(), 0, 'a hidden page asks for nothing');
    c.hide(false);
    c.run(1000);
    assert.equal(c.el('glow').style.opacity, '0.800', 'shown again, it draws where the level is');
    c.g.level(0.2);
    c.run(20);
    c.g.listening(false);
    assert.equal(c.g.shown, 0);
    assert.equal(c.el('glow').style.opacity, '0.000');
    assert.equal(c.g.pending, false);
    c.g.level(1);
    c.run(500);
    assert.equal(c.el('glow').style.opacity, '0.000', 'nothing while not listening');
  } finally {
    await c.p.close();
  }
});

test('with motion off or reduced nothing moves', async () => {
  for (const [name, options, settings] of [
    ['setting', {}, {motion: false}],
    ['system', {reducedMotion: true}, {}],
  ]) {
    const p = await glowPage(options);
    try {
      let asked = 0;
      p.window.requestAnimationFrame = () => ++asked;
      p.window.applyMotion(settings);
      assert.equal(p.window.motionReduced(), true, name);
      const g = p.window.edgeGlow({glow: p.document.getElementById('glow')});
      g.level(0.7);
      assert.equal(g.target, 0, name);
      assert.equal(asked, 0, name);
      const row = p.document.createElement('div');
      assert.equal(p.window.lineEntered(row), false);
      assert.equal(row.className, '');
    } finally {
      await p.close();
    }
  }
});

test('lines enter once and rows dim with age', async () => {
  const p = await page({
    kit: ['shared/motion.js'],
    html: '<body><div id="flow">' + [1, 2, 3, 4, 5].map((i) => `<div class="row" data-id="${i}">` +
        '<span class="w"></span></div>').join('') + '<div class="row" data-tail></div></div></body>',
  });
  try {
    const rows = Array.from(p.document.querySelectorAll('.row'));
    assert.equal(p.window.lineEntered(rows[0], 'm-in', 'm-fade'), true);
    assert.equal(rows[0].classList.contains('m-in'), true);
    rows[0].firstChild.dispatchEvent(new p.window.Event('animationend', {bubbles: true}));
    assert.equal(rows[0].classList.contains('m-in'), true, 'a word\'s animation is not the row\'s');
    rows[0].dispatchEvent(new p.window.Event('animationend', {bubbles: true}));
    assert.equal(rows[0].classList.contains('m-in'), false);

    p.window.dimRows(p.document.getElementById('flow'));
    const ages = rows.map((r) => r.style.getPropertyValue('--age'));
    assert.deepEqual(ages, ['', '', '0.25', '0.44', '0.72', '1']);
    p.window.dimRows(p.document.getElementById('flow'), undefined, true);
    assert.deepEqual(rows.map((r) => r.style.getPropertyValue('--age')), ['1', '1', '1', '1', '1', '1']);
  } finally {
    await p.close();
  }
});

test('the captions window animates only opacity and transform', () => {
  const sheets = Array.from(readWeb('index.html').matchAll(/<link rel="stylesheet" href="([^"]+)">/g),
      (m) => m[1]).filter((href) => !href.startsWith('fonts/'));
  assert.ok(sheets.includes('shared/motion.css'));
  const animated = new Set();
  for (const href of sheets) {
    const css = readWeb(href).replace(/\/\*[\s\S]*?\*\//g, '');
    for (const m of css.matchAll(/@keyframes\s+([\w-]+)\s*\{((?:[^{}]*\{[^{}]*\})*)[^{}]*\}/g)) {
      for (const decl of m[2].matchAll(/([\w-]+)\s*:/g)) animated.add(m[1] + ' ' + decl[1]);
    }
  }
  assert.ok(animated.has('m-line-in opacity'), [...animated].join(', '));
  assert.deepEqual([...animated].filter((a) => !/ (opacity|transform)$/.test(a)), []);
});

test('composited, the glow layer fades and nothing steps', async () => {
  const p = await glowPage({});
  try {
    const frames = [];
    p.window.requestAnimationFrame = (f) => frames.push(f);
    p.window.setTimeout = (f) => frames.push(f);
    p.window.clearTimeout = () => {};
    const glow = p.document.getElementById('glow');
    let now = 0;
    const g = p.window.edgeGlow({glow, now: () => now});
    assert.equal(glow.classList.contains('flat'), false);
    assert.equal(p.document.documentElement.classList.contains('flat-drawing'), false);
    g.level(0.6);
    for (let i = 0; i < 20 && frames.length; i++) {
      now += 1000;
      frames.shift()();
    }
    assert.equal(glow.style.opacity, '0.600');
  } finally {
    await p.close();
  }
});

test('drawn without compositing, the glow counts as reduced motion and the level bars take each step at once', async () => {
  for (const [name, options, flat] of [
    ['told by the native side', {globals: {LUMRA_FLAT_DRAWING: true}}, undefined],
    ['asked for', {}, true],
  ]) {
    const p = await glowPage(options);
    try {
      if (flat === undefined) {
        assert.ok(p.document.documentElement.classList.contains('flat-drawing'),
            'every page that moves steps from its load, before any glow is made');
      }
      const frames = [];
      p.window.requestAnimationFrame = (f) => frames.push(f);
      p.window.setTimeout = (f) => frames.push(f);
      p.window.clearTimeout = () => {};
      const glow = p.document.getElementById('glow');
      const wave = p.document.getElementById('wave');
      let writes = 0;
      new p.window.MutationObserver((r) => (writes += r.length)).observe(wave, {subtree: true, attributes: true});
      const bars = () => Array.from(wave.children, (b) => b.style.transform);
      const drawn = (level) => motion.waveLevels(level).concat(motion.waveLevels(level)[0])
          .map((v) => 'scaleY(' + v.toFixed(3) + ')');
      const g = p.window.edgeGlow({glow, flat, dots: [wave], now: () => 0});
      assert.ok(glow.classList.contains('flat'), name);
      assert.ok(p.document.documentElement.classList.contains('flat-drawing'), name);
      assert.match(readWeb('shared/motion.css'),
          /:root\.flat-drawing \.m-sweep::after\s*\{\s*animation-timing-function:\s*steps\(8\);/, name);
      assert.match(readWeb('shared/motion.css'), /\.edge-glow\.flat\s*\{\s*display:\s*none;/, name);
      assert.match(readWeb('shared/motion.css'),
          /:root\.flat-drawing \.m-in, :root\.flat-drawing \.m-settle \{ animation-timing-function: steps\(3\); \}/);
      assert.match(readWeb('shared/motion.css'),
          /:root\.flat-drawing \.row\[data-id\], :root\.flat-drawing \.row\[data-tail\] \{\s*transition-timing-function: steps\(3\);/);
      // Each step as it comes, drawn at once; the same step again draws nothing.
      for (const [level, again] of [[0.35, false], [0.35, true], [1, false], [0.7, false], [0, false], [0, true]]) {
        const before = writes;
        g.level(level);
        await flush();
        assert.deepEqual(bars(), drawn(level), name + ' ' + level);
        assert.equal(g.shown, level, name);
        assert.equal(writes === before, again, name + ' ' + level + (again ? ': not drawn again' : ': drawn'));
      }
      assert.equal(frames.length, 0, name + ': no frame and no timer is asked for');
      assert.equal(glow.style.opacity, '', name + ': the hidden layer is never changed');
      g.level(0.7);
      p.document.documentElement.classList.add('no-motion');
      g.level(1);
      assert.deepEqual(bars(), drawn(0), name + ': motion off rests the bars');
      p.document.documentElement.classList.remove('no-motion');
      g.level(0.7);
      g.listening(false);
      assert.deepEqual(bars(), drawn(0), name + ': listening ends at rest');
      g.level(1);
      assert.deepEqual(bars(), drawn(0), name + ': nothing moves while not listening');
      assert.equal(glow.style.opacity, '', name);
      assert.equal(frames.length, 0, name);
    } finally {
      await p.close();
    }
  }
});
