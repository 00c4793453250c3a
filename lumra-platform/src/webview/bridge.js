function (boot) {
  'use strict';
  if (window.__LUMRA__) return;
  const port = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers[boot.handler];

  function call(name, args) {
    if (!port) return Promise.reject('the bridge is not available');
    let message;
    try {
      message = JSON.stringify({nonce: boot.nonce, name: String(name),
                                args: args === undefined ? {} : args});
    } catch (e) {
      return Promise.reject(String(e));
    }
    return port.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });
  }

  const listeners = new Map();
  let nextId = 1;

  function listen(event, handler) {
    const name = String(event);
    return call('plugin:event|listen', {event: name}).then(() => {
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(id);
      };
    });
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
    setTitle: (title) => call('plugin:window|set_title', {title: String(title)}),
    setSize: (width, height) => call('plugin:window|set_size', {width, height}),
    setFullscreen: (on) => call('plugin:window|set_fullscreen', {on: !!on}),
    isFullscreen: () => call('plugin:window|is_fullscreen'),
    startDragging: () => call('plugin:window|start_dragging'),
    startResizeDragging: (edge) => call('plugin:window|start_resize_dragging', {edge}),
  };

  // Outside text goes into pages as text, never as markup.
  function text(element, value) {
    element.textContent = value === undefined || value === null ? '' : String(value);
    return element;
  }
  function el(tag, value, className) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    return text(node, value);
  }

  const api = Object.freeze({
    invoke: call,
    listen: listen,
    emit: (event, payload) => call('plugin:event|emit', {event: String(event), payload}),
    emitTo: (target, event, payload) =>
        call('plugin:event|emit_to', {target: String(target), event: String(event), payload}),
    window: Object.freeze(current),
    dialog: Object.freeze({
      open: (options) => call('plugin:dialog|open', options || {}),
      save: (options) => call('plugin:dialog|save', options || {}),
    }),
    openUrl: (url) => call('plugin:opener|open_url', {url: String(url)}),
    text: text,
    el: el,
  });

  Object.defineProperty(window, '__LUMRA__', {value: api});
  Object.defineProperty(window, '__LUMRA_EVENT__', {value: deliver});
  if (!('invoke' in window)) window.invoke = call;
  if (!('listen' in window)) window.listen = listen;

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
