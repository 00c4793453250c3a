// The rehearsal window: a five-minute practice with the on-device model. The controller
// keeps everything in memory; a call's outcome counts only while it is the latest of the
// current start.

(function (root) {
  'use strict';

  const SESSION_MS = 300000;
  const TICK_MS = 250;
  const ANSWER_CHARS = 3000;
  const ENDING = ['stale', 'expired', 'meeting-active'];
  const CODES = ['models-missing', 'unsupported-language', 'generation-failed', 'malformed', 'timeout',
    'expired', 'model-busy', 'model-unavailable', 'desktop-only', 'invalid-input', 'stopped', 'stale',
    'meeting-active'];
  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : '');

  function rehearsalError(code) {
    return CODES.includes(code) ? 'rehearsal.errors.' + code : 'rehearsal.errors.unavailable';
  }

  // o: {invoke, now (page clock, ms), wall (ms since the epoch), changed}
  function rehearsalController(o) {
    const state = {busy: false, waiting: false, result: null, error: null, active: false};
    let epoch = 0;
    let id = 0;
    let deadline = 0;
    let generation = 0;
    let counter = 0;
    const changed = () => { if (o.changed) o.changed(state); };

    function call(name, args) {
      const mine = epoch;
      const number = ++counter;
      const latest = () => mine === epoch && number === counter;
      state.busy = true;
      state.waiting = false;
      state.error = null;
      changed();
      return new Promise((resolve) => resolve(o.invoke(name, args))).then((answer) => {
        if (!latest() || !state.active) return;
        const a = answer && typeof answer === 'object' ? answer : {};
        if (Number.isInteger(a.generation)) generation = a.generation;
        state.result = a;
        if (Number.isFinite(a.remaining)) deadline = Math.min(deadline, o.now() + a.remaining * 1000);
      }, (e) => {
        if (!latest() || !state.active) return;
        const refusal = e && typeof e === 'object' ? e : null;
        if (refusal && refusal.id === id && Number.isInteger(refusal.generation)) generation = refusal.generation;
        state.error = refusal && typeof refusal.code === 'string' ? refusal.code
          : String(e && e.message ? e.message : e);
        if (ENDING.includes(state.error)) state.active = false;
      }).then(() => {
        if (!latest()) return;
        state.busy = false;
        state.waiting = false;
        // All three answered: the session has done its work.
        if (state.active && state.result && list(state.result.feedback).length >= 3) stop();
        else changed();
      });
    }

    function start(scenario, language) {
      epoch += 1;
      generation = 1;
      id = Math.max(o.wall(), id + 1);
      deadline = o.now() + SESSION_MS;
      state.active = true;
      state.result = null;
      state.error = null;
      return call('rehearsal_start', {id, scenario: str(scenario).trim(), language});
    }

    function answer(text) {
      if (state.busy || !state.active) return Promise.resolve();
      const t = str(text).trim();
      if (!t || Array.from(t).length > ANSWER_CHARS) {
        state.error = 'invalid-input';
        changed();
        return Promise.resolve();
      }
      generation += 1;
      return call('rehearsal_answer', {id, answer: t});
    }

    function stop(reason) {
      epoch += 1;
      state.active = false;
      state.busy = false;
      state.waiting = false;
      state.error = reason || null;
      changed();
      new Promise((resolve) => resolve(o.invoke('rehearsal_stop'))).catch(() => {});
    }

    function retry() {
      stop();
      state.result = null;
      state.error = null;
      changed();
    }

    function waiting(p) {
      if (p && p.id === id && p.generation === generation && state.busy && state.active) {
        state.waiting = true;
        changed();
      }
    }

    function suspended(p) {
      if (!p || p.id !== id || !state.active) return;
      epoch += 1;
      state.active = false;
      state.busy = false;
      state.waiting = false;
      state.error = 'meeting-active';
      changed();
    }

    function remaining() {
      return Math.max(0, Math.ceil((deadline - o.now()) / 1000));
    }

    function tick() {
      if (!state.active) return;
      if (remaining() === 0) stop('expired');
      else changed();
    }

    return {state, start, answer, stop, retry, waiting, suspended, tick, remaining};
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const t = (k, v) => root.t(k, v);
    let at = 0;
    let c = null;

    function para(text, cls) {
      const p = doc.createElement('p');
      if (cls) p.className = cls;
      p.textContent = text;
      return p;
    }

    function feedbackParts(box, f) {
      for (const [key, field] of [['rehearsal.intent', 'intentSummary'], ['rehearsal.unclear', 'missingOrUnclear'],
        ['rehearsal.wording', 'suggestedWording']]) {
        const h = doc.createElement('h3');
        h.textContent = t(key);
        box.append(h, para(str(f && f[field])));
      }
    }

    function render(s) {
      const result = s.result;
      const questions = list(result && result.questions);
      const feedback = list(result && result.feedback);
      const answers = list(result && result.answers);
      $('setup').hidden = s.active || !!result;
      $('stop').hidden = !s.active;
      $('retry').hidden = !(result || s.error);
      $('retry').disabled = s.busy;
      $('timer').hidden = !s.active;
      if (s.active) $('timer').textContent = t('rehearsal.time', {seconds: c.remaining()});
      $('status').textContent = s.busy ? t(s.waiting ? 'rehearsal.waiting' : 'rehearsal.loading')
        : (s.error ? t(rehearsalError(s.error)) : '');
      const practising = s.active && !!result && feedback.length < 3;
      $('practice').hidden = !practising;
      if (practising) {
        const k = Math.min(at, Math.max(questions.length - 1, 0));
        const done = k < feedback.length;
        $('progress').textContent = t('rehearsal.progress', {n: k + 1});
        $('question').textContent = str(questions[k]);
        $('answer').disabled = s.busy || done;
        $('send').disabled = s.busy || done;
        $('next').hidden = !done;
        $('feedback').hidden = !done;
        $('feedback').replaceChildren();
        if (done) feedbackParts($('feedback'), feedback[k]);
      }
      const recap = !!result && (feedback.length >= 3 || !s.active);
      $('recap').hidden = !recap;
      $('cards').replaceChildren();
      if (recap) {
        feedback.forEach((f, i) => {
          const card = doc.createElement('article');
          card.className = 'r-card';
          const h = doc.createElement('h3');
          h.textContent = str(questions[i]);
          card.append(h, para(str(answers[i])));
          feedbackParts(card, f);
          $('cards').append(card);
        });
      }
    }

    // Each practice language in the interface's words, with its own name beside it when
    // that differs, so a speaker of it finds it whatever the interface language.
    function nameLanguages() {
      for (const o of $('language').options) {
        const own = o.getAttribute('data-own') || o.textContent;
        o.setAttribute('data-own', own);
        const key = 'settings.languages.' + o.value;
        const named = root.has && root.has(key) ? t(key) : own;
        o.textContent = named === own ? own : named + ' (' + own + ')';
      }
    }

    function close() {
      c.stop();
      const w = root.__LUMRA__ && root.__LUMRA__.window;
      if (w) Promise.resolve(w.close()).catch(() => {});
    }

    async function load() {
      const {answer, settings: found} = await root.loadSettings();
      const settings = found || answer;
      await root.initI18n(str(settings.ui_language) || 'auto').catch(() => false);
      root.translatePage(doc);
      nameLanguages();
      // A phone shows no drop-down list: a row opens the languages in a sheet.
      if (typeof root.phoneSelect === 'function') {
        root.phoneSelect($('language'), {win: root, title: doc.querySelector('label[for="language"]').textContent});
      }
      c = rehearsalController({invoke: root.invoke, now: () => root.performance.now(), wall: () => Date.now(),
        changed: render});
      $('setup').addEventListener('submit', (e) => {
        e.preventDefault();
        at = 0;
        c.start($('scenario').value, $('language').value);
      });
      $('answer-form').addEventListener('submit', (e) => {
        e.preventDefault();
        c.answer($('answer').value);
      });
      $('next').addEventListener('click', () => {
        at += 1;
        $('answer').value = '';
        render(c.state);
      });
      $('stop').addEventListener('click', () => c.stop('stopped'));
      $('retry').addEventListener('click', () => c.retry());
      $('close').addEventListener('click', close);
      root.addEventListener('pagehide', () => { if (c.state.active) c.stop(); });
      root.setInterval(() => c.tick(), TICK_MS);
      Promise.resolve(root.listen('rehearsal-waiting', (e) => c.waiting(e && e.payload))).catch(() => {});
      Promise.resolve(root.listen('rehearsal-suspended', (e) => c.suspended(e && e.payload))).catch(() => {});
      render(c.state);
      return c;
    }

    return {load};
  }

  const api = {rehearsalController, rehearsalError};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.RehearsalPage = api;

  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('setup'), () => {
      api.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
