// The opaque windows' helpers: escaping, size and time words, the application's name,
// the title bar, device lists, icons, the right-click rule and quiet panels.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page, readWeb, WEB} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const {esc, bytes, appNamed} = require('../shared/kit.js');
const {icon, ICON_SET} = require('../shared/icons.js');
const {browserMenuWanted} = require('../shared/browser-menu.js');

// Texts for the kit's own keys, so the words show what was asked.
const PACK = {
  time: {
    under_minute: 'under a minute',
    minutes_left: {one: '{count} minute left', other: '{count} minutes left'},
    hours_left: {one: '{count} hour left', other: '{count} hours left'},
  },
  common: {
    minimize: 'Minimize', close: 'Close', no_device: 'No device',
    default_device: 'System default', default_device_named: 'System default ({name})',
    device_unavailable: '{name} (unavailable)',
  },
};

function withPack(p) {
  p.run('I18N.fallback = ' + JSON.stringify(PACK) + '; I18N.pack = I18N.fallback;');
}

test('esc leaves no character that could open markup or close an attribute', () => {
  const cases = [
    ['plain', 'plain'],
    ['<b>&</b>', '&lt;b&gt;&amp;&lt;/b&gt;'],
    ['"double" \'single\'', '&quot;double&quot; &#39;single&#39;'],
    ['&amp;', '&amp;amp;'],
    [42, '42'],
    [null, ''],
    [undefined, ''],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, String(input));
});

