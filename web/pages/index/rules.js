// The captions window's pure rules: pages at reading speed, the shown part of a draft,
// the room of a page, the labels of the history and of a line, where the window sits and
// what a failure offers. They are exported for tests and hold no state.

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

  function sameText(a, b) {
    return collapse(a) === collapse(b);
  }

  const api = {
    CPS, PAGE_MS, IDLE_MS, HOLD_MS, KEEP, MEETING_ONLY, RESIZE_SETTLE_MS, FLASH_MS, CLOCK_MS, MIN_PAGE,
    length, collapse, readingSpeed, pageMs, capacityFor, pages, draftShown, drawnText, captionOf, translated,
    lineChipKey, ageLabel, sharedLead, showsBubbles, placement, failureAction, sameText,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  const P = root.IndexPage = root.IndexPage || {};
  P.rules = api;
})(typeof window !== 'undefined' ? window : globalThis);
