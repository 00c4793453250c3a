// The viewer page of a screen in the room: polls the sharing's captions, shows the
// current line large with up to three earlier lines above it, follows the host's caption
// look, and ends for good when sharing stops. After 30 s without an answer it says that
// contact was lost and keeps asking, slowly, until the computer answers again. Plain ES5 with XMLHttpRequest, so that
// older TV and phone browsers run it; caption text only ever goes in as text.

(function (root) {
  'use strict';

  var doc = root.document;
  var html = doc.documentElement;
  if (!html.getAttribute('data-base')) return;

  var SHOWN = 3;
  var GIVE_UP_MS = 30000;
  var GIVE_UP_MIN = 3;
  var WAIT_MS = 5000;
  var SLOW_MS = 10000;

  var base = html.getAttribute('data-base');
  var words = {
    waiting: html.getAttribute('data-waiting') || '',
    ended: html.getAttribute('data-ended') || '',
    offline: html.getAttribute('data-offline') || '',
    lost: html.getAttribute('data-lost') || ''
  };
  var dot = doc.getElementById('dot');
  var status = doc.getElementById('status');
  var made = doc.getElementById('made');
  var prev = doc.getElementById('prev');
  var cur = doc.getElementById('cur');
  var title = status ? status.textContent : '';

  var id = Math.random().toString(36).slice(2, 12).replace(/[^a-z0-9]/g, '') || 'v';
  var rev = -1;
  var failures = 0;
  var ended = false;
  var lost = false;
  var lastAnswer = Date.now();

  function setLine(el, line, cls) {
    el.textContent = typeof line.text === 'string' ? line.text : '';
    el.className = cls || '';
    if (typeof line.lang === 'string' && line.lang) el.setAttribute('lang', line.lang);
    else el.removeAttribute('lang');
  }

  function note(text) {
    cur.textContent = text;
    cur.className = 'note';
    cur.removeAttribute('lang');
  }

  function draw(answer) {
    var lines = Array.isArray(answer.lines) ? answer.lines : [];
    var draft = answer.draft && typeof answer.draft === 'object' ? answer.draft : null;
    var earlier = draft ? lines.slice() : lines.slice(0, -1);
    var current = draft || (lines.length ? lines[lines.length - 1] : null);
    while (prev.firstChild) prev.removeChild(prev.firstChild);
    var from = Math.max(0, earlier.length - SHOWN);
    for (var i = from; i < earlier.length; i++) {
      var div = doc.createElement('div');
      setLine(div, earlier[i]);
      prev.appendChild(div);
    }
    if (current) setLine(cur, current, draft ? 'draft' : '');
    else note(words.waiting);
  }

  function applyLook(answer) {
    if (answer.server === true && made) made.textContent = html.getAttribute('data-made-server') || '';
    if (answer.server === false && made) made.textContent = html.getAttribute('data-made-local') || '';
    var look = answer.look && typeof answer.look === 'object' ? answer.look : null;
    if (!look) return;
    var keys = ['font', 'spacing', 'contrast'];
    for (var i = 0; i < keys.length; i++) {
      var v = look[keys[i]];
      if (typeof v === 'string' && v !== html.getAttribute('data-' + keys[i])) {
        html.setAttribute('data-' + keys[i], v);
      }
    }
    if (root.PageTheme) root.PageTheme.apply(look.theme, html.getAttribute('data-contrast'));
  }

  function end() {
    ended = true;
    var e = doc.createEvent('Event');
    e.initEvent('nearby-ended', false, false);
    doc.dispatchEvent(e);
    dot.className = 'dot';
    status.textContent = title;
    while (prev.firstChild) prev.removeChild(prev.firstChild);
    note(words.ended);
  }

  // Sharing may still go on (a network gap, a full server): the screen says so and waits.
  function loseContact() {
    lost = true;
    rev = -1;  // the first answer after the gap is drawn in full
    dot.className = 'dot warn';
    status.textContent = words.offline;
    while (prev.firstChild) prev.removeChild(prev.firstChild);
    note(words.lost);
  }

  function answered(xhr) {
    if (ended) return;
    if (xhr.status === 200) {
      lost = false;
      failures = 0;
      lastAnswer = Date.now();
      dot.className = 'dot on';
      status.textContent = title;
      var answer = null;
      try {
        answer = JSON.parse(xhr.responseText);
      } catch (e) {
        answer = null;
      }
      if (answer && typeof answer === 'object') {
        applyLook(answer);
        if (answer.rev !== rev && answer.lines) {
          rev = answer.rev;
          draw(answer);
        }
      }
      root.setTimeout(poll, 800);
      return;
    }
    if (xhr.status === 404) {
      end();
      return;
    }
    failed();
  }

  function failed() {
    if (ended) return;
    failures++;
    if (!lost && failures >= GIVE_UP_MIN && Date.now() - lastAnswer >= GIVE_UP_MS) loseContact();
    if (lost) {
      root.setTimeout(poll, SLOW_MS);
      return;
    }
    if (failures >= GIVE_UP_MIN) {
      dot.className = 'dot warn';
      status.textContent = words.offline;
    }
    root.setTimeout(poll, 2000);
  }

  function poll() {
    if (ended) return;
    var left = GIVE_UP_MS - (Date.now() - lastAnswer);
    var xhr = new root.XMLHttpRequest();
    var done = false;
    var finish = function (ok) {
      if (done) return;
      done = true;
      if (ok) answered(xhr);
      else failed();
    };
    xhr.open('GET', base + 'captions?v=' + id + '&rev=' + rev, true);
    xhr.timeout = lost ? WAIT_MS : Math.max(1000, Math.min(WAIT_MS, left));
    xhr.onload = function () { finish(true); };
    xhr.onerror = function () { finish(false); };
    xhr.ontimeout = function () { finish(false); };
    xhr.onabort = function () { finish(false); };
    xhr.send();
  }

  if (root.PageTheme) root.PageTheme.apply(html.getAttribute('data-theme'), html.getAttribute('data-contrast'));
  poll();
})(typeof window !== 'undefined' ? window : this);