test('esc holds for random and large text', () => {
  const alphabet = '<>&"\' a=/\\`\n한\u0000';
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let i = 0; i < 500; i++) {
    let s = '';
    for (let n = Math.floor(rnd() * 40); n > 0; n--) s += alphabet[Math.floor(rnd() * alphabet.length)];
    const out = esc(s);
    assert.doesNotMatch(out, /[<>"']|&(?!(amp|lt|gt|quot|#39);)/, s);
  }
  const big = '<a href="x">\'&'.repeat(8000);
  assert.equal(esc(big), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;'.repeat(8000));
});

test('byte counts read as the Part\'s units', () => {
  const cases = [
    [7900000000, '7.9 GB'], [12000000000, '12 GB'], [1000000000, '1.0 GB'],
    [9960000000, '10 GB'], [412000000, '412 MB'], [1000000, '1 MB'], [999, '1 KB'],
    [1, '1 KB'], [0, '1 KB'], [52400, '52 KB'],
  ];
  for (const [n, want] of cases) assert.equal(bytes(n), want, String(n));
});

test('durations read as time left', async () => {
  const p = await page({kit: ['shared/i18n.js', 'shared/kit.js']});
  try {
    withPack(p);
    const cases = [
      [0, ''], [-5, ''], [NaN, ''], [Infinity, ''], [30, 'under a minute'],
      [60, '1 minute left'], [61, '2 minutes left'], [3599, '60 minutes left'],
      [3600, '1 hour left'], [9000, '3 hours left'],
    ];
    for (const [s, want] of cases) assert.equal(p.window.duration(s), want, String(s));
  } finally {
    await p.close();
  }
});

test('the application name replaces whole words only, once', () => {
  const name = 'Lumra (community build)';
  const cases = [
    ['Quit Lumra', 'Quit Lumra (community build)'],
    ['About Lumra…', 'About Lumra (community build)…'],
    ['Lumra Lumra', name + ' ' + name],
    ['Lumras and XLumra', 'Lumras and XLumra'],
    ['Lumra2', 'Lumra2'],
    ['Lumra (community build) runs', 'Lumra (community build) runs'],
  ];
  for (const [input, want] of cases) assert.equal(appNamed(input, name), want, input);
  assert.equal(appNamed('Quit Lumra'), 'Quit Lumra');
});

test('a community build names itself and drops the official mark', async () => {
  const p = await page({
    globals: {LUMRA_NAME: 'Lumra (community build)'},
    html: '<html><body><span id="n" data-app-name></span><img id="logo" data-official-mark>' +
        '</body></html>',
    kit: ['shared/i18n.js', 'shared/kit.js'],
  });
  try {
    assert.equal(p.document.getElementById('n').textContent, 'Lumra (community build)');
    assert.equal(p.document.getElementById('logo'), null);
    assert.equal(p.window.APP_NAME, 'Lumra (community build)');
  } finally {
    await p.close();
  }
});

test('the boot marker needs the bridge, and a Mac gets its class', async () => {
  const linux = await page({kit: ['shared/kit.js']});
  const mac = await page({kit: ['shared/kit.js'], platform: 'MacIntel'});
  const bare = await page({kit: ['shared/kit.js'], bridge: false});
  try {
    assert.equal(linux.document.documentElement.getAttribute('data-booted'), '1');
    assert.equal(linux.document.documentElement.classList.contains('mac'), false);
    assert.equal(mac.document.documentElement.classList.contains('mac'), true);
    assert.equal(bare.document.documentElement.hasAttribute('data-booted'), false);
    await assert.rejects(bare.window.invoke('devices', {}));
  } finally {
    await Promise.all([linux.close(), mac.close(), bare.close()]);
  }
});

test('a window starts from the settings answer, whatever came back, and its handlers take payloads', async () => {
  const table = [
    [{settings: {ui_language: 'ko'}, platform: 'macos'}, {settings: {ui_language: 'ko'}, platform: 'macos'},
      {ui_language: 'ko'}],
    [{platform: 'linux', settings: 'junk'}, {platform: 'linux', settings: 'junk'}, null],
    ['junk', {}, null],
    [new Error('refused'), {}, null],
  ];
  for (const [given, answer, settings] of table) {
    const p = await page({kit: ['shared/kit.js'], answers: {get_settings: given}});
    try {
      const got = JSON.parse(JSON.stringify(await p.window.loadSettings()));
      assert.deepEqual(got, {answer, settings}, JSON.stringify(given));
    } finally {
      await p.close();
    }
  }
  const p = await page({kit: ['shared/kit.js']});
  try {
    const heard = [];
    const errors = [];
    p.window.console.error = (...a) => errors.push(a.join(' '));
    await p.window.listenPayload('x', () => {
      throw new Error('bad');
    });
    await p.window.listenPayload('x', (v) => heard.push(v));
    p.emit('x', {n: 1});
    assert.deepEqual(JSON.parse(JSON.stringify(heard)), [{n: 1}], 'a handler that throws stops none after it');
    assert.equal(errors.length, 1);
    const started = [];
    p.window.bootPage(() => false, () => started.push('other page'));
    p.window.bootPage((doc) => doc.body, () => started.push('this page'));
    assert.deepEqual(started, ['this page']);
  } finally {
    await p.close();
  }
  const bare = await page({kit: ['shared/kit.js'], bridge: false});
  try {
    assert.equal(await bare.window.listenPayload('x', () => {}), undefined, 'nothing to listen to, and no failure');
    assert.deepEqual(JSON.parse(JSON.stringify(await bare.window.loadSettings())), {answer: {}, settings: null});
  } finally {
    await bare.close();
  }
});

test('the title bar names the window and drives its buttons', async () => {
  const p = await page({
    kit: ['shared/i18n.js', 'shared/icons.js', 'shared/kit.js'],
    globals: {LUMRA_NAME: 'Lumra (community build)'},
  });
  try {
    p.run('I18N.fallback = {settings: {window: "Lumra Settings"}, common: {minimize: "Minimize",' +
        ' close: "Close"}}; I18N.pack = I18N.fallback;');
    p.window.titlebar('settings.window');
    p.window.titlebar('settings.window');
    const bars = p.document.querySelectorAll('header.titlebar');
    assert.equal(bars.length, 1);
    const bar = bars[0];
    assert.equal(bar.hasAttribute('data-lumra-drag-region'), true);
    assert.equal(bar.querySelector('.title').textContent, 'Lumra (community build) Settings');
    assert.equal(p.document.title, 'Lumra (community build) Settings');
    assert.equal(bar.querySelector('.min').title, 'Minimize');
    bar.querySelector('.close').click();
    await p.settle();
    const names = p.calls.map((c) => c.name);
    assert.deepEqual(names, ['plugin:window|set_title', 'plugin:window|set_title',
      'plugin:window|close']);
    assert.equal(p.calls[0].args.title, 'Lumra (community build) Settings');
  } finally {
    await p.close();
  }
});

test('under the window manager\'s frame the page draws no title bar of its own, only the titles', async () => {
  const p = await page({kit: ['shared/i18n.js', 'shared/icons.js', 'shared/kit.js'],
    globals: {LUMRA_NATIVE_FRAME: true}});
  try {
    p.run('I18N.fallback = {settings: {window: "Lumra Settings"}}; I18N.pack = I18N.fallback;');
    assert.equal(p.window.titlebar('settings.window'), null);
    assert.equal(p.document.querySelector('.titlebar'), null);
    assert.equal(p.document.title, 'Lumra Settings');
    await p.settle();
    assert.deepEqual(p.calls.map((c) => c.name + ' ' + c.args.title), ['plugin:window|set_title Lumra Settings']);
  } finally {
    await p.close();
  }
});

test('toasts replace each other and go after their time', async () => {
  const p = await page({kit: ['shared/kit.js']});
  try {
    p.window.toast('<b>one</b>', 20);
    const el = p.window.toast('two', 30);
    assert.equal(p.document.querySelectorAll('.toast').length, 1);
    assert.equal(el.innerHTML, 'two');
    assert.equal(el.classList.contains('show'), true);
    await new Promise((r) => setTimeout(r, 80));
    assert.equal(el.classList.contains('show'), false);
  } finally {
    await p.close();
  }
});

test('a range paints its fill up to the thumb', async () => {
  const p = await page({
    kit: ['shared/kit.js'],
    html: '<body><input id="r" type="range" min="8" max="20" value="11"></body>',
  });
  try {
    const r = p.document.getElementById('r');
    p.window.paintRange(r);
    assert.equal(r.style.getPropertyValue('--p'), '25%');
  } finally {
    await p.close();
  }
});

async function devicesPage(answer) {
  const p = await page({
    kit: ['shared/i18n.js', 'shared/kit.js'],
    html: '<body><select id="s"></select></body>',
    answers: {devices: answer},
  });
  withPack(p);
  return p;
}

function optionsOf(select) {
  return Array.from(select.options).map((o) => [o.value, o.textContent]);
}

test('device lists name the default and keep a device that is gone', async () => {
  const cases = [
    {
      name: 'default marked',
      answer: [{name: 'USB Mic', is_default: false}, {name: 'Built-in', is_default: true}],
      current: '',
      want: [['', 'System default (Built-in)'], ['USB Mic', 'USB Mic'], ['Built-in', 'Built-in']],
      value: '',
    },
    {
      name: 'chosen device disconnected',
      answer: [{name: 'Built-in', is_default: false}],
      current: 'Headset',
      want: [['', 'System default'], ['Built-in', 'Built-in'], ['Headset', 'Headset (unavailable)']],
      value: 'Headset',
    },
    {
      name: 'no devices',
      answer: [],
      current: '',
      want: [['', 'No device']],
      value: '',
    },
    {
      name: 'listing failed',
      answer: new Error('no-audio'),
      current: 'Headset',
      want: [['', 'No device'], ['Headset', 'Headset (unavailable)']],
      value: 'Headset',
      returned: null,
    },
  ];
  for (const c of cases) {
    const p = await devicesPage(c.answer);
    try {
      const select = p.document.getElementById('s');
      const list = await p.window.fillDevices(select, 'mic', c.current);
      assert.deepEqual(optionsOf(select), c.want, c.name);
      assert.equal(select.value, c.value, c.name);
      if ('returned' in c) assert.equal(list, c.returned, c.name);
      assert.deepEqual(p.calls[0], {name: 'devices', args: {source: 'mic'}});
    } finally {
      await p.close();
    }
  }
});

test('only the latest device request fills the list', async () => {
  let release;
  const slow = new Promise((r) => (release = r));
  let n = 0;
  const p = await devicesPage(() => (++n === 1 ? slow : [{name: 'Second', is_default: false}]));
  try {
    const select = p.document.getElementById('s');
    const first = p.window.fillDevices(select, 'mic', '');
    await p.window.fillDevices(select, 'mic', '');
    release([{name: 'First', is_default: false}]);
    const answered = await first;
    assert.deepEqual(answered.map((d) => d.name), ['First']);
    assert.deepEqual(optionsOf(select).map((o) => o[0]), ['', 'Second']);
  } finally {
    await p.close();
  }
});

test('every icon is a stroked drawing on the 24 grid; unknown names are an error', async () => {
  assert.equal(Object.keys(ICON_SET).length, 59);
  for (const name of Object.keys(ICON_SET)) {
    const svg = icon(name);
    assert.match(svg, /^<svg class="i" viewBox="0 0 24 24" aria-hidden="true"/, name);
    assert.match(svg, /stroke="currentColor" stroke-width="1.5"/, name);
    assert.doesNotMatch(ICON_SET[name], /fill="(?!none)|stroke="#|style=/, name);
  }
  assert.match(icon('mic', 'i16'), /^<svg class="i16"/);
  assert.throws(() => icon('gear'), /no icon: gear/);

  const p = await page({
    kit: ['shared/icons.js'],
    html: '<body><svg id="a" data-icon="sliders"></svg><svg id="b" data-icon="x"><path/></svg></body>',
  });
  try {
    const a = p.document.getElementById('a');
    assert.equal(a.getAttribute('viewBox'), '0 0 24 24');
    assert.equal(a.getAttribute('aria-hidden'), 'true');
    assert.ok(a.childElementCount > 0);
    assert.equal(p.document.getElementById('b').childElementCount, 1);
  } finally {
    await p.close();
  }
});

test('the browser menu opens only over selected text or a field to type in', async () => {
  const p = await page({
    kit: ['shared/browser-menu.js'],
    html: '<body><input id="text"><input id="off" disabled><input id="box" type="checkbox">' +
        '<input id="num" type="number"><textarea id="area"></textarea>' +
        '<textarea id="area-off" disabled></textarea><div id="edit" contenteditable="true">' +
        '<span id="inner">x</span></div><p id="plain">words</p></body>',
  });
  try {
    const el = (id) => p.document.getElementById(id);
    const cases = [
      ['text', '', true], ['off', '', false], ['box', '', false], ['num', '', true],
      ['area', '', true], ['area-off', '', false], ['inner', '', true], ['plain', '', false],
      ['plain', '  \n ', false], ['plain', 'some words', true], ['box', 'x', true],
    ];
    for (const [id, sel, want] of cases) {
      assert.equal(browserMenuWanted(el(id), sel), want, id + ' ' + JSON.stringify(sel));
    }
    const ev = new p.window.MouseEvent('contextmenu', {bubbles: true, cancelable: true});
    el('plain').dispatchEvent(ev);
    assert.equal(ev.defaultPrevented, true);
    const own = new p.window.MouseEvent('contextmenu', {bubbles: true, cancelable: true});
    el('text').dispatchEvent(own);
    assert.equal(own.defaultPrevented, false);
  } finally {
    await p.close();
  }
});

test('quiet panels are marked while more lies below', async () => {
  const {markPanel} = require('../shared/quiet-scroll.js');
  const panel = (scrollHeight, scrollTop, clientHeight) => {
    const classes = new Set();
    return {
      scrollHeight, scrollTop, clientHeight,
      classList: {
        contains: (c) => classes.has(c),
        toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)),
      },
      classes,
    };
  };
  const cases = [[300, 0, 100, true], [300, 199, 100, false], [300, 198, 100, true], [100, 0, 100, false]];
  for (const [h, top, client, want] of cases) {
    const el = panel(h, top, client);
    markPanel(el);
    assert.equal(el.classes.has('more-below'), want, `${h}/${top}/${client}`);
  }
});

test('quiet scroll marks panels on load and on their own scroll, but not on a phone', async () => {
  const html = '<body><div class="sheet" id="s"></div><div class="other" id="o"></div></body>';
  const sized = (p) => {
    for (const id of ['s', 'o']) {
      const el = p.document.getElementById(id);
      Object.defineProperty(el, 'scrollHeight', {get: () => 300});
      Object.defineProperty(el, 'clientHeight', {get: () => 100});
    }
  };
  const desk = await page({html});
  const phone = await page({html});
  try {
    sized(desk);
    desk.run(readWeb('shared/quiet-scroll.js'));
    const s = desk.document.getElementById('s');
    assert.equal(s.classList.contains('more-below'), true);
    assert.equal(desk.document.getElementById('o').classList.contains('more-below'), false);
    s.scrollTop = 200;
    s.dispatchEvent(new desk.window.Event('scroll'));
    assert.equal(s.classList.contains('more-below'), false);

    phone.document.documentElement.classList.add('phone-app');
    sized(phone);
    phone.run(readWeb('shared/quiet-scroll.js'));
    assert.equal(phone.document.getElementById('s').classList.contains('more-below'), false);
  } finally {
    await Promise.all([desk.close(), phone.close()]);
  }
});

test('quiet scroll looks again after a panel changes, not after a change outside every panel', async () => {
  const p = await page({html: '<body><div class="head"><span id="clock">0:01</span>' +
      '<span class="wave"><i id="bar"></i></span></div><div class="sheet" id="s"><p>a</p></div>' +
      '<div id="late"></div></body>'});
  try {
    let frames = [];
    p.window.requestAnimationFrame = (f) => frames.push(f);
    p.run(readWeb('shared/quiet-scroll.js'));
    const settle = async () => {
      await new Promise((r) => setTimeout(r, 0));
      const n = frames.length;
      while (frames.length) frames.shift()();
      return n;
    };
    await settle();
    const el = (id) => p.document.getElementById(id);
    const cases = [
      ['the clock ticks', () => (el('clock').textContent = '0:02'), 0],
      ['a level bar moves', () => (el('bar').style.transform = 'scaleY(0.5)'), 0],
      ['a line comes into a panel', () => el('s').appendChild(p.document.createElement('p')), 1],
      ['a panel\'s text changes', () => (el('s').firstChild.firstChild.data = 'b'), 1],
      ['a panel is added', () => (el('late').innerHTML = '<div class="sheet"></div>'), 1],
      ['a panel is shown', () => (el('s').hidden = true), 1],
    ];
    for (const [name, change, want] of cases) {
      change();
      assert.equal(await settle(), want, name);
    }
  } finally {
    await p.close();
  }
});

test('the kit boots beside a bridge that holds read-only invoke and listen of its own', async () => {
  const p = await page({bridge: true});
  const own = () => Promise.resolve('own');
  p.run('Object.defineProperty(window, "invoke", {value: ' + own + '}); ' +
      'Object.defineProperty(window, "listen", {value: ' + own + '});');
  assert.doesNotThrow(() => p.run(readWeb('shared/kit.js'), 'shared/kit.js'));
  assert.equal(p.document.documentElement.getAttribute('data-booted'), '1');
  assert.equal(typeof p.window.esc, 'function', 'the rest of the kit is there');
  assert.equal(await p.window.invoke('x'), 'own', 'the bridge keeps its own');
  p.close();
});

test('every page that can show Korean takes the rule that keeps its words whole', () => {
  // The snap board's one line names no language.
  const pages = fs.readdirSync(WEB).filter((f) => f.endsWith('.html') && f !== 'snapboard.html');
  assert.ok(pages.includes('room.html') && pages.includes('index.html'), pages.join(' '));
  for (const name of pages) assert.match(readWeb(name), /href="shared\/(kit|line-breaks)\.css"/, name);
  assert.match(readWeb('shared/kit.css'), /@import url\("line-breaks\.css"\)/);
  // The pages other devices load are served with their own sheets.
  for (const sheet of ['shared/line-breaks.css', 'phone/mic.css', 'nearby/page-base.css']) {
    assert.match(readWeb(sheet), /\[lang\]:lang\(ko\) \{ word-break: keep-all;/, sheet);
  }
});
