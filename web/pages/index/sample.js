// The captions window's sample: a caption of the chosen look shown in place of what
// the window holds, put back as it was when the sample ends.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.sample = function (c) {
    const {t, esc, kit, el} = c;
    const {setStatus} = P.late(c, 'status', 'setStatus');
    const {wake} = P.late(c, 'captionLines', 'wake');

    let sample = null;

    function startSample() {
      if (sample) return;
      sample = {status: c.status.text(), cur: el.cur.innerHTML, curClass: el.cur.className, prev: el.prev.innerHTML,
                enLive: el.enLive.innerHTML, kind: c.curKind};
      setStatus(t('captions.sample'));
      const s = kit('sampleFor') ? P.sampleFor(c.settings) : null;
      if (s) {
        const span = (cls, lang, text) => '<span class="' + cls + '" lang="' + esc(lang) + '">' + esc(text) + '</span>';
        el.cur.className = 'cur';
        el.cur.innerHTML = span('txt', s.lang, s.cur);
        el.prev.innerHTML = '<div class="pl" lang="' + esc(s.lang) + '">' + esc(s.prev) + '</div>';
        el.enLive.innerHTML = span('src', s.source_lang, s.source);
      }
      c.curKind = 'sample';
      wake();
    }
    function endSample() {
      if (!sample) return;
      const s = sample;
      sample = null;
      setStatus(s.status);
      el.cur.className = s.curClass;
      el.cur.innerHTML = s.cur;
      el.prev.innerHTML = s.prev;
      el.enLive.innerHTML = s.enLive;
      c.curKind = s.kind;
    }

    return {start: startSample, end: endSample, active: () => sample !== null};
  };
})(window);
