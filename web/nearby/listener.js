// The listener page of a talk: pick a caption language, read the talk in it, hear the
// translated lines read aloud, raise a hand. Plain ES5 with XMLHttpRequest, so that older
// phone browsers run it; it keeps nothing but a random listener id for the tab, and every
// outside text goes in as text.

(function (root) {
  'use strict';

  var doc = root.document;
  var html = doc.documentElement;
  if (!html.getAttribute('data-base')) return;

  var SHOWN = 3;
  var GIVE_UP_MS = 30000;
  var GIVE_UP_MIN = 3;
  var WAIT_MS = 5000;
  var QUEUED = 2;
  var CLIP_MS = 8000;
  var HAND_MS = 5000;
  var WORD_KEYS = ['waiting', 'ended', 'offline', 'full', 'listen', 'mute', 'hand', 'lower', 'raised', 'taken'];

  var base = html.getAttribute('data-base');
  var words = {};
  for (var w = 0; w < WORD_KEYS.length; w++) words[WORD_KEYS[w]] = html.getAttribute('data-' + WORD_KEYS[w]) || '';
  var madeLocal = html.getAttribute('data-made-local') || '';
  var madeServer = html.getAttribute('data-made-server') || '';
  var onServer = html.getAttribute('data-on-server') === '1';

  function $(id) { return doc.getElementById(id); }
  var dot = $('dot');
  var status = $('status');
  var change = $('change');
  var chosen = $('chosen');
  var made = $('made');
  var pick = $('pick');
  var langs = $('langs');
  var pageLang = $('page-lang');
  var select = $('words');
  var captions = $('captions');
  var prev = $('prev');
  var cur = $('cur');
  var handNote = $('hand-note');
  var keep = $('keep');
  var tools = $('tools');
  var listenButton = $('listen');
  var handButton = $('hand');
  var title = status.textContent;

  function newId() {
    return Math.random().toString(36).slice(2, 12).replace(/[^a-z0-9]/g, '') || 'l';
  }

  function listenerId() {
    var kept = null;
    try {
      kept = root.sessionStorage.getItem('lumra-listener');
    } catch (e) {
      kept = null;
    }
    if (kept && /^[a-z0-9]{1,32}$/.test(kept)) return kept;
    var fresh = newId();
    try {
      root.sessionStorage.setItem('lumra-listener', fresh);
    } catch (e) {
      // Private browsing: a new listener on every load.
    }
    return fresh;
  }

  var id = listenerId();
  var language = null;
  var speaks = false;
  var rev = -1;
  var failures = 0;
  var ended = false;
  var round = 0;
  var lastAnswer = Date.now();
  var listening = false;
  var queue = [];
  var playing = null;
  // The highest line id queued or shown before listening; a run's first line is id 0.
  var heard = -1;
  var speaking = null;
  var last = null;
  var hand = 'down';
  var folded = false;
  var foldedOnce = false;
  var player = null;
  var playingUrl = null;

  function text(el, value) {
    el.textContent = value;
  }

  function note(value) {
    text(cur, value);
    cur.className = 'note';
    cur.removeAttribute('lang');
  }

  function clear(el) {
    while (el.firstChild) el.removeChild(el.firstChild);
  }

  function showMade() {
    text(made, onServer ? madeServer : madeLocal);
    made.className = folded ? 'folded' : '';
  }

  function showListen() {
    listenButton.hidden = !speaks;
    text(listenButton, listening ? words.mute : words.listen);
    listenButton.className = listening ? 'on' : '';
    keep.hidden = !listening;
  }

  function showHand(state) {
    hand = state === 'raised' || state === 'taken' ? state : 'down';
    text(handButton, hand === 'down' ? words.hand : words.lower);
    handButton.className = hand === 'down' ? '' : 'on';
    handNote.hidden = hand === 'down' || captions.hidden;
    if (hand === 'taken') {
      text(handNote, words.taken);
      handNote.className = 'taken';
    } else {
      text(handNote, hand === 'raised' ? words.raised : '');
      handNote.className = '';
    }
  }

  function setLine(el, line, cls) {
    var classes = [];
    if (cls) classes.push(cls);
    if (line.wait === true) classes.push('wait');
    if (line.id === speaking) classes.push('speaking');
    el.textContent = typeof line.text === 'string' ? line.text : '';
    el.className = classes.join(' ');
    if (typeof line.lang === 'string' && line.lang) el.setAttribute('lang', line.lang);
    else el.removeAttribute('lang');
  }

  function draw() {
    if (!last) return;
    var lines = Array.isArray(last.lines) ? last.lines : [];
    var draft = last.draft && typeof last.draft === 'object' ? last.draft : null;
    var earlier = draft ? lines.slice() : lines.slice(0, -1);
    var current = draft || (lines.length ? lines[lines.length - 1] : null);
    clear(prev);
    for (var i = Math.max(0, earlier.length - SHOWN); i < earlier.length; i++) {
      var div = doc.createElement('div');
      setLine(div, earlier[i]);
      prev.appendChild(div);
    }
    if (current) setLine(cur, current, draft ? 'draft' : '');
    else note(words.waiting);
  }

  function applyLook(look) {
    if (!look || typeof look !== 'object') return;
    var keys = ['font', 'spacing', 'contrast'];
    for (var i = 0; i < keys.length; i++) {
      var v = look[keys[i]];
      if (typeof v === 'string' && v !== html.getAttribute('data-' + keys[i])) html.setAttribute('data-' + keys[i], v);
    }
    if (root.PageTheme) root.PageTheme.apply(look.theme, html.getAttribute('data-contrast'));
  }

  function stopListening() {
    listening = false;
    queue = [];
    if (player) player.pause();
    speaking = null;
    showListen();
    draw();
  }

  function end() {
    ended = true;
    round++;
    stopListening();
    dot.className = 'dot';
    text(status, title);
    pick.hidden = true;
    change.hidden = true;
    tools.hidden = true;
    handNote.hidden = true;
    captions.hidden = false;
    clear(prev);
    note(words.ended);
  }

  function send(method, url, timeout, blob, done) {
    var xhr = new root.XMLHttpRequest();
    var finished = false;
    var finish = function (ok) {
      if (finished) return;
      finished = true;
      done(ok ? xhr.status : 0, xhr);
    };
    xhr.open(method, url, true);
    xhr.timeout = timeout;
    if (blob) xhr.responseType = 'blob';
    xhr.onload = function () { finish(true); };
    xhr.onerror = function () { finish(false); };
    xhr.ontimeout = function () { finish(false); };
    xhr.onabort = function () { finish(false); };
    xhr.send(null);
  }

  function parse(xhr) {
    try {
      var body = JSON.parse(xhr.responseText);
      return body && typeof body === 'object' ? body : null;
    } catch (e) {
      return null;
    }
  }

  function queueClips(answer) {
    var lines = Array.isArray(answer.lines) ? answer.lines : [];
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i];
      if (typeof line.audio !== 'number' || typeof line.id !== 'number' || line.id <= heard) continue;
      heard = line.id;
      if (listening) queue.push(line.id);
    }
    while (queue.length > QUEUED) queue.shift();
    playNext();
  }

  function donePlaying() {
    speaking = null;
    playing = null;
    if (playingUrl && root.URL && root.URL.revokeObjectURL) root.URL.revokeObjectURL(playingUrl);
    playingUrl = null;
    draw();
    playNext();
  }

  function playNext() {
    if (!listening || playing !== null || !queue.length) return;
    var line = queue.shift();
    var mine = round;
    playing = line;
    send('GET', base + 'audio?v=' + id + '&lang=' + encodeURIComponent(language) + '&line=' + line, CLIP_MS, true,
      function (code, xhr) {
        if (mine !== round) return;
        if (code !== 200 || !listening || !xhr.response) {
          playing = null;
          playNext();
          return;
        }
        speaking = line;
        draw();
        playingUrl = root.URL.createObjectURL(xhr.response);
        player.onended = donePlaying;
        player.onerror = donePlaying;
        player.src = playingUrl;
        var started = player.play();
        if (started && typeof started.then === 'function') started.then(null, donePlaying);
      });
  }

  function poll(mine) {
    if (ended || mine !== round) return;
    var left = GIVE_UP_MS - (Date.now() - lastAnswer);
    var url = base + 'captions?v=' + id + '&lang=' + encodeURIComponent(language) + '&rev=' + rev +
      (listening ? '&audio=1' : '');
    send('GET', url, Math.max(1000, Math.min(WAIT_MS, left)), false, function (code, xhr) {
      if (ended || mine !== round) return;
      var next = function (ms) { root.setTimeout(function () { poll(mine); }, ms); };
      if (code === 200) {
        failures = 0;
        lastAnswer = Date.now();
        dot.className = 'dot on';
        text(status, title);
        var body = parse(xhr);
        if (body && body.full) {
          rev = -1;
          clear(prev);
          note(words.full);
          tools.hidden = true;
          next(5000);
          return;
        }
        tools.hidden = false;
        if (body) {
          showHand(typeof body.hand === 'string' ? body.hand : 'down');
          if (body.server === true || body.server === false) onServer = body.server;
          if (!foldedOnce && Array.isArray(body.lines)) {
            foldedOnce = true;
            folded = true;
          }
          showMade();
          applyLook(body.look);
          if (body.rev !== rev && body.lines) {
            rev = body.rev;
            last = body;
            draw();
            queueClips(body);
          }
        }
        next(800);
      } else if (code === 404) {
        end();
      } else if (code === 429) {
        lastAnswer = Date.now();
        next(2000);
      } else {
        failures++;
        if (failures >= GIVE_UP_MIN && Date.now() - lastAnswer >= GIVE_UP_MS) {
          end();
          return;
        }
        if (failures >= GIVE_UP_MIN) {
          dot.className = 'dot warn';
          text(status, words.offline);
        }
        next(2000);
      }
    });
  }

  function choose(button) {
    language = button.getAttribute('data-lang');
    speaks = button.getAttribute('data-speech') === '1';
    text(chosen, button.getAttribute('data-name') || language);
    rev = -1;
    failures = 0;
    lastAnswer = Date.now();
    heard = -1;
    last = null;
    round++;
    stopListening();
    pick.hidden = true;
    captions.hidden = false;
    change.hidden = false;
    clear(prev);
    note(words.waiting);
    showHand(hand);
    poll(round);
  }

  function backToList() {
    round++;
    stopListening();
    captions.hidden = true;
    change.hidden = true;
    tools.hidden = true;
    handNote.hidden = true;
    pick.hidden = false;
  }

  // Phones play sound only after a tap: a silent clip starts the player in the tap.
  function silentClip() {
    var bytes = [82, 73, 70, 70, 38, 0, 0, 0, 87, 65, 86, 69, 102, 109, 116, 32, 16, 0, 0, 0, 1, 0, 1, 0,
      128, 62, 0, 0, 0, 125, 0, 0, 2, 0, 16, 0, 100, 97, 116, 97, 2, 0, 0, 0, 0, 0];
    return new root.Blob([new root.Uint8Array(bytes)], {type: 'audio/wav'});
  }

  function toggleListening() {
    if (listening) {
      stopListening();
      return;
    }
    if (!player) player = new root.Audio();
    try {
      player.src = root.URL.createObjectURL(silentClip());
      var started = player.play();
      if (started && typeof started.then === 'function') started.then(null, function () {});
    } catch (e) {
      // Without sound the captions go on.
    }
    var lines = last && Array.isArray(last.lines) ? last.lines : [];
    for (var i = 0; i < lines.length; i++) {
      if (typeof lines[i].id === 'number' && lines[i].id > heard) heard = lines[i].id;
    }
    listening = true;
    rev = -1;
    showListen();
  }

  function toggleHand() {
    send('POST', base + 'hand?v=' + id + '&up=' + (hand === 'down' ? '1' : '0'), HAND_MS, false,
      function (code, xhr) {
        var body = code === 200 ? parse(xhr) : null;
        if (body && typeof body.hand === 'string') showHand(body.hand);
      });
  }

  function showPack(p) {
    for (var i = 0; i < WORD_KEYS.length; i++) {
      if (typeof p[WORD_KEYS[i]] === 'string' && p[WORD_KEYS[i]] !== '') words[WORD_KEYS[i]] = p[WORD_KEYS[i]];
    }
    if (typeof p.made === 'string' && p.made) madeLocal = p.made;
    if (typeof p.made_server === 'string' && p.made_server) madeServer = p.made_server;
    if (typeof p.title === 'string' && p.title) title = p.title;
    root.PageWords.show(p, select);
    if (!dot.className.match(/warn/)) text(status, title);
    else text(status, words.offline);
    showMade();
    showListen();
    showHand(hand);
    if (ended) note(words.ended);
    else if (!last && !captions.hidden && cur.className === 'note') note(words.waiting);
  }

  langs.onclick = function (e) {
    var t = e.target;
    while (t && t !== langs && t.tagName !== 'BUTTON') t = t.parentNode;
    if (t && t !== langs && !ended) choose(t);
  };
  change.onclick = function () { if (!ended) backToList(); };
  listenButton.onclick = toggleListening;
  handButton.onclick = toggleHand;
  made.onclick = function () {
    if (!foldedOnce) return;
    folded = !folded;
    showMade();
  };

  if (root.PageTheme) root.PageTheme.apply(html.getAttribute('data-theme'), html.getAttribute('data-contrast'));
  if (root.PageWords) {
    var packs = root.PageWords.packs(doc);
    if (packs.length) {
      var pack = root.PageWords.choose(packs);
      root.PageWords.picker(select, packs, pack, showPack);
      pageLang.hidden = select.hidden;
      if (pack) showPack(pack);
    }
  }
  showMade();
  showListen();
  showHand('down');
})(typeof window !== 'undefined' ? window : this);
