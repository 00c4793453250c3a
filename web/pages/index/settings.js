// The captions window's settings: the look, the placement and the tools each choice
// shows, the languages, the saving state, and a change of mode.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.pageSettings = function (c) {
    const {win, doc, html, $, t, kit, near, el, langName, hooks, sameLanguage} = c;
    const {showsBubbles, placement} = P.rules;
    const {drawListening, drawCloud, drawPause} = P.late(c, 'status', 'drawListening', 'drawCloud', 'drawPause');
    const {clearCur, relayout, showReminder, peek, relayoutPrev} =
        P.late(c, 'captionLines', 'clearCur', 'relayout', 'showReminder', 'peek', 'relayoutPrev');
    const {drawCards} = P.late(c, 'notices', 'drawCards');

    let lastMode = null;

    function showPair(p) {
      if (p && typeof p === 'object' && (p.source || p.target)) c.pair = Object.assign({}, p);
      if (c.liveStatus) c.liveStatus.draw(c.settings, c.pair);
      el.english.textContent = String(c.pair.source || 'en').toUpperCase();
      el.english.title = t('captions.english', {language: langName(c.pair.source)});
    }
    function hide(id, off) {
      const x = $(id);
      if (x) x.hidden = !!off;
    }
    function applySettings(s) {
      c.epoch++;
      const before = c.settings;
      c.settings = s && typeof s === 'object' ? s : {};
      if (kit('applyMotion')) win.applyMotion(c.settings);
      if (c.modeSwitch) c.modeSwitch.update(c.settings);
      if (c.liveStatus) c.liveStatus.draw(c.settings, c.pair);
      if (before.mask_personal !== c.settings.mask_personal) {
        c.pv = near.view();
        if (c.pv.bind) c.pv.bind(doc);
      }
      if (c.settings.whisper !== true && c.whisperNote) c.whisperNote = null;
      const cap = kit('captionPx') ? win.captionPx(c.settings.caption_size) : 30;
      html.style.setProperty('--cap', cap + 'px');
      if (kit('applyBackdrop')) win.applyBackdrop(c.settings);
      if (kit('applyLook')) win.applyLook(c.settings);
      const same = sameLanguage(c.settings);
      html.classList.toggle('same', same);
      el.samePill.hidden = !same;
      const wantsBubbles = showsBubbles(c.settings);
      c.showEnglish = c.settings.show_english === true && !same &&
          (wantsBubbles || c.settings.show_english_chosen === true);
      c.originalAlways = c.settings.original_always === true;
      html.classList.toggle('no-terms', c.settings.explain_terms === false);
      el.enLive.hidden = !c.showEnglish;
      doc.body.classList.toggle('english', c.showEnglish);
      peek();
      el.english.hidden = same;
      el.english.setAttribute('aria-pressed', String(c.showEnglish));
      const online = (c.settings.profile === 'meeting' || !c.settings.profile) && c.settings.source === 'system';
      el.myWords.hidden = !online;
      el.myWords.classList.toggle('on', c.settings.my_words !== false);
      const cloud = c.settings.translation === 'cloud' && !same;
      html.classList.toggle('stronger', cloud);
      const was = c.place;
      c.place = placement(c.settings);
      if (c.place.strip && c.jump) c.jump.docked();
      if (c.place.viewing) c.unheard = null;
      html.classList.toggle('viewing', c.place.viewing);
      html.classList.toggle('top', c.place.top);
      html.classList.toggle('dock-bottom', c.place.bottom);
      html.classList.toggle('mini', c.place.mini);
      if (wantsBubbles !== c.bubbles) {
        const first = c.bubbles === null;
        c.bubbles = wantsBubbles;
        html.classList.toggle('bubbles', c.bubbles);
        if (!c.bubbles) c.lines = c.lines.filter((l) => !l.mine);
        if (!first || c.lines.length) {
          c.captionLines.refit();
          relayout();
          relayoutPrev();
        }
      }
      const mode = kit('modeOf') ? win.modeOf(c.settings) : 'online';
      el.endLabel.textContent = t('captions.bar.end_' + mode);
      if (lastMode !== null && mode !== lastMode) modeChanged(mode);
      lastMode = mode;
      drawSaveState();
      el.mini.hidden = c.place.viewing;
      el.mini.title = t(c.place.mini ? 'captions.mini.off' : 'captions.mini.on');
      for (const id of ['share-tool', 'tell', 'mark-tool', 'keywords-tool', 'speech-tool', 'boost-tool', 'reply-tool']) {
        hide(id, c.place.viewing);
      }
      hide('recall', c.place.viewing || same);
      hide('video-lang', !c.place.viewing || el.videoLang.textContent === '' || c.engineState !== 'listening');
      hide('subtitles-tool', !c.place.viewing);
      hide('file-tool', !c.place.viewing);
      if (!c.place.viewing) {
        hide('subtitles-card', true);
        hide('file-card', true);
      }
      hide('notes-tool', c.place.viewing);
      if (c.place.viewing) hide('notes', true);
      if (c.place.viewing || c.settings.participant_reminder === false) hide('tell-ask', true);
      if (c.place.viewing) {
        for (const id of ['replying', 'call', 'kw-call', 'keywords', 'consent', 'naming', 'voices',
          'chip', 'sharing', 'sharing-pill']) hide(id, true);
      }
      if (c.lastId < 0 && c.curKind === 'reminder') showReminder();
      drawCloud();
      drawPause();
      drawCards();
      hooks.settings(c.settings, was);
    }
    // The saving switch and the subtitles card tell the first line and the row's end.
    function savingNow(state) {
      c.saving = state && typeof state === 'object' ? state : {on: false};
      drawSaveState();
      if (c.lastId < 0 && c.curKind === 'reminder') showReminder();
    }
    function keepingNow(on) {
      c.keeping = on;
      if (c.lastId < 0 && c.curKind === 'reminder') showReminder();
    }
    function drawSaveState() {
      const ss = el.saveState;
      ss.hidden = c.place.viewing;
      if (c.soon) {
        ss.textContent = t('captions.ready.soon');
        ss.classList.remove('on');
        return;
      }
      ss.textContent = t(c.saving.on ? 'captions.saving_on' : 'captions.saving_off');
      ss.classList.toggle('on', !!c.saving.on);
    }
    function modeChanged(mode) {
      if (c.notice && !P.noteInMode(c.notice.key, mode)) c.notice = null;
      if (mode === 'watching') c.unheard = null;
      if (c.curKind === 'action' && c.actionAbout && c.actionAbout !== mode) {
        if (c.engineState === 'listening' && c.lastId < 0) showReminder();
        else clearCur();
      }
      if (c.engineState === 'listening') drawListening();
      else if (c.stateNotes) c.stateNotes.hide();
    }

    return {applySettings, showPair, hide, savingNow, keepingNow, drawSaveState};
  };
})(window);
