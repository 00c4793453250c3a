// Conversation bubbles and the pure rules around them: who is shown, turns that stack,
// back-channels folded into reactions, the user's own lines, number chips and unsure
// words. Every function builds markup from data; escaping and texts come from the
// caller, so each window escapes in its own way.

(function (root) {
  'use strict';

  const BUBBLE_OPACITY = [1, 1, 0.9, 0.75, 0.6];
  const CHIP_DIGIT = '0123456789';
  const SPEAKER_COLOURS = 5;
  // A hidden personal detail is written as U+E000, its number, U+E001.
  const PII_OPEN = '\uE000';
  const PII_CLOSE = '\uE001';

  function voiceCount(seen) {
    if (!seen) return 0;
    if (typeof seen.size === 'number') return seen.size;
    return new Set(Array.from(seen)).size;
  }

  function speakersShown(seen) {
    return voiceCount(seen) >= 2;
  }

  function groupMeeting(seen, retired) {
    if (!seen) return false;
    const gone = retired ? new Set(Array.from(retired)) : new Set();
    let n = 0;
    for (const s of new Set(Array.from(seen))) if (!gone.has(s)) n++;
    return n >= 3;
  }

  function quietMarks(seen, retired) {
    return groupMeeting(seen, retired);
  }

  function hasSpeaker(line) {
    return !!line && line.speaker !== undefined && line.speaker !== null;
  }

  function turnOf(line) {
    if (!line) return null;
    if (line.mine) return 'me';
    return hasSpeaker(line) ? line.speaker : null;
  }

  function continuesTurn(list, at, line, seen, retired) {
    if (!line || line.brief || !groupMeeting(seen, retired)) return false;
    const turn = turnOf(line);
    if (turn === null) return false;
    for (let i = Math.min(at, list.length) - 1; i >= 0; i--) {
      const before = list[i];
      if (!before || before.brief) continue;
      return turnOf(before) === turn;
    }
    return false;
  }

  function speakerColour(n) {
    const k = ((((Number(n) - 1) % SPEAKER_COLOURS) + SPEAKER_COLOURS) % SPEAKER_COLOURS) + 1;
    return 'var(--spk' + k + ')';
  }

  function bubbleLabelHtml(o, esc) {
    const p = o || {};
    return '<div class="who">' +
        (p.who ? '<span class="p-spk">' + esc(p.who) + '</span>' : '') + (p.tag || '') +
        (p.time ? '<span class="p-when">' + esc(p.time) + '</span>' : '') + (p.extra || '') +
        '</div>';
  }

  // A `lang` attribute for a language code, so that the words break by their own
  // language's rules; nothing for anything else.
  function langAttr(code) {
    return typeof code === 'string' && /^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})*$/.test(code) ? ' lang="' + code + '"' : '';
  }

  // `label`, `heard`, `said`, `avatar` and `reacts` are markup the caller escaped;
  // `heardLang` and `saidLang` the languages of the words heard and shown, when known.
  function bubbleHtml(o) {
    const p = o || {};
    const cls = ['row', 'bubble'];
    if (p.cls) cls.push(p.cls);
    if (!p.heard) cls.push('one');
    if (p.avatar) cls.push('av');
    return '<div class="' + cls.join(' ') + '"' + (p.attrs ? ' ' + p.attrs : '') + '>' +
        (p.avatar || '') + '<div class="p-main">' + (p.label || '') + '<div class="p-bubble">' +
        (p.heard ? '<div class="en"' + langAttr(p.heardLang) + '>' + p.heard + '</div>' : '') +
        '<div class="ko"' + langAttr(p.saidLang) + '>' + (p.said || '') + '</div></div>' + (p.reacts || '') + '</div></div>';
  }

  function briefHtml(o) {
    const p = o || {};
    return '<div class="row brief' + (p.cls ? ' ' + p.cls : '') + '"' +
        (p.attrs ? ' ' + p.attrs : '') + '>' + (p.avatar || '') +
        (p.who ? '<span class="p-spk">' + p.who + '</span>' : '') +
        '<span class="b-said">' + (p.said || '') + '</span></div>';
  }

  // The earlier line a back-channel answers in a group meeting: the latest one that is
  // not itself a back-channel, when it is the user's or another known speaker's.
  function reactionTarget(lines, line, seen, retired) {
    if (!line || !line.brief || !hasSpeaker(line) || !groupMeeting(seen, retired)) return null;
    for (let i = lines.length - 1; i >= 0; i--) {
      const l = lines[i];
      if (!l || l.brief) continue;
      if (l.mine) return l;
      return hasSpeaker(l) && l.speaker !== line.speaker ? l : null;
    }
    return null;
  }

  function foldReaction(lines, line, seen, retired) {
    const target = reactionTarget(lines, line, seen, retired);
    if (!target) return null;
    const list = Array.isArray(target.reactions) ? target.reactions : [];
    const same = list.findIndex((r) => r.id === line.id && r.run === line.run);
    if (same >= 0) list[same] = line;
    else list.push(line);
    target.reactions = list;
    return target;
  }

  function withReactions(lines) {
    const out = [];
    for (const l of lines || []) {
      out.push(l);
      if (l && Array.isArray(l.reactions)) out.push(...l.reactions);
    }
    return out;
  }

  // `name(speaker)` and `color(speaker)` give plain text and a colour value; `said(r)`
  // gives the reaction's words as markup.
  function reactionsHtml(reactions, name, color, said, esc) {
    if (!Array.isArray(reactions) || !reactions.length) return '';
    return '<div class="b-reacts">' + reactions.map((r) => {
      const who = name(r.speaker);
      return '<span class="b-react"><i class="b-dot" style="background:' + esc(color(r.speaker)) +
          '"></i>' + (who ? esc(who) + ' · ' : '') + said(r) + '</span>';
    }).join('') + '</div>';
  }

  function avatarHtml(initial, color, esc) {
    return '<span class="p-av" aria-hidden="true" style="--sc:' + esc(color) + '">' +
        esc(initial) + '</span>';
  }

  function mineAvatarHtml(t, esc) {
    return '<span class="p-av p-me" aria-hidden="true">' + esc(t('captions.me')) + '</span>';
  }

  function mineId(n) {
    return 'm' + n;
  }

  function theirLast(lines) {
    for (let i = (lines || []).length - 1; i >= 0; i--) {
      if (lines[i] && !lines[i].mine) return lines[i];
    }
    return null;
  }

  // A "my-line" event folded into the current draft: the draft afterwards and the line
  // to keep, if any.
  function mineFold(e, draft, now) {
    const same = {draft: draft || null, line: null};
    if (!e || e.id === undefined || e.id === null) return same;
    const id = mineId(e.id);
    const said = typeof e.said === 'string' ? e.said.trim() : '';
    const ownDraft = draft && draft.mine && draft.id === id;
    switch (e.kind) {
      case 'discard':
        return {draft: ownDraft ? null : same.draft, line: null};
      case 'line':
        return {
          draft: ownDraft ? null : same.draft,
          line: said ? {id, mine: true, source: said, at: now} : null,
        };
      case 'partial':
      case 'draft':
        if (!said || (draft && !draft.mine)) return same;
        return {
          draft: {id, mine: true, visible: said, heard: '', at: ownDraft ? draft.at : now},
          line: null,
        };
      default:
        return same;
    }
  }

  function mineBubbleHtml(o, t, esc) {
    const p = o || {};
    const label = '<div class="who"><span class="p-spk p-me">' + esc(t('captions.me')) +
        '</span>' + (p.time ? '<span class="p-when">' + esc(p.time) + '</span>' : '') + '</div>';
    return bubbleHtml({
      cls: 'mine' + (p.cls ? ' ' + p.cls : ''), attrs: p.attrs, label, said: p.said,
      avatar: mineAvatarHtml(t, esc), reacts: p.reacts,
    });
  }

  function isDigit(c) {
    return c !== undefined && c.length === 1 && CHIP_DIGIT.includes(c);
  }

  // A confirmed number is a chip only where it stands alone: not part of a longer
  // number ("15", "1.5", "1,500") and not inside a hidden personal detail.
  function chipStandsAlone(text, start, end) {
    if (isDigit(text[start])) {
      const b = text[start - 1];
      if (isDigit(b) || b === PII_OPEN) return false;
      if ((b === '.' || b === ',') && isDigit(text[start - 2])) return false;
    }
    if (isDigit(text[end - 1])) {
      const a = text[end];
      if (isDigit(a) || a === PII_CLOSE) return false;
      if ((a === '.' || a === ',') && isDigit(text[end + 1])) return false;
    }
    return true;
  }

  function numberChipsHtml(text, checked, html) {
    text = String(text === undefined || text === null ? '' : text);
    const wanted = Array.from(new Set((Array.isArray(checked) ? checked : [])
        .filter((c) => typeof c === 'string' && c.trim() !== '')));
    const found = [];
    for (const w of wanted) {
      for (let at = text.indexOf(w); at >= 0; at = text.indexOf(w, at + 1)) {
        if (chipStandsAlone(text, at, at + w.length)) found.push({start: at, end: at + w.length});
      }
    }
    found.sort((a, b) => a.start - b.start || b.end - a.end);
    let out = '';
    let pos = 0;
    for (const f of found) {
      if (f.start < pos) continue;
      out += html(text.slice(pos, f.start)) + '<span class="p-num">' +
          html(text.slice(f.start, f.end)) + '</span>';
      pos = f.end;
    }
    return out + html(text.slice(pos));
  }

  function nameChipHtml(text, esc) {
    return '<span class="p-chip">' + esc(text) + '</span>';
  }

  function draftTagHtml(lang, esc, name) {
    if (!lang) return '';
    return '<span class="p-tag">' + esc(name ? name(lang) : lang) + '</span>';
  }

  const EDGE_MARKS = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;
  function core(word) {
    return String(word).replace(EDGE_MARKS, '').toLocaleLowerCase();
  }

  // `tip(word)`, when given, answers the title already escaped for an attribute.
  function doubtfulHtml(text, unsure, plain, tip) {
    text = String(text === undefined || text === null ? '' : text);
    const words = new Set((Array.isArray(unsure) ? unsure : []).map(core).filter((w) => w));
    if (!words.size) return plain(text);
    return text.split(/(\s+)/).map((part) => {
      const c = core(part);
      if (!c || !words.has(c)) return plain(part);
      const title = tip ? ' title="' + tip(part.replace(EDGE_MARKS, '')) + '"' : '';
      return '<span class="unsure"' + title + '>' + plain(part) + '</span>';
    }).join('');
  }

  // The latest titled topic: the one whose line is not before any other's.
  function currentTopic(notes) {
    const topics = notes && Array.isArray(notes.topics) ? notes.topics : [];
    let best = null;
    for (const tp of topics) {
      if (!tp || typeof tp.title !== 'string' || !tp.title.trim()) continue;
      const line = Number(tp.line) || 0;
      if (!best || line >= best.line) best = {title: tp.title, line};
    }
    return best ? best.title : null;
  }

  function topicBannerHtml(title, t, esc) {
    return '<span class="tb-now">' + esc(t('room.live.topic_now')) + '</span> ' +
        '<span class="tb-title">' + esc(title) + '</span>';
  }

  function drawTopicBanner(el, notes, t, esc) {
    if (!el) return;
    const title = currentTopic(notes);
    if (title === null) {
      el.hidden = true;
      el.removeAttribute('data-topic');
      return;
    }
    if (el.getAttribute('data-topic') === title && !el.hidden) return;
    el.setAttribute('data-topic', title);
    el.innerHTML = topicBannerHtml(title, t, esc);
    el.hidden = false;
  }

  const api = {
    BUBBLE_OPACITY, CHIP_DIGIT, voiceCount, speakersShown, groupMeeting, quietMarks, turnOf,
    continuesTurn, speakerColour, bubbleLabelHtml, bubbleHtml, langAttr, briefHtml, reactionTarget,
    foldReaction, withReactions, reactionsHtml, avatarHtml, mineAvatarHtml, mineId, theirLast,
    mineFold, mineBubbleHtml, numberChipsHtml, nameChipHtml, draftTagHtml, doubtfulHtml,
    currentTopic, topicBannerHtml, drawTopicBanner,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
