// The nearby pages in node: a template filled as the nearby server fills it, the scripts
// in the order the server serves them, a clock the test moves, and requests answered by
// the test (nothing reaches a network).

import {page, readWeb} from './dom.mjs';
import {fakeClock, flush} from './captions-page.mjs';

export {flush};

const SCRIPTS = {
  viewer: ['nearby/page-theme.js', 'nearby/viewer.js', 'nearby/page-words.js', 'nearby/confirmation-viewer.js'],
  listener: ['nearby/page-words.js', 'nearby/page-theme.js', 'nearby/listener.js'],
};

export function escapeHtml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// Every "{name}" of the template: `values` escaped, the rest with short words of their own.
export function fill(template, values) {
  const raw = new Set(['languages']);
  return template.replace(/\{([a-z_]+)\}/g, (all, key) => {
    if (!(key in values)) return key === 'base' ? '/s3cret/' : key;
    return raw.has(key) ? values[key] : escapeHtml(values[key]);
  });
}

export const LOOK = {font: 'default', spacing: 'normal', contrast: 'auto', theme: 'dark'};

// Requests the page makes; `answer(request)` may answer at once or leave it open.
function fakeXhr(requests, answer) {
  return class FakeXHR {
    constructor() {
      this.headers = {};
      this.status = 0;
      this.responseText = '';
      this.response = null;
      this.timeout = 0;
    }
    open(method, url) {
      this.method = method;
      this.url = url;
    }
    setRequestHeader(k, v) {
      this.headers[k] = v;
    }
    send(body) {
      this.body = body;
      const xhr = this;
      const request = {
        method: this.method, url: this.url, headers: this.headers, body, timeout: this.timeout,
        done: false,
        respond(status, body) {
          if (request.done) return;
          request.done = true;
          xhr.status = status;
          if (typeof body === 'string' || body === undefined) xhr.responseText = body || '';
          else if (body && body.blob) xhr.response = body.blob;
          else xhr.responseText = JSON.stringify(body);
          if (xhr.onload) xhr.onload();
        },
        fail() {
          if (request.done) return;
          request.done = true;
          if (xhr.onerror) xhr.onerror();
        },
      };
      requests.push(request);
      if (answer) answer(request);
    }
  };
}

// A media player that plays at once and ends when the test says.
function fakeAudio(played, players) {
  return class FakeAudio {
    constructor() {
      this.src = '';
      this.paused = true;
      players.push(this);
    }
    play() {
      this.paused = false;
      played.push(this.src);
      return Promise.resolve();
    }
    pause() {
      this.paused = true;
    }
  };
}

export async function nearbyPage(kind, o = {}) {
  const clock = fakeClock();
  const requests = [];
  const played = [];
  const players = [];
  const blobs = new Map();
  let nextUrl = 0;
  const values = Object.assign({
    lang: 'en', theme: 'dark', base: '/s3cret/', waiting: 'Waiting', ended: 'Ended', offline: 'Offline', lost: 'Lost',
    made_local: 'Made here', made_server: 'Made on a server', made: 'Made here', on_server: '0',
    font: 'default', spacing: 'normal', contrast: 'auto', title: 'Live', confirmation_packs: '[]', packs: '[]',
    full: 'Full', listen: 'Listen', mute: 'Stop', hand: 'Raise', lower: 'Lower', raised: 'Raised',
    taken: 'Taken', keep: 'Keep', pick: 'Pick', change: 'Captions', page_language: 'Page language',
    languages: '<button type="button" data-name="한국어" data-lang="ko" lang="ko" data-speech="1">한국어</button>' +
      '<button type="button" data-name="日本語" data-lang="ja" lang="ja">日本語</button>' +
      '<button type="button" data-name="English" data-lang="en" lang="en">English <small data-w="original">original</small></button>',
  }, o.values || {});
  const html = fill(readWeb('nearby/' + kind + '.html'), values).replace(/<script src="[^"]+"><\/script>\n?/g, '');
  const Real = Date;
  const p = await page({
    html, languages: o.languages, storage: o.storage, media: o.media,
    globals: Object.assign(clock.globals(Real), {
      XMLHttpRequest: fakeXhr(requests, o.answer),
      Audio: fakeAudio(played, players),
    }),
    kit: [],
  });
  p.window.URL.createObjectURL = (blob) => {
    const url = 'blob:test/' + (++nextUrl);
    blobs.set(url, blob);
    return url;
  };
  p.window.URL.revokeObjectURL = () => {};
  if (o.before) o.before(p);
  for (const f of SCRIPTS[kind]) p.run(readWeb(f), f);
  await flush();
  const $ = (id) => p.document.getElementById(id);
  return Object.assign(p, {
    clock, requests, played, players, blobs, $,
    tick: async (ms) => {
      clock.advance(ms);
      await flush();
    },
    // The newest request to a route, by its path after the base.
    last(route) {
      for (let i = requests.length - 1; i >= 0; i--) {
        if (requests[i].url.split('?')[0] === values.base + route) return requests[i];
      }
      return null;
    },
    open(route) {
      return requests.filter((r) => !r.done && r.url.split('?')[0] === values.base + route);
    },
    query(request) {
      const out = {};
      for (const piece of request.url.split('?')[1].split('&')) {
        const at = piece.indexOf('=');
        out[piece.slice(0, at)] = piece.slice(at + 1);
      }
      return out;
    },
  });
}
