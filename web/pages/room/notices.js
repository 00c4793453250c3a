// The room window's notices: what the engine tells of the run (slow recognition, the
// cloud, translation going and coming back, falling behind, the live notes' model) as the
// status line's note and tip, the cloud pill and the message under the lines.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  const BEHIND = ['falling-behind', 'caught-up', 'drafts-back'];
  const DIM_CLOUD = ['cloud-unavailable', 'cloud-unreachable', 'cloud-hours-used', 'cloud-in-use',
    'cloud-too-many-sessions', 'cloud-not-included'];

  // The status line's text key (and values) for a notice; null when it sets no text.
  function noticeText(e, has, t) {
    const n = e.notice;
    switch (n) {
      case 'recognition-on-cpu': return {key: 'captions.gpu_full'};
      case 'recognition-slow':
        return {key: e.too_slow ? 'captions.slow_recognition.too_slow' : 'captions.slow_recognition.limited'};
      case 'no-cuda-build': return {key: 'captions.no_cuda'};
      case 'accelerator-unavailable':
        return e.on_cpu ? {key: 'captions.accelerator_cpu'} :
          {key: 'captions.accelerator_used', values: {accelerator: e.used}};
      case 'cpu-recognition-slow': return {key: 'captions.cpu_slow.note'};
      case 'cpu-translation-slow': return {key: 'captions.cpu_build.note'};
      case 'connected': case 'connected-dropped': case 'connected-ended':
        return {key: 'captions.connected.' + n, values: {pc: e.pc || t('captions.connected.computer')}};
      case 'own-playback':
        return e.unheard ? {key: 'captions.own_playback.note', tip: 'captions.own_playback.tip'} : {clear: true};
      default:
        if (typeof n === 'string' && has('captions.notices.' + n)) return {key: 'captions.notices.' + n};
        return null;
    }
  }

  R.notices = function (c) {
    const {$, t, has, I, invoke, quiet, el, phone} = c;
    const {flash, drawListening, drawCloud, message} = R.late(c, 'status', 'flash', 'drawListening', 'drawCloud',
        'message');
    const {model: notesModel} = R.late(c, 'notes', 'model');
    const {draw: drawFace} = R.late(c, 'faceToFace', 'draw');

    let keepsUp;
    function onNotice(e) {
      const n = e.notice;
      if (n === 'recognition-in-cloud') {
        $('cloud-heard').hidden = false;
        if (c.notice === 'recognition-on-device') {
          setNotice(null);
          drawListening();
        }
        return;
      }
      if (n === 'recognition-on-device') {
        const pill = $('cloud-heard');
        if (!pill.hidden || !c.notice) {
          setNotice(n, t('captions.recognition_on_device'));
        }
        pill.hidden = true;
        return drawListening();
      }
      if (n === 'mode-refused') {
        flash(t('captions.mode_refused'));
        c.tip = t('captions.gpu_tip', {free: R.gb(e.free_mb), needed: R.gb(e.needed_mb)});
        el.state.title = c.tip;
        return;
      }
      if (n === 'no-microphone') {
        return flash(t('setup.sound.no_mic', {device: t(c.mac ? 'common.this_mac' : 'common.this_pc')}));
      }
      if (n === 'speakers-unavailable') {
        el.people.title = t('captions.speakers.unavailable');
        return;
      }
      if (n === 'notes-loading' || n === 'notes-ready' || n === 'notes-unavailable') {
        return notesModel(n.slice('notes-'.length));
      }
      if (n === 'recognition-on') {
        c.run.accelerator = typeof e.accelerator === 'string' ? e.accelerator : undefined;
        return drawListening();
      }
      if (n === 'translation-ready') {
        c.run.translation = {known: true, device: e.device, model: e.model, fallback: e.fallback};
        if (c.notice === 'translation-warming') {
          setNotice(null);
        }
        return drawListening();
      }
      if (BEHIND.includes(n)) return onBehind(e);
      if (n === 'heat') {
        // Only a phone runs hot enough to pause.
        if (phone && I().heatAfter) c.heat = I().heatAfter(c.heat, e);
        return drawListening();
      }
      if (n === 'translation-speed' && I().translatorAfterSpeed) {
        const after = I().translatorAfterSpeed(keepsUp, e.tier, c.translator);
        keepsUp = after.keepsUp;
        c.translator = after.by;
      }
      if (DIM_CLOUD.includes(n)) c.cloudDim = true;
      if (n === 'cloud-restored') c.cloudDim = false;
      drawCloud();
      if (n === 'translation-unavailable') c.unavailable = true;
      if (n === 'translation-restored') {
        // Lines translate again: the notice goes and says so once.
        c.unavailable = false;
        if (c.notice === 'translation-unavailable') setNotice(null);
        drawListening();
        return has('captions.notices.' + n) ? flash(t('captions.notices.' + n)) : undefined;
      }
      if (n === 'reverse-unheard') {
        c.face.unheard = true;
        return drawFace();
      }
      if (n === 'cpu-recognition-slow') {
        message(t('captions.cpu_slow.body'), t('captions.cpu_slow.fix'), () => {
          quiet(invoke('save_settings', {patch: {accelerator: 'auto'}}));
          setNotice(null);
          message('');
          drawListening();
        });
      } else if (n === 'cpu-translation-slow') {
        message(t('captions.cpu_build.body'), t('captions.cpu_build.fix'), () => quiet(invoke('open_setup_models', {})));
      }
      const text = noticeText(e, has, t);
      if (!text) return;
      if (text.clear) {
        // Only that notice ends.
        if (c.notice === n) setNotice(null);
      } else {
        setNotice(n, t(text.key, text.values));
        const tipKey = text.tip || 'captions.notice_tips.' + n;
        c.tip = has(tipKey) ? t(tipKey) : '';
      }
      drawListening();
    }
    function setNotice(n, text) {
      c.notice = n;
      c.noticeText = n ? text : '';
      c.behind = null;
      if (!n) c.tip = '';
    }
    // Falling behind and its two ends, by the shared rule: catching up may leave "keeping
    // up" while drafts stay off, and drafts coming back ends both.
    function onBehind(e) {
      const K = I();
      if (!K.behindNotice) return;
      const was = c.notice === 'falling-behind' ? c.behind : null;
      if (e.notice !== 'falling-behind' && !was) return;
      const next = e.notice === 'falling-behind' ? K.behindNotice(e, phone) :
        e.notice === 'caught-up' ? K.noticeCaughtUp(was) : K.noticeDraftsBack(was);
      setNotice(next ? 'falling-behind' : null, next ? t(next.key, next.vars) : '');
      c.behind = next;
      if (c.phoneLive && e.notice === 'falling-behind') c.phoneLive.behind();
      c.tip = '';
      drawListening();
    }

    return {onNotice, setNotice};
  };

  R.noticeText = noticeText;
})(window);
