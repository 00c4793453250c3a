// The rules of the status line: its tooltip, the notes that outlast other notices
// (earphones, a hot phone, no sound, held speech), how the status note follows later
// events, the pause button, the idle line, flashes and the cloud marks. Pure functions;
// the captions page and the room view draw with them.

(function (root) {
  'use strict';

  const RUNNING = ['loading', 'listening', 'waiting', 'permission', 'paused'];
  const BEHIND = ['captions.behind.drafts_off', 'captions.behind.plain', 'captions.behind.short'];
  const MODE_NOTES = {
    'captions.english_only': 'watching',
    'captions.whisper.dub_unsupported': 'watching',
    'captions.separation_off.slow': 'watching',
    'captions.separation_off.failed': 'watching',
    'captions.language_heard': 'watching',
  };
  const WHISPER_NOTES = {
    'whisper-same-device': {key: 'captions.whisper.same_device'},
    'whisper-no-device':
        {key: 'captions.whisper.no_device', tip: 'captions.whisper.no_device_tip'},
    'whisper-device-failed':
        {key: 'captions.whisper.device_failed', tip: 'captions.whisper.device_failed_tip'},
    'whisper-device-busy':
        {key: 'captions.whisper.device_busy', tip: 'captions.whisper.device_busy_tip'},
  };

  function statusTip(text, tip, cut) {
    if (!cut) return tip || '';
    return tip && tip !== text ? text + '\n' + tip : text;
  }

  // Keeps an element's whole text in its tooltip while the text does not fit; `tip`
  // sets the page's own tooltip, `check` runs after the text or the size changed.
  function keepFullText(el) {
    let own = '';
    const cut = () => el.scrollHeight - el.clientHeight > 1 || el.scrollWidth - el.clientWidth > 1;
    const check = () => {
      const title = statusTip(el.textContent, own, cut());
      if (title) el.setAttribute('title', title);
      else el.removeAttribute('title');
    };
    const win = el.ownerDocument.defaultView;
    if (win) win.addEventListener('resize', check);
    return {
      tip(text) {
        own = text || '';
        check();
      },
      check,
    };
  }

  // The device names the program gives itself; every other name is the device's own.
  const OWN_DEVICES = {'recording': 'captions.device_recording', 'Preview (no audio)': 'captions.device_preview'};

  function deviceLine(device, t) {
    if (typeof device !== 'string' || !device) return '';
    return Object.hasOwn(OWN_DEVICES, device) ? t(OWN_DEVICES[device]) : device;
  }

  // `model` is the translation model's version ("" for the base model; null before
  // translation is ready); `fallback` says why the own model or in-app translation is
  // not used.
  function translationLines(model, fallback, t) {
    if (model === null || model === undefined) return [];
    if (model) return [t('captions.translation_model_lumra', {version: model})];
    const code = fallback && typeof fallback.reason === 'string' ? fallback.reason : '';
    const reason = code ? t('captions.fallback.' + code) : '';
    if (fallback && fallback.base_model && reason) {
      return [t('captions.translation_model_base_because', {reason})];
    }
    const out = [t('captions.translation_model_base')];
    if (reason) out.push(t('captions.translation_separate_because', {reason}));
    return out;
  }

  // The run's facts for the status tooltip, as known: the device listened to, where
  // recognition and translation run, and the translation model. `run` holds `device`,
  // `accelerator` and `translation` ({known, device, model, fallback}).
  function runLines(run, t) {
    const r = run || {};
    const out = [];
    const dev = deviceLine(r.device, t);
    if (dev) out.push(dev);
    if (r.accelerator) out.push(t('captions.accelerator_used', {accelerator: r.accelerator}));
    const tr = r.translation || {};
    if (tr.device) out.push(t('captions.translation_on', {device: tr.device}));
    out.push(...translationLines(tr.known ? tr.model || '' : null, tr.fallback, t));
    return out;
  }

  function heatAfter(heat, e) {
    if (!e || e.notice !== 'heat') return heat;
    return e.paused ? {level: e.level} : null;
  }

  // The earphone note after an event; `reading` is whether a voice reads the captions,
  // `name` names a language.
  function whisperAfter(note, e, reading, name) {
    if (!e) return note;
    if (e.kind === 'offer-whisper') return null;
    if (e.kind !== 'notice' || !reading) return note;
    name = name || ((c) => c);
    const why = e.error || e.reason || '';
    if (e.notice === 'whisper-no-local-voice') {
      return {key: 'captions.whisper.no_local_voice', vars: {language: name(e.language)},
              tip: 'captions.whisper.no_voice_tip', why, download: false};
    }
    if (e.notice !== 'whisper-unavailable' || e.reason === 'dub-unsupported') return note;
    if (e.reason === 'whisper-no-voice') {
      return {key: 'captions.whisper.no_voice', vars: {language: name(e.language)},
              tip: e.bundled ? 'captions.whisper.no_voice_bundled_tip' :
                  'captions.whisper.no_voice_tip',
              why, download: !!e.bundled};
    }
    const known = WHISPER_NOTES[e.reason] || {key: 'captions.whisper.unavailable'};
    return {key: known.key, vars: {}, tip: known.tip || '', why, download: false};
  }

  function noSoundAfter(state, e, viewing) {
    if (!e || e.notice !== 'no-sound') return state;
    return e.silent && !viewing ? {seconds: e.seconds} : null;
  }

  function speechHeldAfter(state, e) {
    if (!e || e.notice !== 'speech-held') return state;
    return e.held ? {device: typeof e.device === 'string' ? e.device : ''} : null;
  }

  function keyOf(notice) {
    return notice && notice.key;
  }

  function noticeCaughtUp(notice) {
    const k = keyOf(notice);
    if (k === 'captions.behind.drafts_off') return {key: 'captions.behind.keeping_up', vars: {}};
    if (k === 'captions.behind.plain' || k === 'captions.behind.short') return null;
    return notice;
  }

  function noticeDraftsBack(notice) {
    const k = keyOf(notice);
    return BEHIND.includes(k) || k === 'captions.behind.keeping_up' ? null : notice;
  }

  // The note that another language is not shown goes with the first line of a sentence
  // after the newest one seen when it came.
  function noticeAfterLine(notice, seenId, lineId) {
    if (keyOf(notice) !== 'captions.notices.other-language') return notice;
    return Number(lineId) > Number(seenId) ? null : notice;
  }

  function behindNotice(e, phone) {
    if (phone) return {key: 'captions.behind.short', vars: {}};
    return {key: e && e.drafts_off ? 'captions.behind.drafts_off' : 'captions.behind.plain', vars: {}};
  }

  function noticeWarns(notice) {
    return BEHIND.includes(keyOf(notice));
  }

  function stopHidden(state) {
    return !RUNNING.includes(state);
  }

  function noteInMode(key, mode) {
    const belongs = MODE_NOTES[key];
    return !belongs || belongs === mode;
  }

  // The notes after "Listening", as texts: the earphone note, the pinned language, the
  // status note, a hot phone.
  function lastingNotes(o, t) {
    const s = o || {};
    const out = [];
    if (s.whisper) out.push(t(s.whisper.key, s.whisper.vars));
    if (s.pinned) out.push(s.pinned);
    if (s.notice) out.push(t(s.notice.key, s.notice.vars));
    if (s.heat) out.push(t('captions.heat_paused'));
    return out;
  }

  function heardInput(settings, viewing) {
    return !viewing && settings && settings.source === 'mic' ? 'mic' : 'sound';
  }

  // The status text of the "waiting" state. The capture's own words for no device at all
  // ("no audio device found") stay true until one is there: the line names what is missing.
  function waitingKey(reason, input) {
    if (reason !== 'no audio device found') return 'captions.waiting';
    return input === 'mic' ? 'captions.no_microphone' : 'captions.no_sound_device';
  }

  // "resume", "pause" or null (hidden); `asked` is a pause asked while loading.
  function pauseFor(state, asked) {
    if (state === 'paused' || (state === 'loading' && asked === true)) return 'resume';
    if (['loading', 'listening', 'waiting', 'permission'].includes(state)) return 'pause';
    return null;
  }

  function pauseKey(shown, input) {
    return 'captions.' + shown + (input === 'sound' ? '_sound' : '');
  }

  function idleLine(idle, warm, t) {
    const text = idle || '';
    if (warm !== 'preparing' && warm !== 'ready') return text;
    const w = t('captions.warm.' + warm);
    return text ? text + ' · ' + w : w;
  }

  // What a flash puts back: what was there before, or before the first of two flashes.
  function flashBefore(now, flashing) {
    return flashing ? flashing.before : now;
  }

  function dotTip(o, t) {
    const s = o || {};
    if (s.state !== 'listening') return '';
    if (s.recognitionCloud) return t('captions.listening_where.recognition_cloud');
    if (s.translationLeaves) return t('captions.listening_where.cloud');
    return t('captions.listening_where.local');
  }

  function translatedBy(e) {
    if (!e || e.kind !== 'line' || e.error || e.untranslated) return null;
    if (typeof e.target !== 'string' || !e.target) return null;
    const lang = e.lang || {};
    if (lang.source && lang.source === lang.target) return null;
    if (e.via === 'cloud' || e.via === 'refined' || e.via === 'fallback') return 'cloud';
    return e.via === 'device' ? 'device' : null;
  }

  function cloudMark(paused, by) {
    if (paused) return {dim: true, tip: 'captions.cloud_paused_tip'};
    if (by === 'device') return {dim: true, tip: 'captions.cloud_device_tip'};
    return {dim: false, tip: 'captions.cloud_tip'};
  }

  function keepsUp(tier) {
    return tier === 'real-time';
  }

  // A speed measurement that flips whether the device keeps up forgets who translated.
  function translatorAfterSpeed(was, tier, by) {
    const now = keepsUp(tier);
    return {keepsUp: now, by: was !== null && was !== undefined && was !== now ? null : by};
  }

  const api = {
    MODE_NOTES, statusTip, keepFullText, deviceLine, translationLines, runLines, heatAfter,
    whisperAfter, noSoundAfter, speechHeldAfter, noticeCaughtUp, noticeDraftsBack,
    noticeAfterLine, behindNotice, noticeWarns, stopHidden, noteInMode, lastingNotes,
    heardInput, waitingKey, pauseFor, pauseKey, idleLine, flashBefore, dotTip, translatedBy, cloudMark,
    keepsUp, translatorAfterSpeed,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
