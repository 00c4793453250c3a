// The language a caption line was heard in: its label, the sheet that translates the
// line again from another language (or hears that language for the rest of the
// meeting), and the lines offered to improve the translations.

(function (root) {
  'use strict';

  const GAP = 6;
  const EDGE = 8;
  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
  const escape = (v) => String(v === undefined || v === null ? '' : v).replace(/[&<>"']/g, (c) => ESCAPES[c]);

  function heardTag(lang, pair) {
    if (!lang || typeof lang.source !== 'string') return false;
    return lang.source !== lang.target && lang.source !== (pair && pair.source);
  }

  function tagShown(line, pair) {
    if (!line || !line.lang || typeof line.lang.source !== 'string' || !line.lang.source) return false;
    return line.lang_unsure === true || heardTag(line.lang, pair);
  }

  function pinnable(settings) {
    const s = settings || {};
    return s.profile !== 'talk' && s.profile !== 'viewing' && s.caption_language !== 'same';
  }

  function pinnedNote(settings, name) {
    const s = settings || {};
    if (!s.meeting_pinned || !pinnable(s) || !s.other_language || s.other_language === 'auto') return '';
    const t = root.t || ((k) => k);
    return t('captions.heard_language.pinned', {language: name ? name(s.other_language) : s.other_language});
  }

  function heardLanguage(line) {
    return line && line.lang && typeof line.lang.source === 'string' ? line.lang.source : '';
  }

  function languageName(code, t) {
    const key = 'settings.languages.' + code;
    if (root.has && root.has(key)) return (t || root.t)(key);
    try {
      const lang = (root.I18N && root.I18N.lang) || 'en';
      const name = new Intl.DisplayNames([lang], {type: 'language'}).of(code);
      if (name && name !== code) return name;
    } catch (e) {
      // The code below.
    }
    return String(code).toUpperCase();
  }

  function langTagHtml(line, t, esc) {
    const e = esc || escape;
    const code = heardLanguage(line);
    const unsure = line.lang_unsure === true;
    const name = languageName(code, t);
    const tip = t(unsure ? 'room.live.tag_unsure_click' : 'room.live.tag_click', {language: name});
    return '<button type="button" class="p-tag' + (unsure ? ' unsure' : '') + '" data-fix="' + e(line.id) +
        '" data-heard="' + e(code) + '" title="' + e(tip) + '">' + e(name) + (unsure ? '?' : '') + '</button>';
  }

  function fixChoices(pins, pair, lastTarget, heard) {
    const mine = (pair && pair.target) || lastTarget || 'ko';
    const out = [];
    const add = (code) => {
      if (typeof code === 'string' && code && !out.some((c) => c.code === code)) out.push({code});
    };
    for (const p of Array.isArray(pins) ? pins : []) add(p);
    add(mine);
    add(heard);
    return out.map((c) => ({code: c.code, heard: c.code === heard, mine: c.code === mine}));
  }

  function restOffered(settings, picked, pins, mine) {
    return pinnable(settings) && Array.isArray(pins) && pins.includes(picked) && picked !== mine;
  }

  function fixSheetHtml(o) {
    const t = o.t;
    const e = o.esc || escape;
    const rows = o.choices.map((c) => '<label class="choice"><input type="radio" name="fix-lang" value="' + e(c.code) + '"' +
        (c.code === o.picked ? ' checked' : '') + '><span>' + e(languageName(c.code, t)) + '</span>' +
        (c.heard ? ' <span class="choice-note">' + e(t('room.live.fix_heard')) + '</span>' : '') +
        (c.mine ? ' <span class="choice-note">' + e(t('room.live.fix_mine')) + '</span>' : '') + '</label>').join('');
    const rest = o.rest ? '<button type="button" class="rest">' +
        e(t('room.live.fix_rest', {language: languageName(o.picked, t)})) + '</button>' : '';
    const wrong = o.wrong ? '<button type="button" class="wrong">' + e(t('room.live.fix_wrong')) + '</button>' +
        '<p class="note">' + e(t('room.live.fix_wrong_note')) + '</p>' : '';
    return '<h3>' + e(t('room.live.fix_title')) + '</h3><p class="quote">' + e(t('room.live.fix_quote', {words: o.words})) +
        '</p>' + rows + '<p class="note">' + e(t('room.live.fix_note')) + '</p><div class="btns">' + rest +
        '<button type="button" class="go"' + (o.picked === o.heard ? ' disabled' : '') + '>' + e(t('room.live.fix_go')) +
        '</button></div>' + wrong;
  }

  function fixAnswerKey(why) {
    if (why === null || why === undefined) return 'room.live.fix_done';
    if (why === 'same') return 'room.live.fix_same';
    if (why === 'forgotten') return 'captions.retranslate.forgotten';
    if (why === 'no-stronger-model') return 'room.live.fix_unavailable';
    return 'captions.retranslate.failed';
  }

  // Under the label, above it when there is no room below; always inside the window.
  function fixPlace(r, box, view) {
    let top = r.bottom + GAP;
    if (top + box.height > view.height - EDGE) top = r.top - GAP - box.height;
    top = Math.max(EDGE, Math.min(top, view.height - EDGE - box.height));
    const left = Math.max(EDGE, Math.min(r.left, view.width - EDGE - box.width));
    return {left: Math.round(left), top: Math.round(top)};
  }

  // A click's label, or nothing when the click was not on one.
  function fixClick(e) {
    const el = e && e.target && e.target.closest ? e.target.closest('.p-tag[data-fix]') : null;
    return el ? {el, id: Number(el.getAttribute('data-fix')), heard: el.getAttribute('data-heard')} : null;
  }

  function improveArgs(line, pair, correction) {
    const source = line && typeof line.source === 'string' ? line.source : '';
    const translation = line && typeof line.target === 'string' ? line.target : '';
    const p = pair && pair.source && pair.target ? pair : line && line.lang;
    if (!source || !translation || !p || !p.source || !p.target) return null;
    return {source, translation, sourceLang: p.source, targetLang: p.target,
      correction: typeof correction === 'string' ? correction : null};
  }

  function improveMark(invoke, line, pair, correction) {
    const args = improveArgs(line, pair, correction);
    return args ? invoke('improve_mark', args) : Promise.reject('nothing to mark');
  }

  function improveFixed(invoke, before, line, on) {
    if (!on || !before || !line || before.target === line.target) return null;
    return improveMark(invoke, before, before.lang, line.target);
  }

  // The one sheet of the window; `o` gives t, esc, invoke, flash, the line, the pair and
  // settings, whether improvement is on, the last line's target and the row to mark busy.
  let open = null;

  function closeFix(refocus) {
    if (!open) return;
    const o = open;
    open = null;
    o.sheet.remove();
    o.doc.removeEventListener('pointerdown', o.outside, true);
    if (refocus && o.label && o.label.focus) o.label.focus();
  }

  async function openLineFix(o) {
    const doc = o.doc || root.document;
    if (open && open.id === o.line.id) return closeFix(true);
    closeFix(false);
    const heard = heardLanguage(o.line);
    let pins = await Promise.resolve(o.invoke('other_language_pins', {})).catch(() => null);
    if (!Array.isArray(pins)) pins = [o.line.lang && o.line.lang.source, o.line.lang && o.line.lang.target];
    pins = pins.filter((x) => typeof x === 'string' && x);
    const mine = (o.pair && o.pair.target) || o.lastTarget || 'ko';
    const choices = fixChoices(pins, o.pair, o.lastTarget, heard);
    const sheet = doc.createElement('div');
    sheet.className = 'line-fix';
    sheet.setAttribute('role', 'dialog');
    sheet.setAttribute('aria-label', o.t('room.live.fix_title'));
    const state = {picked: heard};
    const wrong = !!o.improving && typeof o.line.target === 'string' && o.line.target !== '';
    const draw = () => {
      sheet.innerHTML = fixSheetHtml({t: o.t, esc: o.esc, choices, picked: state.picked, heard, words: o.line.source || '',
        rest: restOffered(o.settings, state.picked, pins, mine), wrong});
    };
    draw();
    sheet.addEventListener('change', (e) => {
      if (e.target && e.target.name === 'fix-lang') {
        state.picked = e.target.value;
        draw();
      }
    });
    sheet.addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('button');
      if (!b) return;
      if (b.classList.contains('go')) {
        closeFix(true);
        if (o.busy) o.busy(true);
        o.flash(o.t('room.live.fix_working'));
        Promise.resolve(o.invoke('retranslate', {id: o.line.id, source: state.picked})).catch(() => {
          if (o.busy) o.busy(false);
          o.flash(o.t('captions.retranslate.failed'));
        });
        if (o.started) o.started();
      } else if (b.classList.contains('rest')) {
        const language = state.picked;
        closeFix(true);
        Promise.resolve(o.invoke('pin_other_language', {language})).then(
            () => o.flash(o.t('captions.heard_language.pinned', {language: languageName(language, o.t)})),
            (err) => o.flash(String(err)));
      } else if (b.classList.contains('wrong')) {
        closeFix(true);
        improveMark(o.invoke, o.line, o.pair, null).then(() => o.flash(o.t('room.live.fix_wrong_done')),
            (err) => o.flash(String(err)));
      }
    });
    sheet.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        closeFix(true);
      }
    });
    doc.body.appendChild(sheet);
    const outside = (e) => {
      if (!sheet.contains(e.target) && e.target !== o.label) closeFix(true);
    };
    doc.addEventListener('pointerdown', outside, true);
    open = {id: o.line.id, sheet, doc, label: o.label, outside};
    if (o.label && o.label.getBoundingClientRect) {
      const at = fixPlace(o.label.getBoundingClientRect(), sheet.getBoundingClientRect(),
          {width: root.innerWidth, height: root.innerHeight});
      sheet.style.left = at.left + 'px';
      sheet.style.top = at.top + 'px';
    }
    const first = sheet.querySelector('input:checked') || sheet.querySelector('input');
    if (first) first.focus();
    return sheet;
  }

  const api = {heardTag, tagShown, pinnable, pinnedNote, heardLanguage, langTagHtml, fixChoices, restOffered,
    fixSheetHtml, fixAnswerKey, fixClick, fixPlace, openLineFix, closeLineFix: closeFix, improveArgs, improveMark,
    improveFixed};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
