// Speaker names kept over merges: a merge (retired, kept) retires one label into
// another, oldest first. Names are plain objects keyed by the speaker's number.

(function (root) {
  'use strict';

  function pairs(merged) {
    return (Array.isArray(merged) ? merged : [])
        .filter((m) => Array.isArray(m) && m.length >= 2 && m[0] !== m[1]);
  }

  function named(names, n) {
    return Object.prototype.hasOwnProperty.call(names, n) && !!names[n];
  }

  // The kept label's own name wins; the retired label's name moves only onto a label
  // without one, and is dropped either way.
  function carryNames(names, merged) {
    const out = Object.assign({}, names || {});
    for (const [retired, kept] of pairs(merged)) {
      if (!named(out, retired)) continue;
      if (!named(out, kept)) out[kept] = out[retired];
      delete out[retired];
    }
    return out;
  }

  function followMerges(n, merged) {
    for (const [retired, kept] of pairs(merged)) if (n === retired) n = kept;
    return n;
  }

  // An open name question follows its label, and closes when it lands on a label that
  // already has a name.
  function suggestionAfter(suggestion, merged, names) {
    if (!suggestion) return null;
    let s = suggestion;
    for (const [retired, kept] of pairs(merged)) {
      if (s.speaker !== retired) continue;
      if (named(names || {}, kept)) return null;
      s = Object.assign({}, s, {speaker: kept});
    }
    return s;
  }

  const api = {carryNames, followMerges, suggestionAfter};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
