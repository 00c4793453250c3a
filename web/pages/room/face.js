// Face to face: the room window split into two facing halves for two people across a
// table, each half in its reader's language; either two engines (the meeting's and the
// user's own speech) or one engine that takes turns.

(function (root) {
  'use strict';

  const P = root.RoomPage = root.RoomPage || {};

  const FACE_SHOWN = 8;
  const OWN_KEPT = 60;

  function faceModel() {
    return {state: null, code: null, error: null, free: null, needed: null, heard: null, draft: null,
      lines: [], notice: null, memoryUnknown: false, hot: false};
  }

  const asHeard = (l) => !!(l && l.lang && l.lang.source && l.lang.source === l.lang.target);

  // The model after one event of the user's own speech engine.
  function faceApply(model, e) {
    const m = model;
    if (!e || typeof e !== 'object') return m;
    const id = Number(e.id);
    switch (e.kind) {
      case 'state':
        m.state = e.state;
        m.code = e.code || null;
        m.error = e.error || null;
        if (e.free_mb !== undefined) m.free = e.free_mb;
        if (e.needed_mb !== undefined) m.needed = e.needed_mb;
        if (e.state !== 'listening') {
          m.heard = null;
          m.draft = null;
        }
        if (e.state === 'listening' || e.state === 'loading') m.notice = null;
        break;
      case 'partial':
        m.heard = {id, text: [e.source, e.tail].filter((s) => typeof s === 'string' && s).join(' ')};
        break;
      case 'draft':
        m.draft = {id, target: e.target, masked: e.masked, masked_unit: e.masked_unit, lang: e.lang};
        break;
      case 'line': {
        if (m.heard && m.heard.id === id) m.heard = null;
        if (m.draft && m.draft.id === id) m.draft = null;
        const at = m.lines.findIndex((l) => l.id === id);
        if (at >= 0) m.lines[at] = Object.assign({}, e, {id, at: m.lines[at].at});
        else m.lines.push(Object.assign({}, e, {id, at: typeof e.at === 'number' ? e.at : Date.now()}));
        if (m.lines.length > OWN_KEPT) m.lines.splice(0, m.lines.length - OWN_KEPT);
        break;
      }
      case 'discard':
        if (m.heard && m.heard.id === id) m.heard = null;
        if (m.draft && m.draft.id === id) m.draft = null;
        break;
      case 'notice':
        if (e.notice === 'gpu-memory-unknown') m.memoryUnknown = true;
        else if (e.notice === 'heat') m.hot = e.paused === true;
        else m.notice = e.notice;
        break;
      default:
    }
    return m;
  }

  // Whether face to face suits the meeting: only English into Korean, never while
  // watching or with same-language captions; a pair not known yet fits.
  function faceFits(o) {
    if (o.watching || o.same) return false;
    const p = o.pair || {};
    if (!p.source || !p.target) return true;
    return p.source === 'en' && p.target === 'ko';
  }

  // By turns, a meeting line whose languages are the pair reversed is the user's.
  function turnIsMine(line, pair) {
    const p = pair && pair.source && pair.target ? pair : {source: 'en', target: 'ko'};
    return !!(line && line.lang && line.lang.source === p.target && line.lang.target === p.source);
  }

  const shownText = (l) => (typeof l.target === 'string' && l.target ? l.target : l.source || '');

  // The two halves, oldest first, each cut to its newest eight, then its live items.
  // o: lines (the meeting's), own (the face model's lines), turns, pair, heard (the
  // meeting's words being heard), draft (the meeting draft's visible text), ownHeard,
  // ownDraft (visible text).
  function faceHalves(o) {
    const near = [];
    const far = [];
    const lines = (o.lines || []).filter((l) => !l.brief);
    if (o.turns) {
      for (const l of lines) {
        if (turnIsMine(l, o.pair)) {
          near.push({text: l.source || '', own: true, at: l.at});
          if (l.target) far.push({text: l.target, own: false, at: l.at, line: l});
        } else if (!asHeard(l)) {
          near.push({text: shownText(l), own: false, at: l.at, line: l});
          far.push({text: l.source || '', own: true, at: l.at});
        }
      }
    } else {
      for (const l of lines) {
        if (l.mine) {
          near.push({text: l.source || '', own: true, at: l.at});
          continue;
        }
        near.push({text: shownText(l), own: false, at: l.at, line: l});
        far.push({text: l.source || '', own: true, at: l.at});
      }
      for (const l of o.own || []) {
        if (asHeard(l)) continue;
        if (typeof l.target === 'string' && l.target) far.push({text: l.target, own: false, at: l.at});
      }
    }
    const byTime = (a, b) => a.at - b.at;
    const cut = (list) => list.sort(byTime).slice(-FACE_SHOWN);
    const nearShown = cut(near);
    const farShown = cut(far);
    if (o.ownHeard) nearShown.push({text: o.ownHeard, own: true, live: true});
    if (o.draft) nearShown.push({text: o.draft, own: false, live: true});
    if (o.heard) farShown.push({text: o.heard, own: true, live: true});
    if (o.ownDraft) farShown.push({text: o.ownDraft, own: false, live: true});
    for (const half of [nearShown, farShown]) {
      for (let i = half.length - 1; i >= 0; i--) {
        if (!half[i].own) {
          half[i].big = true;
          break;
        }
      }
    }
    return {near: nearShown, far: farShown};
  }

  // The languages of the halves.
  function turnSides(o) {
    const pair = o.pair && o.pair.source && o.pair.target ? o.pair : {source: 'en', target: 'ko'};
    if (o.turns) return {near: pair.target, far: pair.source};
    const other = [...(o.lines || [])].reverse().find((l) => !l.mine && l.lang && l.lang.target);
    const mine = [...(o.own || [])].reverse().find((l) => l.target && l.lang && l.lang.target && !asHeard(l));
    return {near: other ? other.lang.target : 'ko', far: mine ? mine.lang.target : 'en'};
  }

  // The user's speech status on the divider: {key, values, tone}; first match wins.
  function faceStatus(m, o) {
    const name = o.name || ((c) => c);
    const plus = (s) => (m.memoryUnknown ? Object.assign(s, {memory: true}) : s);
    if (o.turns) {
      if (o.unheard) return {key: 'room.face.turn_unheard', values: {language: o.ownName(o.sides.near)}, tone: 'warn'};
      if (o.hot) return {key: 'captions.heat_paused', tone: 'warn'};
      const mine = o.mine === true;
      return {key: mine ? 'room.face.turn_mine' : 'room.face.turn_theirs',
        values: {language: name(mine ? o.sides.near : o.sides.far)}, tone: 'on'};
    }
    if (o.later) return {key: 'room.face.later', tone: null};
    if (!m.state || m.state === 'loading') return plus({key: 'room.face.starting', tone: null});
    if (m.state === 'failed') {
      if (m.code === 'no-room') {
        return m.free === null || m.free === undefined ?
            {key: 'room.face.no_room_unknown', values: {needed: m.needed}, tone: 'warn'} :
            {key: 'room.face.no_room', values: {free: m.free, needed: m.needed}, tone: 'warn'};
      }
      if (m.code === 'meeting-first') return {key: 'room.face.meeting_first', tone: 'warn'};
      if (m.code === 'korean-missing') return {key: 'speak.failed.korean_missing', tone: 'warn'};
      if (m.code === 'models-missing') return {key: 'speak.failed.models_missing', tone: 'warn'};
      return {key: 'speak.failed.other', values: {error: m.error || m.code || ''}, tone: 'warn'};
    }
    if (m.state === 'permission') return {key: o.denied ? 'speak.mic_denied' : 'speak.mic_asking', tone: 'warn'};
    if (m.state === 'waiting') return plus({key: 'room.face.waiting', tone: 'warn'});
    if (m.hot) return plus({key: 'captions.heat_paused', tone: 'warn'});
    if (m.notice === 'translation-warming') return plus({key: 'room.face.warming', tone: 'on'});
    if (['recognition-slow', 'recognition-on-cpu', 'falling-behind'].includes(m.notice)) {
      return plus({key: 'room.face.slow', tone: 'warn'});
    }
    if (m.notice === 'translation-unavailable') return plus({key: 'room.face.no_translation', tone: 'warn'});
    return plus({key: 'room.face.listening', values: {language: name(o.sides.near)}, tone: 'on'});
  }

  // A half's sentences as markup; every outside text goes through `esc`.
  function faceHtml(items, esc) {
    return items.map((it) => '<p class="f-item' + (it.own ? ' own' : ' other') + (it.big ? ' big' : '') +
        (it.live ? ' live' : '') + '">' + esc(it.text) + (it.live ? '…' : '') + '</p>').join('');
  }

  const API = {FACE_SHOWN, faceModel, faceApply, faceFits, asHeard, turnIsMine, faceHalves, turnSides, faceStatus,
    faceHtml};
  Object.assign(P, API);
  if (typeof module !== 'undefined' && module.exports) module.exports = API;
})(typeof window !== 'undefined' ? window : globalThis);
