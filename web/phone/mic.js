// The phone's microphone: joining with a name and a reading language, sending 16 kHz
// audio while the button is held (or hands-free), and reading the meeting's captions once
// a second. Every outside text reaches the page as text.

(function (root) {
  'use strict';

  var RATE = 16000;
  var PIECE = 4000;
  var MOST = 16000;

  // Averages the input down to 16 kHz; `carry` keeps the unused input and the position.
  function resample(carry, block, inputRate) {
    var input = carry.rest.concat(Array.prototype.slice.call(block));
    var step = inputRate / RATE;
    var pos = carry.pos;
    var out = [];
    while (Math.floor(pos + step) <= input.length) {
      var from = Math.floor(pos);
      var to = Math.floor(pos + step);
      var value;
      if (to <= from) {
        value = input[from];
      } else {
        var sum = 0;
        for (var i = from; i < to; i++) sum += input[i];
        value = sum / (to - from);
      }
      out.push(value);
      pos += step;
    }
    var used = Math.floor(pos);
    carry.rest = input.slice(used);
    carry.pos = pos - used;
    return out;
  }

  function toInt16(samples) {
    var out = new Int16Array(samples.length);
    for (var i = 0; i < samples.length; i++) {
      var v = Math.floor(samples[i] * 32767 + 0.5);
      out[i] = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    }
    return out;
  }

  // The first `count` samples of the queue, taken out (splitting an array when needed).
  function take(queue, count) {
    var out = new Int16Array(count);
    var at = 0;
    while (at < count && queue.list.length) {
      var head = queue.list[0];
      var n = Math.min(head.length, count - at);
      out.set(head.subarray(0, n), at);
      at += n;
      if (n === head.length) queue.list.shift();
      else queue.list[0] = head.subarray(n);
    }
    queue.total -= at;
    return at === count ? out : out.subarray(0, at);
  }

  function micProblem(name) {
    if (name === 'NotAllowedError' || name === 'PermissionDeniedError' || name === 'SecurityError') return 'no-mic';
    if (name === 'NotFoundError' || name === 'DevicesNotFoundError' || name === 'OverconstrainedError') return 'mic-missing';
    if (name === 'NotReadableError' || name === 'TrackStartError' || name === 'AbortError') return 'mic-busy';
    return 'mic-failed';
  }

  function start() {
    var doc = root.document;
    var html = doc.documentElement;
    var base = html.getAttribute('data-base') || './';
    var el = function (id) { return doc.getElementById(id); };
    var packs = root.PageWords.packs(doc);
    var pack = root.PageWords.choose(packs);
    var s = {lang: '', token: '', rev: null, gone: false, held: false, free: false, ending: false,
      busy: false, queue: {list: [], total: 0}, carry: {rest: [], pos: 0}, problem: null,
      stream: null, context: null, status: 'idle'};

    function word(name) {
      var key = name.replace(/-/g, '_');
      if (key === 'made_local') key = 'made';
      if (pack && typeof pack[key] === 'string' && pack[key] !== '') return pack[key];
      return html.getAttribute('data-' + name) || '';
    }

    function sends() {
      var p = el('sends');
      if (!pack || typeof pack.sends !== 'string') return;
      while (p.firstChild) p.removeChild(p.firstChild);
      var parts = pack.sends.split('{pc}');
      for (var i = 0; i < parts.length; i++) {
        if (i > 0) {
          var b = doc.createElement('b');
          b.textContent = html.getAttribute('data-pc') || '';
          p.appendChild(b);
        }
        p.appendChild(doc.createTextNode(parts[i]));
      }
    }

    function showPack(p) {
      pack = p;
      root.PageWords.show(p, el('words'));
      sends();
      if (s.problem) note('join-note', s.problem);
      setStatus(s.status);
    }

    function note(id, name) {
      var n = el(id);
      n.textContent = word(name);
      n.hidden = false;
    }

    function setStatus(status) {
      s.status = status;
      var dot = el('dot');
      dot.className = 'dot ' + status;
      var text = status === 'on' ? word('on-air') : status === 'wait' ? word('waiting')
        : status === 'offline' ? word('offline') : '';
      el('status').textContent = text;
      var talk = el('talk');
      talk.classList.remove('on');
      talk.classList.remove('wait');
      if (status === 'on' || status === 'wait') talk.classList.add(status);
    }

    function closeMic() {
      if (s.stream) s.stream.getTracks().forEach(function (t) { t.stop(); });
      if (s.context && s.context.close) s.context.close();
      s.stream = null;
      s.context = null;
    }

    function end() {
      s.gone = true;
      s.token = '';
      closeMic();
      el('join').hidden = true;
      el('room').hidden = true;
      note('note', 'ended');
    }

    function url(route, query) {
      return base + route + (query ? '?' + query : '');
    }

    function send() {
      if (s.busy || s.gone || !s.token) return;
      var releasing = s.ending && !s.free;
      if (s.queue.total < PIECE && !releasing) return;
      var endFlag = releasing && s.queue.total <= MOST;
      var body = take(s.queue, Math.min(s.queue.total, MOST));
      if (endFlag) s.ending = false;
      s.busy = true;
      var query = 'd=' + s.token + '&end=' + (endFlag ? 1 : 0) + '&free=' + (s.free ? 1 : 0);
      fetch(url('audio', query), {method: 'POST', body: body.buffer.slice(body.byteOffset,
        body.byteOffset + body.byteLength), cache: 'no-store'}).then(function (r) {
        if (r.status === 403) { end(); return null; }
        return r.ok ? r.json() : null;
      }).then(function (answer) {
        if (answer && typeof answer.status === 'string' && !s.gone) setStatus(answer.status);
      }, function () {
        if (!s.gone) setStatus('offline');
      }).then(function () {
        s.busy = false;
        if (s.queue.total >= PIECE || (s.ending && !s.free)) send();
      });
    }

    function onBlock(block, inputRate) {
      if (!s.token || s.gone || !(s.held || s.free)) {
        s.carry = {rest: [], pos: 0};
        return;
      }
      var samples = toInt16(resample(s.carry, block, inputRate));
      if (samples.length) {
        s.queue.list.push(samples);
        s.queue.total += samples.length;
      }
      if (s.queue.total >= PIECE) send();
    }

    function render(answer) {
      if (typeof answer.status === 'string') setStatus(answer.status);
      if (typeof answer.server === 'boolean') {
        var made = doc.querySelectorAll('p.made');
        for (var i = 0; i < made.length; i++) {
          made[i].textContent = word(answer.server ? 'made-server' : 'made-local');
        }
      }
      if (typeof answer.theme === 'string') root.PageTheme.apply(answer.theme, 'auto');
      if (!Array.isArray(answer.lines)) return;
      s.rev = answer.rev;
      var lines = el('lines');
      while (lines.firstChild) lines.removeChild(lines.firstChild);
      answer.lines.forEach(function (line) {
        var div = doc.createElement('div');
        div.className = 'line' + (line.mine ? ' mine' : '') + (line.wait ? ' wait' : '');
        if (typeof line.lang === 'string') div.setAttribute('lang', line.lang);
        var who = doc.createElement('b');
        who.textContent = line.mine ? word('you') : String(line.who || '');
        div.appendChild(who);
        div.appendChild(doc.createTextNode(String(line.text || '')));
        lines.appendChild(div);
      });
      var partial = el('partial');
      if (answer.partial && typeof answer.partial.text === 'string') {
        partial.textContent = answer.partial.text;
        partial.hidden = false;
      } else {
        partial.textContent = '';
        partial.hidden = true;
      }
    }

    function poll() {
      if (s.gone) return;
      var query = 'd=' + s.token + '&lang=' + encodeURIComponent(s.lang) +
        (s.rev === null ? '' : '&rev=' + s.rev);
      fetch(url('captions', query), {cache: 'no-store'}).then(function (r) {
        if (r.status === 403 || r.status === 404) { end(); return null; }
        return r.ok ? r.json() : null;
      }).then(function (answer) {
        if (answer && !s.gone) render(answer);
      }, function () {
        if (!s.gone) setStatus('offline');
      }).then(function () {
        if (!s.gone) root.setTimeout(poll, 1000);
      });
    }

    function otherButton() {
      var buttons = el('langs').querySelectorAll('button');
      for (var i = 0; i < buttons.length; i++) {
        if (buttons[i].getAttribute('data-lang') !== s.lang) return buttons[i];
      }
      return buttons[0];
    }

    function openMic() {
      var media = root.navigator.mediaDevices;
      if (!media || !media.getUserMedia) return Promise.reject({name: 'NotSupportedError'});
      return media.getUserMedia({audio: {channelCount: 1, echoCancellation: true,
        noiseSuppression: true, autoGainControl: false}}).then(function (stream) {
        s.stream = stream;
        var Ctx = root.AudioContext || root.webkitAudioContext;
        var context = new Ctx();
        s.context = context;
        var source = context.createMediaStreamSource(stream);
        var node = context.createScriptProcessor(4096, 1, 1);
        var mute = context.createGain();
        mute.gain.value = 0;
        node.onaudioprocess = function (e) {
          onBlock(e.inputBuffer.getChannelData(0), context.sampleRate);
        };
        source.connect(node);
        node.connect(mute);
        mute.connect(context.destination);
        if (context.resume) context.resume();
      });
    }

    function join() {
      var button = el('join-button');
      button.disabled = true;
      openMic().then(function () {
        s.problem = null;
        el('join-note').hidden = true;
        var name = String(el('name').value || '').slice(0, 24);
        return fetch(url('join', 'lang=' + encodeURIComponent(s.lang)),
          {method: 'POST', body: name, cache: 'no-store'}).then(function (r) {
          return r.ok ? r.json() : null;
        }).then(function (answer) {
          if (!answer) return;
          if (answer.full) {
            closeMic();
            note('join-note', 'full');
            return;
          }
          if (typeof answer.token !== 'string') return;
          s.token = answer.token;
          el('join').hidden = true;
          el('room').hidden = false;
          var other = otherButton();
          if (other) el('lang').textContent = other.textContent;
          setStatus('idle');
          poll();
        }, function () {
          button.disabled = false;
          setStatus('offline');
        });
      }, function (error) {
        closeMic();
        s.problem = micProblem(error && error.name);
        note('join-note', s.problem);
        button.disabled = false;
      });
    }

    function press(e) {
      if (s.free || !s.token) return;
      e.preventDefault();
      if (e.pointerId !== undefined && e.target.setPointerCapture) {
        try { e.target.setPointerCapture(e.pointerId); } catch (ignored) { /* no capture */ }
      }
      s.held = true;
      s.ending = false;
      el('talk').classList.add('held');
    }

    function release() {
      if (s.free || !s.token || !s.held) return;
      s.held = false;
      s.ending = true;
      el('talk').classList.remove('held');
      send();
    }

    var langButtons = el('langs').querySelectorAll('button');
    Array.prototype.forEach.call(langButtons, function (b) {
      b.addEventListener('click', function () {
        s.lang = b.getAttribute('data-lang');
        Array.prototype.forEach.call(langButtons, function (o) { o.classList.remove('on'); });
        b.classList.add('on');
        el('join-button').disabled = false;
      });
    });
    el('join-button').addEventListener('click', join);
    var talk = el('talk');
    talk.addEventListener('pointerdown', press);
    ['pointerup', 'pointercancel', 'lostpointercapture'].forEach(function (n) {
      talk.addEventListener(n, release);
    });
    talk.addEventListener('contextmenu', function (e) { e.preventDefault(); });
    doc.addEventListener('visibilitychange', function () {
      if (doc.visibilityState === 'hidden') release();
    });
    el('free').addEventListener('change', function () {
      s.free = el('free').checked;
      talk.disabled = s.free;
      if (!s.free) s.queue = {list: [], total: 0};
    });
    el('lang').addEventListener('click', function () {
      var other = otherButton();
      if (!other) return;
      s.lang = other.getAttribute('data-lang');
      s.rev = null;
      var next = otherButton();
      if (next) el('lang').textContent = next.textContent;
    });
    el('leave').addEventListener('click', function () {
      var token = s.token;
      end();
      fetch(url('leave', 'd=' + token), {method: 'POST', body: '', cache: 'no-store'})
        .catch(function () { /* the answer does not matter */ });
    });

    root.PageWords.picker(el('words'), packs, pack, showPack);
    if (pack) showPack(pack);
    root.PageTheme.apply(html.getAttribute('data-theme'), 'auto');
  }

  var api = {PhoneMic: {resample: resample, toInt16: toInt16, take: take, micProblem: micProblem,
    start: start, RATE: RATE, PIECE: PIECE, MOST: MOST}};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.PhoneMic = api.PhoneMic;
  if (root.document && root.document.getElementById('join')) start();
})(typeof window !== 'undefined' ? window : this);
