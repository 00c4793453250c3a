// The first line before any caption, and the reminder to tell everyone at each start.

(function (root) {
  'use strict';

  const REMIND_MS = 4000;
  const FADE_MS = 300;
  const REMINDER_KEYS = [
    'captions.reminder', 'captions.reminder_saving_captions',
    'captions.reminder_saving_transcript', 'captions.reminder_saving_notes',
    'captions.viewing_reminder', 'captions.viewing_reminder_keeping',
  ];

  // `saving`: {on, transcript, captionsOnly} of the meeting's notes; `keeping`: whether a
  // video's captions are kept as subtitles.
  function reminderKey(o) {
    const s = o || {};
    if (s.viewing) return s.keeping ? 'captions.viewing_reminder_keeping' : 'captions.viewing_reminder';
    const saving = s.saving || {};
    if (!saving.on) return 'captions.reminder';
    if (saving.captionsOnly) return 'captions.reminder_saving_captions';
    return saving.transcript ? 'captions.reminder_saving_transcript' : 'captions.reminder_saving_notes';
  }

  function remindsAtStart(settings, viewing) {
    return !viewing && !!settings && settings.all_party_consent === true;
  }

  const timers = new WeakMap();

  function showReminder(el, text) {
    const win = el.ownerDocument.defaultView;
    const old = timers.get(el);
    if (old) old.forEach((id) => win.clearTimeout(id));
    el.textContent = text;
    el.classList.remove('fading');
    el.hidden = false;
    const fade = win.setTimeout(() => el.classList.add('fading'), REMIND_MS);
    const hide = win.setTimeout(() => {
      el.hidden = true;
      el.classList.remove('fading');
    }, REMIND_MS + FADE_MS);
    timers.set(el, [fade, hide]);
    if (!el.dataset.wired) {
      el.dataset.wired = '1';
      el.addEventListener('click', () => {
        (timers.get(el) || []).forEach((id) => win.clearTimeout(id));
        el.hidden = true;
        el.classList.remove('fading');
      });
    }
  }

  // Start never waits for it.
  function remindAtStart(el, settings, viewing, t) {
    if (!el || !remindsAtStart(settings, viewing)) return false;
    showReminder(el, t('captions.remind_tell'));
    return true;
  }

  const api = {REMIND_MS, REMINDER_KEYS, reminderKey, remindsAtStart, showReminder, remindAtStart};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
