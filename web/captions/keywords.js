// The user's alert words: read from the typed list, found in a line's words heard and
// its translation, and marked in the caption.

(function (root) {
  'use strict';

  const KEYWORDS_MOST = 50;
  const CJK = /[\p{Script=Hangul}\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;

  function parseKeywords(text) {
    const out = [];
    const seen = new Set();
    for (const piece of String(text === undefined || text === null ? '' : text).split(/[,，、\n\r]/)) {
      const word = piece.trim().replace(/\s+/g, ' ');
      if (!word) continue;
      const key = word.toLocaleLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(word);
      if (out.length >= KEYWORDS_MOST) break;
    }
    return out;
  }

  const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');

  // Words in scripts without spaces are found inside longer words, where particles
  // attach to them; others must stand alone, plurals and possessives allowed.
  function keywordPattern(word) {
    const body = String(word).trim().split(/\s+/).filter(Boolean).map(escapeRe).join('\\s+');
    if (CJK.test(word)) return new RegExp(body, 'giu');
    return new RegExp('(?<![\\p{L}\\p{N}])' + body + "(?:s|es|'s|’s)?(?![\\p{L}\\p{N}])", 'giu');
  }

  function findKeywords(list, texts) {
    const joined = (Array.isArray(texts) ? texts : [texts]).map((x) => String(x || '')).join('\n');
    return (Array.isArray(list) ? list : []).filter((w) => w && keywordPattern(w).test(joined));
  }

  function markKeywords(text, list, esc) {
    const s = String(text === undefined || text === null ? '' : text);
    const write = esc || ((v) => String(v));
    // A hidden personal detail stands in the text as one token; no mark may cut it.
    const tokens = [...s.matchAll(/\uE000\d+\uE001/g)].map((m) => [m.index, m.index + m[0].length]);
    const cuts = (a, b) => tokens.some(([x, y]) => a < y && b > x);
    const matches = [];
    for (const w of Array.isArray(list) ? list : []) {
      if (!w) continue;
      for (const m of s.matchAll(keywordPattern(w))) {
        if (m[0] && !cuts(m.index, m.index + m[0].length)) matches.push({start: m.index, end: m.index + m[0].length});
      }
    }
    matches.sort((a, b) => a.start - b.start || b.end - a.end);
    let out = '';
    let at = 0;
    for (const m of matches) {
      if (m.start < at) continue;
      out += write(s.slice(at, m.start)) + '<mark class="kw">' + write(s.slice(m.start, m.end)) + '</mark>';
      at = m.end;
    }
    return out + write(s.slice(at));
  }

  const api = {KEYWORDS_MOST, parseKeywords, keywordPattern, findKeywords, markKeywords};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
