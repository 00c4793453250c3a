// The captions window: engine events become caption lines (the sentence heard, drafts,
// final lines and their refinements), paged at reading speed, with earlier lines and a
// history; the status row turns states and notices into words, notes and cards; the
// page's life runs from load to the reload at the end of a meeting.
//
// The pure rules are exported for tests; the page itself starts when the document holds
// the captions panel.

(function (root) {
  'use strict';

  const CPS = 12;
  const PAGE_MS = 2200;
  const IDLE_MS = 20000;
  const HOLD_MS = 2500;
  const KEEP = 500;
  const MEETING_ONLY = ['offer-speakers', 'speaker-name', 'name-called', 'notes', 'slide'];
  const RESIZE_SETTLE_MS = 120;
  const FLASH_MS = 4000;
  const CLOCK_MS = 1000;
  const MIN_PAGE = 16;
  const UNIT = /\uE000\d+\uE001|[\s\S]/gu;
  const DRAWN = 2000;

  // ---------------------------------------------------------------- pure rules

  function units(s) {
    return String(s === undefined || s === null ? '' : s).match(UNIT) || [];
  }

  function length(s) {
    return units(s).length;
  }

  // A text as a caption or row draws it: at most DRAWN units, so that a runaway answer
  // is never laid out whole (the line itself keeps all of it).
  function drawnText(s) {
    const text = String(s === undefined || s === null ? '' : s);
    if (text.length <= DRAWN) return text;
    const unit = new RegExp(UNIT.source, 'gu');
    for (let n = 0; n < DRAWN; n++) {
      if (!unit.exec(text)) return text;
    }
    return unit.lastIndex < text.length ? text.slice(0, unit.lastIndex).trimEnd() + '…' : text;
  }

  function collapse(s) {
    return String(s === undefined || s === null ? '' : s).replace(/\s+/g, ' ').trim();
  }

  function readingSpeed(v) {
    const n = Number(v);
    return v !== null && v !== '' && Number.isFinite(n) && n >= 8 && n <= 20 ? n : CPS;
  }

  function pageMs(page, speed) {
    return Math.max(PAGE_MS, Math.round((length(page) / readingSpeed(speed)) * 1000));
  }

  // Characters of one page: twice what fits one line of the current line's width.
  function capacityFor(fontPx, width, mini) {
    const px = Number(fontPx) > 0 ? Number(fontPx) : 28;
    const perLine = Math.floor((Number(width) || 0) / (px * (mini ? 1.1 : 0.98)));
    return Math.max(MIN_PAGE, perLine * 2);
  }

  // A page longer than 1.1 × n is cut into runs of at most n characters, at whitespace
  // where it can be and never inside a hidden personal detail, so nothing is dropped.
  function hardCut(text, n) {
    const out = [];
    let rest = units(text);
    while (rest.length > n) {
      let cut = -1;
      for (let i = n; i > 0; i--) {
        if (/^\s$/.test(rest[i])) {
          cut = i;
          break;
        }
      }
      if (cut > 0) {
        out.push(rest.slice(0, cut).join('').trimEnd());
        rest = units(rest.slice(cut).join('').trimStart());
      } else {
        out.push(rest.slice(0, n).join(''));
        rest = rest.slice(n);
      }
    }
    if (rest.length) out.push(rest.join(''));
    return out.filter((p) => p !== '');
  }

  function pages(text, n) {
    const whole = collapse(text);
    if (!whole) return [''];
    const out = [];
    let page = '';
    for (const piece of whole.split(/(?<=[.,?!])\s+/)) {
      const joined = page ? page + ' ' + piece : piece;
      if (page && length(joined) > n) {
        out.push(page);
        page = piece;
      } else {
        page = joined;
      }
    }
    if (page) out.push(page);
    return out.flatMap((p) => (length(p) > 1.1 * n ? hardCut(p, n) : [p]));
  }

  // The part of a draft that is shown: its last `masked` words (or characters for
  // languages written without spaces) stay hidden because the next draft may change them.
  function draftShown(text, masked, unit) {
    const whole = String(text === undefined || text === null ? '' : text).trim();
    const hide = Math.max(0, Math.floor(Number(masked) || 0));
    if (unit === 'chars') {
      const u = units(whole);
      return u.slice(0, Math.max(0, u.length - hide)).join('').trimEnd();
    }
    const words = whole ? whole.split(/\s+/) : [];
    return words.slice(0, Math.max(0, words.length - hide)).join(' ');
  }

  function captionOf(line) {
    if (!line) return '';
    return typeof line.target === 'string' && line.target !== '' ? line.target : line.source || '';
  }

  function translated(line) {
    return !!line && typeof line.target === 'string' && line.target !== '';
  }

  function origReason(line) {
    if (line.unavailable) return 'not_ready';
    if (line.error === 'language-pack-missing') return 'no_pack';
    if (line.error === 'pair-unsupported') return 'no_pair';
    return 'failed';
  }

  function lineChipKey(line) {
    if (line && (line.called === 'addressed' || line.called === 'mentioned')) {
      return 'captions.called.tag_' + line.called;
    }
    return line && Array.isArray(line.keywords) && line.keywords.length ? 'captions.keywords.tag' : null;
  }

  // A history row's time label for a line `ms` old.
  function ageLabel(ms) {
    const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    if (s < 5) return {key: 'time.just_now'};
    if (s < 60) return {key: 'time.seconds_ago', count: Math.floor(s / 5) * 5};
    if (s < 3600) return {key: 'time.minutes_ago', count: Math.floor(s / 60)};
    return {key: 'time.hours_ago', count: Math.floor(s / 3600)};
  }

  // How many leading words a new text shares with what was on screen.
  function sharedLead(before, after) {
    const a = collapse(before).split(' ');
    const b = collapse(after).split(' ');
    let i = 0;
    while (i < a.length && i < b.length && a[i] !== '' && a[i] === b[i]) i++;
    return i;
  }

  function sameLanguage(settings) {
    const s = settings || {};
    return s.caption_language === 'same' && s.profile !== 'talk';
  }

  function showsBubbles(settings) {
    const s = settings || {};
    return s.profile !== 'viewing' && s.caption_mini !== true;
  }

  function placement(settings) {
    const s = settings || {};
    const viewing = s.profile === 'viewing';
    const mini = s.caption_mini === true && !viewing;
    const strip = !mini && !viewing && (s.caption_position === 'top' || s.caption_position === 'bottom');
    return {viewing, mini, strip, top: strip || viewing, bottom: strip && s.caption_position === 'bottom'};
  }

  function failureAction(e, viewing, settings) {
    const code = e && e.code;
    if (code === 'korean-missing') {
      const s = settings || {};
      const key = viewing ? 'viewing_language' : s.profile === 'talk' ? 'talk_language' : 'meeting_language';
      return {
        text: viewing ? 'captions.error.korean-missing' : 'captions.error.korean-missing-meeting',
        label: 'captions.get_korean', window: 'setup',
        other: viewing ? 'captions.english_videos' : 'captions.english_meeting', english: key,
      };
    }
    if (code === 'whisper-missing') {
      return {text: 'captions.error.whisper-missing', label: 'captions.get_korean', window: 'setup'};
    }
    if (code === 'models-missing') {
      return {text: 'captions.error.models-missing', label: 'captions.set_up', window: 'setup'};
    }
    return {text: 'captions.error.engine', label: 'captions.retry', retry: true};
  }

  // ---------------------------------------------------------------- the page

  function startPage(win) {
    const doc = win.document;
    const html = doc.documentElement;
    const $ = (id) => doc.getElementById(id);
    const t = (k, v) => (typeof win.t === 'function' ? win.t(k, v) : k);
    const has = (k) => (typeof win.has === 'function' ? win.has(k) : false);
    const ESC = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
    const esc = (v) => String(v === undefined || v === null ? '' : v).replace(/[&<>"']/g, (c) => ESC[c]);
    const now = () => Date.now();
    const kit = (name) => (typeof win[name] === 'function' ? win[name] : null);

    function invoke(command, args) {
      const b = win.__LUMRA__;
      if (!b) return Promise.reject('the bridge is not available');
      try {
        return Promise.resolve(b.invoke(command, args === undefined ? {} : args));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    function listen(channel, handler) {
      const b = win.__LUMRA__;
      if (!b) return Promise.resolve();
      return Promise.resolve(b.listen(channel, (e) => {
        try {
          handler(e && typeof e === 'object' && 'payload' in e ? e.payload : e);
        } catch (err) {
          // One bad event must not stop the page.
          if (win.console) win.console.error('captions:', err);
        }
      })).catch(() => undefined);
    }
    const quiet = (p) => Promise.resolve(p).catch(() => undefined);

    // What the pieces of the other parts of the window give; each stands in with the
    // plain behaviour until its script is on the page.
    const near = {
      view() {
        const make = kit('personalView');
        if (make) {
          const v = make(t, esc);
          v.on = settings.mask_personal === true;
          return v;
        }
        return {on: false, hide: (s) => String(s), html: (s) => s, text: esc, bind() {}};
      },
      findKeywords: (list, texts) => (kit('findKeywords') ? win.findKeywords(list, texts) : []),
      markKeywords: (text, list) => (kit('markKeywords') ? win.markKeywords(text, list, esc) : esc(text)),
      withTerms: (text, line, field, plain, inside) => (kit('withTerms') ?
          win.withTerms(text, line, field, meanings, plain, inside) : plain(text)),
      termMarks: (line) => (kit('termMarks') ? win.termMarks(line, meanings) : ''),
      langTag: (line) => (kit('tagShown') && kit('langTagHtml') && win.tagShown(line, pair) ?
          win.langTagHtml(line, t, esc) : ''),
      mask: (s) => (kit('personalMask') && pv.on ? win.personalMask(s) : s),
    };

    const el = {
      panel: $('panel'), head: doc.querySelector('.head'), state: $('state'), dot: $('dot'),
      wave: $('wave'), glow: $('m-glow'), noteChip: $('note-chip'), notePop: $('note-pop'),
      rowNotice: $('row-notice'), readyBar: $('ready-bar'), videoLang: $('video-lang'),
      samePill: $('same-pill'), chip: $('chip'), cloud: $('cloud'), cloudHeard: $('cloud-heard'),
      saveState: $('save-state'), hist: $('hist'), remind: $('remind'), prev: $('prev'),
      warmup: $('warmup'), cur: $('cur'), enLive: $('en-live'), english: $('english'),
      pause: $('pause-tool'), whisper: $('whisper-tool'), mini: $('mini-tool'),
      myWords: $('my-words-tool'), history: $('history'), close: $('close'),
      endLabel: $('end-label'),
    };

    // ---- state
    let settings = {};
    let notesSlow = false;
    let mac = false;
    let meanings = {};
    let pv = near.view();
    let lines = [];
    let lastId = -1;
    let partialId = -1;
    let paging = false;
    let draft = null;
    let shown = null; // {line, pages, index}
    let pageTimer = null;
    let idleTimer = null;
    let showEnglish = false;
    let originalAlways = false;
    let bubbles = null;
    let place = placement({});
    let pair = {source: 'en', target: 'ko'};
    let names = {};
    const seen = new Set();
    const retired = new Set();
    const opened = new Set();
    let engineState = null;
    let idleNow = null;
    let dropping = false;
    let reloading = false;
    let idleText = '';
    let warm = null;
    let translationUnavailable = false;
    let actionAbout = null;
    let curKind = null; // 'line', 'draft', 'music', 'reminder', 'action', 'failure', 'sample'
    let sample = null;
    let lastMode = null;
    let gone = new Set();
    let drawn = [];
    let alertWords = [];
    let saving = {on: false};
    let keeping = false;

    // status row
    let notice = null;
    let tipOverride = '';
    let whisperNote = null;
    let heat = null;
    let noSound = null;
    let unheard = null;
    let speechHeld = null;
    let otherSeen = -1;
    let run = {};
    let translator = null;
    let deviceKeepsUp = null;
    let boostPaused = false;
    let cloudHeard = false;
    let flashing = null;
    let statusText = '';
    let pauseAsked = null;
    let crashNoted = false;
    let runReset = false;
    let systemWarned = false;
    let soon = false;

    const langName = (code) => {
      if (!code) return '';
      const key = 'settings.languages.' + code;
      return has(key) ? t(key) : String(code).toUpperCase();
    };
    const viewing = () => place.viewing;
    const reading = () => settings.whisper === true || (viewing() && settings.viewing_dub === true);
    const input = () => win.heardInput(settings, viewing());
    const nameOf = (n) => (n === null || n === undefined ? '' :
        names[n] || t('captions.speakers.label', {n}));
    let clockFormat = null;
    const clock = (at) => {
      const lang = win.I18N ? win.I18N.lang : 'en';
      try {
        if (!clockFormat || clockFormat.lang !== lang) {
          clockFormat = {lang, f: new Intl.DateTimeFormat(lang, {hour: '2-digit', minute: '2-digit', hourCycle: 'h23'})};
        }
        return clockFormat.f.format(new Date(at));
      } catch (e) {
        const d = new Date(at);
        return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
      }
    };

    // The pieces of this window that other parts fill in (marks, speakers, alerts, the
    // notes); each does nothing until then.
    const hooks = {
      lineKept() {}, alert() {}, refined() {}, state() {}, notes() {}, settings() {}, event() {},
      mine() {},
    };

    // Writes only what changed, so a steady row costs no layout.
    function setText(node, text) {
      if (node.textContent !== text) node.textContent = text;
    }
    function setTitle(node, text) {
      if (node.title !== text) node.title = text;
    }

    // ---- status line and flashes
    const fullText = win.keepFullText(el.state);

    function writeStatus(text) {
      statusText = text;
      el.state.textContent = text;
      fullText.check();
    }
    function setStatus(text) {
      if (flashing) {
        win.clearTimeout(flashing.timer);
        flashing = null;
      }
      writeStatus(text);
    }
    // A redraw during a flash becomes what the flash puts back.
    function redrawStatus(text) {
      if (flashing) flashing.before = text;
      else writeStatus(text);
    }
    function flash(text) {
      const before = win.flashBefore(statusText, flashing);
      if (flashing) win.clearTimeout(flashing.timer);
      writeStatus(text);
      const mine = {before, text};
      mine.timer = win.setTimeout(() => {
        if (flashing !== mine) return;
        flashing = null;
        if (statusText === text) writeStatus(before);
      }, FLASH_MS);
      flashing = mine;
    }

    function runTitle() {
      const out = [];
      const dev = win.deviceLine(run.device, t);
      if (dev) out.push(dev);
      if (run.accelerator) out.push(t('captions.accelerator_used', {accelerator: run.accelerator}));
      const tr = run.translation || {};
      if (tr.device) out.push(t('captions.translation_on', {device: tr.device}));
      out.push(...win.translationLines(tr.known ? tr.model || '' : null, tr.fallback, t));
      if (whisperNote && whisperNote.tip) out.push(t(whisperNote.tip, whisperNote.vars));
      if (whisperNote && whisperNote.why) out.push(whisperNote.why);
      return out.join('\n');
    }

    let stateNotes = null;
    function drawListening() {
      if (engineState !== 'listening') return;
      redrawStatus(t('captions.listening'));
      if (stateNotes) {
        stateNotes.show(win.lastingNotes({whisper: whisperNote, pinned: pinnedNote(), notice, heat}, t));
      }
      fullText.tip(tipOverride || runTitle());
    }
    function pinnedNote() {
      return kit('pinnedNote') && kit('pinnable') && win.pinnable(settings) ?
          win.pinnedNote(settings, langName) : '';
    }
    function drawDot() {
      const listening = engineState === 'listening';
      const warn = ['waiting', 'permission', 'failed'].includes(engineState);
      if (el.dot.classList.contains('on') !== listening) el.dot.classList.toggle('on', listening);
      if (el.dot.classList.contains('warn') !== warn) el.dot.classList.toggle('warn', warn);
      setTitle(el.dot, win.dotTip({
        state: engineState, recognitionCloud: cloudHeard,
        translationLeaves: settings.translation === 'cloud' && !sameLanguage(settings) &&
            !win.cloudMark(boostPaused, translator).dim,
      }, t));
    }
    function drawCloud() {
      const on = settings.translation === 'cloud' && !sameLanguage(settings);
      if (el.cloud.hidden === on) el.cloud.hidden = !on;
      const mark = win.cloudMark(boostPaused, translator);
      if (el.cloud.classList.contains('dim') !== mark.dim) el.cloud.classList.toggle('dim', mark.dim);
      setTitle(el.cloud, t(mark.tip));
      if (el.cloudHeard.hidden === cloudHeard) el.cloudHeard.hidden = !cloudHeard;
      drawDot();
    }
    function drawIdle() {
      if (idleText && (engineState === null || engineState === 'stopped')) {
        redrawStatus(win.idleLine(idleText, warm, t));
      }
    }
    function drawPause() {
      const shownAs = win.pauseFor(engineState, pauseAsked);
      el.pause.hidden = !shownAs;
      if (!shownAs) return;
      el.pause.classList.toggle('paused', shownAs === 'resume');
      el.pause.title = t(win.pauseKey(shownAs, input()));
      el.pause.setAttribute('aria-label', el.pause.title);
    }

    // ---- caption text
    // A line's text as drawn: its personal details hidden first, so that a cut never
    // leaves part of one in the clear.
    function shownOf(text) {
      return drawnText(pv.hide(text || ''));
    }
    function kwPlain(line) {
      const list = line.keywords || [];
      return (s) => pv.html(near.markKeywords(s, list));
    }
    function captionHtml(text, line, chips) {
      const plain = kwPlain(line);
      const numbers = chips && bubbles && !line.mine && Array.isArray(line.checked) && line.checked.length ?
          (s) => win.numberChipsHtml(s, line.checked, plain) : plain;
      return near.withTerms(text, line, 'shown', numbers, plain);
    }
    function heardHtml(line) {
      const plain = kwPlain(line);
      const group = win.groupMeeting(seen, retired);
      const tip = group ? (w) => esc(t('captions.unsure_tip', {list: w})) : null;
      const rest = (s) => win.doubtfulHtml(s, line.unsure, plain, tip);
      return near.withTerms(shownOf(line.source), line, 'said', rest, plain);
    }
    function mark(cls, label, tip) {
      return '<span class="' + cls + '" tabindex="0">' + esc(label) +
          '<span class="tip">' + esc(tip) + '</span></span>';
    }
    function checksBadge(line) {
      let out = '';
      if (line.untranslated) out += mark('check', t('captions.not_translated'), t('captions.not_translated_tip'));
      if (line.negation_flipped) out += mark('check', t('captions.negation'), t('captions.negation_tip'));
      if (Array.isArray(line.numbers) && line.numbers.length) {
        out += mark('check', t('captions.numbers'),
            t('captions.numbers_tip', {list: line.numbers.map((n) => near.mask(String(n))).join(', ')}));
      }
      if (Array.isArray(line.unsure) && line.unsure.length && !win.groupMeeting(seen, retired)) {
        out += mark('check', t('captions.unsure'), t('captions.unsure_tip', {list: line.unsure.join(', ')}));
      }
      if (Array.isArray(line.glossary) && line.glossary.length) {
        const list = line.glossary.map((g) => (g && g.name) + ' → ' + (g && g.expected)).join(', ');
        out += mark('check', t('captions.glossary'), t('captions.glossary_tip', {list}));
      }
      return out;
    }
    function origMark(line) {
      if (translated(line) || line.mine || sameLanguage(settings)) return '';
      const lang = line.lang || {};
      if (lang.source && lang.source === lang.target) return '';
      const key = 'captions.orig.' + (line.orig || origReason(line));
      return mark('nuance orig-mark', t(key),
          t(key + '_tip', {source: langName(lang.source || pair.source), target: langName(lang.target || pair.target)}));
    }
    function nuanceBadge(line) {
      const n = line.nuance;
      if (!n || typeof n !== 'object') return '';
      return mark('nuance', t('captions.nuance'), '“' + (n.phrase || '') + '” — ' + (n.note || ''));
    }
    function overlapBadge(line) {
      return line.overlapping ? mark('nuance overlap', t('captions.overlapping'), t('captions.overlapping_tip')) : '';
    }
    function starBadge(line) {
      if (!line.marked) return '';
      const star = kit('icon') ? win.icon('star') : '★';
      return '<span class="star-on" title="' + esc(t('marks.title')) + '">' + star + '</span>';
    }
    function marksAfter(line) {
      if (line.mine) return '';
      const quietly = win.quietMarks(seen, retired);
      let out = origMark(line) + checksBadge(line);
      if (!quietly) out += nuanceBadge(line) + overlapBadge(line) + near.termMarks(line);
      return out ? '<span class="marks">' + out + '</span>' : '';
    }
    function lineChip(line) {
      const key = lineChipKey(line);
      return key ? win.nameChipHtml(t(key), esc) : '';
    }
    function bubbleAvatar(line) {
      if (!win.speakersShown(seen) || line.speaker === null || line.speaker === undefined) return '';
      const name = names[line.speaker];
      const initial = name ? Array.from(name)[0].toLocaleUpperCase() : String(line.speaker);
      return win.avatarHtml(initial, win.speakerColour(line.speaker), esc);
    }
    function bubbleLabel(line, tag, extra) {
      const who = win.speakersShown(seen) ? nameOf(line.speaker) : '';
      return win.bubbleLabelHtml({who, tag, time: line.at ? clock(line.at) : '', extra}, esc);
    }
    function speakerStyle(line) {
      return line.speaker === null || line.speaker === undefined ? '' :
          ' style="--sc:' + esc(win.speakerColour(line.speaker)) + '"';
    }
    function reactsOf(line) {
      return win.reactionsHtml(line.reactions, nameOf, win.speakerColour,
          (r) => pv.html(esc(shownOf(r.source))), esc);
    }
    // `said` is the caption's markup with the marks that follow it.
    function lineBubbleHtml(line, state, at, said) {
      const cont = win.continuesTurn(lines, at, line, seen, retired) ? ' cont' : '';
      const attrs = 'data-id="' + esc(line.id) + '" data-k="' + rowKey(line) + '"' + speakerStyle(line);
      if (line.mine) {
        return win.mineBubbleHtml({cls: state + cont, attrs: 'data-id="' + esc(line.id) + '" data-k="' + rowKey(line) + '"',
                                   said: pv.html(esc(shownOf(line.source))), time: clock(line.at),
                                   reacts: reactsOf(line)}, t, esc);
      }
      if (line.brief) {
        return win.briefHtml({cls: state, attrs, avatar: bubbleAvatar(line),
                              who: win.speakersShown(seen) ? esc(nameOf(line.speaker)) : '',
                              said: pv.html(esc(shownOf(line.source)))});
      }
      const heard = translated(line) && showEnglish && !win.sameText(line.source, line.target) ?
          heardHtml(line) : '';
      const cls = state + cont + (translated(line) ? '' : ' orig') + (opened.has(String(line.id)) ? ' open' : '');
      return win.bubbleHtml({cls, attrs, label: bubbleLabel(line, near.langTag(line), lineChip(line)),
                             heard, said, avatar: bubbleAvatar(line), reacts: reactsOf(line)});
    }
    function draftBubbleHtml(d) {
      const cont = win.continuesTurn(lines, lines.length, d, seen, retired) ? ' cont' : '';
      const sweep = '<span class="m-sweep" style="animation-delay:' + win.sweepDelay(now() - d.at) +
          'ms">' + pv.html(esc(d.visible)) + '</span>';
      if (d.mine) {
        return win.mineBubbleHtml({cls: 'now draft' + cont, attrs: 'data-tail="1"', said: sweep,
                                   time: clock(d.at)}, t, esc);
      }
      const lang = d.lang || {};
      const heard = showEnglish && d.heard && !(pair.source && pair.source === pair.target) ?
          pv.html(esc(d.heard)) : '';
      return win.bubbleHtml({
        cls: 'now draft' + cont, attrs: 'data-tail="1"' + speakerStyle(d), heard, said: sweep,
        avatar: bubbleAvatar(d),
        label: bubbleLabel(d, win.draftTagHtml(lang.source && lang.source !== pair.source ? lang.source : '',
            esc, langName), ''),
      });
    }

    // ---- waking
    function wake() {
      el.panel.classList.remove('idle');
      win.clearTimeout(idleTimer);
      idleTimer = win.setTimeout(() => el.panel.classList.add('idle'), IDLE_MS);
    }

    // ---- earlier lines
    function prevHtml(line, i, list) {
      if (bubbles) {
        return lineBubbleHtml(line, 'old', lines.indexOf(line),
            captionHtml(shownOf(captionOf(line)), line, true) + marksAfter(line) + starBadge(line));
      }
      return '<div class="pl' + (translated(line) ? '' : ' orig') + '" data-line="' + esc(line.id) +
          '" data-k="' + rowKey(line) + '">' +
          captionHtml(shownOf(captionOf(line)), line, false) + '</div>';
    }
    // A row is written once: an earlier line keeps its element while neither it nor
    // what all rows show changed (`epoch`), and the newest bubble moves down whole.
    let epoch = 0;
    function rowKey(line) {
      return epoch + '.' + (line.v || 0);
    }
    function changed(line) {
      line.v = (line.v || 0) + 1;
    }
    const idOf = (row) => row.getAttribute('data-id') || row.getAttribute('data-line');
    let carried = null;
    // The newest line's bubble, when it shows the whole line, joins the earlier ones.
    function carryCur() {
      carried = null;
      const row = el.cur.firstElementChild;
      if (!bubbles || curKind !== 'line' || !shown || shown.pages.length !== 1 || !row) return;
      if (row.getAttribute('data-k') !== rowKey(shown.line) || idOf(row) !== String(shown.line.id)) return;
      row.classList.remove('now', 'm-in');
      row.classList.add('old');
      row.style.animationDelay = '';
      carried = row;
    }
    function setPrev(list) {
      list = list.filter((l) => l && !(bubbles === false && l.mine));
      const firstKept = list.find((l) => !gone.has(String(l.id)));
      if (firstKept) {
        const cutoff = lines.indexOf(firstKept);
        for (const id of drawn) {
          const at = lines.findIndex((l) => String(l.id) === id);
          if (at >= 0 && at < cutoff && !list.some((l) => String(l.id) === id)) gone.add(id);
        }
      }
      const shownList = list.filter((l) => !gone.has(String(l.id)));
      drawn = shownList.map((l) => String(l.id));
      const have = new Map();
      for (const row of Array.from(el.prev.children)) have.set(idOf(row), row);
      if (carried) have.set(idOf(carried), carried);
      carried = null;
      const rowsNow = shownList.map((l) => {
        const old = have.get(String(l.id));
        if (old && old.getAttribute('data-k') === rowKey(l)) return old;
        const holder = doc.createElement('div');
        holder.innerHTML = prevHtml(l);
        return holder.firstElementChild;
      }).filter((r) => r);
      // Rows that stay are never taken out: a row put back is styled and laid out anew.
      for (const row of Array.from(el.prev.children)) if (!rowsNow.includes(row)) row.remove();
      let at = el.prev.firstElementChild;
      for (const row of rowsNow) {
        if (row === at) at = at.nextElementSibling;
        else el.prev.insertBefore(row, at);
      }
      scheduleFit(false);
    }
    // Layout is read once a frame, after the page's changes and before anything is
    // painted: the room of the newest bubble, then the earlier lines that no longer fit.
    let fitFrame = null;
    let fitBubble = false;
    function scheduleFit(bubble) {
      if (bubble) fitBubble = true;
      if (fitFrame === null) fitFrame = win.requestAnimationFrame(runFit);
    }
    function runFit() {
      fitFrame = null;
      const bubble = fitBubble;
      fitBubble = false;
      if (bubble && bubbles && shown && curKind === 'line') paginateBubble();
      fitPrev();
    }
    function fitPrev() {
      const box = el.prev.getBoundingClientRect();
      let first = el.prev.firstElementChild;
      while (first && first.getBoundingClientRect().top < box.top - 0.5) {
        const id = first.getAttribute('data-id') || first.getAttribute('data-line');
        if (id !== null) gone.add(id);
        first.remove();
        first = el.prev.firstElementChild;
      }
    }
    const earlier = (n) => lines.slice(Math.max(0, lines.length - n));

    // ---- the current line
    function stopPage() {
      win.clearTimeout(pageTimer);
      pageTimer = null;
    }
    function takeWarmupAway() {
      return ready ? ready.warmGone() : false;
    }
    function capacity() {
      const width = el.cur.clientWidth;
      if (!(width > 0)) return MIN_PAGE;
      return capacityFor(parseFloat(win.getComputedStyle(el.cur).fontSize), width, place.mini);
    }
    // The parts of the bubble on screen, found by walking its few elements.
    function part(cls) {
      const stack = [el.cur];
      while (stack.length) {
        const n = stack.pop();
        if (n !== el.cur && n.classList.contains(cls)) return n;
        for (let c = n.lastElementChild; c; c = c.previousElementSibling) stack.push(c);
      }
      return null;
    }
    // Pages of a bubble: one when the text fits the room the window leaves it.
    function bubblePages(text) {
      const ko = part('ko');
      const height = ko ? ko.getBoundingClientRect().height : 0;
      if (!(height > 0)) return [text];
      const lh = parseFloat(win.getComputedStyle(ko).lineHeight) || 0;
      const takes = lh > 0 ? Math.round(height / lh) : 0;
      const fit = Math.max(1, bubbleRoom(ko, lh));
      if (!(takes > fit)) return [text];
      return pages(text, Math.max(MIN_PAGE, Math.floor((length(text) / takes) * fit)));
    }
    function bubbleRoom(ko, lh) {
      if (!(lh > 0)) return 1;
      const body = el.cur.parentElement;
      let room = el.panel.clientHeight;
      for (const child of el.panel.children) {
        if (child === body || child === el.hist || child.hidden) continue;
        const s = win.getComputedStyle(child);
        if (s.position === 'absolute' || s.position === 'fixed' || s.display === 'none') continue;
        room -= child.getBoundingClientRect().height;
      }
      const bs = win.getComputedStyle(body);
      room -= (parseFloat(bs.paddingTop) || 0) + (parseFloat(bs.paddingBottom) || 0);
      for (const child of body.children) {
        if (child === el.cur || child.hidden) continue;
        if (child === el.prev) {
          const ps = win.getComputedStyle(child);
          room -= (parseFloat(ps.marginTop) || 0) + (parseFloat(ps.marginBottom) || 0);
        } else {
          room -= child.getBoundingClientRect().height;
        }
      }
      const bubble = part('p-bubble');
      const label = part('who');
      const en = bubble && bubble.firstElementChild && bubble.firstElementChild.classList.contains('en') ?
          bubble.firstElementChild : null;
      room -= (label ? label.getBoundingClientRect().height : 0) + (en ? en.getBoundingClientRect().height : 0);
      if (bubble) {
        const s = win.getComputedStyle(bubble);
        room -= (parseFloat(s.paddingTop) || 0) + (parseFloat(s.paddingBottom) || 0);
      }
      return Math.floor(room / lh);
    }

    let enteredAt = -Infinity;
    function entrance(row, enter) {
      if (!row) return;
      if (enter) enteredAt = now();
      const delay = win.enterDelay ? win.enterDelay(enteredAt, now()) : null;
      if (!enter && delay === null) return;
      row.classList.add('m-in');
      if (delay) row.style.animationDelay = delay + 'ms';
    }
    function drawPage(line, text, last, settle, enter) {
      let body;
      if (settle !== null && settle > 0) {
        const words = collapse(text).split(' ');
        const lead = words.slice(0, settle).join(' ');
        const rest = words.slice(settle).join(' ');
        body = captionHtml(lead, line, true) + (rest ? ' <span class="fresh">' + captionHtml(rest, line, true) + '</span>' : '');
      } else if (settle === 0) {
        body = '<span class="fresh">' + captionHtml(text, line, true) + '</span>';
      } else {
        body = captionHtml(text, line, true);
      }
      const pending = !translated(line) && !line.mine;
      const marks = last ? marksAfter(line) + starBadge(line) : '';
      if (bubbles) {
        el.cur.className = 'cur' + (pending ? ' pending' : '');
        el.cur.innerHTML = lineBubbleHtml(line, 'now', lines.indexOf(line), body + marks);
      } else {
        el.cur.className = 'cur' + (pending ? ' pending' : '') + (translated(line) ? '' : ' orig');
        el.cur.innerHTML = '<span class="txt">' + body + '</span>' + marks;
      }
      el.cur.setAttribute('data-line', String(line.id));
      curKind = 'line';
      entrance(el.cur.firstElementChild, enter);
    }

    function showLine(line, quietly, from) {
      stopPage();
      const entering = takeWarmupAway();
      const text = shownOf(captionOf(line));
      const settleFrom = quietly ? null : from !== undefined ? from :
          draft && !draft.mine && draft.id === line.id ? draft.visible : null;
      if (!quietly && shown && shown.line !== line) carryCur();
      // A bubble is drawn whole and cut into pages once its room is known.
      const list = bubbles ? [text] : pages(text, capacity());
      const was = quietly && shown && shown.line === line ? shown.index : 0;
      const index = Math.min(was, list.length - 1);
      shown = {line, pages: list, index, was, settleFrom};
      if (draft && (draft.id === line.id || quietly === false)) draft = null;
      const settle = settleFrom !== null ? sharedLead(settleFrom, list[index]) : null;
      const enter = !quietly && (settleFrom === null || entering);
      drawPage(line, list[index], index === list.length - 1, settle, enter);
      if (bubbles) scheduleFit(true);
      else schedulePage(line);
      setPrev(lines.slice(Math.max(0, lines.indexOf(line) - 3), Math.max(0, lines.indexOf(line))));
    }
    function paginateBubble() {
      const line = shown.line;
      const list = bubblePages(shown.pages.join(' '));
      if (list.length < 2) return;
      stopPage();
      const index = Math.min(shown.was, list.length - 1);
      shown = {line, pages: list, index, was: index, settleFrom: shown.settleFrom};
      const settle = shown.settleFrom !== null ? sharedLead(shown.settleFrom, list[index]) : null;
      drawPage(line, list[index], index === list.length - 1, settle, false);
      schedulePage(line);
    }
    function schedulePage(line) {
      paging = shown.index < shown.pages.length - 1;
      if (!paging) return;
      pageTimer = win.setTimeout(() => {
        pageTimer = null;
        if (!shown || shown.line !== line) return;
        shown.index++;
        drawPage(line, shown.pages[shown.index], shown.index === shown.pages.length - 1, null, false);
        schedulePage(line);
      }, pageMs(shown.pages[shown.index], settings.reading_speed));
    }
    function clearCur() {
      stopPage();
      paging = false;
      shown = null;
      el.cur.className = 'cur';
      el.cur.textContent = '';
      el.cur.removeAttribute('data-line');
      curKind = null;
    }
    function drawDraft() {
      const entering = takeWarmupAway();
      shown = null;
      paging = false;
      el.cur.removeAttribute('data-line');
      if (bubbles) {
        el.cur.className = 'cur';
        el.cur.innerHTML = draftBubbleHtml(draft);
      } else {
        el.cur.className = 'cur draft';
        el.cur.innerHTML = '<span class="m-sweep" style="animation-delay:' + win.sweepDelay(now() - draft.at) +
            'ms">' + pv.html(esc(draft.visible)) + '</span> <span class="mask">…</span>';
      }
      curKind = 'draft';
      entrance(el.cur.firstElementChild, entering);
      setPrev(earlier(3));
    }
    function relayout() {
      if (draft) return drawDraft();
      const newest = lines[lines.length - 1];
      if (newest && !paging && curKind === 'line') showLine(newest, true);
    }
    function showAction(text, label, runIt, otherLabel, otherRun) {
      takeWarmupAway();
      stopPage();
      paging = false;
      shown = null;
      actionAbout = null;
      el.cur.className = 'cur pending';
      el.cur.removeAttribute('data-line');
      el.cur.innerHTML = '<span class="msg"></span>';
      const msg = el.cur.querySelector('.msg');
      msg.textContent = text;
      msg.title = text;
      const button = (cls, l, fn) => {
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = cls;
        b.textContent = l;
        b.addEventListener('click', fn);
        el.cur.appendChild(b);
      };
      if (label) button('act', label, runIt);
      if (otherLabel) button('act other', otherLabel, otherRun);
      curKind = 'action';
    }
    function showReminder() {
      if (lastId >= 0 && curKind !== 'reminder') return;
      el.cur.className = 'cur pending reminder';
      el.cur.textContent = t(win.reminderKey({viewing: viewing(), keeping, saving}));
      curKind = 'reminder';
    }

    // ---- history
    function speakerChipHtml(line) {
      if (!win.speakersShown(seen) || line.speaker === null || line.speaker === undefined) return '';
      return '<span class="r-spk" data-speaker="' + esc(line.speaker) + '"' + speakerStyle(line) + '>' +
          esc(nameOf(line.speaker)) + '</span>';
    }
    function rowHtml(line) {
      const star = kit('icon') ? win.icon('star') : '☆';
      const heardSame = win.sameText(line.source, captionOf(line));
      const lang = line.lang || {};
      const again = lang.source && lang.target && lang.source !== lang.target ?
          '<button type="button" class="again" data-again="' + esc(line.id) + '">' +
              esc(t('captions.retranslate.button')) + '</button>' : '';
      return '<button type="button" class="star' + (line.marked ? ' on' : '') + '" title="' +
          esc(t(line.marked ? 'marks.unstar' : 'marks.star')) + '">' + star + '</button>' +
          '<div class="' + (translated(line) ? 'cap' : 'cap orig') + '">' + speakerChipHtml(line) +
          '<span class="ct">' + captionHtml(shownOf(captionOf(line)), line, false) + '</span>' +
          lineChip(line) + marksAfter(line) + '<span class="when" data-at="' + esc(line.at) + '"></span></div>' +
          '<div class="en"' + (heardSame ? ' hidden' : '') + '>' + heardHtml(line) + '</div>' +
          near.langTag(line) + again;
    }
    // History rows by line id, so that a long meeting never searches the document.
    const rows = new Map();
    // Lines being translated again from a language the user named, as they were.
    const fixing = new Map();
    function addRow(line) {
      const row = doc.createElement('div');
      row.className = 'r' + (line.marked ? ' marked' : '');
      row.id = 'l' + line.id;
      row.innerHTML = rowHtml(line);
      const at = lines.indexOf(line);
      let before = null;
      for (let i = at + 1; at >= 0 && i < lines.length && !before; i++) {
        if (!lines[i].mine) before = rows.get(lines[i].id) || null;
      }
      el.hist.insertBefore(row, before);
      const old = rows.get(line.id);
      if (old && old !== row) old.remove();
      rows.set(line.id, row);
      if (follow) follow.added(1);
      for (let first = el.hist.firstElementChild; rows.size > KEEP && first;) {
        const next = first.nextElementSibling;
        if (first.classList.contains('r')) dropRow(first);
        first = next;
      }
      if (el.panel.classList.contains('open')) ages();
    }
    function dropRow(row) {
      row.remove();
      for (const [id, r] of rows) {
        if (r === row) {
          rows.delete(id);
          break;
        }
      }
    }
    function redrawRow(line) {
      const row = rows.get(line.id);
      if (!row) return;
      const busy = row.classList.contains('busy');
      row.innerHTML = rowHtml(line);
      row.classList.toggle('busy', busy);
      if (el.panel.classList.contains('open')) ages();
    }
    let ageTimer = null;
    function ages() {
      const at = now();
      for (const w of el.hist.querySelectorAll('.when[data-at]')) {
        const a = ageLabel(at - Number(w.getAttribute('data-at')));
        const text = t(a.key, a.count === undefined ? undefined : {count: a.count});
        if (w.textContent !== text) w.textContent = text;
      }
    }
    // Opens the history at lines a note, a mark or an alert points to; it closes by
    // itself after a while.
    function openAt(ids) {
      const list = (Array.isArray(ids) ? ids : [ids]).map(Number).filter((n) => rows.has(n));
      if (place.mini) return;
      setHistory(true);
      if (!list.length) return;
      if (follow) follow.stop();
      const row = rows.get(list[0]);
      for (const id of list) rows.get(id).classList.add('pointed');
      win.setTimeout(() => {
        for (const id of list) if (rows.get(id)) rows.get(id).classList.remove('pointed');
      }, FLASH_MS);
      if (row && row.scrollIntoView) row.scrollIntoView({block: 'center'});
      if (jump) jump.start();
    }
    function setHistory(open) {
      el.panel.classList.toggle('open', open);
      el.history.classList.toggle('on', open);
      el.history.setAttribute('aria-pressed', String(open));
      win.clearInterval(ageTimer);
      ageTimer = null;
      if (open) {
        ages();
        ageTimer = win.setInterval(ages, CLOCK_MS);
      }
    }

    // ---- the line model
    function keptLine(id) {
      for (const l of lines) {
        if (!l.mine && l.id === id) return {line: l, reactionOf: null};
        for (const r of l.reactions || []) if (r.id === id) return {line: r, reactionOf: l};
      }
      return null;
    }
    function keep(line) {
      // A late line of an earlier sentence takes its place among the other side's lines.
      let at = lines.length;
      while (at > 0 && !lines[at - 1].mine && lines[at - 1].id > line.id) at--;
      lines.splice(at, 0, line);
      while (lines.length > KEEP) lines.shift();
      return at === lines.length - 1;
    }
    function voice(speaker) {
      if (speaker === null || speaker === undefined) return;
      const before = seen.size;
      seen.add(speaker);
      if (seen.size !== before) regroup();
    }
    function regroup() {
      epoch++;
      html.classList.toggle('group-meeting', win.groupMeeting(seen, retired));
      peek();
    }
    function peek() {
      const on = showEnglish && !originalAlways && win.groupMeeting(seen, retired);
      doc.body.classList.toggle('original-peek', on);
      if (!on) {
        opened.clear();
        for (const b of el.panel.querySelectorAll('.row.bubble.open')) b.classList.remove('open');
      }
    }
    function showSpeaker(speaker) {
      const on = !viewing() && win.speakersShown(seen) && speaker !== null && speaker !== undefined;
      if (el.chip.hidden === on) el.chip.hidden = !on;
      if (on) setText(el.chip, nameOf(speaker));
    }

    function onPartial(e) {
      partialId = Number(e.id);
      const tail = e.tail ? ' <span class="tail">' + pv.html(esc(pv.hide(e.tail))) + '</span>' : '';
      el.enLive.innerHTML = pv.html(esc(pv.hide(e.source || ''))) + tail;
      if (bubbles) scheduleFit(false);
      showSpeaker(e.speaker);
      wake();
    }
    function onDraft(e) {
      voice(e.speaker);
      if (Number(e.id) <= lastId || paging) return;
      const their = win.theirLast(lines);
      if (their && now() - their.at < HOLD_MS) return;
      const visible = draftShown(pv.hide(e.target || ''), e.masked, e.masked_unit);
      if (!visible) return;
      stopPage();
      const at = draft && !draft.mine && draft.id === e.id ? draft.at : now();
      draft = {id: e.id, visible, heard: pv.hide(e.source || ''), lang: e.lang, speaker: e.speaker, at, mine: false};
      drawDraft();
      wake();
    }
    function onLine(e) {
      if (e.via === 'refined' || e.via === 'retranslated') return refine(e);
      if (keptLine(e.id)) return; // the same sentence again: the first final stands
      const before = notice;
      notice = win.noticeAfterLine(notice, otherSeen, e.id);
      const line = Object.assign({}, e, {at: now(), unavailable: translationUnavailable});
      voice(line.speaker);
      line.keywords = viewing() ? [] : near.findKeywords(alertWords, [line.source || '', line.target || '']);
      const answered = bubbles ? win.foldReaction(lines, line, seen, retired) : null;
      const newest = answered ? false : keep(line);
      lastId = Math.max(lastId, Number(line.id));
      if (partialId <= Number(line.id)) {
        partialId = -1;
        el.enLive.textContent = '';
      }
      if (answered) {
        changed(answered);
        redrawLine(answered);
      }
      else if (newest) showLine(line, false);
      else relayoutPrev();
      if (before !== notice) drawListening();
      showSpeaker(line.speaker);
      addRow(line);
      hooks.lineKept(line);
      if (line.keywords.length) hooks.alert(line);
      wake();
    }
    function redrawLine(line) {
      const newest = lines[lines.length - 1];
      if (line === newest && !draft && curKind === 'line' && !paging) return showLine(line, true);
      if (bubbles && earlier(4).includes(line)) relayoutPrev();
    }
    function relayoutPrev() {
      if (draft || curKind !== 'line') setPrev(earlier(3));
      else setPrev(earlier(4).slice(0, -1));
    }
    function refine(e) {
      const found = keptLine(e.id);
      if (!found) {
        if (e.via === 'retranslated') endBusy(e.id);
        return;
      }
      const line = found.line;
      const old = shownOf(captionOf(line));
      for (const k of ['target', 'numbers', 'untranslated', 'negation_flipped', 'via', 'glossary', 'jargon', 'checked']) {
        line[k] = e[k];
      }
      if (e.lang) line.lang = e.lang;
      if (e.via === 'retranslated') delete line.lang_unsure;
      changed(line);
      const had = (line.keywords || []).length;
      line.keywords = viewing() ? [] : near.findKeywords(alertWords, [line.source || '', line.target || '']);
      if (!had && line.keywords.length) hooks.alert(line);
      redrawRow(line);
      hooks.refined(line);
      if (found.reactionOf) {
        redrawLine(found.reactionOf);
      } else if (line === lines[lines.length - 1] && !paging && !draft && curKind === 'line') {
        showLine(line, false, old);
      } else if (bubbles && earlier(4).includes(line)) {
        relayoutPrev();
      }
      if (e.via === 'retranslated') {
        endBusy(e.id);
        const before = fixing.get(e.id);
        if (before) {
          fixing.delete(e.id);
          flash(t(win.fixAnswerKey(null)));
          if (kit('improveFixed')) quiet(win.improveFixed(invoke, before, line, settings.improve === true));
        } else {
          flash(t('captions.retranslate.done'));
        }
      }
    }
    function busy(id, on) {
      const row = rows.get(id);
      if (row) row.classList.toggle('busy', on);
      for (const b of el.panel.querySelectorAll('.row.bubble[data-id="' + Number(id) + '"]')) b.classList.toggle('busy', on);
    }
    function endBusy(id) {
      busy(id, false);
    }
    function onNotRetranslated(e) {
      endBusy(e.id);
      if (fixing.has(e.id)) {
        fixing.delete(e.id);
        flash(t(win.fixAnswerKey(typeof e.why === 'string' ? e.why : 'failed')));
        return;
      }
      const key = 'captions.retranslate.' + e.why;
      flash(t(typeof e.why === 'string' && has(key) ? key : 'captions.retranslate.failed'));
    }
    function onDiscard(e) {
      if (Number(e.id) === partialId) {
        partialId = -1;
        el.enLive.textContent = '';
      }
      if (draft && !draft.mine && draft.id === e.id) {
        draft = null;
        const newest = lines[lines.length - 1];
        if (newest) showLine(newest, true);
        else clearCur();
      }
    }
    function onMusic() {
      const their = win.theirLast(lines);
      if (draft || paging || (their && now() - their.at < HOLD_MS)) return;
      takeWarmupAway();
      shown = null;
      el.cur.className = 'cur music';
      el.cur.innerHTML = '♪ <span class="note">' + esc(t('captions.music')) + '</span>';
      el.cur.removeAttribute('data-line');
      curKind = 'music';
      setPrev(earlier(3));
      wake();
    }
    function onMyLine(e) {
      if (!bubbles || viewing() || dropping) return;
      const folded = win.mineFold(e, draft, now());
      const theirDraft = draft && !draft.mine;
      if (folded.line || (folded.draft && folded.draft !== draft && folded.draft.mine)) hooks.mine();
      if (folded.line || (folded.draft && folded.draft.mine && folded.draft !== draft)) {
        if (ready) ready.mineShown();
      }
      if (folded.line) {
        lines.push(folded.line);
        while (lines.length > KEEP) lines.shift();
        draft = folded.draft;
        if (theirDraft) drawDraft();
        else showLine(folded.line, false);
        return;
      }
      if (folded.draft === draft) return;
      if (folded.draft && folded.draft.mine) {
        if (paging && !(draft && draft.mine)) return;
        draft = folded.draft;
        drawDraft();
        return;
      }
      draft = folded.draft;
      const newest = lines[lines.length - 1];
      if (newest) showLine(newest, true);
      else clearCur();
    }

    // ---- states
    let readyShown = false;
    function setState(e) {
      const was = engineState;
      engineState = e.state;
      if (e.state === 'stopped') {
        if (lines.length || (win.RUNNING_STATES || []).includes(was)) return endMeeting();
        idleText = t('captions.stopped_by_user');
      }
      if (liveStatus) liveStatus.state(e.state);
      if (e.state !== 'failed' && curKind === 'failure') clearCur();
      el.videoLang.hidden = true;
      if (e.state === 'listening' && e.video_language && e.video_language.language && viewing()) {
        el.videoLang.textContent = langName(e.video_language.language);
        videoTitle(e.video_language);
        el.videoLang.hidden = false;
      }
      if (e.state === 'listening' && e.languages) showPair(e.languages);
      glow.listening(e.state === 'listening');
      if (e.state !== 'listening') {
        if (stateNotes) stateNotes.hide();
        if (noSound) {
          noSound = null;
          drawCards();
        }
      }
      if (win.clearsRunInfo(e)) {
        const keepDevice = run.device;
        run = {device: e.state === 'stopped' ? undefined : keepDevice, accelerator: run.accelerator};
      }
      if (win.startsRun(e) && !runReset) {
        runReset = true;
        run.accelerator = undefined;
        translator = null;
        boostPaused = false;
        deviceKeepsUp = null;
        $('cpu-slow').hidden = true;
        unheard = null;
        cloudHeard = false;
        hooks.state('run');
      }
      if (e.state !== 'loading') runReset = false;
      if (e.state === 'failed') cloudHeard = false;
      if (e.state === 'loading') {
        if (ready) ready.gettingReady(e.what);
        readyShown = true;
      } else {
        if (ready) ready.readyGone(e.state === 'listening');
        readyShown = false;
        pauseAsked = null;
      }
      if (e.state === 'listening') {
        run.device = e.device;
        drawListening();
        if (lastId < 0 && curKind !== 'line' && curKind !== 'draft') {
          if (whisperNote && whisperNote.tip) whisperAction();
          else showReminder();
        }
        hooks.state('listening');
      } else if (e.state === 'paused') {
        const sound = input() === 'sound';
        setStatus(t(sound ? 'captions.paused_sound' : 'captions.paused'));
        fullText.tip(t('captions.paused_tip'));
      } else if (e.state === 'waiting') {
        setStatus(t('captions.waiting'));
        fullText.tip(e.reason || '');
      } else if (e.state === 'permission') {
        const where = e.source === 'mic' ? 'mic' : 'system';
        setStatus(t('captions.permission.' + (e.denied ? 'denied' : 'asking') + '_' + where + (e.phone ? '_phone' : '')));
        fullText.tip(t('captions.permission.where_' + where));
      } else if (e.state === 'failed') {
        setStatus(t('captions.stopped'));
        fullText.tip(e.error || '');
        failed(e);
      } else if (e.state === 'stopped') {
        drawIdle();
      }
      if (e.state !== 'stopped' && e.state !== 'loading') idleText = '';
      drawPause();
      drawCloud();
      drawCards();
    }
    function failed(e) {
      const a = failureAction(e, viewing(), settings);
      const open = () => quiet(invoke('open_window', {label: a.window}));
      if (a.retry) {
        showAction(t(a.text), t(a.label), startAgain);
      } else if (a.other) {
        showAction(t(a.text), t(a.label), open, t(a.other), () => {
          invoke('save_settings', {patch: {[a.english]: 'en'}})
              .then(() => invoke('start', {}), (err) => flash(String(err))).catch(() => {});
        });
      } else {
        showAction(t(a.text), t(a.label), open);
      }
      curKind = 'failure';
    }
    function endMeeting() {
      if (reloading) return;
      reloading = true;
      if (kit('markEnded')) win.markEnded();
      if (kit('keepOnReload')) win.keepOnReload('hold');
      pageReload();
    }
    function pageReload() {
      win.location.reload();
    }
    function startAgain() {
      if (reloading) return;
      if (kit('startsAfreshAfterFailure') && win.startsAfreshAfterFailure(engineState)) {
        reloading = true;
        win.markNewMeeting();
        pageReload();
        return;
      }
      startListening();
    }
    function startListening() {
      win.remindAtStart(el.remind, settings, viewing(), t);
      quiet(invoke('start', {}));
    }
    function whisperAction() {
      const n = whisperNote;
      const tip = t(n.tip, n.vars);
      const settingsOpen = () => quiet(invoke('open_window', {label: 'settings'}));
      if (['captions.whisper.no_device', 'captions.whisper.device_failed', 'captions.whisper.device_busy'].includes(n.key)) {
        showAction(tip, t('captions.whisper.open_settings'), settingsOpen);
      } else if (n.download) {
        showAction(tip, t('captions.whisper.get_voice'), () => quiet(invoke('open_setup_models', {})),
            t('captions.whisper.open_speech'), () => quiet(invoke('open_speech_settings', {})));
      } else {
        showAction(tip, t('captions.whisper.open_speech'), () => quiet(invoke('open_speech_settings', {})));
      }
    }

    // ---- notices
    function setNotice(key, vars) {
      notice = key ? {key, vars: vars || {}} : null;
    }
    function gbTip(e) {
      const gb = (mb) => (Number(mb) / 1000).toFixed(1);
      return t('captions.gpu_tip', {free: gb(e.free_mb), needed: gb(e.needed_mb)});
    }
    // Answers true when the dispatch ends with the notice.
    function onNotice(e) {
      const code = e.notice;
      tipOverride = '';
      switch (code) {
        case 'notes-loading': case 'notes-ready': case 'notes-unavailable':
          hooks.notes(code);
          return false;
        case 'heat':
          heat = win.heatAfter(heat, e);
          break;
        case 'other-language':
          otherSeen = Math.max(lastId, partialId);
          setNotice('captions.notices.other-language');
          break;
        case 'whisper-unavailable':
        case 'whisper-no-local-voice':
          if (!reading()) return false;
          if (e.reason === 'dub-unsupported') {
            setNotice('captions.whisper.dub_unsupported');
            tipOverride = e.reason;
          } else {
            whisperNote = win.whisperAfter(whisperNote, e, true, langName);
            if (lastId < 0 && whisperNote.tip && engineState !== 'loading') whisperAction();
          }
          break;
        case 'speakers-unavailable':
          $('voices').title = t('captions.speakers.unavailable');
          return false;
        case 'separation-off':
          setNotice(e.slow ? 'captions.separation_off.slow' : 'captions.separation_off.failed');
          tipOverride = e.error || '';
          break;
        case 'recognition-slow': {
          const key = e.too_slow ? 'captions.slow_recognition.too_slow' : 'captions.slow_recognition.limited';
          setNotice(key);
          tipOverride = t(key + '_tip');
          break;
        }
        case 'reverse-unheard':
          if (!viewing()) unheard = {reason: e.reason, language: e.language};
          tipOverride = e.reason === 'no-room' || e.reason === 'no-cpu-files' ? gbTip(e) : e.error || '';
          drawCards();
          break;
        case 'recognition-on-cpu':
          tipOverride = gbTip(e);
          setNotice('captions.gpu_full');
          break;
        case 'file-captions-busy':
          flash(t('captions.file.busy'));
          return true;
        case 'cpu-recognition-slow':
          setNotice('captions.cpu_slow.note');
          drawListening();
          $('cpu-slow').hidden = false;
          drawCards();
          return true;
        case 'cpu-translation-slow':
          setNotice('captions.cpu_build.note');
          drawListening();
          $('cpu-build').hidden = false;
          drawCards();
          return true;
        case 'accelerator-unavailable':
          tipOverride = (e.wanted || '') + ': ' + (e.error || '');
          if (e.on_cpu) setNotice('captions.accelerator_cpu');
          else setNotice('captions.accelerator_used', {accelerator: e.used});
          break;
        case 'cloud-unavailable':
          setNotice('captions.cloud_unavailable');
          tipOverride = e.reason || '';
          boostPaused = true;
          break;
        case 'cloud-unreachable':
          setNotice('captions.cloud_unreachable');
          boostPaused = true;
          break;
        case 'cloud-restored':
          boostPaused = false;
          if (notice && /^captions\.cloud_un/.test(notice.key)) notice = null;
          break;
        case 'translation-speed': {
          const after = win.translatorAfterSpeed(deviceKeepsUp, e.tier, translator);
          deviceKeepsUp = after.keepsUp;
          translator = after.by;
          drawCloud();
          if (e.settled === false) return true;
          if (e.tier === 'slow') {
            setNotice('captions.speed.slow');
            tipOverride = t('captions.speed.slow_tip', {speed: e.tokens_per_second}) +
                (e.offer_cloud ? '\n' + t('captions.speed.cloud') : '');
            drawListening();
            if (e.offer_cloud) flash(t('captions.speed.cloud'));
          } else if (e.tier === 'delayed') {
            flash(t('captions.speed.delayed'));
          }
          return true;
        }
        case 'recognition-in-cloud':
          cloudHeard = true;
          if (notice && notice.key === 'captions.recognition_on_device') notice = null;
          break;
        case 'recognition-on-device': {
          const was = cloudHeard;
          cloudHeard = false;
          if (was || !notice) {
            setNotice('captions.recognition_on_device');
            tipOverride = e.reason || '';
          }
          break;
        }
        case 'no-microphone':
          flash(t('setup.sound.no_mic', {device: t(mac ? 'common.this_mac' : 'common.this_pc')}));
          return true;
        case 'mode-refused':
          flash(t('captions.mode_refused'));
          fullText.tip(gbTip(e));
          return false;
        case 'korean-offer':
          setNotice('captions.english_only');
          drawListening();
          if (lastId < 0) {
            showAction(t('captions.korean_offer'), t('captions.get_korean'),
                () => quiet(invoke('open_window', {label: 'setup'})));
            actionAbout = 'watching';
          }
          return true;
        case 'app-audio':
          if (!e.alone) {
            setNotice(e.denied ? 'captions.app_audio.denied' : 'captions.app_audio.missing', {app: e.app});
          } else {
            if (notice && /^captions\.app_audio\./.test(notice.key)) notice = null;
            flash(t('captions.app_audio.back'));
          }
          drawListening();
          return true;
        case 'language-detected':
          if (videoLanguage && videoLanguage.how === 'assumed' && e.language === videoLanguage.language) {
            videoTitle(Object.assign({}, videoLanguage, {how: 'detected'}));
          }
          setNotice('captions.language_heard', {language: langName(e.language)});
          drawListening();
          return true;
        case 'video-language':
          if (engineState === 'listening' && viewing() && e.video_language) {
            el.videoLang.textContent = langName(e.video_language.language || e.video_language);
            el.videoLang.hidden = false;
            if (typeof e.video_language === 'object') videoTitle(e.video_language);
          }
          return true;
        case 'recognition-on':
          run.accelerator = e.accelerator;
          break;
        case 'translation-ready':
          if (notice && notice.key === 'captions.notices.translation-warming') notice = null;
          run.translation = {known: true, device: e.device, model: e.model, fallback: e.fallback};
          drawListening();
          if (!crashNoted && e.fallback && e.fallback.reason === 'crashed-last-time') {
            crashNoted = true;
            flash(t('captions.fallback_crash_note'));
          }
          return false;
        case 'falling-behind':
          notice = win.behindNotice(e, false);
          drawListening();
          return true;
        case 'caught-up':
          notice = win.noticeCaughtUp(notice);
          drawListening();
          return true;
        case 'drafts-back':
          notice = win.noticeDraftsBack(notice);
          drawListening();
          return true;
        case 'speech-held':
          speechHeld = win.speechHeldAfter(speechHeld, e);
          drawCards();
          return true;
        case 'no-sound':
          noSound = win.noSoundAfter(noSound, e, viewing());
          drawCards();
          return true;
        default: {
          const key = 'captions.notices.' + code;
          if (typeof code !== 'string' || !has(key)) return false;
          if (code === 'translation-unavailable') {
            translationUnavailable = true;
            setNotice(key);
          } else if (code === 'translation-restored') {
            translationUnavailable = false;
            notice = null;
            drawListening();
            flash(t(key));
            return false;
          } else {
            setNotice(key);
          }
          const tip = 'captions.notice_tips.' + code;
          if (has(tip)) tipOverride = t(tip);
        }
      }
      drawListening();
      drawCloud();
      return false;
    }

    // ---- cards
    function drawCards() {
      const ns = $('no-sound');
      ns.hidden = !noSound || engineState !== 'listening' || viewing();
      if (!ns.hidden) {
        const dev = win.deviceLine(run.device, t);
        ns.querySelector('.title').textContent = dev ? t('captions.no_sound.title_device', {device: dev}) :
            t('captions.no_sound.title');
        ns.querySelector('.body').textContent = t('captions.no_sound.body', {seconds: noSound.seconds});
      }
      const un = $('unheard');
      un.hidden = !unheard || viewing();
      if (!un.hidden) {
        const language = langName(unheard.language);
        un.querySelector('.title').textContent = t('captions.reverse_unheard_title', {language});
        un.querySelector('.body').textContent = t(win.platformKey ?
            win.platformKey('captions.reverse_unheard.' + unheard.reason) :
            'captions.reverse_unheard.' + unheard.reason, {language});
        un.querySelector('.get').hidden = !['not-installed', 'no-cpu-files'].includes(unheard.reason);
      }
      const sh = $('speech-held');
      sh.hidden = !speechHeld;
      if (speechHeld) {
        sh.querySelector('.body').textContent = speechHeld.device ?
            t('captions.speech_held.body', {device: speechHeld.device}) : t('captions.speech_held.body_unnamed');
      }
      if (banner) banner.redraw();
    }
    function wireCards() {
      const on = (id, cls, fn) => $(id).querySelector(cls).addEventListener('click', fn);
      on('cpu-slow', '.fix', () => {
        notice = null;
        $('cpu-slow').hidden = true;
        drawCards();
        drawListening();
        invoke('save_settings', {patch: {accelerator: 'auto'}})
            .catch(() => flash(t('captions.cpu_slow.failed')));
      });
      on('cpu-slow', '.dismiss', () => {
        $('cpu-slow').hidden = true;
        drawCards();
      });
      on('cpu-build', '.fix', () => {
        $('cpu-build').hidden = true;
        drawCards();
        invoke('open_setup_models', {}).catch(() => flash(t('captions.cpu_build.failed')));
      });
      on('cpu-build', '.dismiss', () => {
        $('cpu-build').hidden = true;
        drawCards();
      });
      on('no-sound', '.fix', () => quiet(invoke('open_window', {label: 'settings', page: 'general--device'})));
      on('no-sound', '.dismiss', () => {
        noSound = null;
        drawCards();
      });
      on('unheard', '.get', () => quiet(invoke('open_setup_models', {})));
      on('unheard', '.dismiss', () => {
        unheard = null;
        drawCards();
      });
      on('speech-held', '.wait', () => {
        speechHeld = null;
        drawCards();
      });
      on('speech-held', '.aloud', () => {
        speechHeld = null;
        drawCards();
        quiet(invoke('whisper_play_aloud', {}));
      });
    }

    // ---- settings
    let modeSwitch = null;
    let liveStatus = null;
    function showPair(p) {
      if (p && typeof p === 'object' && (p.source || p.target)) pair = Object.assign({}, p);
      if (liveStatus) liveStatus.draw(settings, pair);
      el.english.textContent = String(pair.source || 'en').toUpperCase();
      el.english.title = t('captions.english', {language: langName(pair.source)});
    }
    function hide(id, off) {
      const x = $(id);
      if (x) x.hidden = !!off;
    }
    function applySettings(s) {
      epoch++;
      const before = settings;
      settings = s && typeof s === 'object' ? s : {};
      if (kit('applyMotion')) win.applyMotion(settings);
      if (modeSwitch) modeSwitch.update(settings);
      if (liveStatus) liveStatus.draw(settings, pair);
      if (before.mask_personal !== settings.mask_personal) {
        pv = near.view();
        if (pv.bind) pv.bind(doc);
      }
      if (settings.whisper !== true && whisperNote) whisperNote = null;
      const size = Number(settings.caption_size);
      html.style.setProperty('--cap', (Number.isFinite(size) && size > 0 ? size : 30) + 'px');
      if (kit('applyBackdrop')) win.applyBackdrop(settings);
      if (kit('applyLook')) win.applyLook(settings);
      const same = sameLanguage(settings);
      html.classList.toggle('same', same);
      el.samePill.hidden = !same;
      const wantsBubbles = showsBubbles(settings);
      showEnglish = settings.show_english === true && !same &&
          (wantsBubbles || settings.show_english_chosen === true);
      originalAlways = settings.original_always === true;
      html.classList.toggle('no-terms', settings.explain_terms === false);
      el.enLive.hidden = !showEnglish;
      doc.body.classList.toggle('english', showEnglish);
      peek();
      el.english.hidden = same;
      el.english.setAttribute('aria-pressed', String(showEnglish));
      const online = (settings.profile === 'meeting' || !settings.profile) && settings.source === 'system';
      el.myWords.hidden = !online;
      el.myWords.classList.toggle('on', settings.my_words !== false);
      const cloud = settings.translation === 'cloud' && !same;
      html.classList.toggle('stronger', cloud);
      const was = place;
      place = placement(settings);
      if (place.strip && jump) jump.docked();
      if (place.viewing) unheard = null;
      html.classList.toggle('viewing', place.viewing);
      html.classList.toggle('top', place.top);
      html.classList.toggle('dock-bottom', place.bottom);
      html.classList.toggle('mini', place.mini);
      if (wantsBubbles !== bubbles) {
        const first = bubbles === null;
        bubbles = wantsBubbles;
        html.classList.toggle('bubbles', bubbles);
        if (!bubbles) lines = lines.filter((l) => !l.mine);
        if (!first || lines.length) {
          gone.clear();
          relayout();
          relayoutPrev();
        }
      }
      const mode = kit('modeOf') ? win.modeOf(settings) : 'online';
      el.endLabel.textContent = t('captions.bar.end_' + mode);
      if (lastMode !== null && mode !== lastMode) modeChanged(mode);
      lastMode = mode;
      drawSaveState();
      el.mini.hidden = place.viewing;
      el.mini.title = t(place.mini ? 'captions.mini.off' : 'captions.mini.on');
      for (const id of ['share-tool', 'tell', 'mark-tool', 'keywords-tool', 'speech-tool', 'boost-tool', 'reply-tool']) {
        hide(id, place.viewing);
      }
      hide('recall', place.viewing || same);
      hide('video-lang', !place.viewing || el.videoLang.textContent === '' || engineState !== 'listening');
      hide('subtitles-tool', !place.viewing);
      hide('file-tool', !place.viewing);
      if (!place.viewing) {
        hide('subtitles-card', true);
        hide('file-card', true);
      }
      hide('notes-tool', place.viewing);
      if (place.viewing) hide('notes', true);
      if (place.viewing || settings.participant_reminder === false) hide('tell-ask', true);
      if (place.viewing) {
        for (const id of ['replying', 'call', 'kw-call', 'keywords', 'consent', 'naming', 'voices',
          'chip', 'sharing', 'sharing-pill']) hide(id, true);
      }
      if (lastId < 0 && curKind === 'reminder') showReminder();
      drawCloud();
      drawPause();
      drawCards();
      hooks.settings(settings, was);
    }
    // The saving switch and the subtitles card tell the first line and the row's end.
    function savingNow(state) {
      saving = state && typeof state === 'object' ? state : {on: false};
      drawSaveState();
      if (lastId < 0 && curKind === 'reminder') showReminder();
    }
    function keepingNow(on) {
      keeping = on;
      if (lastId < 0 && curKind === 'reminder') showReminder();
    }
    function drawSaveState() {
      const ss = el.saveState;
      ss.hidden = place.viewing;
      if (soon) {
        ss.textContent = t('captions.ready.soon');
        ss.classList.remove('on');
        return;
      }
      ss.textContent = t(saving.on ? 'captions.saving_on' : 'captions.saving_off');
      ss.classList.toggle('on', !!saving.on);
    }
    function modeChanged(mode) {
      if (notice && !win.noteInMode(notice.key, mode)) notice = null;
      if (mode === 'watching') unheard = null;
      if (curKind === 'action' && actionAbout && actionAbout !== mode) {
        if (engineState === 'listening' && lastId < 0) showReminder();
        else clearCur();
      }
      if (engineState === 'listening') drawListening();
      else if (stateNotes) stateNotes.hide();
    }
    function onSettings(payload) {
      if (kit('uiLanguageChanged') && win.uiLanguageChanged(payload)) {
        if (kit('keepOnReload')) win.keepOnReload(idleNow === 'wait' || idleNow === 'hold' ? idleNow : null);
        reloading = true;
        pageReload();
        return;
      }
      applySettings(payload);
      quiet(invoke('get_settings', {})).then((a) => {
        if (a && typeof a === 'object' && a.notes_slow !== undefined && !!a.notes_slow !== notesSlow) {
          notesSlow = !!a.notes_slow;
          applySettings(settings);
        }
      });
    }

    // ---- the sample
    function startSample() {
      if (sample) return;
      sample = {status: statusText, cur: el.cur.innerHTML, curClass: el.cur.className, prev: el.prev.innerHTML,
                enLive: el.enLive.innerHTML, kind: curKind};
      setStatus(t('captions.sample'));
      const s = kit('sampleFor') ? win.sampleFor(settings) : null;
      if (s) {
        const span = (cls, lang, text) => '<span class="' + cls + '" lang="' + esc(lang) + '">' + esc(text) + '</span>';
        el.cur.className = 'cur';
        el.cur.innerHTML = span('txt', s.lang, s.cur);
        el.prev.innerHTML = '<div class="pl" lang="' + esc(s.lang) + '">' + esc(s.prev) + '</div>';
        el.enLive.innerHTML = span('src', s.source_lang, s.source);
      }
      curKind = 'sample';
      wake();
    }
    function endSample() {
      if (!sample) return;
      const s = sample;
      sample = null;
      setStatus(s.status);
      el.cur.className = s.curClass;
      el.cur.innerHTML = s.cur;
      el.prev.innerHTML = s.prev;
      el.enLive.innerHTML = s.enLive;
      curKind = s.kind;
    }

    // ---- engine events
    function onEngine(e) {
      if (!e || typeof e !== 'object' || typeof e.kind !== 'string') return;
      if (dropping) {
        const r = win.afterEnd(dropping, e);
        dropping = r.dropping;
        if (r.drop) return;
      }
      if (kit('idleAfter')) idleNow = win.idleAfter(idleNow, e);
      if (viewing()) {
        if (MEETING_ONLY.includes(e.kind)) return;
        if ('speaker' in e) e = Object.assign({}, e, {speaker: null});
      }
      if (e.speaker !== undefined && e.speaker !== null && typeof e.device === 'string' && e.device &&
          names[e.speaker] !== e.device) {
        names[e.speaker] = e.device;
        epoch++;
      }
      switch (e.kind) {
        case 'state':
          return setState(e);
        case 'warm':
          warm = e.state;
          return drawIdle();
        case 'notice':
          onNotice(e);
          return;
        case 'partial':
          return onPartial(e);
        case 'draft':
          return onDraft(e);
        case 'line':
          if (typeof e.target === 'string' || e.target === null || e.target === undefined) {
            translator = win.translatedBy(e) || translator;
            drawCloud();
          }
          return onLine(e);
        case 'discard':
          return onDiscard(e);
        case 'music':
          return onMusic();
        case 'not-retranslated':
          return onNotRetranslated(e);
        case 'offer-whisper':
          whisperNote = win.whisperAfter(whisperNote, e);
          el.whisper.hidden = false;
          drawWhisper();
          drawListening();
          return;
        default:
          hooks.event(e);
      }
    }
    let whisperOn = false;
    function drawWhisper() {
      whisperOn = settings.whisper === true;
      el.whisper.classList.toggle('on', whisperOn);
      el.whisper.title = t(whisperOn ? 'captions.whisper.off' : 'captions.whisper.on');
    }

    // ---- controls of the page
    function wireControls() {
      el.pause.addEventListener('click', () => {
        const shownAs = win.pauseFor(engineState, pauseAsked);
        const on = shownAs === 'pause';
        if (engineState === 'loading') {
          pauseAsked = on;
          drawPause();
        }
        quiet(invoke('pause', {on}));
      });
      el.whisper.addEventListener('click', () => {
        const on = !whisperOn;
        quiet(invoke('set_whisper', {on}));
        whisperOn = on;
        el.whisper.classList.toggle('on', on);
        el.whisper.title = t(on ? 'captions.whisper.off' : 'captions.whisper.on');
      });
      el.english.addEventListener('click', () => {
        epoch++;
        showEnglish = !showEnglish;
        el.enLive.hidden = !showEnglish;
        doc.body.classList.toggle('english', showEnglish);
        el.english.setAttribute('aria-pressed', String(showEnglish));
        peek();
        relayout();
      });
      el.mini.addEventListener('click', () => {
        invoke('save_settings', {patch: {caption_mini: !place.mini}}).catch((err) => flash(String(err)));
      });
      el.myWords.addEventListener('click', () => {
        invoke('save_settings', {patch: {my_words: settings.my_words === false}}).catch((err) => flash(String(err)));
      });
      el.history.addEventListener('click', () => {
        if (jump) jump.end();
        setHistory(!el.panel.classList.contains('open'));
      });
      el.close.addEventListener('click', end);
      el.hist.addEventListener('click', (e) => {
        const again = e.target.closest && e.target.closest('[data-again]');
        if (!again) return;
        const id = Number(again.getAttribute('data-again'));
        busy(id, true);
        invoke('retranslate', {id}).catch(() => {
          endBusy(id);
          flash(t('captions.retranslate.failed'));
        });
      });
      el.panel.addEventListener('click', (e) => {
        const fix = kit('fixClick') ? win.fixClick(e) : null;
        if (!fix) return;
        e.stopPropagation();
        const found = keptLine(fix.id);
        if (!found) return;
        const line = found.line;
        const last = lines.filter((l) => !l.mine).pop();
        win.openLineFix({t, esc, invoke, flash, line, pair, settings, label: fix.el,
          improving: settings.improve === true, lastTarget: last && last.lang ? last.lang.target : null,
          busy: (on) => {
            const row = rows.get(line.id);
            if (row) row.classList.toggle('busy', on);
          },
          started: () => fixing.set(line.id, {source: line.source, target: line.target, lang: line.lang}),
        });
      });
      if (kit('watchTermFix')) {
        win.watchTermFix(el.hist, {t, esc, invoke, flash, enabled: () => !viewing(),
          line: (id) => {
            const found = keptLine(id);
            return found ? found.line : null;
          }});
      }
      el.panel.addEventListener('click', (e) => {
        if (!doc.body.classList.contains('original-peek')) return;
        const target = e.target;
        if (target.closest('button, a, input, [tabindex], .check, .nuance, .mask')) return;
        const bubble = target.closest('.row.bubble[data-id]');
        if (!bubble) return;
        const id = bubble.getAttribute('data-id');
        if (opened.has(id)) opened.delete(id);
        else opened.add(id);
        bubble.classList.toggle('open', opened.has(id));
      });
      el.cur.parentElement.addEventListener('wheel', (e) => {
        if (e.deltaY < 0 && !place.mini) setHistory(true);
      }, {passive: true});
      let resizeTimer = null;
      win.addEventListener('resize', () => {
        win.clearTimeout(resizeTimer);
        resizeTimer = win.setTimeout(() => {
          gone.clear();
          relayout();
          if (!draft && curKind !== 'line') relayoutPrev();
        }, RESIZE_SETTLE_MS);
      });
      // The header grows with a notice: earlier lines that no longer fit go, not cut.
      if (win.ResizeObserver) new win.ResizeObserver(() => scheduleFit(false)).observe(el.prev);
    }
    async function end() {
      if (sample) {
        endSample();
        return;
      }
      if (kit('askToEnd')) {
        // A short strip or the mini window grows for the question and shrinks after.
        const short = place.mini || (place.strip && win.innerHeight < 260);
        const room = short ? {
          grow: (need) => {
            html.style.setProperty('--strip-h', win.innerHeight + 'px');
            return invoke('menu_room', {open: true, height: need, modal: true}).then((side) => !!side);
          },
          shrink: () => invoke('menu_room', {open: false}),
        } : null;
        const choice = await Promise.resolve(win.askToEnd({t, state: engineState, viewing: viewing(), room}))
            .catch(() => 'end');
        if (choice === 'keep') return;
      }
      quiet(invoke('hide_captions', {}));
    }

    // ---- moving, the menu, following and the band
    let follow = null;
    let jump = null;
    let grip = null;
    function placeName() {
      if (viewing()) return 'band';
      if (place.strip) return place.bottom ? 'bottom' : 'top';
      return 'floating';
    }
    function mountWindowTools() {
      if (kit('mountGrip')) {
        grip = win.mountGrip(el.panel, {where: placeName, fullscreen: () => false, invoke,
          handle: $('dock-handle'), corner: $('grip'), meeting: () => !viewing()});
      }
      if (kit('mountFollowLatest')) {
        follow = win.mountFollowLatest(el.hist, $('new-lines'), {
          back: () => setHistory(false), shown: () => el.panel.classList.contains('open'),
          show: () => setHistory(true), mini: () => place.mini,
          view: () => (el.panel.classList.contains('view-notes') ? 'notes' :
            el.panel.classList.contains('view-ask') ? 'ask' : 'captions'),
        });
      }
      if (kit('mountJumpBack')) jump = win.mountJumpBack(el.hist, {back: () => setHistory(false)});
      if (kit('mountMore')) {
        const inPerson = () => settings.profile !== 'talk' && settings.profile !== 'viewing' && settings.mode === 'room';
        win.mountMore($('more-tool'), $('more-menu'), {
          t, esc, invoke, say: flash, grip, mac, rehearsal: true, button: (id) => $(id),
          keys: (id) => {
            const k = shortcutKeys[id];
            return k && kit('keyLabel') ? win.keyLabel(k, mac) : '';
          },
          sizes: () => !viewing() && !place.mini,
          grows: () => !viewing() && !place.mini,
          where: {
            offered: () => !viewing(),
            position: () => (place.strip ? (place.bottom ? 'bottom' : 'top') : 'floating'),
            snap: () => settings.caption_snap === true,
            onTop: () => settings[viewing() ? 'viewing_on_top' : 'caption_on_top'] === true,
            onTopKey: () => (viewing() ? 'viewing_on_top' : 'caption_on_top'),
            room: inPerson,
            place: placeName,
            set: (patch) => invoke('save_settings', {patch}),
          },
        });
      }
      if (kit('mountBand')) win.mountBand({doc, viewing, invoke, t, listen});
    }
    // ---- notes, marks, questions, the slide and saving
    let notesPanel = null;
    let marks = null;
    let asker = null;
    let slide = null;
    let saver = null;
    function mountMeetingTools() {
      const maskText = (s) => pv.text(s);
      const width = () => win.innerWidth;
      const height = () => win.innerHeight;
      const captionsOnly = () => sameLanguage(settings) || notesSlow;
      const bridge = win.__LUMRA__;
      const emitTo = bridge && bridge.emitTo ? (target, event, payload) => bridge.emitTo(target, event, payload) : null;
      const notesTool = $('notes-tool');
      if (kit('mountSlide')) {
        slide = win.mountSlide({t, esc, text: maskText, panel: $('slide'), body: $('slide-body'), where: $('slide-where'),
          close: $('slide-close'), tool: $('slide-tool'),
          shown: () => win.slideShown(settings, viewing(), sameLanguage(settings)),
          room: () => !place.strip && !place.mini && win.roomForNotes(width(), height()),
          notesShown: () => (notesPanel ? notesPanel.shown() : false),
          closeNotes: () => notesPanel && notesPanel.shown() && notesPanel.show(false)});
      }
      if (kit('mountAsk')) {
        asker = win.mountAsk($('ask'), {t, esc, text: maskText, invoke, openAt,
          keys: () => (shortcutKeys.ask && kit('keyLabel') ? win.keyLabel(shortcutKeys.ask, mac) : ''),
          clock: (id) => {
            const found = keptLine(Number(id));
            return found ? clock(found.line.at) : null;
          }});
      }
      if (kit('mountSaving')) {
        saver = win.mountSaving($('notes-save'), {t, esc, invoke, listen, flash, captionsOnly,
          canBilingual: () => null, languageName: langName,
          changed: () => {
            if (notesPanel) notesPanel.draw();
            if (saver) savingNow(Object.assign({}, saver.state(), {captionsOnly: captionsOnly()}));
          }});
        saver.start();
      }
      if (kit('mountNotes')) {
        notesPanel = win.mountNotes({t, esc, text: maskText, invoke, listen, emitTo, panel: el.panel, aside: $('notes'),
          body: $('notes-body'), where: $('notes-where'), close: $('notes-close'), tool: notesTool,
          tabs: $('view-tabs'), nowCard: $('now-card'), hist: el.hist, place: () => place, width, height,
          settings: () => settings, sameLanguage: () => sameLanguage(settings), notesSlow: () => notesSlow,
          viewing, openAt, slide, ask: asker, saving: () => (saver ? saver.state() : {})});
      }
      if (kit('mountMarks')) {
        marks = win.mountMarks({t, esc, text: maskText, invoke, flash, box: $('marks'), tool: $('mark-tool'),
          hist: el.hist, viewing, touch: () => win.matchMedia && win.matchMedia('(hover: none)').matches,
          notes: () => (notesPanel ? notesPanel.notes() : null),
          keys: () => (kit('keyLabel') ? win.keyLabel(shortcutKeys.mark_moment || win.MARK_KEYS, mac) : ''),
          onScreen: () => win.onScreen(draft, lines.filter((l) => !l.mine).pop()),
          changed: (list, first) => {
            if (!viewing() && list.length) notesTool.hidden = false;
            if (first && notesPanel) notesPanel.firstMark();
          }});
        listen('marks', (p) => marks.take(p));
        listen('mark-moment', () => marks.mark());
        marks.start();
      }
      if (kit('mountAskBar')) {
        const bar = $('ask-bar');
        win.mountAskBar(bar, {t, esc, chips: win.ASK_BAR_CHIPS, viewing, open: (q) => {
          if (!notesPanel || !asker) return;
          notesPanel.show(true, true, false);
          asker.ask(q);
        }});
      }
      listen('ask-meeting', () => {
        if (notesPanel && !viewing()) notesPanel.show(true, true, false);
      });
      const before = {event: hooks.event, notes: hooks.notes, state: hooks.state, settings: hooks.settings};
      hooks.event = (e) => {
        if (peopleEvent(e)) return;
        if (e.kind === 'notes' && notesPanel) notesPanel.take(e.notes !== undefined ? e.notes : e);
        else if (e.kind === 'slide' && slide) slide.take(e);
        else if (e.kind === 'answer' && asker) asker.answer(e);
        before.event(e);
      };
      hooks.notes = (code) => {
        if (notesPanel) {
          notesPanel.model(code === 'notes-loading' ? 'loading' : code === 'notes-ready' ? 'ready' : 'unavailable');
        }
        before.notes(code);
      };
      hooks.state = (what) => {
        if (what === 'listening') {
          const meeting = !viewing() && settings.profile !== 'talk';
          hide('tell-ask', !(meeting && settings.participant_reminder === true));
        }
        if (what === 'run') {
          if (notesPanel) notesPanel.run();
          if (asker) asker.reset();
        }
        before.state(what);
      };
      hooks.alert = (line) => keywordAlert(line);
      const keptBefore = hooks.lineKept;
      hooks.lineKept = (line) => {
        if (subtitles) subtitles.line();
        keptBefore(line);
      };
      hooks.settings = (now, was) => {
        fitHead();
        if (subtitles) subtitles.settings();
        if (fileCaptions) fileCaptions.settings();
        if (sharing) sharing.settings();
        if (phonesShare) phonesShare.settings();
        takeKeywords();
        if (people) people.draw();
        if (slide) slide.settings();
        if (notesPanel) notesPanel.settings();
        drawAskBar();
        readShortcuts();
        before.settings(now, was);
      };
      drawAskBar();
      if (slide) slide.settings();
      win.addEventListener('resize', fitHead);
      if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(fitHead, () => {});
      if (win.MutationObserver) {
        new win.MutationObserver(fitHead).observe($('pill-group'), {subtree: true, childList: true,
          attributeFilter: ['hidden']});
      }
      fitHead();
    }
    // ---- speakers, alerts, the recap, telling participants and the say card
    const ALERT_MS = 60000;
    const RECALL_MS = 30000;
    let voicesOn = false;
    let speakerVoices = false;
    let people = null;
    let sessionKeywords = null;
    let callPill = null;
    let phrases = null;
    let replyTab = 'phrases';
    function lastSpeaker() {
      const x = draft && !draft.mine ? draft : lines.filter((l) => !l.mine).pop();
      return x ? x.speaker : null;
    }
    function speakersDrawn() {
      if (people) people.draw();
      showSpeaker(lastSpeaker());
      for (const l of lines) if (!l.mine) redrawRow(l);
      relayoutPrev();
    }
    function forgetSpeakers() {
      for (const k of Object.keys(names)) delete names[k];
      seen.clear();
      retired.clear();
      speakerVoices = false;
      for (const l of lines) l.speaker = null;
      if (draft) draft.speaker = null;
      hide('naming', true);
      regroup();
      speakersDrawn();
    }
    function drawVoicesTool() {
      const b = $('voices');
      b.title = t(voicesOn ? 'captions.voices_off' : 'captions.voices');
      b.classList.toggle('on', voicesOn);
    }
    function savedKeywords() {
      return kit('parseKeywords') ? win.parseKeywords(settings.keywords || '') : [];
    }
    function takeKeywords() {
      alertWords = sessionKeywords || savedKeywords();
    }
    function showCall(pill, text, soft, lineId) {
      for (const x of ['call', 'kw-call']) if (x !== pill) hide(x, true);
      const b = $(pill);
      b.textContent = text;
      b.hidden = false;
      b.classList.toggle('soft', !!soft);
      b.setAttribute('data-line', String(lineId));
      win.clearTimeout(b.hideTimer);
      b.hideTimer = win.setTimeout(() => {
        b.hidden = true;
        if (callPill && callPill.pill === pill) callPill = null;
      }, ALERT_MS);
      callPill = {pill, soft: !!soft};
    }
    function nameCalled(e) {
      const found = keptLine(Number(e.line));
      const how = e.addressed ? 'addressed' : 'mentioned';
      if (found) {
        found.line.called = how;
        const row = rows.get(found.line.id);
        if (row) {
          row.classList.add('called');
          if (!row.querySelector('.r-tag')) {
            const tag = doc.createElement('span');
            tag.className = 'r-tag called-tag';
            tag.textContent = t('captions.called.tag_' + how);
            row.appendChild(tag);
          }
        }
        relayoutPrev();
      }
      showCall('call', t('captions.called.' + how, {name: e.name || '', time: found ? clock(found.line.at) : ''}),
          how === 'mentioned', e.line);
    }
    function keywordAlert(line) {
      if (viewing() || !line.keywords || !line.keywords.length) return;
      const row = rows.get(line.id);
      if (row && !row.querySelector('.kw-tag')) {
        const tag = doc.createElement('span');
        tag.className = 'r-tag kw-tag';
        tag.textContent = t('captions.keywords.tag');
        row.appendChild(tag);
      }
      // A keyword never hides someone speaking to the user.
      if (callPill && callPill.pill === 'call' && !callPill.soft && !$('call').hidden) return;
      showCall('kw-call', t('captions.keywords.alert', {word: line.keywords.join(', '), time: clock(line.at)}), false, line.id);
    }
    function openKeywords(open) {
      const card = $('keywords');
      if (open) closeOwnCards('keywords');
      card.hidden = !open;
      if (!open) return;
      const field = card.querySelector('.kw-field');
      field.value = alertWords.join(', ');
      let note = card.querySelector('.kw-note');
      if (!note) {
        note = doc.createElement('p');
        note.className = 'sub kw-note';
        field.after(note);
      }
      note.textContent = t(sessionKeywords ? 'captions.keywords.this_meeting' :
        savedKeywords().length ? 'captions.keywords.following' : 'captions.keywords.none_saved');
      field.focus();
    }
    function closeOwnCards(except) {
      for (const id of ['replying', 'keywords', 'sharing', 'phones']) if (id !== except) hide(id, true);
    }
    function recall() {
      const since = now() - RECALL_MS;
      const recent = lines.filter((l) => !l.mine && l.at >= since);
      const card = $('summary');
      card.hidden = false;
      if (!recent.length) {
        card.textContent = t('captions.recall.none');
        setHistory(true);
        return;
      }
      card.innerHTML = '<p class="sweep">' + esc(t('captions.recall.working')) + '</p>';
      const row = rows.get(recent[0].id);
      if (row) row.before(card);
      card.dataset.waiting = '1';
      openAt(recent.map((l) => l.id));
      quiet(invoke('recall', {seconds: 30}));
    }
    function recalled(e) {
      const card = $('summary');
      if (card.hidden || !card.dataset.waiting || e.first_line === null || e.first_line === undefined) return;
      delete card.dataset.waiting;
      if (typeof e.text === 'string' && e.text && e.outcome !== 'withheld') {
        card.innerHTML = '<p class="recall-title">' + esc(t('captions.recall.title')) + '</p><p>' + pv.text(e.text) +
            '</p><p class="sub">' + esc(t('captions.recall.note')) + '</p>';
      } else if (e.outcome === 'withheld') {
        card.innerHTML = '<p data-withheld="' + esc(e.text || '') + '">' + esc(t('captions.recall.withheld')) + '</p>' +
            (Array.isArray(e.unsupported) && e.unsupported.length ? '<p class="sub">' +
              esc(t('captions.recall.not_said', {words: e.unsupported.join(', ')})) + '</p>' : '');
      } else {
        card.textContent = t('captions.recall.failed');
      }
    }
    function tell() {
      hide('tell-ask', true);
      invoke('tell_participants', {}).catch(() => flash(t('captions.tell.failed')));
    }
    function openSay(tab, slot) {
      const card = $('replying');
      closeOwnCards('replying');
      card.hidden = false;
      replyTab = tab || replyTab;
      const same = sameLanguage(settings);
      card.querySelector('.tab.reply').hidden = same;
      if (same) replyTab = 'phrases';
      for (const b of card.querySelectorAll('.tab')) b.classList.toggle('on', b.classList.contains(replyTab));
      const list = card.querySelector('.phrase-list');
      const editing = phrases && phrases.editing();
      card.querySelector('.edit').hidden = replyTab !== 'phrases' || editing;
      card.querySelector('.reset').hidden = !editing;
      card.querySelector('.done').hidden = !editing;
      card.querySelector('.sub').hidden = replyTab !== 'reply';
      if (replyTab === 'reply') {
        list.innerHTML = '<input type="text" class="input reply-field" maxlength="500"><div class="reply-out" aria-live="polite"></div>';
        list.querySelector('.reply-field').placeholder = t('captions.reply.placeholder', {language: langName(pair.target)});
        list.querySelector('.reply-field').focus();
      } else if (phrases) {
        phrases.draw();
        if (slot !== undefined) phrases.pick(slot);
      }
    }
    function mountPeople() {
      if (kit('mountParticipants')) {
        people = win.mountParticipants($('ppl'), {t, esc, viewing,
          speakers: () => Array.from(seen).filter((n) => !retired.has(n)).sort((a, b) => a - b),
          name: (n) => names[n] || '', label: (n) => t('captions.speakers.label', {n}),
          talking: lastSpeaker, colour: (n) => win.speakerColour(n),
          rename: (n, name) => {
            if (name) names[n] = name;
            else delete names[n];
            quiet(invoke('name_speaker', {speaker: n, name}));
            speakersDrawn();
          },
          merge: (retiredN, kept) => {
            quiet(invoke('merge_speakers', {retired: retiredN, kept}));
            labelled({lines: lines.filter((l) => l.speaker === retiredN).map((l) => [l.id, kept])
              .concat(draft && draft.speaker === retiredN ? [[draft.id, kept]] : []), merged: [[retiredN, kept]]});
          }});
      }
      const consent = $('consent');
      $('voices').addEventListener('click', () => {
        if (voicesOn) {
          voicesOn = false;
          quiet(invoke('set_consent', {voices: false, names: false}));
          forgetSpeakers();
          drawVoicesTool();
        } else {
          consent.hidden = false;
        }
      });
      consent.querySelector('.yes').addEventListener('click', () => {
        consent.hidden = true;
        voicesOn = true;
        drawVoicesTool();
        quiet(invoke('set_consent', {voices: true, names: consent.querySelector('.names').checked}));
      });
      consent.querySelector('.no').addEventListener('click', () => {
        consent.hidden = true;
        quiet(invoke('set_consent', {voices: false, names: false}));
      });
      const naming = $('naming');
      const field = naming.querySelector('.name-field');
      const answerName = (name) => {
        const n = Number(naming.dataset.speaker);
        naming.hidden = true;
        if (name) names[n] = name;
        else delete names[n];
        quiet(invoke('name_speaker', {speaker: n, name: name || null}));
        speakersDrawn();
      };
      naming.querySelector('.yes').addEventListener('click', () => answerName(naming.dataset.name));
      naming.querySelector('.no').addEventListener('click', () => answerName(null));
      naming.querySelector('.else').addEventListener('click', () => {
        field.hidden = false;
        field.focus();
      });
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing && field.value.trim()) answerName(field.value.trim());
      });
      el.panel.addEventListener('click', (e) => {
        const chip = speakerVoices && e.target.closest && e.target.closest('.r-spk[data-speaker]');
        if (!chip) return;
        const n = Number(chip.getAttribute('data-speaker'));
        invoke('next_speaker_voice', {speaker: n}).then((v) => {
          for (const c of el.panel.querySelectorAll('.r-spk[data-speaker="' + n + '"]')) {
            c.title = t('captions.speakers.voice', {speaker: nameOf(n), voice: String(v)});
          }
        }, () => {});
      });
      for (const id of ['call', 'kw-call']) {
        $(id).addEventListener('click', () => openAt([Number($(id).getAttribute('data-line'))]));
      }
      $('keywords-tool').addEventListener('click', () => openKeywords($('keywords').hidden));
      const kw = $('keywords');
      const kwField = kw.querySelector('.kw-field');
      const kwDone = () => {
        const typed = win.parseKeywords(kwField.value);
        const saved = savedKeywords();
        sessionKeywords = typed.join('\n') === saved.join('\n') ? null : typed;
        takeKeywords();
        kw.hidden = true;
      };
      kw.querySelector('.done').addEventListener('click', kwDone);
      kw.querySelector('.cancel').addEventListener('click', () => {
        kw.hidden = true;
      });
      kw.querySelector('.save').addEventListener('click', () => {
        const typed = win.parseKeywords(kwField.value);
        invoke('save_settings', {patch: {keywords: typed.join(', ')}}).then(() => {
          sessionKeywords = null;
          alertWords = typed;
          kw.hidden = true;
          flash(t('captions.keywords.saved'));
        }, () => {
          sessionKeywords = typed;
          takeKeywords();
          kw.hidden = true;
          flash(t('captions.keywords.not_saved'));
        });
      });
      kwField.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
          e.preventDefault();
          kwDone();
        } else if (e.key === 'Escape') {
          kw.hidden = true;
        }
      });
      $('recall').addEventListener('click', recall);
      $('tell').addEventListener('click', tell);
      const ask = $('tell-ask');
      ask.querySelector('.copy').addEventListener('click', tell);
      ask.querySelector('.dismiss').addEventListener('click', () => hide('tell-ask', true));
      listen('participant-notice', (p) => flash(t(p && p.copied === false ? 'captions.tell.failed' : 'captions.tell.copied')));
      const say = $('replying');
      if (kit('mountPhrases')) {
        phrases = win.mountPhrases(say.querySelector('.phrase-list'), {t, esc, invoke, flash, settings: () => settings,
          languageName: langName, save: (patch) => invoke('save_settings', {patch})});
        phrases.start();
      }
      $('reply-tool').addEventListener('click', () => (say.hidden ? openSay('phrases') : hide('replying', true)));
      say.querySelector('.tab.phrases').addEventListener('click', () => openSay('phrases'));
      say.querySelector('.tab.reply').addEventListener('click', () => openSay('reply'));
      say.querySelector('.edit').addEventListener('click', () => {
        phrases.edit();
        openSay('phrases');
      });
      say.querySelector('.done').addEventListener('click', () => phrases.save().then(() => openSay('phrases')));
      say.querySelector('.reset').addEventListener('click', () => phrases.reset().then(() => openSay('phrases')));
      say.addEventListener('keydown', (e) => {
        const f = e.target.closest && e.target.closest('.reply-field');
        if (f && e.key === 'Enter' && !e.shiftKey && !e.isComposing && f.value.trim()) {
          e.preventDefault();
          say.querySelector('.reply-out').textContent = t('captions.reply.working', {language: langName(pair.source)});
          invoke('reply', {text: f.value.trim()}).catch((err) => {
            say.querySelector('.reply-out').textContent = t('captions.reply.failed', {error: String(err)});
          });
        }
      });
      doc.addEventListener('keydown', (e) => {
        if (viewing()) return;
        if (e.key === 'Escape' && !say.hidden) {
          if (!(phrases && phrases.back())) hide('replying', true);
          return;
        }
        const n = kit('phraseKey') ? win.phraseKey(e) : null;
        if (n !== null) {
          e.preventDefault();
          openSay('phrases', n - 1);
        }
      });
      drawVoicesTool();
      takeKeywords();
    }
    function labelled(e) {
      const merged = Array.isArray(e.merged) ? e.merged : [];
      if (kit('carryNames')) win.carryNames(names, merged);
      for (const [r] of merged) retired.add(r);
      const open = $('naming');
      if (!open.hidden && kit('followMerges')) open.dataset.speaker = String(win.followMerges(Number(open.dataset.speaker), merged));
      const before = win.groupMeeting(seen, retired);
      for (const [id, speaker] of Array.isArray(e.lines) ? e.lines : []) {
        if (draft && draft.id === id) draft.speaker = speaker;
        const found = keptLine(id);
        if (found) found.line.speaker = speaker;
        voice(speaker);
      }
      if (before !== win.groupMeeting(seen, retired)) regroup();
      speakersDrawn();
    }
    function peopleEvent(e) {
      switch (e.kind) {
        case 'offer-speakers':
          hide('voices', false);
          hide('consent', false);
          return true;
        case 'speakers-agreed':
          voicesOn = true;
          drawVoicesTool();
          return true;
        case 'labelled':
          labelled(e);
          return true;
        case 'speaker-name': {
          if (!voicesOn) return true;
          const naming = $('naming');
          const name = String(e.name || '').replace(/\s*\([^)]*\)\s*$/, '');
          naming.dataset.speaker = String(e.speaker);
          naming.dataset.name = name;
          naming.querySelector('.ask').textContent = t('captions.naming.ask', {name, speaker: nameOf(e.speaker)});
          naming.querySelector('.name-field').hidden = true;
          naming.hidden = false;
          return true;
        }
        case 'offer-speaker-voices':
          speakerVoices = true;
          for (const c of el.panel.querySelectorAll('.r-spk')) c.title = t('captions.speakers.voice_change');
          return true;
        case 'name-called':
          nameCalled(e);
          return true;
        case 'recall':
          recalled(e);
          return true;
        case 'reply': {
          const out = $('replying').querySelector('.reply-out');
          if (out) out.textContent = typeof e.source === 'string' ? e.source : t('captions.reply.failed', {error: e.error || ''});
          return true;
        }
        case 'state':
          if (e.state === 'stopped') speakerVoices = false;
          return false;
        default:
          return false;
      }
    }

    // ---- sharing, phones, subtitles, file captions and the video's language
    let videoLanguage = null;
    let subtitles = null;
    let fileCaptions = null;
    let sharing = null;
    let phonesShare = null;
    function videoTitle(v) {
      videoLanguage = v;
      const how = ['pinned', 'corrected', 'detected'].includes(v.how) ? v.how : 'assumed';
      const other = v.other || (v.language === 'en' ? 'ko' : 'en');
      el.videoLang.title = t('captions.video_language.' + how, {language: langName(v.language)}) + '\n' +
          t('captions.video_language.fix', {language: langName(other)});
    }
    function mountSharingTools() {
      el.videoLang.addEventListener('click', () => {
        el.videoLang.disabled = true;
        invoke('correct_video_language', {}).catch((err) => {
          el.videoLang.disabled = false;
          flash(String(err));
        });
      });
      const bridge = win.__LUMRA__;
      if (kit('mountSubtitles')) {
        subtitles = win.mountSubtitles($('subtitles-card'), $('subtitles-tool'), {t, esc, invoke, listen, flash, viewing,
          changed: (state) => {
            keepingNow(!!(state && state.on));
            drawCards();
          }});
        subtitles.start();
      }
      if (kit('mountFileCaptions')) {
        fileCaptions = win.mountFileCaptions($('file-card'), $('file-tool'), {t, esc, invoke, listen, flash, viewing,
          dialog: bridge && bridge.dialog});
        fileCaptions.start();
      }
      if (kit('mountShare')) {
        const talk = () => settings.profile === 'talk';
        sharing = win.mountShare('nearby', $('sharing'), $('share-tool'), $('sharing-pill'),
            {t, esc, invoke, listen, flash, talk, closeOthers: closeOwnCards});
        phonesShare = win.mountShare('phones', $('phones'), $('phones-tool'), $('phones-pill'),
            {t, esc, invoke, listen, flash, talk, closeOthers: closeOwnCards});
      }
    }

    // The floating window's header gives way one step at a time while the tools would
    // reach the grip (or the view tabs); pause, ⋯ and end keep their labels.
    const SQUEEZE = ['sq-mark', 'sq-whisper', 'sq-tabs', 'sq-tight'];
    function fitHead() {
      for (const c of SQUEEZE) el.head.classList.remove(c);
      if (!bubbles || place.strip || place.mini) return;
      const tools = el.head.querySelector('.tools');
      const tabs = $('view-tabs');
      const left = () => (!tabs.hidden ? tabs : $('move-grip')).getBoundingClientRect().right + 8;
      for (const c of SQUEEZE) {
        if (!tools || tools.getBoundingClientRect().left >= left()) break;
        el.head.classList.add(c);
      }
    }

    function drawAskBar() {
      const bar = $('ask-bar');
      if (bar) bar.hidden = viewing() || place.mini || place.strip;
    }

    const shortcutKeys = {};
    function readShortcuts() {
      quiet(invoke('shortcuts_status', {})).then((list) => {
        for (const x of Array.isArray(list) ? list : []) if (x && typeof x.id === 'string') shortcutKeys[x.id] = x.keys;
      });
    }

    // ---- load
    let ready = null;
    let banner = null;
    let stateNotesMounted = false;
    let askWarming = false;
    const glow = kit('edgeGlow') ? win.edgeGlow({glow: el.glow, dots: [el.wave], listening: false}) :
        {level() {}, listening() {}};

    function mountStatus() {
      if (!stateNotesMounted && kit('mountStateNotes')) {
        stateNotes = win.mountStateNotes(el.noteChip, el.notePop, t);
        stateNotesMounted = true;
      }
      if (!banner && kit('mountRowNotice')) banner = win.mountRowNotice(el.panel, el.rowNotice, t);
      ready = win.mountGettingReady({
        t, esc, bar: el.readyBar, warmup: el.warmup,
        input, translates: () => !sameLanguage(settings), seen: () => lastId >= 0,
        language: () => langName(pair.target),
        status: (text) => setStatus(text),
        live: () => {
          if (engineState === 'loading') {
            setStatus(t('captions.listening'));
            if (stateNotes) stateNotes.show(win.lastingNotes({whisper: whisperNote, notice, heat}, t));
          }
        },
        soon: (on) => {
          soon = !!on;
          drawSaveState();
        },
        placeholder: (warming) => {
          if (warming === askWarming) return;
          askWarming = warming;
          for (const f of doc.querySelectorAll('#ask input, #ask-bar input')) {
            if (!f.dataset.placeholder) f.dataset.placeholder = f.placeholder;
            f.placeholder = warming ? t('ask.placeholder_warm') : f.dataset.placeholder;
          }
        },
        clearLine: () => {
          if (curKind !== 'action' && curKind !== 'failure') clearCur();
        },
      });
    }

    async function load() {
      const fresh = kit('takeNewMeeting') ? win.takeNewMeeting() : false;
      dropping = kit('takeEnded') ? win.takeEnded() : false;
      const kept = kit('keptOnReload') ? win.keptOnReload() : null;
      let answer = null;
      try {
        answer = await invoke('get_settings', {});
      } catch (e) {
        answer = null;
      }
      const s = answer && typeof answer === 'object' && answer.settings && typeof answer.settings === 'object' ?
          answer.settings : null;
      if (kit('initI18n')) await win.initI18n(s ? s.ui_language : 'auto').catch(() => false);
      if (answer && typeof answer === 'object') {
        notesSlow = !!answer.notes_slow;
        mac = answer.platform === 'macos';
        if (win.I18N && answer.max_listeners !== undefined) win.I18N.known.max_listeners = answer.max_listeners;
      }
      if (kit('mountModeSwitch')) {
        modeSwitch = win.mountModeSwitch(el.head, {t, esc, invoke, listen: (c, h) => listen(c, (p) => h({payload: p})),
                                                  say: flash, mac});
      }
      liveStatus = win.mountLiveStatus(el.state, {t, name: langName, invoke});
      mountStatus();
      wireCards();
      wireControls();
      mountWindowTools();
      mountMeetingTools();
      mountPeople();
      mountSharingTools();
      readShortcuts();
      if (kit('mountTips')) win.mountTips(doc);
      if (kit('mountTermTips')) {
        const termTips = win.mountTermTips((term) => (typeof meanings[term] === 'string' ? meanings[term] : ''),
            () => settings.explain_terms !== false);
        new win.MutationObserver(() => termTips.again()).observe(el.panel, {childList: true, subtree: true});
      }
      if (s) {
        quiet(invoke('term_meanings', {lang: win.I18N ? win.I18N.lang : 'en'})).then((m) => {
          if (!m || typeof m !== 'object') return;
          meanings = m;
          for (const l of lines) if (!l.mine) redrawRow(l);
        });
        applySettings(s);
        showPair(answer.pair);
        html.classList.toggle('solid', !!answer.solid);
      } else {
        applySettings({});
        showPair(null);
      }
      const sampleAnswer = await quiet(invoke('caption_sample', {}));
      if (sampleAnswer === 'show') startSample();
      else if (sampleAnswer !== 'idle') ready.gettingReady('');
      await listen('settings', onSettings);
      if (kit('followSystemContrast')) win.followSystemContrast(() => win.applyLook(settings));
      await listen('engine', onEngine);
      await listen('my-line', onMyLine);
      await listen('level', (v) => {
        if (engineState === 'listening') glow.level(Number(v));
      });
      await listen('resume', () => startAgain());
      await listen('pause-asked', (on) => {
        pauseAsked = on === true;
        drawPause();
      });
      await listen('toggle-history', () => el.history.click());
      await listen('close-asked', (label) => {
        if (label === 'captions') el.close.click();
      });
      await listen('caption-sample', (p) => {
        if (p && p.on === true && p.window === 'captions') startSample();
        else if (p && p.on === false) endSample();
      });
      if (sampleAnswer === 'show' || sampleAnswer === 'idle') return;
      const waiting = await invoke('wait_for_speech', {}).then((w) => w === true, () => false);
      const modes = modeSwitch ? await modeSwitch.state : {};
      const decision = kit('startOnLoad') ? win.startOnLoad({
        resume: !!(modes && modes.resume), fresh, kept, waitForSpeech: waiting, hold: !!(modes && modes.hold),
      }) : 'start';
      idleNow = decision === 'start' ? null : decision;
      quiet(invoke('warm_state', {})).then((w) => {
        if (typeof w === 'string') {
          warm = w;
          drawIdle();
        }
      });
      if (decision === 'wait' || decision === 'hold') {
        ready.readyGone(false);
        idleText = t(decision === 'wait' ? 'captions.auto_waiting' : 'captions.stopped_by_user');
        drawIdle();
        drawPause();
      } else {
        startListening();
      }
      quiet(invoke('system_check', {dir: null})).then((a) => {
        const list = a && Array.isArray(a.warnings) ? a.warnings.filter((w) => w && w.kind) : [];
        if (!list.length || notice || systemWarned) return;
        systemWarned = true;
        const text = (w) => t('system.' + w.kind, {gb: w.gb});
        setNotice('system.' + list[0].kind, {gb: list[0].gb});
        tipOverride = list.map(text).join('\n');
        drawListening();
      });
    }

    const ran = load().catch((err) => {
      if (win.console) win.console.error('captions:', err);
    });
    return {
      ready: ran,
      get lines() {
        return lines;
      },
      get draft() {
        return draft;
      },
      get lastId() {
        return lastId;
      },
      get paging() {
        return paging;
      },
      get notice() {
        return notice;
      },
      get settings() {
        return settings;
      },
      get pair() {
        return pair;
      },
      hooks,
      flash,
      relayout,
      setHistory,
      // Another piece changed how a line is drawn (a mark, a name, a label).
      changed(line, all) {
        if (all) epoch++;
        else if (line) changed(line);
        if (line) redrawRow(line);
        relayout();
        relayoutPrev();
      },
      openAt,
      keptLine,
    };
  }

  function sameText(a, b) {
    return collapse(a) === collapse(b);
  }

  const api = {
    CPS, PAGE_MS, IDLE_MS, HOLD_MS, KEEP, MEETING_ONLY, readingSpeed, pageMs, capacityFor, pages,
    draftShown, drawnText, captionOf, origReason, lineChipKey, ageLabel, sharedLead, sameLanguage,
    showsBubbles, placement, failureAction, sameText, startPage,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);

  if (typeof document !== 'undefined' && root.document === document && document.getElementById('panel')) {
    // The native side reloads a window whose page never marks itself started.
    if (root.__LUMRA__) document.documentElement.setAttribute('data-booted', '1');
    const go = () => {
      if (root.__LUMRA__) document.documentElement.setAttribute('data-booted', '1');
      root.captionsPage = startPage(root);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go);
    else Promise.resolve().then(go);
  }
})(typeof window !== 'undefined' ? window : globalThis);
