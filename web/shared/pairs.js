// The language pairs of meetings: which pair is in use, my language (the pair's
// target) and the other side's (pinned to the pair's source, or heard automatically).

(function (root) {
  'use strict';

  const DEFAULT_PAIRS = [{id: 'en-ko', source: 'en', target: 'ko', experimental: false}];

  function meetingPairs(caps) {
    const pairs = caps && Array.isArray(caps.meeting_pairs) ? caps.meeting_pairs : [];
    const usable = pairs.filter((p) => p && typeof p.id === 'string');
    return usable.length ? usable : DEFAULT_PAIRS;
  }

  function pairOf(settings, caps) {
    const pairs = meetingPairs(caps);
    const id = (settings && settings.meeting_pair) || 'en-ko';
    return pairs.find((p) => p.id === id) || pairs[0];
  }

  function myLanguageOf(settings, caps) {
    return pairOf(settings, caps).target;
  }

  function otherLanguageOf(settings, caps) {
    const pair = pairOf(settings, caps);
    return settings && settings.other_language === pair.source ? pair.source : 'auto';
  }

  // Only a meeting whose captions are translated has another side to pin.
  function otherLanguageApplies(settings) {
    const s = settings || {};
    return s.profile === 'meeting' && s.caption_language !== 'same';
  }

  function myLanguages(caps) {
    const out = [];
    for (const p of meetingPairs(caps)) if (!out.includes(p.target)) out.push(p.target);
    return out;
  }

  function otherLanguages(caps, target) {
    return meetingPairs(caps).filter((p) => p.target === target);
  }

  function myLanguagePatch(settings, caps, target) {
    const current = pairOf(settings, caps);
    const into = otherLanguages(caps, target);
    const pair = into.find((p) => p.source === current.source) || into[0] || current;
    const pinned = settings && settings.other_language === pair.source;
    return {meeting_pair: pair.id, other_language: pinned ? pair.source : 'auto'};
  }

  function otherLanguagePatch(settings, caps, source) {
    const target = myLanguageOf(settings, caps);
    const pair = source === 'auto' ? null :
        meetingPairs(caps).find((p) => p.target === target && p.source === source);
    if (!pair) return {other_language: 'auto'};
    return {meeting_pair: pair.id, other_language: source};
  }

  // A language by its name in the interface language; the bare code when it has none.
  function languageName(code) {
    const lang = (root.I18N && root.I18N.lang) || 'en';
    try {
      const name = new Intl.DisplayNames([lang], {type: 'language'}).of(code);
      if (name && name !== code) return name;
    } catch (e) {
      // The bare code below.
    }
    return String(code);
  }

  function fillList(select, values, current, label) {
    select.textContent = '';
    for (const v of values) {
      const o = select.ownerDocument.createElement('option');
      o.value = v;
      o.textContent = label(v);
      select.appendChild(o);
    }
    select.value = current;
  }

  // The two lists of a language row: my language (every pair's target) and the other
  // side's ("auto" first, shown as `autoText`, then the sources into mine).
  function fillPairLists(mine, other, settings, caps, autoText) {
    const target = myLanguageOf(settings, caps);
    fillList(mine, myLanguages(caps), target, languageName);
    const sources = ['auto'].concat(otherLanguages(caps, target).map((p) => p.source)
        .filter((c, i, xs) => xs.indexOf(c) === i));
    fillList(other, sources, otherLanguageOf(settings, caps),
        (c) => (c === 'auto' ? autoText : languageName(c)));
    other.disabled = !otherLanguageApplies(settings);
  }

  const api = {
    meetingPairs, pairOf, myLanguageOf, otherLanguageOf, otherLanguageApplies, myLanguages,
    otherLanguages, myLanguagePatch, otherLanguagePatch, languageName, fillPairLists,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
