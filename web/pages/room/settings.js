// The room window's settings: the look and the caption size, the original's and the
// cloud's pills, the language pair, and what each change redraws.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.pageSettings = function (c) {
    const {win, doc, html, t, fn, el, pv, langName, same, phone} = c;
    const {drawAll} = R.late(c, 'rows', 'drawAll');
    const {drawPrivacy, drawLive} = R.late(c, 'status', 'drawPrivacy', 'drawLive');
    const {drawColumn: drawNotesColumn, drawTopic} = R.late(c, 'notes', 'drawColumn', 'drawTopic');
    const {fits: faceFits, set: setFace, draw: drawFace} = R.late(c, 'faceToFace', 'fits', 'set', 'draw');

    function showPair(p) {
      if (p && typeof p === 'object' && p.source) c.pair = {source: p.source, target: p.target || ''};
      drawLive();
      el.english.textContent = String(c.pair.source || '').toUpperCase();
      el.english.title = t('captions.english', {language: langName(c.pair.source)});
      if (c.face.on && !faceFits()) setFace(false);
    }
    function applySettings(s) {
      const was = c.settings;
      c.settings = s && typeof s === 'object' ? s : {};
      if (fn('applyLook')) win.applyLook(c.settings);
      if (fn('applyMotion')) win.applyMotion(c.settings);
      // A phone's captions take its own scale, the caption sheet's sizes in pixels.
      const px = phone && fn('phoneCaptionPx') ? win.phoneCaptionPx(c.settings.caption_size) :
        fn('roomCaptionPx') ? win.roomCaptionPx(c.settings.caption_size) : 44;
      html.style.setProperty('--room-px', px + 'px');
      el.english.setAttribute('aria-pressed', c.settings.show_english !== false ? 'true' : 'false');
      doc.body.classList.toggle('english', c.settings.show_english !== false);
      el.cloud.hidden = c.settings.translation !== 'cloud' || same();
      el.same.hidden = !same();
      el.english.hidden = same();
      c.face.turn = c.settings.face_by_turns === true;
      pv.on = c.settings.mask_personal === true;
      if (was.mask_personal !== c.settings.mask_personal ||
          (was.explain_terms === false) !== (c.settings.explain_terms === false)) {
        drawAll();
      }
      drawNotesColumn();
      drawTopic();
      drawPrivacy();
      drawFace();
      drawLive();
      if (c.phoneLive) c.phoneLive.captionSheet.draw();
      if (c.modeSwitch) c.modeSwitch.update(c.settings);
    }

    return {showPair, applySettings};
  };
})(window);
