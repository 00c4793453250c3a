// The room window in node: room.html's markup with its scripts run in their order, the
// commands the page asks at load answered, and the captions page's hand-moved clock.

import {page, readWeb} from './dom.mjs';
import {fakeClock, flush, SETTINGS} from './captions-page.mjs';

export function roomScripts() {
  return Array.from(readWeb('room.html').matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]);
}

const markup = () => readWeb('room.html').replace(/<script src="[^"]+"><\/script>\n?/g, '');

// `o.settings` is merged over the captions page's; `o.answers` over the load's answers.
export async function roomPage(o = {}) {
  const clock = fakeClock();
  const settings = Object.assign({}, SETTINGS, {mode: 'room', room_view: true, source: 'mic'}, o.settings || {});
  const answers = Object.assign({
    get_settings: {settings, live_notes: true, notes_slow: false, platform: 'linux', pair: {source: 'en', target: 'ko'}},
    caption_sample: 'no', wait_for_speech: false, mode_state: {}, warm_state: 'cold', term_meanings: {},
    nearby_status: {on: false}, notes_saving_status: {on: false}, shortcuts_status: [],
  }, o.answers || {});
  const p = await page({html: markup(), path: 'room.html', answers, storage: o.storage, platform: o.platform, userAgent: o.userAgent, media: o.media,
    globals: clock.globals(Date), kit: [], width: o.width || 1280, height: o.height || 800});
  const reloads = [];
  Object.defineProperty(p.window.location, 'reload', {value: () => reloads.push(clock.now())});
  for (const f of roomScripts()) p.run(readWeb(f), f);
  await flush();
  await p.window.roomPage.ready;
  await flush();
  const $ = (id) => p.document.getElementById(id);
  return Object.assign(p, {
    clock, reloads, $,
    engine(...events) {
      for (const e of events) p.emit('engine', e);
    },
    tick: (ms) => clock.advance(ms),
    commands: (name) => p.calls.filter((c) => c.name === name),
    rows: () => Array.from($('flow').querySelectorAll('.row[data-key]')),
    room: p.window.roomPage,
  });
}

// What the page kept in its session storage, for the page that a reload brings.
export function keptStorage(p) {
  const session = {};
  for (let i = 0; i < p.window.sessionStorage.length; i++) {
    const k = p.window.sessionStorage.key(i);
    session[k] = p.window.sessionStorage.getItem(k);
  }
  return {session};
}
