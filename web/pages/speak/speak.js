// The speak window: what the user says, recognised and translated by my speech, in large
// type; its state, the reader's voice and the camera strip. The rules are pure and
// exported for the tests; `mountSpeak` puts them on the page.

(function (root) {
  'use strict';

  const KEEP = 4;
  const SIZE_KEY = 'speak-size';
  const SIZE = {def: 40, min: 20, max: 96, step: 4};
  const POLL_MS = 2000;
  const str = (v) => (typeof v === 'string' ? v : '');
  const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
  const SLOW = ['recognition-slow', 'recognition-on-cpu', 'falling-behind'];

  function emptyModel() {
    return {lines: [], live: null, state: null, notice: null, memory: false, voice: null};
  }

  const langOf = (e) => (obj(e.lang) && typeof e.lang.target === 'string' ? e.lang.target : 'en');
  const joined = (...parts) => parts.map((p) => str(p).trim()).filter((p) => p).join(' ');

  // One "my-speech" event applied to the page's model.
  function apply(m, e) {
    if (!obj(e)) return m;
    switch (e.kind) {
      case 'state':
        m.state = e;
        if (e.state !== 'listening') m.live = null;
        if (e.state === 'listening' || e.state === 'loading') m.notice = null;
        break;
      case 'partial':
        if (m.live && m.live.id === e.id && m.live.target) {
          m.live.source = joined(e.source, e.tail);
        } else {
          m.live = {id: e.id, source: joined(e.source, e.tail), target: '', masked: 0, unit: 'words',
            lang: langOf(e)};
        }
        break;
      case 'draft':
        m.live = {id: e.id, source: str(e.source), target: str(e.target),
          masked: Number.isInteger(e.masked) && e.masked > 0 ? e.masked : 0,
          unit: str(e.masked_unit) || 'words', lang: langOf(e)};
        break;
      case 'line': {
        const target = str(e.target);
        m.lines = m.lines.filter((l) => l.id !== e.id);
        m.lines.push({id: e.id, source: str(e.source), target: target || str(e.source), error: !target,
          lang: langOf(e), numbers: Array.isArray(e.numbers) ? e.numbers.map(String) : [],
          negation: e.negation_flipped === true});
        m.lines = m.lines.slice(-KEEP);
        if (m.live && m.live.id === e.id) m.live = null;
        break;
      }
      case 'discard':
        if (m.live && m.live.id === e.id) m.live = null;
        break;
      case 'voice':
        m.voice = e;
        break;
      case 'notice':
        if (e.notice === 'gpu-memory-unknown') m.memory = true;
        else m.notice = e;
        break;
      default:
        break;
    }
    return m;
  }

  const blocked = (m) => !!m.state && (m.state.state === 'failed' ||
      (m.state.state === 'permission' && m.state.denied === true));
  const missingModel = (m) => !!m.state && m.state.state === 'failed' &&
      (m.state.code === 'korean-missing' || m.state.code === 'models-missing');

  // The status line: [key, values] parts joined by " · ", the dot's class.
  function status(m) {
    const s = m.state;
    const notice = m.notice && m.notice.notice;
    let part;
    let dot = '';
    if (!s) {
      part = ['speak.starting'];
    } else if (s.state === 'failed') {
      dot = 'warn';
      const codes = {'korean-missing': 'speak.failed.korean_missing',
        'models-missing': 'speak.failed.models_missing', 'meeting-first': 'speak.failed.meeting_first',
        preview: 'speak.failed.preview'};
      if (codes[s.code]) part = [codes[s.code]];
      else if (s.code === 'no-room' && s.free_mb !== undefined) {
        part = ['speak.failed.no_room', {free: s.free_mb, needed: s.needed_mb}];
      } else if (s.code === 'no-room') part = ['speak.failed.no_room_unknown', {needed: s.needed_mb}];
      else part = ['speak.failed.other', {error: str(s.error) || str(s.code)}];
    } else if (s.state === 'permission') {
      dot = 'warn';
      part = [s.denied === true ? 'speak.mic_denied' : 'speak.mic_asking'];
    } else if (s.state === 'loading') {
      part = [s.what === 'translation model' ? 'captions.loading_translation'
        : s.what === 'speech recognition' ? 'captions.loading_recognition' : 'speak.loading'];
    } else if (s.state === 'waiting') {
      dot = 'warn';
      part = ['speak.waiting'];
    } else if (s.state === 'paused') {
      part = ['speak.paused'];
    } else if (notice === 'translation-warming') {
      dot = 'live';
      part = ['speak.warming'];
    } else if (SLOW.includes(notice)) {
      dot = 'warn';
      part = ['speak.slow'];
    } else if (notice === 'translation-unavailable') {
      dot = 'warn';
      part = ['speak.no_translation'];
    } else if (s.device === 'recording') {
      dot = 'live';
      part = ['speak.listening_recording'];
    } else {
      dot = 'live';
      part = ['speak.listening', {device: str(s.device)}];
    }
    const parts = [part];
    if (m.memory && s && s.state !== 'failed' && s.state !== 'permission') parts.push(['speak.memory']);
    const v = m.voice;
    if (v && v.state === 'failed') {
      parts.push([v.code === 'same-device' ? 'speak.voice.same_device' : 'speak.voice.failed']);
    } else if (v && v.own === true && v.slow === true) {
      parts.push(['speak.voice.slow']);
    } else if (v && v.code === 'own-failed') {
      parts.push(['speak.voice.own_failed']);
    }
    return {parts, dot, getModel: missingModel(m), aiVoice: !!(v && v.state === 'on' && v.own === true)};
  }

  // The camera strip for a status: the note's parts, the dot, the button and its action.
  function cameraView(c) {
    if (!obj(c) || c.enabled !== true) return null;
    const err = str(c.error);
    const setUp = err.startsWith('set-up: ') ? err.slice('set-up: '.length) : null;
    if (c.on === true && c.in_use === true) {
      const note = [c.webcam ? ['speak.camera.live_webcam', {webcam: str(c.webcam)}] : ['speak.camera.live']];
      if (c.no_webcam === true) note.push(' · ', ['speak.camera.no_webcam']);
      note.push(' ', ['speak.camera.closing']);
      return {note, dot: 'live', button: 'speak.camera.button_off', action: 'off'};
    }
    if (c.on === true) {
      return {note: [['speak.camera.on_note'], ' ', ['speak.camera.closing']], dot: 'on',
        button: 'speak.camera.button_off', action: 'off'};
    }
    if (c.support === 'missing') {
      return {note: [['speak.camera.missing']], dot: '', button: 'speak.camera.button_on', action: null};
    }
    if (c.support === 'not-set-up') {
      if (err === 'cancelled') {
        return {note: [['speak.camera.cancelled']], dot: 'warn', button: 'speak.camera.button_set_up',
          action: 'set-up'};
      }
      if (setUp !== null) {
        return {note: [['speak.camera.setup_failed', {error: setUp}]], dot: 'warn',
          button: 'speak.camera.button_set_up', action: 'set-up'};
      }
      return {note: [['speak.camera.set_up_note']], dot: '', button: 'speak.camera.button_set_up',
        action: 'set-up'};
    }
    if (err && err !== 'cancelled') {
      const note = setUp !== null ? ['speak.camera.setup_failed', {error: setUp}]
        : ['speak.camera.failed', {error: err}];
      return {note: [note], dot: 'warn', button: 'speak.camera.button_on', action: 'on'};
    }
    return {note: [['speak.camera.ready_note']], dot: '', button: 'speak.camera.button_on', action: 'on'};
  }

  function clampSize(n) {
    const v = Number(n);
    if (!Number.isFinite(v)) return SIZE.def;
    return Math.min(SIZE.max, Math.max(SIZE.min, Math.round(v)));
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const t = (k, v) => root.t(k, v);
    const quiet = (p) => (p && p.catch ? p.catch(() => null) : p);
    const words = (parts) => parts.map((p) => (typeof p === 'string' ? p : t(p[0], p[1]))).join('');
    let m = emptyModel();
    let paused = false;
    let motion = true;
    let cam = null;
    let camBusy = false;
    let size = clampSize(root.localStorage ? root.localStorage.getItem(SIZE_KEY) || SIZE.def : SIZE.def);

    function el(tag, cls, text) {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    }

    function drawStage() {
      const stage = $('stage');
      stage.replaceChildren();
      stage.classList.toggle('no-korean', $('show-korean').getAttribute('aria-pressed') !== 'true');
      stage.style.setProperty('--speak-size', size + 'px');
      if (!m.lines.length && !m.live) {
        stage.appendChild(el('p', 's-empty', t(blocked(m) ? 'speak.blocked' : 'speak.empty')));
        return;
      }
      for (const l of m.lines) {
        const row = el('div', 's-line' + (l.error ? ' error' : ''));
        row.setAttribute('lang', l.lang);
        row.appendChild(el('div', 's-target', l.target));
        row.appendChild(el('div', 's-source', l.source));
        const checks = [];
        if (l.numbers.length) checks.push(t('speak.check_numbers') + ' · ' + l.numbers.join(', '));
        if (l.negation) checks.push(t('speak.check_meaning'));
        if (checks.length) row.appendChild(el('div', 's-check', checks.join(' · ')));
        stage.appendChild(row);
      }
      if (m.live) {
        const row = el('div', 's-line s-live');
        const target = el('div', 's-target');
        if (m.live.target) {
          const text = m.live.target;
          let cut = text.length;
          if (m.live.masked > 0) {
            if (m.live.unit === 'chars') {
              cut = Math.max(0, text.length - m.live.masked);
            } else {
              const parts = text.split(/(\s+)/);
              let left = m.live.masked;
              let i = parts.length;
              while (i > 0 && left > 0) {
                i -= 1;
                if (parts[i].trim()) left -= 1;
              }
              cut = parts.slice(0, i).join('').length;
            }
          }
          target.appendChild(doc.createTextNode(text.slice(0, cut)));
          if (cut < text.length) target.appendChild(el('span', 's-dim', text.slice(cut)));
        } else {
          target.textContent = '…';
        }
        row.appendChild(target);
        row.appendChild(el('div', 's-source', m.live.source));
        stage.appendChild(row);
      }
      stage.scrollTop = stage.scrollHeight;
    }

    function drawStatus() {
      const s = status(m);
      $('status').textContent = words(s.parts.flatMap((p, i) => (i ? [' · ', p] : [p])));
      $('dot').className = 's-dot' + (s.dot ? ' ' + s.dot : '');
      $('get-model').hidden = !s.getModel;
      $('ai-voice').hidden = !s.aiVoice;
      const pause = $('pause');
      pause.textContent = t(paused ? 'speak.resume' : 'speak.pause');
      pause.disabled = blocked(m) && !paused;
    }

    function drawCamera() {
      const v = cameraView(cam);
      $('cam').hidden = !v;
      if (!v) return;
      $('cam-note').textContent = words(v.note);
      $('cam-dot').className = 's-cam-dot' + (v.dot ? ' ' + v.dot : '');
      const b = $('cam-btn');
      b.textContent = t(v.button);
      b.disabled = camBusy || !v.action;
      b.dataset.action = v.action || '';
    }

    function draw() {
      root.translatePage(doc);
      root.titlebar('speak.window');
      $('show-korean').textContent = t('speak.show_korean');
      drawStage();
      drawStatus();
      drawCamera();
    }

    function onEvent(e) {
      if (paused) return;
      apply(m, e && 'payload' in e ? e.payload : e);
      drawStage();
      drawStatus();
    }

    async function camera(command) {
      camBusy = true;
      drawCamera();
      try {
        const answer = await root.invoke(command);
        if (obj(answer)) cam = answer;
        if (command === 'camera_set_up' && obj(answer) && answer.support === 'ready' && !answer.error) {
          const on = await root.invoke('camera_on');
          if (obj(on)) cam = on;
        }
      } catch (_) {
        // The last status stays.
      } finally {
        camBusy = false;
        drawCamera();
      }
    }

    async function poll() {
      if (camBusy) return;
      const answer = await quiet(root.invoke('camera_status'));
      if (obj(answer) && !camBusy) {
        cam = answer;
        drawCamera();
      }
    }

    function wire() {
      $('show-korean').addEventListener('click', () => {
        const b = $('show-korean');
        b.setAttribute('aria-pressed', b.getAttribute('aria-pressed') === 'true' ? 'false' : 'true');
        drawStage();
      });
      $('read-aloud').addEventListener('click', async () => {
        const b = $('read-aloud');
        const on = b.getAttribute('aria-pressed') !== 'true';
        b.setAttribute('aria-pressed', String(on));
        if (!on) {
          m.voice = {kind: 'voice', state: 'off'};
          drawStatus();
        }
        try {
          await root.invoke('my_speech_speak', {on});
        } catch (_) {
          b.setAttribute('aria-pressed', String(!on));
        }
      });
      const resize = (d) => {
        size = clampSize(size + d);
        if (root.localStorage) root.localStorage.setItem(SIZE_KEY, String(size));
        drawStage();
      };
      $('smaller').addEventListener('click', () => resize(-SIZE.step));
      $('larger').addEventListener('click', () => resize(SIZE.step));
      $('full').addEventListener('click', () => {
        doc.body.classList.toggle('full');
        const bridge = root.__LUMRA__;
        const win = bridge && bridge.window;
        if (win && win.setFullscreen) quiet(win.setFullscreen(doc.body.classList.contains('full')));
      });
      $('pause').addEventListener('click', () => {
        paused = !paused;
        if (paused) {
          apply(m, {kind: 'state', state: 'paused'});
          quiet(root.invoke('my_speech_stop'));
        } else {
          apply(m, {kind: 'state', state: 'loading'});
          quiet(root.invoke('my_speech_start'));
        }
        drawStage();
        drawStatus();
      });
      $('get-model').addEventListener('click', () => quiet(root.invoke('open_setup_models')));
      root.addEventListener('focus', () => {
        if (!paused && missingModel(m)) quiet(root.invoke('my_speech_start'));
      });
      $('cam-btn').addEventListener('click', () => {
        const a = $('cam-btn').dataset.action;
        const command = {'set-up': 'camera_set_up', on: 'camera_on', off: 'camera_off'}[a];
        if (command) quiet(camera(command));
      });
    }

    async function load() {
      const got = await quiet(root.invoke('get_settings'));
      const s = (got && obj(got.settings)) || {};
      await quiet(root.initI18n(s.ui_language));
      $('read-aloud').setAttribute('aria-pressed', String(s.my_speech_speak === true));
      motion = s.motion !== false;
      doc.body.classList.toggle('still', !motion);
      draw();
      wire();
      await quiet(root.listen('my-speech', onEvent));
      await quiet(root.listen('settings', root.followUiLanguage(async () => draw())));
      await poll();
      if (root.setInterval) root.setInterval(() => quiet(poll()), POLL_MS);
      await quiet(root.invoke('my_speech_start'));
      return {model: () => m};
    }

    return {load};
  }

  const api = {apply, status, cameraView, clampSize, emptyModel, mountSpeak: mount};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.SpeakPage = api;

  const doc = root.document;
  if (doc && doc.getElementById && !root.LUMRA_NO_AUTOSTART) {
    const go = () => {
      if (doc.getElementById('stage')) root.SpeakPage.loaded = mount().load();
    };
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', go);
    else go();
  }
})(typeof window !== 'undefined' ? window : globalThis);
