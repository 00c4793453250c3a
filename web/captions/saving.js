// The switch that saves this meeting's notes (and, when asked, its captions), behind a
// card that says what is saved and where.

(function (root) {
  'use strict';

  function savingError(code) {
    const c = String(code === undefined || code === null ? '' : code);
    if (c === 'viewing') return {key: 'notes.save.viewing'};
    if (c === 'no-meeting') return {key: 'notes.save.no_meeting', close: true};
    if (c === 'disk-full') return {key: 'notes.save.disk_full'};
    return {key: 'notes.save.failed', error: c};
  }

  // o: t, esc, invoke, listen, flash, captionsOnly(), canBilingual() → language or null,
  // languageName(code), changed(state).
  function mountSaving(box, o) {
    const e = o.esc;
    let state = {on: false};
    let asking = false;

    function say(err) {
      const x = savingError(err);
      o.flash(o.t(x.key, {error: x.error}));
      if (x.close) {
        asking = false;
        draw();
      }
    }

    function set(on, transcript, bilingual) {
      return Promise.resolve(o.invoke('notes_saving_set', {on, transcript, bilingual})).then((s) => {
        if (s && typeof s === 'object') take(s);
      }, say);
    }

    function take(s) {
      const was = state.on;
      const wasFull = state.error === 'disk-full';
      state = Object.assign({on: false}, s);
      if (was && !state.on && !state.error) o.flash(o.t('notes.save.ended'));
      // A write that failed while saving stays on: the next change tries again.
      if (state.on && state.error === 'disk-full' && !wasFull) o.flash(o.t('notes.save.disk_full_waiting'));
      if (state.on) asking = false;
      draw();
    }

    function draw() {
      const captionsOnly = !!(o.captionsOnly && o.captionsOnly());
      // The application says which language it can translate the notes into.
      const language = state.bilingual_language || (o.canBilingual ? o.canBilingual() : null);
      if (state.on) {
        box.innerHTML = '<p class="save-on">' + e(o.t('notes.save.on')) + '</p>' +
            '<label class="check"><input type="checkbox" class="transcript"' + (state.transcript ? ' checked' : '') +
            (captionsOnly ? ' disabled' : '') + '> <span>' + e(o.t('notes.save.transcript')) + '</span></label>' +
            (language ? '<label class="check"><input type="checkbox" class="bilingual"' + (state.bilingual ? ' checked' : '') +
              '> <span>' + e(o.t('notes.save.bilingual', {language: o.languageName(language)})) + '</span></label>' : '') +
            '<div class="btns"><button type="button" class="copy">' + e(o.t('notes.save.copy_notice')) +
            '</button><button type="button" class="stop">' + e(o.t('notes.save.stop')) +
            '</button><button type="button" class="library">' + e(o.t('notes.save.library')) + '</button></div>';
      } else if (asking) {
        box.innerHTML = '<div class="save-card"><p>' + e(o.t(captionsOnly ? 'notes.save.captions_label' :
          'notes.save.label')) + '</p>' + (state.dir ? '<p class="save-dir">' + e(state.dir) + '</p>' : '') +
            (captionsOnly ? '' : '<label class="check"><input type="checkbox" class="transcript"> <span>' +
              e(o.t('notes.save.transcript')) + '</span></label>') +
            (language && !captionsOnly ? '<label class="check"><input type="checkbox" class="bilingual"> <span>' +
              e(o.t('notes.save.bilingual', {language: o.languageName(language)})) + '</span></label><p class="hint">' +
              e(o.t('notes.save.bilingual_hint')) + '</p>' : '') +
            (state.mask ? '<p class="hint">' + e(o.t('notes.save.masked')) + '</p>' : '') +
            '<p class="hint">' + e(o.t('notes.save.tell')) + '</p><div class="btns"><button type="button" class="copy">' +
            e(o.t('notes.save.copy_notice')) + '</button><button type="button" class="go">' +
            e(o.t(captionsOnly ? 'notes.save.captions_label' : 'notes.save.label')) +
            '</button><button type="button" class="cancel">' + e(o.t('common.cancel')) + '</button></div></div>';
      } else {
        box.innerHTML = '<label class="save-switch"><input type="checkbox" class="tog ask-save"> <span>' +
            e(o.t(captionsOnly ? 'notes.save.captions_label' : 'notes.save.label')) + '</span></label>' +
            '<button type="button" class="link library">' + e(o.t('notes.save.library')) + '</button>';
      }
      if (o.changed) o.changed(state);
    }

    box.addEventListener('change', (ev) => {
      const c = ev.target;
      if (c.classList.contains('ask-save') && c.checked) {
        asking = true;
        draw();
      } else if (state.on && (c.classList.contains('transcript') || c.classList.contains('bilingual'))) {
        const tr = box.querySelector('.transcript');
        const bi = box.querySelector('.bilingual');
        set(true, !!(tr && tr.checked), !!(bi && bi.checked));
      }
    });
    box.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b) return;
      const captionsOnly = !!(o.captionsOnly && o.captionsOnly());
      const tr = box.querySelector('.transcript');
      if (b.classList.contains('go')) {
        const bi = box.querySelector('.bilingual');
        if (captionsOnly) set(true, true, false);
        else set(true, !!(tr && tr.checked), !!(bi && bi.checked));
      } else if (b.classList.contains('cancel')) {
        asking = false;
        draw();
      } else if (b.classList.contains('stop')) {
        state = Object.assign({}, state, {on: false});
        draw();
        set(false, false, false);
      } else if (b.classList.contains('copy')) {
        const saving = captionsOnly || !!(tr && tr.checked);
        Promise.resolve(o.invoke('tell_participants', {saving})).catch(() => {});
      } else if (b.classList.contains('library')) {
        Promise.resolve(o.invoke('open_window', {label: 'saved'})).catch(() => {});
      }
    });
    o.listen('notes-saving', (s) => {
      if (s && typeof s === 'object') take(s);
    });
    draw();
    return {
      start: () => Promise.resolve(o.invoke('notes_saving_status', {})).then((s) => {
        if (s && typeof s === 'object') {
          state = Object.assign({on: false}, s);
          draw();
        }
      }, () => {}),
      state: () => state,
      draw,
    };
  }

  const api = {savingError, mountSaving};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
