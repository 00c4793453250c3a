function (boot) {
  'use strict';
  if (window.__LUMRA__) return;
  // Taken before any page script runs: a script that replaces these later, or gives
  // every object a toJSON, never sees the token or another call's arguments.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const hasOwn = Object.prototype.hasOwnProperty;
  const then = Promise.prototype.then;
  const reject = Promise.reject;
  const rejected = (why) => apply(reject, Promise, [why]);
  const text = String;
  const port = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers[boot.handler];
  const post = port && port.postMessage;
  // The token leads every message, and no object that holds it is handed to page code.
  const head = '{"nonce":' + stringify(boot.nonce) + ',"name":';

  function call(name, args) {
    if (!post) return rejected('the bridge is not available');
    let message;
    try {
      const given = stringify(args === undefined ? {} : args);
      message = head + stringify(text(name)) +
          (given === undefined ? '' : ',"args":' + given) + '}';
    } catch (e) {
      return rejected(text(e));
    }
    return apply(then, apply(post, port, [message]), [(reply) => {
      const answer = parse(reply);
      if (apply(hasOwn, answer, ['ok'])) return answer.ok;
      throw answer.err;
    }]);
  }

  const listeners = new Map();
  let nextId = 1;

  function listen(event, handler) {
    const name = text(event);
    return apply(then, call('plugin:event|listen', {event: name}), [() => {
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(id);
      };
    }]);
  }

  // The core hands events in here; one listener that throws does not stop the rest.
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler({event: event, payload: payload, windowLabel: boot.label});
      } catch (e) {
        console.error(e);
      }
    }
  }

  const current = {
    label: boot.label,
    close: () => call('plugin:window|close'),
    minimize: () => call('plugin:window|minimize'),
    setTitle: (title) => call('plugin:window|set_title', {title: text(title)}),
    setSize: (width, height) => call('plugin:window|set_size', {width, height}),
    setFullscreen: (on) => call('plugin:window|set_fullscreen', {on: !!on}),
    isFullscreen: () => call('plugin:window|is_fullscreen'),
    startDragging: () => call('plugin:window|start_dragging'),
    startResizeDragging: (edge) => call('plugin:window|start_resize_dragging', {edge}),
  };

  // Outside text goes into pages as text, never as markup.
  function asText(element, value) {
    element.textContent = value === undefined || value === null ? '' : text(value);
    return element;
  }
  function el(tag, value, className) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    return asText(node, value);
  }

  const api = freeze({
    invoke: call,
    listen: listen,
    emit: (event, payload) => call('plugin:event|emit', {event: text(event), payload}),
    emitTo: (target, event, payload) =>
        call('plugin:event|emit_to', {target: text(target), event: text(event), payload}),
    window: freeze(current),
    dialog: freeze({
      open: (options) => call('plugin:dialog|open', options || {}),
      save: (options) => call('plugin:dialog|save', options || {}),
    }),
    openUrl: (url) => call('plugin:opener|open_url', {url: text(url)}),
    text: asText,
    el: el,
  });

  // Read-only, so no other script (nor a frame of the same origin) can stand in for them.
  define(window, '__LUMRA__', {value: api});
  define(window, '__LUMRA_EVENT__', {value: deliver});
  if (!('invoke' in window)) define(window, 'invoke', {value: call, enumerable: true});
  if (!('listen' in window)) define(window, 'listen', {value: listen, enumerable: true});

  // An element marked as a drag region moves the frameless window.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-lumra-drag-region]');
    if (!region) return;
    if (e.target.closest('button, a, input, select, textarea, [contenteditable]')) return;
    e.preventDefault();
    call('plugin:window|start_dragging').catch(() => {});
  }, true);
}
