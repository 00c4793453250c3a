// The captions window in node: index.html's markup with its scripts run in their order,
// a bridge with the commands the page asks at load, and a clock the test moves by hand
// (timers, Date, animation frames), so paging and idleness are checked without waiting.

import {page, readWeb} from './dom.mjs';

export function indexScripts() {
  return Array.from(readWeb('index.html').matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]);
}

function indexMarkup() {
  return readWeb('index.html').replace(/<script src="[^"]+"><\/script>\n?/g, '');
}

// Timers run only when the test advances the clock, in time order.
export function fakeClock(start = Date.UTC(2025, 0, 6, 9, 30, 0)) {
  let now = start;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = ++seq;
    timers.set(id, {at: now + Math.max(0, Number(ms) || 0), fn, every, seq: id});
    return id;
  };
  const clear = (id) => timers.delete(id);
  function globals(RealDate) {
    class FakeDate extends RealDate {
      constructor(...args) {
        if (args.length) super(...args);
        else super(now);
      }
      static now() {
        return now;
      }
    }
    return {
      Date: FakeDate,
      setTimeout: (fn, ms) => add(fn, ms, null),
      clearTimeout: clear,
      setInterval: (fn, ms) => add(fn, ms, Math.max(1, Number(ms) || 1)),
      clearInterval: clear,
      requestAnimationFrame: (fn) => add(() => fn(now), 16, null),
      cancelAnimationFrame: clear,
    };
  }
  function advance(ms) {
    const end = now + ms;
    for (;;) {
      let next = null;
      for (const tm of timers.values()) {
        if (tm.at <= end && (!next || tm.at < next.at || (tm.at === next.at && tm.seq < next.seq))) next = tm;
      }
      if (!next) break;
      now = next.at;
      if (next.every) next.at += next.every;
      else timers.delete(next.seq);
      next.fn();
    }
    now = end;
  }
  return {globals, advance, now: () => now, pending: () => timers.size};
}

// Lets the page's promises run (the node event loop, not the page's clock).
export async function flush(rounds = 8) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

export const SETTINGS = {
  profile: 'meeting', mode: 'online', source: 'system', caption_position: 'floating',
  caption_mini: false, show_english: true, ui_language: 'en', translation: 'device',
};

// `o.settings` is merged over SETTINGS; `o.answers` over the load-time answers.
export async function captionsPage(o = {}) {
  const clock = fakeClock();
  const settings = Object.assign({}, SETTINGS, o.settings || {});
  const answers = Object.assign({
    get_settings: {settings, notes_slow: false, platform: 'linux', pair: {source: 'en', target: 'ko'}},
    caption_sample: 'no', wait_for_speech: false, mode_state: {}, warm_state: 'cold',
    system_check: {warnings: []}, term_meanings: {}, shortcuts_status: [],
  }, o.answers || {});
  const p = await page({
    html: indexMarkup(), answers, width: o.width || 800, height: o.height || 600,
    storage: o.storage, platform: o.platform, globals: clock.globals(Date), kit: [],
    colorScheme: o.colorScheme, media: o.media,
  });
  const reloads = [];
  try {
    p.window.location.reload = () => reloads.push(clock.now());
  } catch (e) {
    Object.defineProperty(p.window.location, 'reload', {value: () => reloads.push(clock.now())});
  }
  if (o.before) o.before(p);
  for (const f of indexScripts()) p.run(readWeb(f), f);
  await flush();
  await p.window.captionsPage.ready;
  await flush();
  const $ = (id) => p.document.getElementById(id);
  return Object.assign(p, {
    clock, reloads, $,
    engine(...events) {
      for (const e of events) p.emit('engine', e);
    },
    tick(ms) {
      clock.advance(ms);
    },
    text(id) {
      return collapseText($(id));
    },
    commands(name) {
      return p.calls.filter((c) => c.name === name);
    },
    page: p.window.captionsPage,
  });
}

export function collapseText(el) {
  return el ? el.textContent.replace(/\s+/g, ' ').trim() : null;
}

// Engine events as the engine host writes them.
export const ev = {
  state: (state, more) => Object.assign({kind: 'state', state}, more),
  partial: (id, source, more) => Object.assign({kind: 'partial', id, source, tail: '', speaker: null,
                                                lang: {source: 'en', target: 'ko'}}, more),
  draft: (id, target, more) => Object.assign({kind: 'draft', id, source: 'heard ' + id, target, speaker: null,
                                              lang: {source: 'en', target: 'ko'}, masked: 0,
                                              masked_unit: 'words', delay_ms: null}, more),
  line: (id, source, target, more) => Object.assign({
    kind: 'line', id, source, target, lang: {source: 'en', target: 'ko'}, speaker: null, via: 'device',
    error: null, untranslated: false, negation_flipped: false, numbers: [], unsure: [], glossary: [],
    jargon: [], checked: [], nuance: null, overlapping: false, brief: false, latency: 0.5,
  }, more),
  notice: (notice, more) => Object.assign({kind: 'notice', notice}, more),
};
