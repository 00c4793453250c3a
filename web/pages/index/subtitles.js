// Keeping a viewing session's captions as subtitle files, off for every new session.

(function (root) {
  'use strict';

  function subtitlesError(code) {
    const c = String(code === undefined || code === null ? '' : code);
    if (c === 'disk-full') return 'captions.subtitles.disk_full';
    if (c === 'no-session') return 'captions.subtitles.no_session';
    if (c === 'not-viewing') return 'captions.subtitles.not_viewing';
    return 'captions.subtitles.failed';
  }

  // o: t, esc, invoke, listen, flash, viewing(), changed(state).
  function mountSubtitles(card, tool, o) {
    const e = o.esc;
    let state = {on: false};
    const set = (on, original) => Promise.resolve(o.invoke('subtitles_set', {on, original})).then((s) => take(s),
        (err) => take(Object.assign({}, state, {error: String(err)})));

    function draw() {
      tool.classList.toggle('on', !!state.on);
      tool.title = o.t(state.on ? 'captions.subtitles.tool_on' : 'captions.subtitles.tool');
      if (state.error) {
        card.innerHTML = '<p class="txt">' + e(o.t(subtitlesError(state.error), {error: state.error})) +
            '</p><div class="btns"><button type="button" class="act other close">' + e(o.t('common.close')) + '</button></div>';
      } else if (state.on) {
        card.innerHTML = '<p class="txt">' + e(o.t('captions.subtitles.on')) + ' · ' +
            e(o.t('captions.subtitles.count', {count: state.cues || 0})) + '</p><label class="opt"><input type="checkbox" class="original"' +
            (state.original ? ' checked' : '') + '> <span>' + e(o.t('captions.subtitles.original')) + '</span></label>' +
            '<div class="btns"><button type="button" class="act other stop">' + e(o.t('captions.subtitles.stop')) +
            '</button><button type="button" class="act other folder">' + e(o.t('captions.subtitles.folder')) + '</button></div>';
      } else {
        const tip = [o.t('captions.subtitles.body'), state.dir || '', state.mask ? o.t('captions.subtitles.masked') : '',
          o.t('captions.subtitles.rights')].filter(Boolean).join('\n');
        card.innerHTML = '<p class="txt" title="' + e(tip) + '"><b>' + e(o.t('captions.subtitles.title')) + '</b> ' +
            e(o.t('captions.subtitles.body')) + '</p><label class="opt"><input type="checkbox" class="original"> <span>' +
            e(o.t('captions.subtitles.original')) + '</span></label><div class="btns"><button type="button" class="act go">' +
            e(o.t('captions.subtitles.start')) + '</button><button type="button" class="act other close">' +
            e(o.t('common.cancel')) + '</button></div>';
      }
      if (o.changed) o.changed(state);
    }

    function take(s) {
      if (!s || typeof s !== 'object') return;
      const was = state.on;
      state = Object.assign({on: false}, s);
      if (was && !state.on && !state.error) {
        o.flash(o.t('captions.subtitles.ended'));
        card.hidden = true;
      }
      if (state.error) card.hidden = false;
      draw();
    }

    tool.addEventListener('click', () => {
      card.hidden = !card.hidden;
      if (!card.hidden) draw();
    });
    card.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b) return;
      const box = card.querySelector('.original');
      if (b.classList.contains('go')) set(true, !!(box && box.checked));
      else if (b.classList.contains('stop')) {
        state = Object.assign({}, state, {on: false});
        draw();
        set(false, false);
      } else if (b.classList.contains('folder')) {
        Promise.resolve(o.invoke('saved_notes_open_folder', {})).catch(() => {});
      } else if (b.classList.contains('close')) {
        card.hidden = true;
        if (state.error) state = Object.assign({}, state, {error: null});
      }
    });
    card.addEventListener('change', (ev) => {
      if (state.on && ev.target.classList.contains('original')) set(true, ev.target.checked);
    });
    o.listen('subtitles-keeping', take);
    return {
      start: () => Promise.resolve(o.invoke('subtitles_status', {})).then((s) => {
        if (s && typeof s === 'object') {
          state = Object.assign({on: false}, s);
          draw();
        }
      }, () => {}),
      line() {
        if (state.on && !card.hidden) Promise.resolve(o.invoke('subtitles_status', {})).then(take, () => {});
      },
      settings() {
        tool.hidden = !o.viewing();
        if (!o.viewing()) card.hidden = true;
      },
      state: () => state,
    };
  }

  const api = {subtitlesError, mountSubtitles};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
