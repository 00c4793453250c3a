// The room window's lines: what is kept, which draft is shown, a better translation taken
// into its line, the catch-up put among the run's lines, and where the back button
// lands. Pure data; the view draws what these functions report.

(function (root) {
  'use strict';

  const P = root.RoomPage = root.RoomPage || {};

  const KEEP = 500;
  const BACK_MS = 30000;
  const HOLD_MS = 2500;
  const FLASH_MS = 4000;
  const ALERT_MS = 60000;
  const HIGHLIGHT_MS = 2400;
  const FOLLOW_SLOP = 8;

  // The run a partial or draft belongs to: the computer's ("pc") or this device's ("own").
  const runCount = (e) => (e && e.run === 'pc' ? 'pc' : 'own');
  const sameRun = (a, b) => (a === undefined || a === null ? true : a === b);

  function store() {
    // `asking`: catch-ups asked and not answered yet; `early`: the better translations that
    // came live meanwhile, by line.
    return {lines: [], highest: {own: -1, pc: -1}, otherAt: -Infinity, draft: null, heard: null, asking: 0,
      early: new Map()};
  }

  // The text a draft may show: its translation less the masked end; null when nothing is
  // left.
  function draftVisible(e) {
    const text = typeof (e && e.target) === 'string' ? e.target : '';
    const masked = Math.max(0, Math.floor(Number(e && e.masked) || 0));
    let shown;
    if (e && e.masked_unit === 'chars') {
      const trimmed = text.trim();
      shown = Array.from(trimmed).slice(0, Math.max(0, Array.from(trimmed).length - masked)).join('').trimEnd();
    } else {
      const words = text.split(' ');
      shown = words.slice(0, Math.max(0, words.length - masked)).join(' ');
    }
    return shown.trim() ? shown : null;
  }

  // A draft the flow shows: only one of a later sentence than any shown, and not right
  // after the other side's new line. Keeps the time of its sentence's first draft.
  function takeDraft(s, e, now) {
    const count = runCount(e);
    const id = Number(e.id);
    if (!(id > s.highest[count])) return null;
    if (now - s.otherAt < HOLD_MS) return null;
    const text = draftVisible(e);
    if (text === null) return null;
    const same = s.draft && s.draft.id === id && s.draft.count === count;
    s.draft = {id, count, text, source: typeof e.source === 'string' ? e.source : '',
      speaker: e.speaker, lang: e.lang, at: same ? s.draft.at : now};
    return s.draft;
  }

  function takePartial(s, e) {
    s.heard = {id: Number(e.id), count: runCount(e), source: typeof e.source === 'string' ? e.source : '',
      tail: typeof e.tail === 'string' ? e.tail : '', speaker: e.speaker};
    return s.heard;
  }

  function discard(s, e) {
    const count = runCount(e);
    const id = Number(e.id);
    let changed = false;
    if (s.draft && s.draft.id === id && s.draft.count === count) {
      s.draft = null;
      changed = true;
    }
    if (s.heard && s.heard.id === id && s.heard.count === count) {
      s.heard = null;
      changed = true;
    }
    return changed;
  }

  // The newest kept line of that id (and run, when given): ids restart with every run.
  function findLine(s, id, run) {
    for (let i = s.lines.length - 1; i >= 0; i--) {
      const l = s.lines[i];
      if (l.id === id && !l.mine && sameRun(run, l.run)) return l;
    }
    return null;
  }

  const BETTER = ['target', 'numbers', 'marks', 'glossary', 'jargon', 'checked'];
  function better(line, e) {
    for (const k of BETTER) if (k in e) line[k] = e[k];
    if (e.lang && typeof e.lang === 'object') line.lang = e.lang;
    if (e.via === 'retranslated') delete line.lang_unsure;
    line.rev = (line.rev || 0) + 1;
  }
  const betterOf = (line) => JSON.stringify([BETTER.map((k) => line[k]), line.lang, line.lang_unsure]);

  function keep(s, line) {
    s.lines.push(line);
    return s.lines.length > KEEP ? s.lines.splice(0, s.lines.length - KEEP) : [];
  }

  const earlyKey = (run, id) => (run === undefined || run === null ? '' : String(run)) + ':' + id;

  // One final line. Reports what the view redraws: `row` (only that row), `all` (every
  // row), or `added` with the rows that went (`dropped`).
  function takeLine(s, e, now, o) {
    const opts = o || {};
    const id = Number(e.id);
    if (e.via === 'refined' || e.via === 'retranslated') {
      // While a catch-up is asked this translation is newer than the copy its answer may
      // bring, for a line held or not yet.
      if (s.asking > 0) s.early.set(earlyKey(e.run, id), e);
      const line = findLine(s, id, e.run);
      if (!line) return {kind: 'none'};
      const had = !!(line.keywords && line.keywords.length);
      better(line, e);
      return {kind: 'row', line, hadKeyword: had};
    }
    if (e.run !== undefined && e.run !== null && findLine(s, id, e.run)) {
      if (s.asking > 0) s.early.set(earlyKey(e.run, id), e);
      const line = findLine(s, id, e.run);
      better(line, e);
      return {kind: 'all', line};
    }
    const line = Object.assign({}, e, {id, at: now, unavailable: !!opts.unavailable});
    delete line.kind;
    const count = runCount(e);
    if (id > s.highest[count]) s.highest[count] = id;
    s.otherAt = now;
    if (s.draft && s.draft.count === count && s.draft.id <= id) s.draft = null;
    if (s.heard && s.heard.count === count && s.heard.id <= id) s.heard = null;
    return {kind: 'added', line, dropped: keep(s, line)};
  }

  // The user's own sentence: kept in time among the other side's lines; it never holds a
  // draft back.
  function takeMine(s, e, now) {
    const line = Object.assign({}, e, {id: Number(e.id), at: now, mine: true});
    delete line.kind;
    return {kind: 'added', line, dropped: keep(s, line)};
  }

  // A catch-up is asked: what comes live until its answer is remembered.
  function catchingUp(s) {
    s.asking += 1;
  }

  // Lines a catch-up brought (nothing when it failed): each by id among its run's lines, in
  // its newest translation, the kept copy's or one that came live while it was asked.
  // Answers the lines added, those kept that took a better translation (`updated`) and
  // those dropped by the cap.
  function catchUp(s, missed) {
    const live = s.early;
    s.asking = Math.max(0, s.asking - 1);
    if (!s.asking) s.early = new Map();
    const newest = (line) => {
      const e = live.get(earlyKey(line.run, line.id)) || live.get(earlyKey(null, line.id));
      if (e) better(line, e);
    };
    const added = [];
    const updated = [];
    for (const m of Array.isArray(missed) ? missed : []) {
      if (!m || typeof m !== 'object' || m.run === undefined || m.run === null) continue;
      const id = Number(m.id);
      const have = s.lines.find((l) => !l.mine && l.run === m.run && l.id === id);
      if (have) {
        const was = betterOf(have);
        better(have, m);
        newest(have);
        if (betterOf(have) !== was) updated.push(have);
        continue;
      }
      const line = Object.assign({}, m, {id, at: typeof m.at === 'number' ? m.at : Date.now()});
      delete line.kind;
      newest(line);
      let at = s.lines.findIndex((l) => l.run === m.run && l.id > id);
      if (at < 0) {
        let last = -1;
        s.lines.forEach((l, i) => {
          if (l.run === m.run) last = i;
        });
        at = last >= 0 ? last + 1 : s.lines.length;
      }
      s.lines.splice(at, 0, line);
      const count = runCount(line);
      if (id > s.highest[count]) s.highest[count] = id;
      added.push(line);
    }
    const dropped = s.lines.length > KEEP ? s.lines.splice(0, s.lines.length - KEEP) : [];
    return {added, updated, dropped};
  }

  // The number of kept lines of the newest run, for `missed_lines`.
  function newestRunCount(s) {
    let run = null;
    for (let i = s.lines.length - 1; i >= 0; i--) {
      if (s.lines[i].run !== undefined && s.lines[i].run !== null) {
        run = s.lines[i].run;
        break;
      }
    }
    return run === null ? 0 : s.lines.filter((l) => l.run === run).length;
  }

  // Where the back button lands: the first line of the last 30 seconds, else the last.
  function backTarget(lines, now) {
    if (!lines.length) return null;
    return lines.find((l) => now - l.at <= BACK_MS) || lines[lines.length - 1];
  }

  const within = (el) => el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLOP;

  // The one alert of the head: a keyword alert never replaces an "addressed" alert.
  function alertAfter(current, next, now) {
    const live = current && now - current.at < ALERT_MS ? current : null;
    if (live && live.kind === 'addressed' && next.kind === 'keyword') return live;
    return Object.assign({}, next, {at: now});
  }

  // The tag a row carries: a called name before a keyword.
  function tagKey(line) {
    if (line.called === 'addressed' || line.called === 'mentioned') return 'captions.called.tag_' + line.called;
    return Array.isArray(line.keywords) && line.keywords.length ? 'captions.keywords.tag' : null;
  }

  // The privacy line's keys, in order.
  function privacyKeys(o) {
    const s = o.settings || {};
    const keys = [];
    const boost = s.boost_recognition === true && Number(s.boost_recognition_consent) > 0 && !o.watching;
    keys.push(boost ? 'room.privacy.sound_cloud' : 'room.privacy.sound');
    const saving = o.saving || {};
    if (!saving.on) keys.push('room.privacy.gone');
    else if (o.same || !o.liveNotes || o.notesSlow) keys.push('room.privacy.saving_captions');
    else keys.push(saving.transcript ? 'room.privacy.saving_transcript' : 'room.privacy.saving_notes');
    if (s.translation === 'cloud' && !o.same) keys.push('room.privacy.cloud');
    if (s.whisper === true && s.whisper_cloud === true) keys.push('room.privacy.voice');
    if (o.nearby) keys.push('room.privacy.nearby');
    return keys;
  }

  // The tooltip values of "mode-refused": megabytes as gigabytes with one decimal.
  const gb = (mb) => (Math.round(Number(mb) / 100) / 10).toFixed(1);

  const API = {KEEP, BACK_MS, HOLD_MS, FLASH_MS, ALERT_MS, HIGHLIGHT_MS, FOLLOW_SLOP, runCount, store,
    draftVisible, takeDraft, takePartial, discard, findLine, takeLine, takeMine, catchingUp, catchUp, newestRunCount,
    backTarget, within, alertAfter, tagKey, privacyKeys, gb};
  Object.assign(P, API);
  if (typeof module !== 'undefined' && module.exports) module.exports = API;
})(typeof window !== 'undefined' ? window : globalThis);
