// Getting ready: while a session loads its models the status row names the step, a thin
// bar fills by the steps, and before the first line the caption area shows the warm-up
// (skeleton bubbles, the step as a title, the list of steps and their marks).

(function (root) {
  'use strict';

  const READY_STEPS = {
    '': {key: null, fill: 0.12},
    'translation model': {key: 'captions.ready.translation', fill: 0.4},
    'speech recognition': {key: 'captions.ready.recognition', fill: 0.72},
    'reverse speech recognition': {key: 'captions.ready.reverse', fill: 0.9},
  };
  const OTHER_STEP = READY_STEPS['speech recognition'];
  const WARM_TITLES = {
    'translation model': 'captions.loading_translation',
    'speech recognition': 'captions.loading_recognition',
    'recognition model': 'captions.loading_recognition',
  };
  const SKELETONS = [[52, 40], [68, 48], [60, 58]];

  function stepOf(what) {
    const w = typeof what === 'string' ? what : '';
    return Object.prototype.hasOwnProperty.call(READY_STEPS, w) ? READY_STEPS[w] : OTHER_STEP;
  }

  // `language`: the pair's target language named in the interface language.
  function readyLine(what, t, language) {
    const step = stepOf(what);
    const text = step.key ? t(step.key, {language}) : '';
    return {text: t('captions.ready.title') + (text ? ' · ' + text : ''), fill: step.fill};
  }

  // "status" beside the warm-up, "step" with lines on screen, "live" once the user's own
  // words showed while loading.
  function readyRow(run, seen) {
    if (run && run.mine) return 'live';
    return seen ? 'step' : 'status';
  }

  function readyFill(shown, next, hidden) {
    return hidden ? next : Math.max(Number(shown) || 0, next);
  }

  function showReady(bar, fill) {
    const next = readyFill(Number(bar.dataset.fill) || 0, fill, bar.hidden);
    bar.dataset.fill = String(next);
    bar.style.setProperty('--fill', String(next));
    bar.hidden = false;
    return next;
  }

  function hideReady(bar) {
    bar.hidden = true;
    bar.dataset.fill = '0';
    bar.style.setProperty('--fill', '0');
  }

  function modelStep(what) {
    return what === 'translation model' ? 'translation' : 'recognition';
  }

  function warmSteps(reported, listening, translates, input) {
    const models = [];
    for (const what of reported || []) {
      const id = modelStep(what);
      if (!models.includes(id)) models.push(id);
    }
    for (const id of translates ? ['translation', 'recognition'] : ['recognition']) {
      if (!models.includes(id)) models.push(id);
    }
    const last = reported && reported.length ? modelStep(reported[reported.length - 1]) : null;
    const was = new Set((reported || []).map(modelStep));
    const steps = [{id: input === 'mic' ? 'mic' : 'sound',
                    mark: listening || (reported && reported.length) ? 'done' : 'current'}];
    for (const id of models) {
      let mark = 'waiting';
      if (listening) mark = 'done';
      else if (id === last) mark = 'current';
      else if (was.has(id)) mark = 'done';
      steps.push({id, mark});
    }
    steps.push({id: 'captions', mark: listening ? 'current' : 'waiting'});
    return steps;
  }

  function warmTitle(what, listening, t, language) {
    if (listening) return t('captions.ready.speak');
    const key = WARM_TITLES[what];
    const text = key ? t(key) : readyLine(what, t, language).text;
    return text.replace(/(…|\.\.\.)(?= ·|$)/g, '');
  }

  function markIcon(mark) {
    const icon = typeof root.icon === 'function' ? root.icon : null;
    if (mark === 'done') return icon ? icon('check', 'w-mark') : '';
    if (mark === 'current') return '<span class="w-ring m-spin" aria-hidden="true"></span>';
    return '<span class="w-none" aria-hidden="true"></span>';
  }

  function stepsHtml(steps, t, esc) {
    return steps.map((s) => '<li class="w-step ' + esc(s.mark) + '"' +
        (s.mark === 'current' ? ' aria-current="step"' : '') + '>' + markIcon(s.mark) +
        '<span class="w-label">' + esc(t('captions.ready.steps.' + s.id)) + '</span>' +
        '<span class="w-word">' + esc(t('captions.ready.marks.' + s.mark)) + '</span></li>').join('');
  }

  function warmupHtml(title, steps, t, esc) {
    const skel = SKELETONS.map(([w, h]) => '<div class="w-skel"><span class="w-av m-skel"></span>' +
        '<span class="w-body"><span class="w-name m-skel"></span><span class="w-bub m-skel"' +
        ' style="width:' + w + '%;height:' + h + 'px"></span></span></div>').join('');
    return '<div class="w-group" aria-hidden="true">' + skel + '</div>' +
        '<p class="w-title m-sweep">' + esc(title) + '</p>' +
        '<ol class="w-steps">' + stepsHtml(steps, t, esc) + '</ol>';
  }

  // The whole warm-up once; afterwards only its title and steps, so the skeletons' light
  // keeps its place.
  function showWarmup(el, title, steps, still, t, esc) {
    if (!el.querySelector('.w-steps')) {
      el.innerHTML = warmupHtml(title, steps, t, esc);
    } else {
      el.querySelector('.w-title').textContent = title;
      el.querySelector('.w-steps').innerHTML = stepsHtml(steps, t, esc);
    }
    el.classList.toggle('heard', !!still);
    el.hidden = false;
  }

  function hideWarmup(el) {
    const was = !el.hidden && !!el.querySelector('.w-steps');
    el.hidden = true;
    el.classList.remove('heard');
    el.innerHTML = '';
    return was;
  }

  function clearsRunInfo(e) {
    if (!e || e.kind !== 'state') return false;
    return e.state === 'stopped' || (e.state === 'loading' && e.what !== 'reverse speech recognition');
  }

  function startsRun(e) {
    return !!e && e.kind === 'state' && e.state === 'loading' && e.what !== 'translation model' &&
        e.what !== 'reverse speech recognition';
  }

  // The captions page's side: `o` gives the elements and what the row does.
  function mountGettingReady(o) {
    const t = o.t;
    const esc = o.esc;
    let run = {loading: false, mine: false};
    let reported = [];
    let lastWhat = '';

    function steps(listening) {
      return warmSteps(reported, listening, o.translates(), o.input());
    }

    return {
      gettingReady(what) {
        const w = typeof what === 'string' ? what : '';
        const line = readyLine(w, t, o.language());
        const row = readyRow(run, o.seen());
        run.loading = true;
        lastWhat = w;
        showReady(o.bar, line.fill);
        if (w) reported.push(w);
        if (row === 'status') {
          o.clearLine();
          showWarmup(o.warmup, warmTitle(w, false, t, o.language()), steps(false), false, t, esc);
          o.soon(true);
          o.placeholder(true);
          o.status(t('captions.ready.status'));
        } else if (row === 'step') {
          o.status(line.text);
        } else {
          o.live();
        }
        return row;
      },
      readyGone(listening) {
        hideReady(o.bar);
        o.soon(false);
        if (listening && !o.seen() && !o.warmup.hidden) {
          showWarmup(o.warmup, warmTitle(lastWhat, true, t), steps(true), true, t, esc);
        } else {
          hideWarmup(o.warmup);
          o.placeholder(false);
        }
        reported = [];
        run = {loading: false, mine: false};
      },
      warmGone() {
        o.placeholder(false);
        if (run.loading) {
          o.soon(false);
          if (!run.mine) o.status(readyLine(lastWhat, t, o.language()).text);
        }
        return hideWarmup(o.warmup);
      },
      mineShown() {
        run.mine = true;
        o.live();
      },
      get loading() {
        return run.loading;
      },
      get live() {
        return run.mine;
      },
      get showing() {
        return !o.warmup.hidden;
      },
    };
  }

  const api = {
    READY_STEPS, WARM_TITLES, readyLine, readyRow, readyFill, showReady, hideReady, warmSteps,
    warmTitle, warmupHtml, showWarmup, hideWarmup, clearsRunInfo, startsRun, mountGettingReady,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
