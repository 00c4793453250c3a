// The words of a nearby page in the viewer's own language: the packs the page carries in
// "data-packs", the pack for the browser's languages, filling the marked elements and the
// language picker. Plain ES5, so that older phone and TV browsers run it.

(function (root) {
  'use strict';

  function packs(doc) {
    var text = (doc || root.document).documentElement.getAttribute('data-packs');
    var list;
    try {
      list = JSON.parse(text || '[]');
    } catch (e) {
      return [];
    }
    if (!Array.isArray(list)) return [];
    return list.filter(function (p) {
      return p && typeof p === 'object' && typeof p.lang === 'string';
    });
  }

  function preferred(nav) {
    nav = nav || root.navigator || {};
    if (nav.languages && nav.languages.length) return Array.prototype.slice.call(nav.languages);
    if (nav.language) return [nav.language];
    return [];
  }

  function find(list, code) {
    code = String(code).toLowerCase();
    for (var i = 0; i < list.length; i++) {
      if (list[i].lang.toLowerCase() === code) return list[i];
    }
    return null;
  }

  // The pack of the first browser language that has one, by its tag or its base
  // language; else English, else the first pack; none without packs.
  function choose(list, languages) {
    var langs = languages || preferred();
    for (var i = 0; i < langs.length; i++) {
      var tag = String(langs[i]);
      var hit = find(list, tag) || find(list, tag.split('-')[0]);
      if (hit) return hit;
    }
    return find(list, 'en') || list[0] || null;
  }

  function fill(pack, doc) {
    if (!pack) return;
    var marked = (doc || root.document).querySelectorAll('[data-w]');
    for (var i = 0; i < marked.length; i++) {
      var word = pack[marked[i].getAttribute('data-w')];
      if (typeof word === 'string' && word !== '') marked[i].textContent = word;
    }
  }

  // The packs' own names in a select; hidden below two packs.
  function picker(select, list, chosen, onPick) {
    if (!select) return;
    while (select.firstChild) select.removeChild(select.firstChild);
    for (var i = 0; i < list.length; i++) {
      var option = root.document.createElement('option');
      option.value = list[i].lang;
      option.setAttribute('lang', list[i].lang);
      option.textContent = typeof list[i].autonym === 'string' ? list[i].autonym : list[i].lang;
      if (list[i] === chosen) option.selected = true;
      select.appendChild(option);
    }
    select.hidden = list.length < 2;
    select.onchange = function () {
      var pack = find(list, select.value);
      if (pack && onPick) onPick(pack);
    };
  }

  function show(pack, select) {
    if (!pack) return;
    var doc = root.document;
    doc.documentElement.setAttribute('lang', pack.lang);
    if (typeof pack.title === 'string' && pack.title !== '') doc.title = pack.title;
    fill(pack, doc);
    if (select && typeof pack.page_language === 'string') {
      select.setAttribute('aria-label', pack.page_language);
    }
  }

  var api = {PageWords: {packs: packs, choose: choose, preferred: preferred, fill: fill,
    picker: picker, show: show}};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.PageWords = api.PageWords;
})(typeof window !== 'undefined' ? window : this);
