// Motion that follows the voice and the lines: the edge glow and level dots, lines
// entering and dimming with age, the sweep over a sentence still being translated.
// Nothing moves when motion is reduced.

(function (root) {
  'use strict';

  const LEVEL_TAU_MS = 120;
  const AGE_OPACITY = [1, 0.72, 0.44, 0.25];
  const WAVE_WEIGHTS = [0.55, 1, 0.75, 0.9];
  const SWEEP_MS = 1600;
  const ENTER_MS = 500;
  const FIRST_FRAME_MS = 16;
  // The least change of the glow that is drawn: three of the level meter's steps.
  const GLOW_STEP = 0.15;

  function clamp01(v) {
    const n = Number(v);
    return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
  }

  function smoothLevel(now, target, ms, tau) {
    if (!(ms > 0)) return now;
    const next = target + (now - target) * Math.exp(-ms / (tau > 0 ? tau : LEVEL_TAU_MS));
    return Math.abs(next - target) <= 0.005 ? target : next;
  }

  function dotLevels(level) {
    const l = clamp01(level);
    return [0, 1, 2].map((i) => Math.min(1, Math.max(0, l * 1.6 - i * 0.3)));
  }

  function waveLevels(level) {
    const l = clamp01(level);
    return WAVE_WEIGHTS.map((w) => 0.3 + 0.7 * Math.min(1, l * 1.5 * w));
  }

  function dotsHtml(cls) {
    return '<span class="' + (cls || 'lvl') + '" aria-hidden="true"><i></i><i></i><i></i></span>';
  }

  function ageOpacity(index) {
    return index >= 0 && index < AGE_OPACITY.length ? AGE_OPACITY[index] : AGE_OPACITY[3];
  }

  function win0(win) {
    return win || root;
  }

  function motionReduced(el, win) {
    win = win0(win);
    el = el || win.document.documentElement;
    if (el.classList.contains('no-motion')) return true;
    try {
      return !!(win.matchMedia && win.matchMedia('(prefers-reduced-motion: reduce)').matches);
    } catch (e) {
      return false;
    }
  }

  function applyMotion(settings, el) {
    el = el || document.documentElement;
    const off = !!settings && settings.motion === false;
    el.classList.toggle('no-motion', off);
    return !off;
  }

  function sweepDelay(now) {
    const n = Number(now) || 0;
    return -(((n % SWEEP_MS) + SWEEP_MS) % SWEEP_MS);
  }

  function enterDelay(since, now) {
    const age = Number(now) - Number(since);
    return age >= 0 && age < ENTER_MS ? -age : null;
  }

  // Where the web view draws without compositing (the native side says so before the page
  // loads), the glow counts as reduced motion: any change of a layer along the window's
  // edges repaints the content under it. The level bars go on showing that sound arrives,
  // in the native side's few steps, each drawn at once and only when the step changes: a
  // level smoothed over frames keeps WebKit's frame clock running through all of speech,
  // which cost more than all the rest of the captions page's drawing.
  function glowHidden(glow) {
    glow.classList.add('flat');
    glow.style.opacity = '';
  }

  // The glow layer's opacity and the level dots follow the voice. Each redraw repaints
  // the glow's area, so only a visible step of the smoothed level is drawn, and the
  // level it comes to rest at: the time until the curve gets there is worked out and one
  // frame is asked for then; in between, and while the page is hidden, nothing runs.
  function edgeGlow(options) {
    const o = options || {};
    const win = win0(o.win);
    const doc = win.document;
    const clock = o.now || (() => win.performance.now());
    const glow = o.glow || null;
    const flat = o.flat === undefined ? win.LUMRA_FLAT_DRAWING === true : !!o.flat;
    if (glow && flat) glowHidden(glow);
    // The looping sweep steps there instead of gliding (motion.css).
    if (flat && doc) doc.documentElement.classList.add('flat-drawing');
    const layers = glow && !flat ? [glow] : [];
    const sets = o.dots ? Array.from(o.dots).filter(Boolean) : [];
    let shown = 0;
    let target = 0;
    let drawn = 0;
    let since = null;
    let live = o.listening !== false;
    let frame = null;
    let timer = null;

    function paint() {
      drawn = shown;
      const opacity = shown.toFixed(3);
      for (const layer of layers) layer.style.opacity = opacity;
      for (const set of sets) {
        const kids = Array.from(set.children);
        if (set.classList.contains('wave')) {
          const bars = waveLevels(shown);
          kids.forEach((bar, i) => (bar.style.transform = 'scaleY(' + bars[i % 4].toFixed(3) + ')'));
        } else {
          const rise = dotLevels(shown);
          kids.slice(0, 3).forEach((dot, i) => {
            dot.style.opacity = (0.3 + 0.7 * rise[i]).toFixed(3);
            dot.style.transform = 'translateY(' + (-2 * rise[i]).toFixed(2) + 'px)';
          });
        }
      }
    }

    // Brings the smoothed level up to `now`.
    function advance(now) {
      if (since !== null) shown = smoothLevel(shown, target, now - since);
      since = now;
    }

    // Whether the shown level is a visible step from the drawn one, or has come to rest.
    function due() {
      return Math.abs(shown - drawn) >= GLOW_STEP - 1e-9 || (shown === target && drawn !== target);
    }

    // Milliseconds until the smoothed level reaches `level` (snapped within 0.005).
    function untilLevel(level) {
      const from = Math.abs(shown - target);
      const to = Math.max(Math.abs(level - target), 0.005);
      return from > to ? LEVEL_TAU_MS * Math.log(from / to) : 0;
    }

    // Asks for a frame when the next visible step is due, now or later.
    function schedule() {
      win.clearTimeout(timer);
      timer = null;
      if (frame !== null || (doc && doc.hidden)) return;
      let wait = null;
      if (due()) wait = 0;
      else if (Math.abs(target - drawn) >= GLOW_STEP) wait = untilLevel(drawn + Math.sign(target - drawn) * GLOW_STEP);
      else if (drawn !== target) wait = untilLevel(target);
      if (wait === null) return;
      if (wait < FIRST_FRAME_MS) ask();
      else timer = win.setTimeout(() => {
        timer = null;
        ask();
      }, Math.ceil(wait));
    }

    function ask() {
      if (frame === null) frame = win.requestAnimationFrame(draw);
    }

    function draw() {
      frame = null;
      advance(clock());
      if (due()) paint();
      schedule();
    }

    if (doc) doc.addEventListener('visibilitychange', schedule);

    return {
      level(value) {
        const to = live && !motionReduced(o.root, win) ? clamp01(value) : 0;
        if (flat) {
          target = shown = to;
          if (drawn !== shown) paint();
          return;
        }
        advance(clock());
        target = to;
        schedule();
      },
      listening(on) {
        live = !!on;
        if (live) return;
        target = 0;
        shown = 0;
        since = null;
        win.clearTimeout(timer);
        timer = null;
        if (frame !== null) {
          win.cancelAnimationFrame(frame);
          frame = null;
        }
        paint();
      },
      get shown() {
        return shown;
      },
      get drawn() {
        return drawn;
      },
      get target() {
        return target;
      },
      get pending() {
        return frame !== null || timer !== null;
      },
    };
  }

  // Restarts a row's entrance; the class goes when the row's own animation ends.
  function lineEntered(row, cls, replaces, win) {
    win = win0(win);
    if (!row || motionReduced(undefined, win)) return false;
    cls = cls || 'm-in';
    if (replaces) row.classList.remove(replaces);
    row.classList.remove(cls);
    void row.offsetWidth;
    row.classList.add(cls);
    const done = (e) => {
      if (e.target !== row) return;
      row.classList.remove(cls);
      row.removeEventListener('animationend', done);
    };
    row.addEventListener('animationend', done);
    return true;
  }

  function dimRows(flow, selector, reading) {
    if (!flow) return;
    const rows = Array.from(flow.querySelectorAll(selector || '.row[data-id], .row[data-tail]'));
    rows.reverse().forEach((row, i) => {
      if (reading) row.style.setProperty('--age', '1');
      else if (i < AGE_OPACITY.length) row.style.setProperty('--age', String(AGE_OPACITY[i]));
      else row.style.removeProperty('--age');
    });
  }

  // A redrawn draft keeps the phase of its sweep.
  function keepSweep(scope, selector, now) {
    const delay = sweepDelay(now === undefined ? Date.now() : now) + 'ms';
    for (const el of (scope || document).querySelectorAll(selector || '.m-sweep')) {
      el.style.animationDelay = delay;
    }
  }

  // Told before the page loads; every page that moves steps where it would glide.
  if (root.LUMRA_FLAT_DRAWING === true && root.document && root.document.documentElement) {
    root.document.documentElement.classList.add('flat-drawing');
  }

  const api = {
    LEVEL_TAU_MS, AGE_OPACITY, WAVE_WEIGHTS, SWEEP_MS, ENTER_MS, GLOW_STEP, smoothLevel, dotLevels,
    waveLevels, dotsHtml, ageOpacity, motionReduced, applyMotion, sweepDelay, enterDelay,
    edgeGlow, lineEntered, dimRows, keepSweep,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
