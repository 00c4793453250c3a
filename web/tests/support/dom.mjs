// A page for the kit's tests: a DOM in node (happy-dom from the bootstrap's npm
// folder), the kit's files run in it as a page runs them, a bridge that records calls
// and hands out events, and the page's own files served to fetch.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import vm from 'node:vm';

export const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const REPO = path.resolve(WEB, '..');

// The bootstrap keys its npm folder by the pinned files; another checkout may have
// pointed the shared link elsewhere, so the keyed folder comes first.
export function npmModules() {
  const deps = process.env.LUMRA_DEPS ||
      path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'lumra-deps');
  const pins = ['package.json', 'package-lock.json']
      .map((f) => fs.readFileSync(path.join(REPO, 'third_party', 'npm', f)));
  const hash = crypto.createHash('sha256').update(Buffer.concat(pins)).digest('hex').slice(0, 16);
  for (const dir of [path.join(deps, 'npm-' + hash), path.join(deps, 'npm')]) {
    const modules = path.join(dir, 'node_modules');
    if (fs.existsSync(path.join(modules, 'happy-dom', 'package.json'))) return modules;
  }
  throw new Error('happy-dom is not installed under ' + deps + ': run scripts/bootstrap');
}

let happy = null;
async function happyDom() {
  if (!happy) {
    const entry = path.join(npmModules(), 'happy-dom', 'lib', 'index.js');
    happy = await import(pathToFileURL(entry).href);
  }
  return happy;
}

export function readWeb(rel) {
  return fs.readFileSync(path.join(WEB, rel), 'utf8');
}

// The answer of fetch for one of the page's files; `files` overrides by path (null: a
// failed request, an object: its JSON, a string: its text).
function fakeFetch(win, files) {
  return async (url) => {
    const rel = String(url).replace(/^lumra:\/\/app\//, '').replace(/^\.?\//, '');
    let body;
    if (files && Object.prototype.hasOwnProperty.call(files, rel)) {
      body = files[rel];
      if (body === null) throw new win.TypeError('Load failed');
      if (typeof body !== 'string') body = JSON.stringify(body);
    } else {
      const file = path.join(WEB, rel);
      if (!file.startsWith(WEB + path.sep) || !fs.existsSync(file)) {
        return {ok: false, status: 404, json: async () => null, text: async () => ''};
      }
      body = fs.readFileSync(file, 'utf8');
    }
    return {ok: true, status: 200, json: async () => JSON.parse(body), text: async () => body};
  };
}

// A stand-in for the web view's page bridge. `answers` maps a command name to a value,
// a function of the arguments, or an Error to reject with its message.
function fakeBridge(answers) {
  const calls = [];
  const listeners = new Map();
  const answer = (name, args) => {
    // Copied out of the page's realm so the tests compare plain values.
    calls.push({name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args))});
    let a = answers ? answers[name] : undefined;
    if (typeof a === 'function') a = a(args, calls);
    if (a instanceof Error) return Promise.reject(a.message);
    if (a && typeof a.then === 'function') return a;
    return Promise.resolve(a === undefined ? null : a);
  };
  const bridge = {
    invoke: answer,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
    emitTo: (target, event, payload) => answer('plugin:event|emit_to', {target, event, payload}),
    dialog: {
      open: (options) => answer('plugin:dialog|open', options),
      save: (options) => answer('plugin:dialog|save', options),
    },
    openUrl: (url) => answer('plugin:opener|open_url', {url}),
    window: {
      label: 'test',
      setTitle: (title) => answer('plugin:window|set_title', {title}),
      minimize: () => answer('plugin:window|minimize', {}),
      close: () => answer('plugin:window|close', {}),
    },
  };
  const emit = (event, payload) => {
    for (const h of listeners.get(event) || []) h({event, payload});
  };
  return {bridge, calls, emit, listeners};
}

// Lets promises and zero-length timers run.
export async function settle(win, rounds = 5) {
  for (let i = 0; i < rounds; i++) {
    await new Promise((r) => win.setTimeout(r, 0));
  }
}

export async function page(options = {}) {
  const o = options;
  const {Window} = await happyDom();
  const win = new Window({
    url: 'lumra://app/' + (o.path || 'index.html'),
    width: o.width || 800,
    height: o.height || 600,
    settings: {
      disableJavaScriptFileLoading: true,
      disableCSSFileLoading: true,
      navigator: {userAgent: o.userAgent || 'Mozilla/5.0 (X11; Linux x86_64)'},
      device: {
        prefersColorScheme: o.colorScheme || 'dark',
        prefersReducedMotion: o.reducedMotion ? 'reduce' : 'no-preference',
      },
    },
  });
  const nav = win.navigator;
  if (o.platform !== undefined) Object.defineProperty(nav, 'platform', {get: () => o.platform});
  if (o.maxTouchPoints !== undefined) {
    Object.defineProperty(nav, 'maxTouchPoints', {get: () => o.maxTouchPoints});
  }
  if (o.languages) {
    Object.defineProperty(nav, 'languages', {get: () => o.languages});
    Object.defineProperty(nav, 'language', {get: () => o.languages[0]});
  }
  if (o.media) {
    // Media queries the DOM cannot answer itself, by their text.
    const real = win.matchMedia.bind(win);
    win.matchMedia = (q) => (q in o.media ? {
      matches: o.media[q], media: q, addEventListener() {}, removeEventListener() {},
    } : real(q));
  }
  win.fetch = fakeFetch(win, o.files);
  if (o.storage) {
    for (const [k, v] of Object.entries(o.storage.local || {})) win.localStorage.setItem(k, v);
    for (const [k, v] of Object.entries(o.storage.session || {})) win.sessionStorage.setItem(k, v);
  }
  const fake = fakeBridge(o.answers);
  if (o.bridge !== false) win.__LUMRA__ = fake.bridge;
  if (o.globals) Object.assign(win, o.globals);
  win.document.write(o.html || '<!doctype html><html><head></head><body></body></html>');
  const run = (code, filename) => vm.runInContext(code, win, {filename: filename || 'page.js'});
  for (const f of o.kit || []) run(readWeb(f), path.join(WEB, f));
  return {
    window: win,
    document: win.document,
    calls: fake.calls,
    emit: fake.emit,
    listeners: fake.listeners,
    run,
    settle: (rounds) => settle(win, rounds),
    close: () => win.happyDOM.close(),
  };
}
