// The phone's live screen, mounted by the room page on a phone: the Live, Notes and Ask
// tabs with the floating tab bar, the live chip with its wave bars and the status line,
// the glow that follows the voice, and the caption, stop and language sheets.

(function (root) {
  'use strict';

  const FIRST_TAP_PX = 10;
  const FIRST_TAP_MS = 600;
  const SIZE_LEAST = 22;
  const SIZE_MOST = 40;
  const SIZE_DEFAULT = 28;
  const THUMB_PX = 28;
  const TAB_FADE_MS = 150;
  const QUICK = ['ask_decided', 'ask_mine', 'ask_numbers'];

  const ESC = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
  const esc = (v) => String(v === undefined || v === null ? '' : v).replace(/[&<>"']/g, (ch) => ESC[ch]);
  const quiet = (p) => Promise.resolve(p).catch(() => undefined);
  const icon = (name, size) => (root.phoneIcon ? root.phoneIcon(name, size) : '');

  // What the Notes tab says on a phone that makes no live notes: text keys and whether the
  // button to the settings shows.
  function notesWhy(platform, tier) {
    const tr = tier || {};
    if (platform === 'ios') return {keys: ['room.live.notes_need_ai'], open: false};
    if (platform === 'android' && tr.tier === 'base' && tr.next === 'ai-download') {
      return {keys: ['room.live.notes_need_nano', 'room.live.notes_nano_download'], open: true};
    }
    if (platform === 'android' && tr.tier === 'base' && tr.next === 'ai-downloading') {
      return {keys: ['room.live.notes_need_nano', 'room.live.notes_nano_downloading'], open: false};
    }
    return {keys: ['room.live.notes_later'], open: false};
  }

  // What the Ask tab says where questions are not answered here; `hide`: no Ask tab.
  function askWhy(platform, tier) {
    const tr = tier || {};
    if (tr.tier === 'ai') return {keys: ['room.live.ask_coming']};
    if (platform === 'ios' && tr.tier === 'base') {
      if (tr.next === 'apple-intelligence-on') return {keys: ['room.live.ask_coming', 'room.live.ask_need_ai'], how: true};
      if (tr.next === 'apple-intelligence-downloading') return {keys: ['room.live.ask_coming', 'room.live.ai_getting_ready']};
      if (tr.next === 'none' || !tr.next) return {hide: true};
    }
    return {keys: ['room.live.ask_unavailable']};
  }

  // The slider's value under a finger at `x` on a track `left`..`left + width`, its thumb
  // drawn `scale` times its size.
  function sizeAt(x, left, width, scale) {
    const thumb = THUMB_PX * (Number(scale) > 0 ? Number(scale) : 1);
    const span = Math.max(1, width - thumb);
    const share = Math.max(0, Math.min(1, (x - left - thumb / 2) / span));
    return Math.round(SIZE_LEAST + (SIZE_MOST - SIZE_LEAST) * share);
  }

  // An element's box as drawn, in the finger's pixels, and how many of them one of its own
  // pixels takes. Under the text zoom WebKit answers the box in the zoomed element's own
  // pixels (half the drawn size at 200 %), while an engine that follows the standard
  // answers it as drawn: the two are told apart by the element's own width.
  function drawnBox(el) {
    const win = el.ownerDocument.defaultView;
    let zoom = 1;
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      const z = parseFloat(win.getComputedStyle(n).zoom);
      if (z > 0) zoom *= z;
    }
    const r = el.getBoundingClientRect();
    const own = el.offsetWidth || r.width;
    const unzoomed = Math.abs(r.width - own) <= Math.abs(r.width - own * zoom);
    const k = unzoomed ? zoom : 1;
    return {left: r.left * k, width: r.width * k, scale: zoom};
  }

  // Whether the other side is left to Auto, as the caption sheet names it.
  function otherIsAuto(s, pair) {
    const o = s || {};
    return !!(pair && pair.source && pair.target) && (!o.other_language || o.other_language === 'auto') &&
      o.meeting_pinned !== true && (!o.profile || o.profile === 'meeting');
  }

  // Buttons that act as the finger lifts: the click that may follow is swallowed once.
  function firstTap(doc, box, act, now) {
    const clock = now || (() => Date.now());
    let down = null;
    let swallowUntil = 0;
    doc.addEventListener('pointerdown', () => {
      swallowUntil = 0;
    }, true);
    box.addEventListener('pointerdown', (e) => {
      const b = e.pointerType === 'touch' && e.target.closest ? e.target.closest('button') : null;
      down = b && !b.disabled ? {b, x: e.clientX, y: e.clientY} : null;
    });
    box.addEventListener('pointermove', (e) => {
      if (down && Math.hypot(e.clientX - down.x, e.clientY - down.y) > FIRST_TAP_PX) down = null;
    });
    box.addEventListener('pointercancel', () => {
      down = null;
    });
    box.addEventListener('pointerup', (e) => {
      const d = down;
      down = null;
      if (!d || Math.hypot(e.clientX - d.x, e.clientY - d.y) > FIRST_TAP_PX) return;
      swallowUntil = clock() + FIRST_TAP_MS;
      act(d.b);
    });
    doc.addEventListener('click', (e) => {
      if (!swallowUntil) return;
      const eat = clock() <= swallowUntil;
      swallowUntil = 0;
      if (!eat) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
    box.addEventListener('click', (e) => {
      const b = e.target.closest ? e.target.closest('button') : null;
      if (b && box.contains(b)) act(b);
    });
  }

  // ---- the language sheet
  // `o`: {win, t, invoke, mine (my side only), other (the other side only), both}. Resolves
  // false when there is nothing to choose (the caller opens the settings).
  async function openLanguageSheet(o) {
    const win = o.win || root;
    const t = o.t;
    const a = await Promise.resolve(o.invoke('get_settings', {})).catch(() => null);
    if (!a || typeof a !== 'object') return false;
    const s = a.settings && typeof a.settings === 'object' ? a.settings : {};
    const named = (code, inLang) => {
      try {
        const n = new Intl.DisplayNames([inLang], {type: 'language'}).of(code);
        return n && n !== code ? n.charAt(0).toLocaleUpperCase(inLang) + n.slice(1) : String(code);
      } catch (e) {
        return String(code);
      }
    };
    const row = (code) => {
      const own = named(code, code);
      const en = named(code, 'en');
      return {value: code, label: own, lang: code, sub: en !== own ? en : ''};
    };
    const groups = [];
    const mineOnly = o.mine && !o.both;
    const otherOnly = o.other && !o.both;
    if (!otherOnly) {
      const mine = win.myLanguageOf(s, a);
      groups.push({id: 'mine', label: t('phone.captions.mine'), current: mine, rows: win.myLanguages(a).map(row)});
    }
    if (!mineOnly && s.profile !== 'viewing' && s.profile !== 'talk' && s.caption_language !== 'same') {
      const mine = win.myLanguageOf(s, a);
      const rows = [{value: 'auto', label: t('phone.captions.auto'), sub: t('settings.fields.other_language.hint')}];
      for (const p of win.otherLanguages(a, mine)) {
        if (rows.some((r) => r.value === p.source)) continue;
        const r = row(p.source);
        if (p.experimental) r.sub = t('settings.fields.other_language.experimental');
        rows.push(r);
      }
      groups.push({id: 'other', label: t('phone.captions.other'), current: win.otherLanguageOf(s, a), rows});
    }
    const choosing = groups.filter((g) => g.rows.length > 1 || (g.id === 'other' && g.rows.length));
    if (!choosing.length) return false;
    win.openChoiceSheet({win, title: choosing.length === 1 ? choosing[0].label : t('settings.groups.languages'),
      groups: choosing, onPick: (value, group) => {
        const patch = group === 'mine' ? win.myLanguagePatch(s, a, value) : win.otherLanguagePatch(s, a, value);
        quiet(o.invoke('save_settings', {patch}));
      }});
    return true;
  }

  // ---- the caption sheet (from More)
  // `o`: {win, t, invoke, settings(), pair(), name(code), resize(px), modes (the room's
  // mode tools), nearby, face, openSettings(), languages(side)}.
  function mountCaptionSheet(o) {
    const win = o.win || root;
    const t = o.t;
    let sheet = null;
    let size = SIZE_DEFAULT;
    function html() {
      const s = o.settings() || {};
      const pair = o.pair() || {};
      size = Number.isFinite(Number(s.caption_size)) && s.caption_size !== null ?
        Math.max(SIZE_LEAST, Math.min(SIZE_MOST, Math.round(Number(s.caption_size)))) : SIZE_DEFAULT;
      const same = s.caption_language === 'same';
      const original = !same && s.show_english !== false;
      let out = '<h2 class="p-sheet-title">' + esc(t('phone.captions.title')) + '</h2>' +
        '<div class="p-field"><div class="p-field-head"><span>' + esc(t('phone.captions.size')) + '</span><b class="p-size-n">' +
        size + '</b></div><div class="p-slider-row"><small aria-hidden="true">' + esc(t('phone.captions.size_letter')) +
        '</small><input type="range" class="p-slider" min="' + SIZE_LEAST + '" max="' + SIZE_MOST + '" step="1" value="' + size +
        '" aria-label="' + esc(t('phone.captions.size')) + '"><big aria-hidden="true">' + esc(t('phone.captions.size_letter')) +
        '</big></div></div>' +
        '<div class="p-field p-switch-row"><label for="p-original">' + esc(t('phone.captions.original')) + '</label>' +
        '<input type="checkbox" role="switch" id="p-original" class="p-switch"' + (original ? ' checked' : '') +
        (same ? ' disabled' : '') + '></div>';
      if (pair.source && pair.target) {
        const other = otherIsAuto(s, pair) ? t('phone.captions.auto') : o.name(pair.source);
        out += '<button type="button" class="p-row" data-side="mine"><span>' + esc(t('phone.captions.mine')) + '</span><b>' +
          esc(o.name(pair.target)) + '</b></button><button type="button" class="p-row" data-side="other"><span>' +
          esc(t('phone.captions.other')) + '</span><b>' + esc(other) + '</b></button>';
      }
      if (s.profile !== 'viewing') {
        const mic = s.mic_processing === 'voice' ? 'voice' : 'room';
        out += '<div class="p-field"><span>' + esc(t('phone.captions.mic')) + '</span><div class="p-seg" role="radiogroup" aria-label="' +
          esc(t('phone.captions.mic')) + '">' + ['room', 'voice'].map((m) => '<button type="button" role="radio" data-mic="' + m +
            '" aria-checked="' + (m === mic) + '">' + esc(t('phone.captions.mic_' + m)) + '</button>').join('') + '</div></div>';
      }
      const modes = o.modes ? o.modes() : [];
      if (modes.length > 1) {
        const current = win.modeOf ? win.modeOf(s) : '';
        out += '<div class="p-field"><span>' + esc(t('phone.captions.mode')) + '</span><div class="p-seg" role="radiogroup">' +
          modes.map((m) => '<button type="button" role="radio" data-mode="' + esc(m) + '" aria-checked="' + (m === current) + '">' +
            esc(t('modes.' + m + '.name')) + '</button>').join('') + '</div></div>';
      }
      if (o.nearby && o.nearby.offered()) {
        out += '<button type="button" class="p-row" data-tool="nearby"><span>' + esc(t('captions.nearby.tool')) + '</span>' +
          (o.nearby.on() ? '<b>' + esc(t('captions.nearby.on_none')) + '</b>' : '') + '</button>';
      }
      if (o.face && o.face.offered()) {
        out += '<div class="p-field p-switch-row"><label for="p-face">' + esc(t('room.face.tool')) + '</label>' +
          '<input type="checkbox" role="switch" id="p-face" class="p-switch" data-tool="face"' + (o.face.on() ? ' checked' : '') +
          '></div>';
      }
      out += '<button type="button" class="p-row" data-a="all"><span>' + esc(t('phone.captions.all')) + '</span></button>';
      return out;
    }
    function draw() {
      if (!sheet) return;
      const focused = win.document.activeElement;
      const mark = focused && sheet.el.contains(focused) ? focusKey(focused) : null;
      sheet.body.innerHTML = html();
      if (mark) {
        const again = sheet.body.querySelector(mark);
        if (again) again.focus();
      }
    }
    const focusKey = (n) => (n.id ? '#' + n.id : n.dataset.side ? '[data-side="' + n.dataset.side + '"]' :
      n.dataset.mic ? '[data-mic="' + n.dataset.mic + '"]' : n.dataset.mode ? '[data-mode="' + n.dataset.mode + '"]' :
      n.classList.contains('p-slider') ? '.p-slider' : null);
    const save = (patch) => quiet(o.invoke('save_settings', {patch}));
    function open() {
      if (sheet) return sheet;
      sheet = win.phoneSheet({win, content: html(), label: t('phone.captions.title'), cls: 'p-captions', onClose: () => {
        sheet = null;
      }});
      const body = sheet.body;
      const setSize = (v) => {
        size = v;
        const n = body.querySelector('.p-size-n');
        if (n) n.textContent = String(v);
        const sl = body.querySelector('.p-slider');
        if (sl) sl.value = String(v);
        if (o.resize) o.resize(v);
      };
      // The slider follows the finger itself: a press sets the value under it.
      let sliding = false;
      body.addEventListener('pointerdown', (e) => {
        const sl = e.target.closest && e.target.closest('.p-slider');
        if (!sl) return;
        e.preventDefault();
        e.stopPropagation();
        sliding = true;
        try {
          // The moves and the lift stay the slider's when the finger leaves it.
          sl.setPointerCapture(e.pointerId);
        } catch (err) {
          // A pointer the page does not track: its events come as they land.
        }
        const r = drawnBox(sl);
        setSize(sizeAt(e.clientX, r.left, r.width, r.scale));
      });
      body.addEventListener('pointermove', (e) => {
        if (!sliding) return;
        const r = drawnBox(body.querySelector('.p-slider'));
        setSize(sizeAt(e.clientX, r.left, r.width, r.scale));
      });
      body.addEventListener('pointerup', () => {
        if (!sliding) return;
        sliding = false;
        save({caption_size: size});
      });
      body.addEventListener('input', (e) => {
        if (e.target.classList.contains('p-slider')) setSize(Number(e.target.value));
      });
      body.addEventListener('change', (e) => {
        const n = e.target;
        if (n.classList.contains('p-slider')) save({caption_size: Number(n.value)});
        else if (n.id === 'p-original') save({show_english: n.checked});
        else if (n.id === 'p-face') {
          sheet.close();
          o.face.toggle();
        }
      });
      body.addEventListener('click', (e) => {
        const b = e.target.closest && e.target.closest('button');
        if (!b) return;
        if (b.dataset.side) {
          sheet.close();
          o.languages(b.dataset.side);
        } else if (b.dataset.mic) {
          save({mic_processing: b.dataset.mic});
        } else if (b.dataset.mode) {
          sheet.close();
          if (b.getAttribute('aria-checked') !== 'true') quiet(o.invoke('set_mode', {mode: b.dataset.mode, start: true}));
        } else if (b.dataset.tool === 'nearby') {
          sheet.close();
          o.nearby.open();
        } else if (b.dataset.a === 'all') {
          sheet.close();
          o.openSettings();
        }
      });
      return sheet;
    }
    return {open, draw, get sheet() {
      return sheet;
    }};
  }

  // ---- the stop sheet (from End)
  // `o`: {win, t, captionsOnly() (only the captions can be saved, and they are not), end(save)}.
  function mountStopSheet(o) {
    const win = o.win || root;
    const t = o.t;
    function open() {
      const only = !!o.captionsOnly();
      const html = '<h2 class="p-sheet-title">' + esc(t('phone.stop.title')) + '</h2><p class="p-sheet-text">' +
        esc(t(only ? 'phone.stop.body_captions' : 'phone.stop.body')) + '</p>' +
        (only ? '<button type="button" class="p-btn wide" data-a="save_end">' + esc(t('phone.stop.save_end')) + '</button>' +
          '<button type="button" class="p-btn wide danger" data-a="end">' + esc(t('phone.stop.end_unsaved')) + '</button>' :
          '<button type="button" class="p-btn wide danger" data-a="end">' + esc(t('phone.stop.end')) + '</button>') +
        '<button type="button" class="p-btn wide quiet" data-a="keep" autofocus>' + esc(t('phone.stop.keep')) + '</button>';
      const sheet = win.phoneSheet({win, content: html, label: t('phone.stop.title'), cls: 'p-stop'});
      sheet.body.addEventListener('click', (e) => {
        const b = e.target.closest && e.target.closest('[data-a]');
        if (!b) return;
        sheet.close();
        if (b.dataset.a === 'end') o.end(false);
        else if (b.dataset.a === 'save_end') o.end(true);
      });
      return sheet;
    }
    return {open};
  }

  // ---- the live screen
  function mountPhoneLive(o) {
    const win = o.win || root;
    const doc = win.document;
    const t = o.t;
    const el = o.el;
    const html = doc.documentElement;
    html.classList.add('p-live');
    const st = {tab: 'live', startedAt: null, timer: null, status: '', notes: null, dot: false, liveScroll: 0,
      askHidden: false};

    // The chip (dot and state) and the wave bars at the start of the status line.
    const top = doc.createElement('div');
    top.className = 'pl-top';
    top.innerHTML = '<span class="pl-chip"></span><span class="pl-wave" aria-hidden="true"><i></i><i></i><i></i><i></i></span>' +
      '<span class="pl-status"></span><span class="pl-clock"></span>';
    const chip = top.querySelector('.pl-chip');
    chip.append(el.dot, el.state);
    const statusEl = top.querySelector('.pl-status');
    const clockEl = top.querySelector('.pl-clock');
    const topic = doc.createElement('p');
    topic.className = 'pl-topic';
    topic.hidden = true;
    el.stage.prepend(top, topic);
    const glow = doc.createElement('div');
    glow.className = 'pl-glow';
    glow.setAttribute('aria-hidden', 'true');
    el.stage.appendChild(glow);

    const empty = doc.createElement('div');
    empty.className = 'pl-empty';
    el.stage.appendChild(empty);
    // Before the first line the screen says what the state is: listening (or getting
    // there) with the level dots; stopped after a failure; else the status line's text.
    function drawEmpty(s, text) {
      const hearing = !s || s === 'loading' || s === 'listening';
      const says = hearing ? t('room.live.listening_now') : s === 'failed' || s === 'stopped' ?
        t('room.live.stopped_title') : String(text || '');
      empty.innerHTML = (hearing ? '<span class="pl-dots" aria-hidden="true"><i></i><i></i><i></i></span>' : '') +
        '<p>' + esc(says) + '</p>';
      empty.dataset.state = s || '';
    }
    drawEmpty(null);

    const notesView = doc.createElement('section');
    notesView.className = 'pl-view pl-notes';
    notesView.hidden = true;
    const askView = doc.createElement('section');
    askView.className = 'pl-view pl-ask';
    askView.hidden = true;
    el.stage.after(notesView, askView);
    // Each tab's view is named by its tab; Live has no button of its own.
    const views = {live: el.stage, notes: notesView, ask: askView};
    for (const [id, key] of [['live', 'room.live.tab_live'], ['notes', 'room.live.tab_notes'], ['ask', 'room.live.tab_ask']]) {
      views[id].setAttribute('aria-label', t(key));
    }

    const bar = doc.createElement('nav');
    bar.className = 'pl-bar';
    bar.setAttribute('aria-label', t('room.live.tabs'));
    bar.setAttribute('data-first-tap', '');
    const btn = (id, ic, label, title) => '<button type="button" class="pl-b" data-b="' + id + '"' +
      (title ? ' title="' + esc(title) + '" aria-label="' + esc(title) + '"' : '') + '>' + icon(ic, 'lg') +
      '<span>' + esc(label) + '</span>' + (id === 'notes' ? '<i class="pl-new" hidden></i>' : '') + '</button>';
    bar.innerHTML = btn('pause', 'pause', t('captions.bar.pause')) + btn('mark', 'star', t('captions.bar.mark'), t('marks.star')) +
      btn('notes', 'notes', t('room.live.tab_notes')) + btn('ask', 'chat', t('room.live.tab_ask')) +
      btn('more', 'sliders', t('captions.bar.more'), t('captions.settings')) +
      btn('end', 'stop', t('captions.bar.end'), t('room.end'));
    doc.body.appendChild(bar);
    const barBtn = (id) => bar.querySelector('[data-b="' + id + '"]');

    const captionSheet = mountCaptionSheet({win, t, invoke: o.invoke, settings: o.settings, pair: o.pair, name: o.name,
      resize: o.resize, modes: o.modes, nearby: o.nearby, face: o.face, openSettings: () => o.openSettings(),
      languages: (side) => openLanguageSheet({win, t, invoke: o.invoke, mine: side === 'mine', other: side === 'other'})
          .then((ok) => {
            if (!ok) o.openSettings('general');
          })});
    const stopSheet = mountStopSheet({win, t, captionsOnly: o.captionsOnly, end: o.stop});

    // A tab change crossfades the two views: the one left stays drawn over the other while it
    // fades out (marked hidden at once), the new one fades in.
    let fading = null;
    function endFade() {
      if (!fading) return;
      win.clearTimeout(fading.timer);
      for (const v of Object.values(views)) v.classList.remove('pl-leaving', 'pl-entering');
      fading = null;
    }
    function crossfade(from, to) {
      endFade();
      if (!from || from === to || reduced()) return;
      from.classList.add('pl-leaving');
      to.classList.add('pl-entering');
      fading = {timer: win.setTimeout(endFade, TAB_FADE_MS + 50)};
    }
    function show(tab) {
      const next = tab === st.tab && tab !== 'live' ? 'live' : tab;
      if (st.tab === 'live' && next !== 'live') st.liveScroll = el.flow.scrollTop;
      const was = st.mounted ? views[st.tab] : null;
      st.tab = next;
      el.stage.hidden = next !== 'live';
      notesView.hidden = next !== 'notes';
      askView.hidden = next !== 'ask';
      crossfade(was, views[next]);
      for (const id of ['notes', 'ask']) barBtn(id).setAttribute('aria-current', next === id ? 'page' : 'false');
      if (next === 'notes') {
        st.dot = false;
        bar.querySelector('.pl-new').hidden = true;
      }
      if (next === 'live') {
        if (o.following && o.following()) el.flow.scrollTop = el.flow.scrollHeight;
        else el.flow.scrollTop = st.liveScroll;
      }
      html.dataset.tab = next;
      if (o.onTab) o.onTab(next);
    }
    function act(b) {
      switch (b.dataset.b) {
        case 'pause':
          quiet(o.invoke('haptic', {}));
          return o.pause();
        case 'mark': return o.mark();
        case 'notes': return show('notes');
        case 'ask': return show('ask');
        case 'more': return captionSheet.open();
        case 'end': return stopSheet.open();
        default:
      }
    }
    firstTap(doc, bar, act, o.now);

    // ---- status line and clock
    function tick() {
      clockEl.textContent = st.startedAt === null ? '' :
        ((root.IndexPage || {}).elapsedText || ((ms) => String(Math.floor(ms / 1000))))((o.now ? o.now() : Date.now()) - st.startedAt);
    }
    // `since`: the meeting's first listening as the core names it (ms since 1970).
    function started(since) {
      if (Number(since) > 0) st.startedAt = Number(since);
      else if (st.startedAt === null) st.startedAt = o.now ? o.now() : Date.now();
      tick();
      if (!st.timer) st.timer = win.setInterval(tick, 1000);
    }
    function stopped() {
      st.startedAt = null;
      if (st.timer) win.clearInterval(st.timer);
      st.timer = null;
      tick();
    }
    function drawStatus(text) {
      st.status = String(text || '');
      statusEl.textContent = st.status;
    }
    // The notes' current topic under the status line, as the desktop's banner names it.
    function drawTopic(notes) {
      const K = root.IndexPage || {};
      const title = K.currentTopic ? K.currentTopic(notes) : null;
      topic.hidden = title === null;
      topic.innerHTML = title === null ? '' : K.topicBannerHtml(mask(title), t, esc);
    }

    // The engine's state: the clock runs from the first listening until it stops.
    // A stopped meeting stays on screen with its card: Start again loads the page for a
    // new meeting, Home goes home. A failure's message also offers Home.
    const endCard = doc.createElement('div');
    endCard.className = 'pl-end';
    endCard.hidden = true;
    // Under the captions, above the floating tab bar, stand from the top: the words being
    // heard, the message under the lines, the pills, the end card. Laid out in the page's
    // flow rather than floating, none of them is ever drawn under the bar or another.
    const foot = doc.createElement('div');
    foot.className = 'pl-foot';
    const pills = doc.createElement('div');
    pills.className = 'pl-pills';
    pills.append(el.follow, el.back);
    // On a short screen at a large text size the foot can hold more than it shows: its
    // lower edge then fades out under a chevron, until it is scrolled to its end.
    const more = doc.createElement('div');
    more.className = 'pl-more-sign';
    more.setAttribute('aria-hidden', 'true');
    more.innerHTML = icon('down', 'sm');
    foot.append(...[el.heard, el.remind, el.msg].filter(Boolean), pills, endCard, more);
    el.stage.appendChild(foot);
    const footMore = () => foot.classList.toggle('pl-more', foot.scrollTop + foot.clientHeight < foot.scrollHeight - 1);
    foot.addEventListener('scroll', footMore, {passive: true});
    if (win.ResizeObserver) {
      const sizes = new win.ResizeObserver(footMore);
      for (const part of foot.children) sizes.observe(part);
      sizes.observe(foot);
    }
    // The foot keeps the bar's height free, whatever the bar's labels take.
    const barHeight = () => html.style.setProperty('--pl-bar', (bar.offsetHeight || 60) + 'px');
    barHeight();
    if (win.ResizeObserver) new win.ResizeObserver(barHeight).observe(bar);
    // The flow shrinks as the foot grows (words heard, a message), down to its least height,
    // below which the foot scrolls: the newest line stays in sight, and the empty state
    // stays in the middle of the flow, clear of the foot.
    const flowResized = () => {
      empty.style.top = el.flow.offsetTop + 'px';
      empty.style.height = el.flow.clientHeight + 'px';
      if (st.tab === 'live' && o.following && o.following()) el.flow.scrollTop = el.flow.scrollHeight;
    };
    flowResized();
    if (win.ResizeObserver) new win.ResizeObserver(flowResized).observe(el.flow);
    endCard.addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('[data-a]');
      if (!b) return;
      if (b.dataset.a === 'alt') return win.goHome('home', win);
      if (win.markNewMeeting) win.markNewMeeting();
      win.location.reload();
    });
    function state(s, since, text) {
      if (s === 'listening') started(since);
      drawEmpty(s, text);
      if (s === 'stopped' || s === 'failed') stopped();
      const ended = s === 'stopped';
      endCard.hidden = !ended;
      // The card takes its place under the captions, which keep the rest of the screen.
      html.classList.toggle('pl-ended', ended);
      const pauseLabel = barBtn('pause').querySelector('span');
      pauseLabel.textContent = t(s === 'paused' ? 'captions.bar.resume' : 'captions.bar.pause');
      if (ended) {
        endCard.innerHTML = win.endCardHtml(t('room.live.stopped_title'), t('room.live.stopped_body'), t('room.start_again'),
            t('home.tabs.home'));
        if (!o.following || o.following()) el.flow.scrollTop = el.flow.scrollHeight;
      }
      listening(s === 'listening');
      const K = root.IndexPage || {};
      if (K.pairText && o.settings) drawStatus(K.pairText(o.settings() || {}, o.pair() || {}, t, o.name));
    }

    // ---- notes
    const mask = (s) => (o.mask ? o.mask(String(s || '')) : String(s || ''));
    function drawNotesEmpty() {
      if (st.notes) return;
      if (o.noLiveNotes) {
        const why = notesWhy(o.platform, o.tier());
        notesView.innerHTML = '<div class="pl-empty-card">' + why.keys.map((k) => '<p>' + esc(t(k)) + '</p>').join('') +
          (why.open ? '<button type="button" class="p-btn" data-a="open-ai">' + esc(t('room.live.ai_how_open')) + '</button>' : '') +
          '<p class="pl-sub">' + esc(t('room.live.notes_captions_saved')) + '</p></div>';
      } else {
        notesView.innerHTML = '<div class="pl-empty-card"><b>' + esc(t('room.live.notes_empty')) + '</b><p>' +
          esc(t('room.live.notes_empty_line')) + '</p></div>';
      }
    }
    function notesChanged(notes) {
      if (!notes || typeof notes !== 'object') return;
      st.notes = notes;
      // The notes are written in my language, which sets how their lines break.
      const K = root.IndexPage || {};
      const L = K.langAttr ? K.langAttr(o.mine) : '';
      const cards = [];
      const s = notes.summary;
      const text = s && typeof s === 'object' ? s.text : s;
      if (text && String(text).trim()) {
        cards.push('<article class="pl-card"><h3>' + esc(t('room.live.summary')) + '</h3><p' + L + '>' + esc(mask(text)) + '</p></article>');
      }
      const decisions = (Array.isArray(notes.decisions) ? notes.decisions : []).filter((d) => d && d.text);
      if (decisions.length) {
        cards.push('<article class="pl-card"><h3>' + esc(t('notes.decisions')) + '</h3><ul>' + decisions.map((d) => {
          const first = Array.isArray(d.lines) && d.lines.length ? Number(d.lines[0]) : null;
          const at = first !== null && o.lineTime ? o.lineTime(first) : null;
          return '<li><span' + L + '>' + esc(mask(d.text)) + '</span>' + (at ? ' <button type="button" class="pl-from" data-line="' + esc(first) + '">' +
            esc(t('room.live.from_line', {time: at})) + '</button>' : '') + '</li>';
        }).join('') + '</ul></article>');
      }
      const tasks = (Array.isArray(notes.actions) ? notes.actions : []).filter((a) => a && a.task);
      if (tasks.length) {
        cards.push('<article class="pl-card"><h3>' + esc(t('notes.actions')) + '</h3><ul>' + tasks.map((a) => {
          const meta = [a.owner, a.due].filter((x) => x && String(x).trim()).map(mask).join(' · ');
          return '<li><span' + L + '>' + esc(mask(a.task)) + '</span>' + (meta ? '<small>' + esc(meta) + '</small>' : '') + '</li>';
        }).join('') + '</ul></article>');
      }
      if (!cards.length) {
        st.notes = null;
        return drawNotesEmpty();
      }
      notesView.innerHTML = cards.join('') + '<p class="pl-sub">' + esc(t('room.live.notes_foot')) + '</p>';
      if (st.tab !== 'notes') {
        st.dot = true;
        bar.querySelector('.pl-new').hidden = false;
      }
    }
    notesView.addEventListener('click', (e) => {
      const from = e.target.closest && e.target.closest('[data-line]');
      if (from && o.jump) {
        show('live');
        o.jump(Number(from.dataset.line));
      }
      if (e.target.closest && e.target.closest('[data-a="open-ai"]')) o.openSettings('translation');
    });

    // ---- ask
    function drawAsk() {
      if (o.answersHere) {
        askView.replaceChildren();
        const quick = doc.createElement('div');
        quick.className = 'pl-quick';
        quick.innerHTML = QUICK.map((k) => '<button type="button" class="p-chip" data-q="' + k + '">' +
          esc(t('room.live.' + k)) + '</button>').join('');
        const lead = doc.createElement('div');
        lead.className = 'pl-empty-card';
        lead.innerHTML = '<b>' + esc(t('room.live.ask_empty_title')) + '</b><p>' + esc(t('room.live.ask_empty_body')) + '</p>';
        askView.append(quick, lead);
        if (el.ask) askView.appendChild(el.ask);
        return;
      }
      const why = askWhy(o.platform, o.tier());
      st.askHidden = !!why.hide;
      barBtn('ask').hidden = st.askHidden;
      if (st.askHidden) {
        if (st.tab === 'ask') show('live');
        return;
      }
      askView.innerHTML = '<div class="pl-empty-card">' + why.keys.map((k) => '<p>' + esc(t(k)) + '</p>').join('') +
        (why.how ? '<button type="button" class="p-btn" data-a="how">' + esc(t('room.live.ask_how')) + '</button>' : '') + '</div>';
    }
    askView.addEventListener('click', (e) => {
      const q = e.target.closest && e.target.closest('[data-q]');
      if (q) {
        const field = askView.querySelector('.ask-input');
        if (field) {
          field.value = t('room.live.' + q.dataset.q);
          field.dispatchEvent(new win.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
        }
        return;
      }
      if (e.target.closest && e.target.closest('[data-a="how"]')) {
        const sheet = win.phoneSheet({win, label: t('room.live.ai_how_title'), content: '<h2 class="p-sheet-title">' +
          esc(t('room.live.ai_how_title')) + '</h2><p class="p-sheet-text">' + esc(t('room.live.ai_how_body')) + '</p>' +
          '<button type="button" class="p-btn wide" data-a="open">' + esc(t('room.live.ai_how_open')) + '</button>' +
          '<button type="button" class="p-btn wide quiet" data-a="close">' + esc(t('common.close')) + '</button>'});
        sheet.body.addEventListener('click', (ev) => {
          const b = ev.target.closest && ev.target.closest('[data-a]');
          if (!b) return;
          sheet.close();
          if (b.dataset.a === 'open') quiet(o.invoke('open_keyboard_settings', {}));
        });
      }
    });

    // ---- the flow's empty state and the motion
    // The captions keep a least height only once they hold a line: before it, the foot may
    // take the whole screen.
    function entered() {
      const any = !!el.flow.querySelector('.row');
      empty.hidden = any;
      html.classList.toggle('pl-lines', any);
    }
    // The motion setting or the system's preference.
    const reduced = () => (win.motionReduced ? win.motionReduced(html, win) :
      !!(win.matchMedia && win.matchMedia('(prefers-reduced-motion: reduce)').matches));
    let lastLevel = -1;
    function level(v) {
      const x = Math.max(0, Math.min(1, Number(v) || 0));
      if (reduced() || Math.abs(x - lastLevel) < 0.01) return;
      lastLevel = x;
      glow.style.opacity = String(x);
    }
    function listening(on) {
      html.classList.toggle('pl-listening', !!on);
      if (!on) {
        lastLevel = -1;
        glow.style.opacity = '0';
      }
    }
    function behind() {
      if (reduced()) return;
      glow.classList.remove('pl-behind');
      void glow.offsetWidth; // a reflow restarts the pulse
      glow.classList.add('pl-behind');
    }

    // The newest lines dim step by step, all at full strength while reading back.
    function dim() {
      if (win.dimRows) win.dimRows(el.flow, '.row[data-id], .row[data-tail]', !(o.following && o.following()));
    }
    // A sentence still being translated keeps the phase of its sweep when its row is redrawn.
    function keepSweep() {
      if (win.keepSweep) win.keepSweep(el.flow, '.m-sweep');
    }

    // ---- the language fix of one line, in a sheet
    let fixSheet = null;
    async function openFix(line) {
      const K = root.IndexPage || {};
      if (!line || !K.fixChoices) return null;
      let pins = await quiet(o.invoke('other_language_pins', {}));
      if (!Array.isArray(pins)) pins = [line.lang && line.lang.source, line.lang && line.lang.target];
      pins = pins.filter((x) => typeof x === 'string' && x);
      const pair = o.pair() || {};
      const heard = K.heardLanguage ? K.heardLanguage(line) : (line.lang || {}).source;
      const mine = pair.target || o.mine || 'ko';
      const choices = K.fixChoices(pins, pair, mine, heard);
      const state = {picked: heard};
      const draw = () => K.fixSheetHtml({t, esc, choices, picked: state.picked, heard, words: line.source || '',
        rest: K.restOffered(o.settings(), state.picked, pins, mine) && !!o.mayPin,
        wrong: typeof line.target === 'string' && line.target !== ''});
      const sheet = win.phoneSheet({win, content: draw(), label: t('room.live.fix_title'), cls: 'p-fix', onClose: () => {
        if (fixSheet === sheet) fixSheet = null;
      }});
      fixSheet = sheet;
      sheet.body.addEventListener('change', (e) => {
        if (e.target && e.target.name === 'fix-lang') {
          state.picked = e.target.value;
          sheet.body.innerHTML = draw();
        }
      });
      sheet.body.addEventListener('click', (e) => {
        const b = e.target.closest && e.target.closest('button');
        if (!b) return;
        if (b.classList.contains('go')) {
          sheet.close();
          if (o.waiting) o.waiting(line);
          Promise.resolve(o.invoke('retranslate', {id: line.id, source: state.picked})).catch(() => {
            if (o.unchanged) o.unchanged(line);
          });
        } else if (b.classList.contains('rest')) {
          sheet.close();
          if (o.pin) o.pin(state.picked);
        } else if (b.classList.contains('wrong')) {
          sheet.close();
          const mark = K.improveMark ? K.improveMark(o.invoke, line, pair, null) : Promise.reject('');
          mark.then(() => o.say(t('room.live.fix_wrong_done')), (err) => o.say(String(err)));
        }
      });
      return sheet;
    }

    // Back: another tab goes to Live; on Live the application leaves (the meeting goes on).
    win.lumraBack = () => {
      if (st.tab === 'live') return false;
      show('live');
      return true;
    };

    drawNotesEmpty();
    drawAsk();
    entered();
    if (win.MutationObserver) new win.MutationObserver(entered).observe(el.flow, {childList: true});
    show('live');
    st.mounted = true;
    return {
      get tab() {
        return st.tab;
      },
      show, state, notesChanged, drawStatus, drawAsk, drawNotesEmpty, drawTopic, started, stopped, openFix, level, listening,
      behind, entered, dim, keepSweep, captionSheet, stopSheet,
      get fixSheet() {
        return fixSheet;
      },
    };
  }

  const api = {mountPhoneLive, mountCaptionSheet, mountStopSheet, openLanguageSheet, notesWhy, askWhy, sizeAt, drawnBox,
    otherIsAuto, firstTap};
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (typeof root.document !== 'undefined') Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
