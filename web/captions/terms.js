// Industry terms in captions: underlined where the line says them, a quiet mark where
// the translation put them in other words, and one tip with the meaning for the window.

(function (root) {
  'use strict';

  const TIP_GAP = 8;
  const TIP_EDGE = 6;
  const TIP_WIDTH = 320;

  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
  const escape = (v) => String(v === undefined || v === null ? '' : v).replace(/[&<>"']/g, (c) => ESCAPES[c]);

  function meaningOf(meanings, term) {
    if (!meanings || typeof term !== 'string') return '';
    const m = meanings instanceof Map ? meanings.get(term) : meanings[term];
    return typeof m === 'string' ? m : '';
  }

  function termsWithMeaning(line, meanings) {
    const list = line && Array.isArray(line.jargon) ? line.jargon : [];
    return list.filter((j) => j && typeof j.term === 'string' && meaningOf(meanings, j.term));
  }

  function termSpans(text, terms, field) {
    const s = String(text === undefined || text === null ? '' : text);
    const spans = [];
    for (const j of terms || []) {
      const words = j && typeof j[field] === 'string' ? j[field] : '';
      if (!words) continue;
      const at = s.indexOf(words);
      if (at < 0) continue;
      const end = at + words.length;
      if (spans.some((x) => at < x.end && end > x.start)) continue;
      spans.push({start: at, end: end, term: j.term});
    }
    return spans.sort((a, b) => a.start - b.start);
  }

  function withTerms(text, line, field, meanings, plain, inside) {
    const s = String(text === undefined || text === null ? '' : text);
    const rest = plain || escape;
    const within = inside || rest;
    const spans = termSpans(s, termsWithMeaning(line, meanings), field);
    let out = '';
    let at = 0;
    for (const sp of spans) {
      out += rest(s.slice(at, sp.start)) + '<span class="term" data-term="' + escape(sp.term) + '">' +
          within(s.slice(sp.start, sp.end)) + '</span>';
      at = sp.end;
    }
    return out + rest(s.slice(at));
  }

  function termMarks(line, meanings) {
    return termsWithMeaning(line, meanings).filter((j) => typeof j.shown !== 'string' || !j.shown)
        .map((j) => '<span class="term mark" data-term="' + escape(j.term) + '">' + escape(j.term) + '</span>')
        .join('');
  }

  // Centred above the term, below it without room above, always inside the window.
  function termTipPlace(r, tip, view) {
    const width = Math.min(tip.width, view.width - 2 * TIP_EDGE);
    let left = r.left + r.width / 2 - width / 2;
    left = Math.max(TIP_EDGE, Math.min(left, view.width - TIP_EDGE - width));
    let top = r.top - TIP_GAP - tip.height;
    let below = false;
    if (top < TIP_EDGE) {
      top = r.top + r.height + TIP_GAP;
      below = true;
    }
    top = Math.max(TIP_EDGE, Math.min(top, view.height - TIP_EDGE - tip.height));
    return {left: Math.round(left), top: Math.round(top), width: Math.round(width), below: below};
  }

  // Which occurrence of which term, in which line, so a redrawn line finds it again.
  function termWhere(el) {
    const holder = el.parentElement && el.parentElement.closest('[data-id], [id]');
    if (!holder) return null;
    const term = el.getAttribute('data-term');
    const same = Array.from(holder.querySelectorAll('.term[data-term]')).filter((x) => x.getAttribute('data-term') === term);
    return {id: holder.getAttribute('data-id'), elId: holder.getAttribute('data-id') ? null : holder.id,
      term: term, index: same.indexOf(el)};
  }

  function termAgain(doc, where) {
    if (!where) return null;
    const holder = where.id !== null && where.id !== undefined ?
        doc.querySelector('[data-id="' + String(where.id).replace(/["\\]/g, '\\$&') + '"]') :
        doc.getElementById(where.elId);
    if (!holder) return null;
    const same = Array.from(holder.querySelectorAll('.term[data-term]')).filter((x) => x.getAttribute('data-term') === where.term);
    return same[where.index] || null;
  }

  function termInView(r, box) {
    return r.bottom > box.top && r.top < box.bottom && r.right > box.left && r.left < box.right;
  }

  // One tip for the whole window, so no caption area clips it. `meaning(term)` gives the
  // text; `on()` says whether terms are explained.
  function mountTermTips(meaning, on) {
    const doc = root.document;
    let tip = doc.getElementById('term-tip');
    if (!tip) {
      tip = doc.createElement('div');
      tip.id = 'term-tip';
      tip.className = 'term-tip';
      tip.setAttribute('role', 'tooltip');
      tip.hidden = true;
      doc.body.appendChild(tip);
    }
    let current = null; // {el, where, pinned}
    const hide = () => {
      tip.hidden = true;
      current = null;
    };
    const place = (el) => {
      const r = el.getBoundingClientRect();
      const style = root.getComputedStyle ? parseFloat(root.getComputedStyle(tip).maxWidth) : NaN;
      const max = Number.isFinite(style) ? style : TIP_WIDTH;
      tip.style.maxWidth = Math.min(max, root.innerWidth - 2 * TIP_EDGE) + 'px';
      const size = tip.getBoundingClientRect();
      const at = termTipPlace(r, {width: Math.min(size.width || max, max), height: size.height},
          {width: root.innerWidth, height: root.innerHeight});
      tip.style.left = at.left + 'px';
      tip.style.top = at.top + 'px';
      tip.classList.toggle('below', at.below);
    };
    const show = (el, pinned) => {
      const term = el.getAttribute('data-term');
      const text = meaning(term);
      if (!text || (on && !on())) return;
      tip.innerHTML = '<b></b> <span></span>';
      tip.firstChild.textContent = term;
      tip.lastChild.textContent = text;
      tip.hidden = false;
      current = {el: el, where: termWhere(el), pinned: pinned};
      place(el);
    };
    const termOf = (e) => (e.target && e.target.closest ? e.target.closest('.term[data-term]') : null);
    doc.addEventListener('mouseover', (e) => {
      const el = termOf(e);
      if (el && (!current || !current.pinned)) show(el, false);
    });
    doc.addEventListener('mouseout', (e) => {
      const el = termOf(e);
      if (el && current && !current.pinned && current.el === el) hide();
    });
    doc.addEventListener('click', (e) => {
      const el = termOf(e);
      if (!el) {
        if (current) hide();
        return;
      }
      if (current && current.pinned && current.el === el) hide();
      else show(el, true);
    });
    doc.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && current) hide();
    });
    root.addEventListener('resize', () => current && hide());
    doc.addEventListener('scroll', (e) => {
      if (!current) return;
      if (!current.pinned) return hide();
      const box = e.target && e.target.getBoundingClientRect ? e.target.getBoundingClientRect() :
          {top: 0, left: 0, bottom: root.innerHeight, right: root.innerWidth};
      if (!termInView(current.el.getBoundingClientRect(), box)) hide();
      else place(current.el);
    }, true);
    return {
      hide: hide,
      // After a line is drawn anew: the same occurrence of the same term, or nothing.
      again() {
        if (!current) return;
        if (current.el.isConnected) return;
        const el = termAgain(doc, current.where);
        if (!el) return hide();
        current.el = el;
        place(el);
      },
    };
  }

  const api = {termsWithMeaning, termSpans, withTerms, termMarks, termTipPlace, termWhere, termAgain,
    termInView, mountTermTips};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
