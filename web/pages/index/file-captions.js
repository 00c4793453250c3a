// Captioning a media file while viewing: pick it, see how long it takes, and follow the
// run to its subtitle files.

(function (root) {
  'use strict';

  const FILE_EXTENSIONS = ['mp4', 'm4a', 'm4v', 'mov', 'mkv', 'mka', 'mp3', 'aac', 'wav', 'flac', 'ogg', 'oga'];
  const FILE_ERRORS = ['unreadable', 'unsupported', 'no-audio', 'too-long', 'busy'];

  function fileSpan(seconds, t) {
    // Rounded first, so 59.6 seconds reads as a minute rather than "60 seconds".
    const s = Math.round(Math.max(0, Number(seconds) || 0));
    if (s < 60) return t('captions.file.seconds', {count: s});
    const m = Math.round(s / 60);
    if (m < 60) return t('captions.file.minutes', {count: m});
    return t('captions.file.hours', {h: Math.floor(m / 60), m: m % 60});
  }

  function filePercent(done, seconds) {
    const total = Number(seconds);
    if (!(total > 0)) return 0;
    return Math.min(100, Math.max(0, Math.floor((100 * (Number(done) || 0)) / total)));
  }

  function fileError(code) {
    const c = String(code === undefined || code === null ? '' : code);
    if (c === 'not-viewing') return 'captions.subtitles.not_viewing';
    if (c === 'disk-full') return 'captions.subtitles.disk_full';
    if (FILE_ERRORS.includes(c)) return 'captions.file.' + c.replace(/-/g, '_');
    return 'captions.file.failed';
  }

  // o: t, esc, invoke, listen, flash, viewing(), dialog (the framework's open dialog).
  function mountFileCaptions(card, tool, o) {
    const e = o.esc;
    let status = null;
    let probe = null;
    let path = null;
    const busy = () => !!status && ['decoding', 'loading', 'running', 'paused', 'finishing'].includes(status.state);

    function draw() {
      if (status && status.state === 'cancelled') {
        card.hidden = true;
        return;
      }
      if (status && status.state === 'done') {
        card.innerHTML = '<p class="txt">' + e(o.t('captions.file.done', {count: status.cues || 0})) + '</p>' +
            '<div class="btns"><button type="button" class="act folder">' + e(o.t('captions.subtitles.folder')) +
            '</button><button type="button" class="act other close">' + e(o.t('common.close')) + '</button></div>';
      } else if (status && status.state === 'failed') {
        card.innerHTML = '<p class="txt">' + e(o.t(fileError(status.error), {error: status.error || ''})) + '</p>' +
            '<div class="btns"><button type="button" class="act other close">' + e(o.t('common.close')) + '</button></div>';
      } else if (busy()) {
        const pct = filePercent(status.done, status.seconds);
        const words = o.t('captions.file.' + status.state, {percent: pct});
        const left = status.state === 'running' && status.left ? ' · ' + o.t('captions.file.left', {time: fileSpan(status.left, o.t)}) : '';
        card.innerHTML = '<p class="txt">' + e(words + left) + ' · ' + e(o.t('captions.subtitles.count', {count: status.cues || 0})) +
            '</p><div class="prog"><i style="width:' + pct + '%"></i></div><div class="btns">' +
            (status.state !== 'finishing' ? '<button type="button" class="act pause">' +
              e(o.t(status.state === 'paused' ? 'captions.file.resume' : 'captions.file.pause')) + '</button>' : '') +
            '<button type="button" class="act other stop" title="' + e(o.t('captions.file.stop_tip')) + '">' +
            e(o.t('captions.file.stop')) + '</button></div>';
      } else if (probe) {
        const length = probe.seconds ? o.t('captions.file.length', {length: fileSpan(probe.seconds, o.t),
          estimate: fileSpan(probe.estimate, o.t)}) : o.t('captions.file.length_unknown');
        card.innerHTML = '<p class="txt" title="' + e(o.t('captions.file.body') + '\n' + (probe.dir || '') + '\n' +
            o.t('captions.file.stops')) + '"><b>' + e(o.t('captions.file.title')) + '</b> ' + e(length) + '</p>' +
            '<label class="opt"><input type="checkbox" class="original"> <span>' + e(o.t('captions.subtitles.original')) +
            '</span></label><div class="btns"><button type="button" class="act go">' + e(o.t('captions.file.start')) +
            '</button><button type="button" class="act other close">' + e(o.t('common.cancel')) + '</button></div>';
      }
      card.hidden = false;
    }

    async function pick() {
      if (busy()) return;
      if (!card.hidden) {
        card.hidden = true;
        return;
      }
      let picked = null;
      try {
        picked = o.dialog ? await o.dialog.open({title: o.t('captions.file.pick'), multiple: false,
          filters: [{name: o.t('captions.file.media'), extensions: FILE_EXTENSIONS}]}) : null;
      } catch (err) {
        picked = null;
      }
      if (!picked) return;
      path = Array.isArray(picked) ? picked[0] : picked;
      status = null;
      try {
        probe = await o.invoke('file_captions_probe', {path});
      } catch (err) {
        status = {state: 'failed', error: String(err)};
      }
      draw();
    }

    tool.addEventListener('click', pick);
    card.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b) return;
      if (b.classList.contains('go')) {
        const original = !!(card.querySelector('.original') && card.querySelector('.original').checked);
        status = {state: 'decoding', done: 0, seconds: probe && probe.seconds, cues: 0};
        draw();
        Promise.resolve(o.invoke('file_captions_start', {path, original})).catch((err) => {
          status = {state: 'failed', error: String(err)};
          draw();
        });
      } else if (b.classList.contains('pause')) {
        Promise.resolve(o.invoke('file_captions_pause', {on: status.state !== 'paused'})).catch(() => {});
      } else if (b.classList.contains('stop')) {
        Promise.resolve(o.invoke('file_captions_cancel', {})).catch(() => {});
      } else if (b.classList.contains('folder')) {
        Promise.resolve(o.invoke('saved_notes_open_folder', {})).catch(() => {});
      } else if (b.classList.contains('close')) {
        card.hidden = true;
        probe = null;
        status = null;
      }
    });
    o.listen('file-captions', (s) => {
      if (!s || typeof s !== 'object') return;
      status = s;
      if (s.state === 'cancelled') o.flash(o.t('captions.file.cancelled'));
      draw();
    });
    return {
      start: () => Promise.resolve(o.invoke('file_captions_status', {})).then((s) => {
        if (s && s.busy) {
          status = s;
          draw();
        }
      }, () => {}),
      settings() {
        tool.hidden = !o.viewing();
        if (!o.viewing() && !busy()) card.hidden = true;
      },
      busy,
    };
  }

  const api = {FILE_EXTENSIONS, fileSpan, filePercent, fileError, mountFileCaptions};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
