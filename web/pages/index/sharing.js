// The captions window's sharing: nearby screens and phones, subtitles and file captions
// for videos, and the video's language with its fix.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.sharing = function (c) {
    const {win, $, t, esc, kit, invoke, listen, el, langName, viewing} = c;
    const {flash} = P.late(c, 'status', 'flash');
    const {drawCards} = P.late(c, 'notices', 'drawCards');
    const {keepingNow} = P.late(c, 'pageSettings', 'keepingNow');
    const {closeOwnCards} = P.late(c, 'speakers', 'closeOwnCards');

    let subtitles = null;
    let fileCaptions = null;
    let sharing = null;
    let phonesShare = null;
    function videoTitle(v) {
      c.videoLanguage = v;
      const how = ['pinned', 'corrected', 'detected'].includes(v.how) ? v.how : 'assumed';
      const other = v.other || (v.language === 'en' ? 'ko' : 'en');
      el.videoLang.title = t('captions.video_language.' + how, {language: langName(v.language)}) + '\n' +
          t('captions.video_language.fix', {language: langName(other)});
    }
    function mount() {
      el.videoLang.addEventListener('click', () => {
        el.videoLang.disabled = true;
        invoke('correct_video_language', {}).catch((err) => {
          el.videoLang.disabled = false;
          flash(String(err));
        });
      });
      const bridge = win.__LUMRA__;
      if (kit('mountSubtitles')) {
        subtitles = P.mountSubtitles($('subtitles-card'), $('subtitles-tool'), {t, esc, invoke, listen, flash, viewing,
          changed: (state) => {
            keepingNow(!!(state && state.on));
            drawCards();
          }});
        subtitles.start();
      }
      if (kit('mountFileCaptions')) {
        fileCaptions = P.mountFileCaptions($('file-card'), $('file-tool'), {t, esc, invoke, listen, flash, viewing,
          dialog: bridge && bridge.dialog});
        fileCaptions.start();
      }
      if (kit('mountShare')) {
        const talk = () => c.settings.profile === 'talk';
        sharing = P.mountShare('nearby', $('sharing'), $('share-tool'), $('sharing-pill'),
            {t, esc, invoke, listen, flash, talk, closeOthers: closeOwnCards});
        phonesShare = P.mountShare('phones', $('phones'), $('phones-tool'), $('phones-pill'),
            {t, esc, invoke, listen, flash, talk, closeOthers: closeOwnCards});
      }
    }

    return {
      mount, videoTitle,
      line() {
        if (subtitles) subtitles.line();
      },
      settings() {
        if (subtitles) subtitles.settings();
        if (fileCaptions) fileCaptions.settings();
        if (sharing) sharing.settings();
        if (phonesShare) phonesShare.settings();
      },
    };
  };
})(window);
