// Correcting a misheard term: words selected in a history row's words heard offer a fix,
// and the term then holds for the rest of the meeting (and in the glossary if asked).

(function (root) {
  'use strict';

  const TERM_FIX_MAX_WORDS = 5;
  const TERM_FIX_MAX_CHARS = 60;
  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
  const escape = (v) => String(v === undefined || v === null ? '' : v).replace(/[&<>"']/g, (c) => ESCAPES[c]);

  function clean(text) {
    return String(text === undefined || text === null ? '' : text).replace(/\s+/g, ' ').trim();
  }

  function withinLimits(words) {
    return words !== '' && Array.from(words).length <= TERM_FIX_MAX_CHARS &&
        words.split(' ').length <= TERM_FIX_MAX_WORDS;
  }

  // The selected words when they are a few words of what was heard, else nothing.
  function selectedHeard(selected, heard) {
    const words = clean(selected);
    if (!withinLimits(words)) return null;
    return clean(heard).toLocaleLowerCase().includes(words.toLocaleLowerCase()) ? words : null;
  }

  function correctedTerm(typed, heard) {
    const term = clean(typed);
    if (!withinLimits(term)) return null;
    return term.toLocaleLowerCase() === clean(heard).toLocaleLowerCase() ? null : term;
  }

  function termFixDoneKey(keep) {
    return keep ? 'captions.term_fix.done_kept' : 'captions.term_fix.done';
  }

  function termFixHtml(t, esc, words) {
    const e = esc || escape;
    return '<h3>' + e(t('captions.term_fix.title')) + '</h3><p class="quote">' +
        e(t('captions.term_fix.heard', {words})) + '</p><label><span>' + e(t('captions.term_fix.said')) +
        '</span><input type="text" class="said" maxlength="' + TERM_FIX_MAX_CHARS + '" placeholder="' +
        e(t('captions.term_fix.placeholder')) + '"></label><label class="choice"><input type="checkbox" class="keep" checked>' +
        '<span>' + e(t('captions.term_fix.keep')) + '</span></label><p class="note">' + e(t('captions.term_fix.note')) +
        '</p><div class="btns"><button type="button" class="cancel">' + e(t('captions.term_fix.cancel')) +
        '</button><button type="button" class="go use" disabled>' + e(t('captions.term_fix.use')) + '</button></div>';
  }

  function termFixPlace(r, box, view) {
    return root.IndexPage.fixPlace(r, box, view);
  }

  let offer = null;
  let sheet = null;

  function closeAll(doc) {
    if (offer) offer.remove();
    if (sheet) sheet.remove();
    offer = null;
    sheet = null;
    if (doc && closeAll.outside) doc.removeEventListener('pointerdown', closeAll.outside, true);
  }

  function place(el, rect) {
    const at = termFixPlace(rect, el.getBoundingClientRect(), {width: root.innerWidth, height: root.innerHeight});
    el.style.left = at.left + 'px';
    el.style.top = at.top + 'px';
  }

  function openTermFix(o, words, rect) {
    const doc = o.doc || root.document;
    if (sheet) sheet.remove();
    sheet = doc.createElement('div');
    sheet.className = 'line-fix term-fix';
    sheet.setAttribute('role', 'dialog');
    sheet.innerHTML = termFixHtml(o.t, o.esc, words);
    const field = sheet.querySelector('.said');
    const use = sheet.querySelector('.use');
    field.addEventListener('input', () => {
      use.disabled = correctedTerm(field.value, words) === null;
    });
    const go = () => {
      const term = correctedTerm(field.value, words);
      if (term === null) return;
      const keep = sheet.querySelector('.keep').checked;
      closeAll(doc);
      Promise.resolve(o.invoke('material_correct', {heard: words, term, keep})).then(
          () => o.flash(o.t(termFixDoneKey(keep), {term})), () => o.flash(o.t('captions.term_fix.failed')));
    };
    use.addEventListener('click', go);
    sheet.querySelector('.cancel').addEventListener('click', () => closeAll(doc));
    sheet.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        closeAll(doc);
      } else if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        go();
      }
    });
    doc.body.appendChild(sheet);
    place(sheet, rect);
    field.focus();
    return sheet;
  }

  // Watches the history for a settled selection of words heard; meetings only.
  function watchTermFix(hist, o) {
    const doc = hist.ownerDocument;
    const check = () => {
      if (o.enabled && !o.enabled()) return;
      const sel = doc.getSelection ? doc.getSelection() : null;
      if (!sel || sel.isCollapsed || !sel.rangeCount) return;
      const range = sel.getRangeAt(0);
      const node = (n) => (n && n.nodeType === 1 ? n : n && n.parentElement);
      const start = node(range.startContainer);
      const end = node(range.endContainer);
      const ROW = '[data-id], .r[id^="l"]';
      const HEARD = '.en, .heard';
      const row = start && start.closest(ROW);
      if (!row || !hist.contains(row) || !end || end.closest(ROW) !== row) return;
      const heardEl = start.closest(HEARD);
      if (!heardEl || !row.contains(heardEl) || end.closest(HEARD) !== heardEl) return;
      const id = row.hasAttribute('data-id') ? row.getAttribute('data-id') : row.id.slice(1);
      const line = o.line(Number(id));
      const words = selectedHeard(sel.toString(), line ? line.source : '');
      if (!words) return;
      closeAll(doc);
      offer = doc.createElement('button');
      offer.type = 'button';
      offer.className = 'term-fix-offer';
      offer.textContent = o.t('captions.term_fix.offer');
      offer.title = o.t('captions.term_fix.offer_tip');
      const rect = range.getBoundingClientRect();
      offer.addEventListener('click', () => {
        offer.remove();
        offer = null;
        openTermFix(o, words, rect);
      });
      doc.body.appendChild(offer);
      place(offer, rect);
      closeAll.outside = (e) => {
        if ((offer && offer.contains(e.target)) || (sheet && sheet.contains(e.target))) return;
        closeAll(doc);
      };
      doc.addEventListener('pointerdown', closeAll.outside, true);
    };
    const later = () => root.setTimeout(check, 0);
    hist.addEventListener('mouseup', later);
    hist.addEventListener('keyup', (e) => {
      if (e.key === 'Shift') later();
    });
    return {check, close: () => closeAll(doc)};
  }

  const api = {TERM_FIX_MAX_WORDS, TERM_FIX_MAX_CHARS, selectedHeard, correctedTerm, termFixHtml, termFixDoneKey,
    termFixPlace, openTermFix, watchTermFix};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
