// The shared slide, translated into the user's language beside the captions.

(function (root) {
  'use strict';

  function slideShown(settings, viewing, same) {
    const s = settings || {};
    const sameOutsideTalk = same && s.profile !== 'talk';
    return s.slide_translation === true && !viewing && !sameOutsideTalk;
  }

  const sources = (slide) => (slide && Array.isArray(slide.lines) ? slide.lines.map((l) => (Array.isArray(l) ? l[0] : '')) : []);

  // Other source lines, not just more translations of the same ones.
  function newSlide(before, after) {
    const a = sources(before);
    const b = sources(after);
    return a.length !== b.length || a.some((x, i) => x !== b[i]);
  }

  function slideHtml(slide, t, esc, text) {
    const write = text || esc;
    const lines = slide && Array.isArray(slide.lines) ? slide.lines.filter(Array.isArray) : [];
    if (!lines.length) return '<p class="slide-empty">' + esc(t('slide.empty')) + '</p>';
    const done = !!(slide && slide.complete);
    return lines.map(([source, translation, tried]) => {
      if (typeof translation === 'string' && translation) {
        return '<div class="sl-line"><p class="sl-tr">' + write(translation) + '</p><p class="sl-src">' + write(source) +
            '</p></div>';
      }
      const waiting = !tried && !done;
      return '<div class="sl-line' + (waiting ? ' waiting' : '') + '"><p class="sl-src">' + write(source) + '</p></div>';
    }).join('');
  }

  // o: t, esc, text, panel (#slide), body, where, close button, tool, shown(), room(),
  // notesShown(), closeNotes(), opened(on).
  function mountSlide(o) {
    let now = null;
    let closed = false;
    const open = (on) => {
      o.panel.hidden = !on;
      o.tool.classList.toggle('on', on);
      if (on) {
        o.tool.classList.remove('new');
        o.closeNotes();
      }
      if (o.opened) o.opened(on);
    };
    const draw = () => {
      o.body.innerHTML = slideHtml(now, o.t, o.esc, o.text);
      o.where.textContent = o.t(now && now.complete ? 'slide.on_device' : 'slide.translating');
    };
    o.tool.addEventListener('click', () => {
      const on = o.panel.hidden;
      if (!on) closed = true;
      open(on);
      if (on) draw();
    });
    o.close.addEventListener('click', () => {
      closed = true;
      open(false);
    });
    return {
      take(slide) {
        if (!o.shown()) return;
        const fresh = newSlide(now, slide);
        now = slide;
        draw();
        if (fresh) o.body.scrollTop = 0;
        const has = Array.isArray(slide && slide.lines) && slide.lines.length > 0;
        if (o.panel.hidden && !closed && !o.notesShown() && has && o.room()) open(true);
        else if (o.panel.hidden && fresh && has) o.tool.classList.add('new');
      },
      settings() {
        o.tool.hidden = !o.shown();
        if (!o.shown()) {
          now = null;
          open(false);
        }
      },
      close: () => open(false),
      shown: () => !o.panel.hidden,
    };
  }

  const api = {slideShown, newSlide, slideHtml, mountSlide};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
