// The language pair and the meeting's clock after the state word.

(function (root) {
  'use strict';

  const PAIR_STATES = ['listening', 'paused', 'waiting'];

  function two(n) {
    return (n < 10 ? '0' : '') + n;
  }

  // "4:05", and "1:02:09" from one hour on.
  function elapsedText(ms) {
    const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return h ? h + ':' + two(m) + ':' + two(s % 60) : m + ':' + two(s % 60);
  }

  function unset(v) {
    return v === undefined || v === null || v === '' || v === 'auto';
  }

  // Whether the heard side is left to automatic recognition.
  function heardAuto(settings) {
    const s = settings || {};
    if (s.profile === 'viewing') return unset(s.viewing_language) && !s.viewing_corrected;
    if (s.profile === 'talk') return false;
    return unset(s.other_language) && unset(s.meeting_pinned);
  }

  function pairText(settings, pair, t, name) {
    const s = settings || {};
    const p = pair || {};
    if (!p.source && !p.target) return '';
    const lead = s.profile === 'viewing' ? t('modes.watching.name') + ' · ' : '';
    if (p.as_heard || !p.target || p.source === p.target) return lead + name(p.source || p.target);
    const from = heardAuto(s) ? t('room.live.auto') : name(p.source);
    return lead + t('room.live.pair', {from, to: name(p.target)});
  }

  // What shows for an engine state; the captions window names a video's language in
  // its own pill instead, and shows the pair while loading from the settings.
  function liveStatusParts(o) {
    const s = o || {};
    const running = PAIR_STATES.includes(s.state) || (s.captions && s.state === 'loading');
    return {
      pair: running && !(s.captions && s.watching),
      clock: s.since !== null && s.since !== undefined &&
          (PAIR_STATES.includes(s.state) || s.state === 'loading'),
    };
  }

  function mountLiveStatus(after, options) {
    const o = options || {};
    const t = o.t;
    const name = o.name || ((c) => String(c || '').toUpperCase());
    const now = o.now || (() => Date.now());
    const doc = after.ownerDocument;
    const win = doc.defaultView;
    const pairEl = doc.createElement('button');
    pairEl.type = 'button';
    pairEl.id = 'live-pair';
    pairEl.className = 'live-pair';
    pairEl.hidden = true;
    const clockEl = doc.createElement('span');
    clockEl.id = 'live-clock';
    clockEl.className = 'live-clock';
    clockEl.hidden = true;
    after.after(pairEl, clockEl);
    pairEl.addEventListener('click', () => {
      if (o.invoke) Promise.resolve(o.invoke('open_window', {label: 'settings', page: 'general'}))
          .catch(() => {});
    });

    // Where the web view draws without compositing (the native side says so before the
    // page loads), WebKit draws a change of a text node's characters at its next display
    // frame, and its display link then wakes both processes for about twenty frames more;
    // a new text node is drawn by a plain repaint. So there the digits on screen are a text
    // node of the clock's own shadow tree, replaced each second, which no watcher of the
    // page's nodes sees; the clock's own text goes on changing, undrawn, for what reads it.
    const flat = o.flat === undefined ? win.LUMRA_FLAT_DRAWING === true : !!o.flat;
    const shown = flat && clockEl.attachShadow ? clockEl.attachShadow({mode: 'open'}) : null;

    let settings = {};
    let pair = null;
    let state = null;
    let since = null;
    let timer = null;

    // Each second only the text node's characters change: no node is replaced, so the
    // watchers of the status row's children are not woken.
    function tick() {
      const text = elapsedText(now() - since);
      const node = clockEl.firstChild;
      if (node && node.nodeType === 3 && !node.nextSibling) {
        if (node.data === text) return;
        node.data = text;
      } else {
        clockEl.textContent = text;
      }
      if (shown) shown.replaceChildren(text);
    }

    function redraw() {
      const parts = liveStatusParts({
        state, captions: o.captions !== false, watching: settings.profile === 'viewing', since,
      });
      const text = parts.pair ? pairText(settings, pair, t, name) : '';
      pairEl.textContent = text;
      pairEl.title = t('captions.pair_tip');
      pairEl.hidden = !text;
      clockEl.hidden = !parts.clock;
      if (parts.clock) {
        tick();
        if (timer === null) timer = win.setInterval(tick, 1000);
      } else if (timer !== null) {
        win.clearInterval(timer);
        timer = null;
      }
    }

    return {
      draw(s, p) {
        settings = s || {};
        if (p) pair = p;
        redraw();
      },
      // `from`: the meeting's first listening as the core names it (ms since 1970), so a
      // window opened mid-meeting shows the meeting's time, not its own.
      state(e, from) {
        state = e;
        if (e === 'listening' && Number(from) > 0) since = Number(from);
        else if (e === 'listening' && since === null) since = now();
        if (e === 'stopped' || e === 'failed') since = null;
        redraw();
      },
      get pair() {
        return pair;
      },
    };
  }

  const api = {elapsedText, heardAuto, pairText, liveStatusParts, mountLiveStatus};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
