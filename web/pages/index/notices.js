// The captions window's notices: what each notice of the engine does to the status row,
// the run's details and the cards it raises, and the cards' buttons.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.notices = function (c) {
    const {win, $, t, has, invoke, quiet, el, langName, viewing, reading, hooks} = c;
    const {flash, drawListening, drawCloud, whisperAction} =
        P.late(c, 'status', 'flash', 'drawListening', 'drawCloud', 'whisperAction');
    const {showAction} = P.late(c, 'captionLines', 'showAction');
    const {videoTitle} = P.late(c, 'sharing', 'videoTitle');

    let crashNoted = false;

    function setNotice(key, vars) {
      c.notice = key ? {key, vars: vars || {}} : null;
    }
    function gbTip(e) {
      const gb = (mb) => (Number(mb) / 1000).toFixed(1);
      return t('captions.gpu_tip', {free: gb(e.free_mb), needed: gb(e.needed_mb)});
    }
    const DRAWN = true;
    const notes = (e) => {
      hooks.notes(e.notice);
      return DRAWN;
    };
    const cpuCard = (id, key) => () => {
      setNotice(key);
      drawListening();
      $(id).hidden = false;
      drawCards();
      return DRAWN;
    };
    const whisper = (e) => {
      if (!reading()) return DRAWN;
      if (e.reason === 'dub-unsupported') {
        setNotice('captions.whisper.dub_unsupported');
        c.tipOverride = e.reason;
      } else {
        c.whisperNote = P.whisperAfter(c.whisperNote, e, true, langName);
        if (c.lastId < 0 && c.whisperNote.tip && c.engineState !== 'loading') whisperAction();
      }
    };
    // What each notice does. A handler that answers DRAWN has drawn what it changed; after
    // the others the row and the cloud marks are drawn again.
    const NOTICES = {
      'notes-loading': notes,
      'notes-ready': notes,
      'notes-unavailable': notes,
      'heat': (e) => {
        c.heat = P.heatAfter(c.heat, e);
      },
      'other-language': () => {
        c.otherSeen = Math.max(c.lastId, c.partialId);
        setNotice('captions.notices.other-language');
      },
      'whisper-unavailable': whisper,
      'whisper-no-local-voice': whisper,
      'speakers-unavailable': () => {
        $('voices').title = t('captions.speakers.unavailable');
        return DRAWN;
      },
      'separation-off': (e) => {
        setNotice(e.slow ? 'captions.separation_off.slow' : 'captions.separation_off.failed');
        c.tipOverride = e.error || '';
      },
      'recognition-slow': (e) => {
        const key = e.too_slow ? 'captions.slow_recognition.too_slow' : 'captions.slow_recognition.limited';
        setNotice(key);
        c.tipOverride = t(key + '_tip');
      },
      'reverse-unheard': (e) => {
        if (!viewing()) c.unheard = {reason: e.reason, language: e.language};
        c.tipOverride = e.reason === 'no-room' || e.reason === 'no-cpu-files' ? gbTip(e) : e.error || '';
        drawCards();
      },
      'recognition-on-cpu': (e) => {
        c.tipOverride = gbTip(e);
        setNotice('captions.gpu_full');
      },
      'file-captions-busy': () => {
        flash(t('captions.file.busy'));
        return DRAWN;
      },
      'cpu-recognition-slow': cpuCard('cpu-slow', 'captions.cpu_slow.note'),
      'cpu-translation-slow': cpuCard('cpu-build', 'captions.cpu_build.note'),
      'accelerator-unavailable': (e) => {
        c.tipOverride = (e.wanted || '') + ': ' + (e.error || '');
        if (e.on_cpu) setNotice('captions.accelerator_cpu');
        else setNotice('captions.accelerator_used', {accelerator: e.used});
      },
      'cloud-unavailable': (e) => {
        setNotice('captions.cloud_unavailable');
        c.tipOverride = e.reason || '';
        c.boostPaused = true;
      },
      'cloud-unreachable': () => {
        setNotice('captions.cloud_unreachable');
        c.boostPaused = true;
      },
      'cloud-restored': () => {
        c.boostPaused = false;
        if (c.notice && /^captions\.cloud_un/.test(c.notice.key)) c.notice = null;
      },
      'translation-speed': (e) => {
        const after = P.translatorAfterSpeed(c.deviceKeepsUp, e.tier, c.translator);
        c.deviceKeepsUp = after.keepsUp;
        c.translator = after.by;
        drawCloud();
        if (e.settled === false) return DRAWN;
        if (e.tier === 'slow') {
          setNotice('captions.speed.slow');
          c.tipOverride = t('captions.speed.slow_tip', {speed: e.tokens_per_second}) +
              (e.offer_cloud ? '\n' + t('captions.speed.cloud') : '');
          drawListening();
          if (e.offer_cloud) flash(t('captions.speed.cloud'));
        } else if (e.tier === 'delayed') {
          flash(t('captions.speed.delayed'));
        }
        return DRAWN;
      },
      'recognition-in-cloud': () => {
        c.cloudHeard = true;
        if (c.notice && c.notice.key === 'captions.recognition_on_device') c.notice = null;
      },
      'recognition-on-device': (e) => {
        const was = c.cloudHeard;
        c.cloudHeard = false;
        if (was || !c.notice) {
          setNotice('captions.recognition_on_device');
          c.tipOverride = e.reason || '';
        }
      },
      'no-microphone': () => {
        flash(t('setup.sound.no_mic', {device: t(c.mac ? 'common.this_mac' : 'common.this_pc')}));
        return DRAWN;
      },
      'mode-refused': (e) => {
        flash(t('captions.mode_refused'));
        c.status.fullText.tip(gbTip(e));
        return DRAWN;
      },
      'korean-offer': () => {
        setNotice('captions.english_only');
        drawListening();
        if (c.lastId < 0) {
          showAction(t('captions.korean_offer'), t('captions.get_korean'),
              () => quiet(invoke('open_window', {label: 'setup'})));
          c.actionAbout = 'watching';
        }
        return DRAWN;
      },
      'app-audio': (e) => {
        if (!e.alone) {
          setNotice(e.denied ? 'captions.app_audio.denied' : 'captions.app_audio.missing', {app: e.app});
        } else {
          if (c.notice && /^captions\.app_audio\./.test(c.notice.key)) c.notice = null;
          flash(t('captions.app_audio.back'));
        }
        drawListening();
        return DRAWN;
      },
      'language-detected': (e) => {
        const v = c.videoLanguage;
        if (v && v.how === 'assumed' && e.language === v.language) {
          videoTitle(Object.assign({}, v, {how: 'detected'}));
        }
        setNotice('captions.language_heard', {language: langName(e.language)});
        drawListening();
        return DRAWN;
      },
      'video-language': (e) => {
        if (c.engineState === 'listening' && viewing() && e.video_language) {
          el.videoLang.textContent = langName(e.video_language.language || e.video_language);
          el.videoLang.hidden = false;
          if (typeof e.video_language === 'object') videoTitle(e.video_language);
        }
        return DRAWN;
      },
      'recognition-on': (e) => {
        c.run.accelerator = e.accelerator;
      },
      'translation-ready': (e) => {
        if (c.notice && c.notice.key === 'captions.notices.translation-warming') c.notice = null;
        c.run.translation = {known: true, device: e.device, model: e.model, fallback: e.fallback};
        drawListening();
        if (!crashNoted && e.fallback && e.fallback.reason === 'crashed-last-time') {
          crashNoted = true;
          flash(t('captions.fallback_crash_note'));
        }
        return DRAWN;
      },
      'falling-behind': (e) => {
        c.notice = P.behindNotice(e, false);
        drawListening();
        return DRAWN;
      },
      'caught-up': () => {
        c.notice = P.noticeCaughtUp(c.notice);
        drawListening();
        return DRAWN;
      },
      'drafts-back': () => {
        c.notice = P.noticeDraftsBack(c.notice);
        drawListening();
        return DRAWN;
      },
      'speech-held': (e) => {
        c.speechHeld = P.speechHeldAfter(c.speechHeld, e);
        drawCards();
        return DRAWN;
      },
      'no-sound': (e) => {
        c.noSound = P.noSoundAfter(c.noSound, e, viewing());
        drawCards();
        return DRAWN;
      },
    };
    // Any other notice with words of its own in the pack becomes the row's note.
    function packNotice(code) {
      const key = 'captions.notices.' + code;
      if (typeof code !== 'string' || !has(key)) return DRAWN;
      if (code === 'translation-unavailable') {
        c.translationUnavailable = true;
      } else if (code === 'translation-restored') {
        c.translationUnavailable = false;
        c.notice = null;
        drawListening();
        flash(t(key));
        return DRAWN;
      }
      setNotice(key);
      const tip = 'captions.notice_tips.' + code;
      if (has(tip)) c.tipOverride = t(tip);
    }
    function onNotice(e) {
      const code = e.notice;
      c.tipOverride = '';
      const take = Object.hasOwn(NOTICES, code) ? NOTICES[code] : () => packNotice(code);
      if (take(e) === DRAWN) return;
      drawListening();
      drawCloud();
    }

    // ---- cards
    function drawCards() {
      const ns = $('no-sound');
      ns.hidden = !c.noSound || c.engineState !== 'listening' || viewing();
      if (!ns.hidden) {
        const dev = P.deviceLine(c.run.device, t);
        ns.querySelector('.title').textContent = dev ? t('captions.no_sound.title_device', {device: dev}) :
            t('captions.no_sound.title');
        ns.querySelector('.body').textContent = t('captions.no_sound.body', {seconds: c.noSound.seconds});
      }
      const un = $('unheard');
      un.hidden = !c.unheard || viewing();
      if (!un.hidden) {
        const language = langName(c.unheard.language);
        un.querySelector('.title').textContent = t('captions.reverse_unheard_title', {language});
        un.querySelector('.body').textContent = t(win.platformKey ?
            win.platformKey('captions.reverse_unheard.' + c.unheard.reason) :
            'captions.reverse_unheard.' + c.unheard.reason, {language});
        un.querySelector('.get').hidden = !['not-installed', 'no-cpu-files'].includes(c.unheard.reason);
      }
      const sh = $('speech-held');
      sh.hidden = !c.speechHeld;
      if (c.speechHeld) {
        sh.querySelector('.body').textContent = c.speechHeld.device ?
            t('captions.speech_held.body', {device: c.speechHeld.device}) : t('captions.speech_held.body_unnamed');
      }
      if (c.banner) c.banner.redraw();
    }
    function wireCards() {
      const on = (id, cls, fn) => $(id).querySelector(cls).addEventListener('click', fn);
      on('cpu-slow', '.fix', () => {
        c.notice = null;
        $('cpu-slow').hidden = true;
        drawCards();
        drawListening();
        invoke('save_settings', {patch: {accelerator: 'auto'}})
            .catch(() => flash(t('captions.cpu_slow.failed')));
      });
      on('cpu-slow', '.dismiss', () => {
        $('cpu-slow').hidden = true;
        drawCards();
      });
      on('cpu-build', '.fix', () => {
        $('cpu-build').hidden = true;
        drawCards();
        invoke('open_setup_models', {}).catch(() => flash(t('captions.cpu_build.failed')));
      });
      on('cpu-build', '.dismiss', () => {
        $('cpu-build').hidden = true;
        drawCards();
      });
      on('no-sound', '.fix', () => quiet(invoke('open_window', {label: 'settings', page: 'general--device'})));
      on('no-sound', '.dismiss', () => {
        c.noSound = null;
        drawCards();
      });
      on('unheard', '.get', () => quiet(invoke('open_setup_models', {})));
      on('unheard', '.dismiss', () => {
        c.unheard = null;
        drawCards();
      });
      on('speech-held', '.wait', () => {
        c.speechHeld = null;
        drawCards();
      });
      on('speech-held', '.aloud', () => {
        c.speechHeld = null;
        drawCards();
        quiet(invoke('whisper_play_aloud', {}));
      });
    }

    return {onNotice, setNotice, drawCards, wireCards};
  };
})(window);
