// The room window's sample: two lines of the chosen look shown in place of the meeting's,
// which come back as they were when the sample ends.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.sample = function (c) {
    const {t, I, now} = c;
    const {setStatus, text: statusText} = R.late(c, 'status', 'setStatus', 'text');
    const {drawAll, drawHeard} = R.late(c, 'rows', 'drawAll', 'drawHeard');
    const {draw: drawFace} = R.late(c, 'faceToFace', 'draw');

    let sample = null;
    function start() {
      const make = I().sampleFor;
      if (!make || sample) return;
      const sm = make(c.settings);
      sample = {lines: c.s.lines, draft: c.s.draft, heard: c.s.heard, status: statusText(), face: c.face.on};
      c.s.lines = [{id: -2, source: sm.prev_source || '', target: sm.prev || '', at: now()},
        {id: -1, source: sm.source || '', target: sm.cur || '', at: now()}];
      c.s.draft = null;
      c.s.heard = null;
      if (c.ready) c.ready.warmGone();
      setStatus(t('captions.sample'));
      drawAll();
      drawHeard();
      drawFace();
    }
    function end() {
      const was = sample;
      if (!was) return;
      sample = null;
      c.s.lines = was.lines;
      c.s.draft = was.draft;
      c.s.heard = was.heard;
      setStatus(was.status);
      drawAll();
      drawHeard();
      drawFace();
    }

    return {start, end, active: () => sample !== null};
  };
})(window);
