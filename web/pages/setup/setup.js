// The setup window: a few steps from what Lumra does to the models the chosen settings
// need. Every choice is saved as it is made; the last step ends the first run and hands
// over to the start window. The sound and the models steps are in their own files.

(function (root) {
  'use strict';

  const S = root.SetupPage = root.SetupPage || {};
  const STEPS = ['welcome', 'sound', 'languages', 'models', 'done'];
  const MESSAGE_MS = 5000;

  function errorText(e) {
    return e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
  }

  function noticeVersion(caps) {
    return Number(caps && caps.notice_version) || 4;
  }

  // The first-run notice holds once its current version is accepted.
  function noticeAccepted(s, caps) {
    return !!(s && s.adult_confirmed) && Number(s && s.notice_accepted) >= noticeVersion(caps);
  }

  // The caption language a first start takes from the screen's, when a pair leads into it.
  function screenLanguage(caps, preferred) {
    const offered = root.myLanguages(caps);
    for (const tag of preferred || []) {
      const code = String(tag).toLowerCase().split(/[-_]/)[0];
      if (offered.includes(code)) return code;
    }
    return null;
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const t = root.t;
    const ctx = S.ctx = {s: {}, caps: {}, step: null, busy: false, t, $, doc, errorText};
    ctx.quiet = (p) => Promise.resolve(p).catch(() => {});
    ctx.message = (text, ms) => root.toast(root.esc(text), ms === undefined ? MESSAGE_MS : ms);
    ctx.save = (patch) => {
      Object.assign(ctx.s, patch);
      return root.invoke('save_settings', {patch: patch}).then(() => true, (e) => {
        ctx.message(t('setup.save_failed', {error: errorText(e)}));
        return false;
      });
    };

    function canLeave(step) {
      if (step === 'welcome') return $('consent').checked;
      if (step === 'models') return S.models.ready(ctx);
      return true;
    }

    function drawSteps() {
      const list = $('steps');
      list.setAttribute('aria-label', t('setup.steps.label'));
      list.textContent = '';
      STEPS.forEach((name, i) => {
        const li = doc.createElement('li');
        li.setAttribute('data-step', name);
        li.innerHTML = '<span class="step-n" aria-hidden="true"></span><span class="step-name"></span>';
        li.querySelector('.step-n').textContent = String(i + 1);
        li.querySelector('.step-name').textContent = t('setup.steps.' + name);
        list.appendChild(li);
      });
    }

    // Whether the user may go on, and where the steps stand; steps call it when that
    // changes.
    function drawNav() {
      const at = STEPS.indexOf(ctx.step);
      $('back').hidden = at <= 0;
      $('next').textContent = t(at === STEPS.length - 1 ? 'setup.done.open' : 'common.next');
      $('next').disabled = ctx.busy || !canLeave(ctx.step);
      $('step-of').textContent = t('setup.steps.of', {step: at + 1, count: STEPS.length});
      $('consent-hint').hidden = canLeave('welcome');
      for (const li of $('steps').children) {
        const i = STEPS.indexOf(li.getAttribute('data-step'));
        li.className = i < at ? 'past' : i === at ? 'now' : '';
        if (i === at) li.setAttribute('aria-current', 'step');
        else li.removeAttribute('aria-current');
      }
    }
    ctx.drawNav = drawNav;

    function drawLanguages() {
      if (phone) return drawPhoneLanguages();
      root.fillPairLists($('mine'), $('other'), ctx.s, ctx.caps, t('start.auto'));
    }

    // ---- on a phone: one list of the languages to caption into, and a note under it
    const phone = typeof root.onPhoneApp === 'function' && root.onPhoneApp(root.navigator) &&
      typeof root.phoneLanguages === 'function';
    const iphone = phone && typeof root.onIPhone === 'function' && root.onIPhone(root.navigator);
    const android = phone && !iphone;
    const screenTag = () => String((root.navigator.languages && root.navigator.languages[0]) || root.navigator.language || 'en');
    const screenCode = () => screenTag().toLowerCase().split(/[-_]/)[0];
    const tierOf = () => (ctx.caps.phone_tier && typeof ctx.caps.phone_tier === 'object' ? ctx.caps.phone_tier : {});
    // Its next step being the Connect mode: this phone can only be a computer's microphone.
    const onlyMicrophone = () => tierOf().next === 'connect';
    function screenName(code) {
      try {
        return new Intl.DisplayNames([screenTag()], {type: 'language'}).of(code) || '';
      } catch (e) {
        return '';
      }
    }
    function drawPhoneLanguages() {
      let box = $('phone-langs');
      if (!box) {
        box = doc.createElement('div');
        box.id = 'phone-langs';
        box.className = 'phone-langs';
        box.setAttribute('role', 'radiogroup');
        box.setAttribute('aria-labelledby', 'languages-title');
        box.addEventListener('click', (e) => {
          const b = e.target.closest && e.target.closest('[data-lang]');
          if (!b || b.getAttribute('aria-checked') === 'true') return;
          const patch = root.phoneLanguagePatch(ctx.s, ctx.caps, b.dataset.lang);
          if (patch) ctx.save(patch);
          drawPhoneLanguages();
        });
        const langs = doc.querySelector('#step-languages .langs');
        langs.hidden = true;
        langs.after(box);
      }
      const mine = root.phoneMyLanguage(ctx.s, ctx.caps);
      box.textContent = '';
      for (const code of root.phoneLanguages(ctx.caps)) {
        const row = root.languageRow(code, screenName(code));
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = 'phone-lang';
        b.setAttribute('role', 'radio');
        b.setAttribute('aria-checked', String(code === mine));
        b.dataset.lang = code;
        const own = doc.createElement('span');
        own.className = 'phone-lang-own';
        own.lang = code;
        own.textContent = row.label;
        b.appendChild(own);
        if (row.sub) {
          const sub = doc.createElement('span');
          sub.className = 'phone-lang-sub';
          sub.textContent = row.sub;
          b.appendChild(sub);
        }
        box.appendChild(b);
      }
      const keys = root.firstRunNote({onlyMicrophone: onlyMicrophone(), tier: tierOf().tier, android,
        speechMissing: ctx.speechMissing});
      for (const key of keys) {
        const p = doc.createElement('p');
        p.className = 'hint phone-lang-note';
        p.textContent = t(key);
        box.appendChild(p);
      }
    }

    function show(step, focus) {
      if (ctx.step === step) return;
      if (ctx.step === 'sound') S.sound.leave(ctx);
      ctx.step = step;
      for (const name of STEPS) $('step-' + name).hidden = name !== step;
      drawNav();
      if (step === 'sound') S.sound.enter(ctx);
      if (step === 'languages') drawLanguages();
      if (step === 'models') S.models.enter(ctx);
      $('main').scrollTop = 0;
      if (focus !== false) $(step + '-title').focus();
    }
    ctx.show = show;

    async function finish() {
      ctx.busy = true;
      drawNav();
      try {
        // The native side closes this window once the next one is open.
        await root.invoke('finish_setup');
      } catch (e) {
        ctx.busy = false;
        drawNav();
        ctx.message(t('setup.done.failed', {error: errorText(e)}));
      }
    }

    function next() {
      if (ctx.busy || !canLeave(ctx.step)) return;
      const at = STEPS.indexOf(ctx.step);
      if (at === STEPS.length - 1) finish();
      else show(STEPS[at + 1]);
    }

    function back() {
      const at = STEPS.indexOf(ctx.step);
      if (at > 0 && !ctx.busy) show(STEPS[at - 1]);
    }

    function wire() {
      $('next').addEventListener('click', next);
      $('back').addEventListener('click', back);
      $('consent').addEventListener('change', () => {
        const on = $('consent').checked;
        const patch = on ? {notice_accepted: noticeVersion(ctx.caps), adult_confirmed: true} : {adult_confirmed: false};
        // An iPhone tells speakers apart by itself; as only a computer's microphone its notice did not say so.
        if (on && iphone && onlyMicrophone()) patch.speakers = false;
        ctx.save(patch);
        drawNav();
      });
      $('mine').addEventListener('change', () => {
        ctx.save(root.myLanguagePatch(ctx.s, ctx.caps, $('mine').value));
        drawLanguages();
      });
      $('other').addEventListener('change', () => {
        ctx.save(root.otherLanguagePatch(ctx.s, ctx.caps, $('other').value));
        drawLanguages();
      });
      // Leaving the window stops the meter.
      root.addEventListener('beforeunload', () => S.sound.leave(ctx));
    }

    function chrome() {
      root.titlebar('setup.window');
      root.translatePage(doc);
      for (const id of ['welcome-lock', 'done-lock']) $(id).innerHTML = root.icon('lock');
      $('arrow').innerHTML = root.icon('chev');
      drawSteps();
    }

    function redraw() {
      chrome();
      drawNav();
      drawLanguages();
      S.sound.redraw(ctx);
      S.models.redraw(ctx);
    }

    async function firstLanguage() {
      if (phone) {
        const mine = root.phoneMyLanguage(ctx.s, ctx.caps);
        const code = root.firstRunLanguage(true, screenCode(), root.phoneLanguages(ctx.caps), mine);
        const patch = code !== mine ? root.phoneLanguagePatch(ctx.s, ctx.caps, code) : null;
        if (patch) await ctx.save(patch);
        return;
      }
      const code = screenLanguage(ctx.caps, root.navigator && root.navigator.languages);
      if (code && code !== root.myLanguageOf(ctx.s, ctx.caps)) {
        await ctx.save(root.myLanguagePatch(ctx.s, ctx.caps, code));
      }
    }

    async function load() {
      const {answer, settings} = await root.loadSettings();
      ctx.caps = answer;
      ctx.s = Object.assign({}, settings);
      await root.initI18n(ctx.s.ui_language || 'auto').catch(() => false);
      chrome();
      wire();
      S.sound.start(ctx);
      S.models.start(ctx);
      const ask = (name) => root.invoke(name).then((v) => v === true, () => false);
      const [first, wants] = await Promise.all([ask('setup_first_language'), ask('setup_wants_models')]);
      if (first) await firstLanguage();
      if (android && tierOf().tier === 'none') {
        const packs = await root.invoke('phone_auto_packs').catch(() => null);
        ctx.speechMissing = !!(packs && Array.isArray(packs.speech) && packs.speech.length);
      }
      $('consent').checked = noticeAccepted(ctx.s, ctx.caps);
      show(wants ? 'models' : 'welcome', false);
      ctx.quiet(root.listen('settings', (e) => {
        const record = e && e.payload;
        if (!record || typeof record !== 'object') return;
        ctx.s = Object.assign({}, record);
        if (ctx.step === 'languages') drawLanguages();
      }));
      ctx.quiet(root.listen('settings', root.followUiLanguage(redraw)));
      ctx.quiet(root.listen('setup-models', () => show('models')));
      return ctx;
    }

    return {load, ctx};
  }

  Object.assign(S, {STEPS, noticeAccepted, screenLanguage, mountSetup: mount});
  if (typeof module === 'object' && module.exports) module.exports = S;

  // The step files load before this one and have put their parts on SetupPage.
  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('step-welcome'), () => {
      S.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
