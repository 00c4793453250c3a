// The viewer page's confirmation controls: a browser that opts in may be sent one
// translated line to confirm, answers "correct" or "needs correction", and never keeps a
// card after an answer it did not expect. Plain ES5 with XMLHttpRequest; every outside
// text goes in as text.

(function (root) {
  'use strict';

  var doc = root.document;
  var html = doc.documentElement;
  var main = doc.querySelector('main');
  if (!main || !html.getAttribute('data-base')) return;

  var base = html.getAttribute('data-base');
  var POLL_MS = 1800;
  var WAIT_MS = 4000;
  var FALLBACK = {
    receive: 'Receive confirmation cards',
    code: 'Browser code',
    notice: 'The host receives your response. Nothing is saved.'
  };

  var Words = root.PageWords;
  var packs = Words ? Words.packs(doc) : [];
  var pack = Words ? Words.choose(packs) : null;
  var words = pack && pack.confirmation && typeof pack.confirmation === 'object' ? pack.confirmation : null;

  var section = doc.createElement('section');
  section.id = 'confirmation';
  section.setAttribute('aria-live', 'polite');
  main.appendChild(section);

  var state = {capability: '', code: '', card: null, busy: false, ended: false, opted: false,
    generation: 0, failed: false};

  function word(key) {
    var w = words && typeof words[key] === 'string' ? words[key] : '';
    return w || FALLBACK[key] || '';
  }

  function el(tag, text, cls) {
    var e = doc.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function draw() {
    while (section.firstChild) section.removeChild(section.firstChild);
    if (state.ended) return;
    if (!state.opted) {
      var receive = el('button', word('receive'), 'receive');
      receive.type = 'button';
      receive.onclick = function () {
        state.opted = true;
        draw();
        poll(state.generation);
      };
      section.appendChild(receive);
      return;
    }
    if (packs.length > 1 && Words) {
      var select = el('select', undefined, 'words');
      Words.picker(select, packs, pack, function (p) {
        pack = p;
        words = p.confirmation && typeof p.confirmation === 'object' ? p.confirmation : words;
        Words.show(p, select);
        draw();
      });
      section.appendChild(select);
    }
    if (state.code) section.appendChild(el('p', word('code') + ': ' + state.code.slice(0, 8), 'code'));
    if (state.failed) section.appendChild(el('p', word('unavailable'), 'failed'));
    var card = state.card;
    if (!card) return;
    var caption = card.caption || {};
    section.appendChild(el('p', word('notice'), 'notice'));
    section.appendChild(el('h2', word('title')));
    section.appendChild(el('p', word('meaning')));
    section.appendChild(el('p', word('original') + ': ' + String(caption.source || ''), 'source'));
    section.appendChild(el('p', word('translation') + ': ' + String(caption.target || ''), 'target'));
    if (card.response === 'correct' || card.response === 'needs-correction') {
      section.appendChild(el('p', word('answered') + ': ' +
        word(card.response === 'correct' ? 'correct' : 'needs'), 'answered'));
      return;
    }
    var choices = [['correct', 'correct'], ['needs', 'needs-correction']];
    for (var i = 0; i < choices.length; i++) {
      var b = el('button', word(choices[i][0]), 'choice');
      b.type = 'button';
      b.disabled = state.busy;
      b.setAttribute('data-choice', choices[i][1]);
      b.onclick = answerWith(choices[i][1]);
      section.appendChild(b);
    }
  }

  function request(method, route, body, generation, done) {
    var xhr = new root.XMLHttpRequest();
    var finished = false;
    var finish = function () {
      if (finished) return;
      finished = true;
      if (generation !== state.generation || state.ended) return;
      var data = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch (e) {
        data = null;
      }
      done(xhr.status, data);
    };
    xhr.open(method, base + route, true);
    xhr.timeout = WAIT_MS;
    if (state.capability) xhr.setRequestHeader('X-Lumra-Confirmation', state.capability);
    if (method === 'POST') xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.onload = finish;
    xhr.onerror = finish;
    xhr.ontimeout = finish;
    xhr.onabort = finish;
    xhr.send(body === undefined ? null : body);
  }

  function reset() {
    state.generation++;
    state.capability = '';
    state.code = '';
    state.card = null;
    state.busy = false;
    state.opted = false;
    draw();
  }

  function end() {
    state.generation++;
    state.ended = true;
    state.card = null;
    draw();
  }

  function poll(generation) {
    if (generation !== state.generation || state.ended) return;
    var join = !state.capability;
    request(join ? 'POST' : 'GET', join ? 'confirmation/join' : 'confirmation/poll',
      join ? '{}' : undefined, generation, function (status, data) {
        if (status === 404) return end();
        if (status === 409) return reset();
        if (status === 200 && data && typeof data === 'object') {
          if (!words && data.words && typeof data.words === 'object') words = data.words;
          if (typeof data.capability === 'string') state.capability = data.capability;
          if (typeof data.recipient === 'string') state.code = data.recipient;
          var card = data.card && typeof data.card === 'object' ? data.card : null;
          if (!card || !state.card || card.id !== state.card.id) state.failed = false;
          state.card = card;
        } else {
          state.card = null;
        }
        draw();
        root.setTimeout(function () { poll(generation); }, POLL_MS);
      });
  }

  function answerWith(choice) {
    return function () {
      var card = state.card;
      if (!card || state.busy) return;
      state.busy = true;
      draw();
      var body = JSON.stringify({card: card.id, revision: card.caption ? card.caption.revision : '',
        choice: choice});
      request('POST', 'confirmation/answer', body, state.generation, function (status, data) {
        state.busy = false;
        if (status === 409 && data && (data.error === 'confirmations-paused' || data.error === 'unauthorized')) {
          return reset();
        }
        if (status === 404) return end();
        if (status === 200 && state.card && state.card.id === card.id) {
          state.card.response = choice;
          state.failed = false;
        } else {
          state.card = null;
          state.failed = true;
        }
        draw();
      });
    };
  }

  doc.addEventListener('nearby-ended', end);
  draw();
})(typeof window !== 'undefined' ? window : this);
