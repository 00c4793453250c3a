// The badges after a caption line: what the checks found (not translated, a flipped
// "not", numbers, unsure words, glossary names), overlapping voices, and why a line is
// shown as heard. Each badge is its label with a tip that opens on hover or focus.
// Markup from data; the caller gives the texts and its escaping.

(function (root) {
  'use strict';

  // `tip` is plain text; both are escaped here.
  function badgeHtml(cls, label, tip, esc) {
    return '<span class="' + cls + '" tabindex="0">' + esc(label) + '<span class="tip">' + esc(tip) + '</span></span>';
  }

  // o: t, esc, group (a group meeting leaves unsure words to the words heard), mask (hides
  // personal details in the numbers listed).
  function checkBadgesHtml(line, o) {
    const {t, esc} = o;
    const mask = o.mask || ((s) => s);
    const badge = (key, values) => badgeHtml('check', t(key), t(key + '_tip', values), esc);
    let out = '';
    if (line.untranslated) out += badge('captions.not_translated');
    if (line.negation_flipped) out += badge('captions.negation');
    if (Array.isArray(line.numbers) && line.numbers.length) {
      out += badge('captions.numbers', {list: line.numbers.map((n) => mask(String(n))).join(', ')});
    }
    if (Array.isArray(line.unsure) && line.unsure.length && !o.group) {
      out += badge('captions.unsure', {list: line.unsure.join(', ')});
    }
    if (Array.isArray(line.glossary) && line.glossary.length) {
      const list = line.glossary.map((g) => (g && g.name) + ' → ' + (g && g.expected)).join(', ');
      out += badge('captions.glossary', {list});
    }
    return out;
  }

  function overlapBadgeHtml(line, o) {
    return line.overlapping ? badgeHtml('nuance overlap', o.t('captions.overlapping'), o.t('captions.overlapping_tip'),
        o.esc) : '';
  }

  // Why a line has no translation, as the last part of its "captions.orig." key.
  function origReason(line) {
    if (line.unavailable) return 'not_ready';
    if (line.error === 'language-pack-missing') return 'no_pack';
    if (line.error === 'pair-unsupported') return 'no_pair';
    return 'failed';
  }

  // o: t, esc, cls (more classes), source and target (the languages' names for the tip).
  function origBadgeHtml(line, o) {
    const key = 'captions.orig.' + (line.orig || origReason(line));
    return badgeHtml('nuance orig-mark' + (o.cls ? ' ' + o.cls : ''), o.t(key),
        o.t(key + '_tip', {source: o.source, target: o.target}), o.esc);
  }

  const api = {badgeHtml, checkBadgesHtml, overlapBadgeHtml, origReason, origBadgeHtml};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
