// Sharing the captions with screens nearby or a talk's listeners, and phones as
// microphones: a question card, then the code to scan while it is on. Events of a
// session already turned off are dropped.

(function (root) {
  'use strict';

  const LISTENER_NAMES = {en: 'English', ko: '한국어', ja: '日本語', zh: '中文', es: 'Español'};
  const PHONES_MOST = 8;
  const CONFIRMATION = ['title', 'meaning', 'correct', 'needs', 'original', 'translation', 'answered', 'unavailable', 'consent'];
  const VIEWER = ['waiting', 'ended', 'offline', 'lost'];
  const LISTENER = ['pick', 'change', 'full', 'original', 'listen', 'mute', 'hand', 'lower', 'raised', 'taken', 'keep'];
  const PHONE_PAGE = ['title', 'sends', 'warning', 'name', 'pick', 'join', 'hold', 'on_air', 'waiting', 'hands_free', 'leave',
    'ended', 'offline', 'full', 'no_mic', 'mic_missing', 'mic_busy', 'mic_failed', 'you'];

  function langName(code) {
    return LISTENER_NAMES[code] || String(code);
  }

  // A session's events after it was turned off, or of an older one, are late.
  function sessionDropped(event, offSession) {
    return !!event && event.on === true && offSession !== null && Number(event.session) <= offSession;
  }

  function autonym(code) {
    const list = root.I18N && Array.isArray(root.I18N.list) ? root.I18N.list : [];
    const l = list.find((x) => x.code === code);
    return l ? l.name : code;
  }

  function shareLabels(t, lang, talk) {
    const out = {lang, autonym: autonym(lang), page_language: t('captions.page_language'), confirmation: {}};
    for (const k of CONFIRMATION) out.confirmation[k] = t('confirmation.' + k);
    out.title = t(talk ? 'captions.talk.listener.title' : 'captions.nearby.viewer.title');
    for (const k of VIEWER) out[k] = t('captions.nearby.viewer.' + k);
    for (const k of LISTENER) out[k] = t('captions.talk.listener.' + k);
    out.made = t(talk ? 'captions.made.voice' : 'captions.made.text');
    out.made_server = t(talk ? 'captions.made.voice_server' : 'captions.made.text_server');
    return out;
  }

  function phoneLabels(t, lang) {
    const out = {lang, autonym: autonym(lang), page_language: t('captions.page_language'), phone: t('captions.phones.phone'),
      made: t('captions.made.text'), made_server: t('captions.made.text_server')};
    for (const k of PHONE_PAGE) out[k] = t('captions.phones.page.' + k);
    return out;
  }

  function errorText(t, err) {
    const text = String(err && err.message !== undefined ? err.message : err);
    const at = text.indexOf(': ');
    const code = at < 0 ? text : text.slice(0, at);
    const key = 'captions.nearby.error.' + code;
    if (root.has && root.has(key)) return t(key, {reason: at < 0 ? '' : text.slice(at + 2)});
    return t('captions.nearby.error.unavailable', {reason: text});
  }

  async function everyPack(t) {
    const list = root.I18N && Array.isArray(root.I18N.list) ? root.I18N.list : [];
    if (root.loadEveryPack) await root.loadEveryPack().catch(() => null);
    const packs = {};
    for (const l of list) packs[l.code] = root.tIn ? root.tIn(l.code) : t;
    return packs;
  }

  // The card, the tool and the pill of one of the two; `kind` "nearby" or "phones".
  function mountShare(kind, card, tool, pill, o) {
    const e = o.esc;
    let on = false;
    let off = null;
    let answer = null;
    let lastHand = 0;
    let byAddress = false;
    let networks = [];

    const code = (a) => {
      const addr = kind === 'phones' && byAddress && a.trusted === 'on' && a.address_qr;
      const qr = addr ? a.address_qr : a.qr;
      const url = addr ? a.address_url : a.url;
      // The application's own SVG shows as a picture, never as the page's markup.
      const src = typeof qr !== 'string' ? '' : qr.startsWith('data:') ? qr :
        qr.trim().startsWith('<svg') ? 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(qr) : '';
      const img = src ? '<img class="qr" alt="" src="' + e(src) + '">' : '';
      return img + '<p class="code-url">' + e(url || '') + '</p>';
    };

    function drawPill() {
      pill.hidden = !on;
      if (!on || !answer) return;
      if (kind === 'phones') {
        const n = (answer.phones || []).length;
        pill.textContent = n ? o.t('captions.phones.on', {count: n}) : o.t('captions.phones.on_none');
      } else if (o.talk()) {
        const n = Number(answer.viewers) || 0;
        const hands = (answer.hands || []).filter((h) => h && !h.taken).length;
        pill.textContent = (n ? o.t('captions.talk.on', {count: n, max: answer.max}) : o.t('captions.talk.on_none')) +
            (hands ? ' · ' + o.t('captions.talk.hands_up', {count: hands}) : '');
      } else {
        const n = Number(answer.viewers) || 0;
        pill.textContent = n ? o.t('captions.nearby.on', {count: n}) : o.t('captions.nearby.on_none');
      }
    }

    function draw() {
      if (on && answer) {
        let body = code(answer);
        if (kind === 'phones') {
          const phones = Array.isArray(answer.phones) ? answer.phones : [];
          body += '<p class="txt">' + e(o.t('captions.phones.count', {count: phones.length, max: answer.max || PHONES_MOST})) +
              '</p>' + phones.map((ph) => '<p class="phone-row">' + e(ph.name) + ' · ' + e(langName(ph.lang)) + ' · ' +
              e(o.t(ph.status === 'on' ? 'captions.phones.speaking' : 'captions.phones.next')) +
              ' <button type="button" class="act other remove" data-number="' + e(ph.number) + '">×</button></p>').join('') +
              '<div class="btns"><button type="button" class="act copy-app">' + e(o.t('captions.phones.copy_app_link')) +
              '</button><button type="button" class="act other stop">' + e(o.t('captions.phones.stop')) + '</button></div>';
        } else {
          if (o.talk()) {
            const langs = answer.languages && typeof answer.languages === 'object' ? answer.languages : {};
            body += '<p class="txt">' + e(o.t('captions.talk.listeners', {count: Number(answer.viewers) || 0, max: answer.max})) +
                ' · ' + e(Object.entries(langs).map(([l, n]) => langName(l) + ' ' + n).join(' · ')) + '</p>';
            for (const h of (answer.hands || []).slice().sort((a, b) => a.n - b.n)) {
              body += '<p class="hand">' + e(h.taken ? o.t('captions.talk.hand_taken', {n: h.n}) :
                o.t('captions.talk.hand', {n: h.n, lang: langName(h.lang)})) + ' <button type="button" class="act hand-btn" data-n="' +
                e(h.n) + '" data-take="' + (h.taken ? '0' : '1') + '">' + e(o.t(h.taken ? 'captions.talk.done' :
                'captions.talk.take')) + '</button></p>';
            }
          }
          body += '<div class="btns"><button type="button" class="act other stop">' +
              e(o.t(o.talk() ? 'captions.talk.stop' : 'captions.nearby.stop')) + '</button></div>';
        }
        card.innerHTML = body;
        return;
      }
      const choice = networks.length >= 2 ? '<select class="input address">' + networks.map((n) => '<option value="' +
        e(n.ip) + '"' + (n.chosen ? ' selected' : '') + '>' + e(n.ip + ' (' + n.interface + ')') + '</option>').join('') +
        '</select>' : '';
      const title = kind === 'phones' ? 'captions.phones.title' : o.talk() ? 'captions.talk.title' : 'captions.nearby.title';
      const body = kind === 'phones' ? 'captions.phones.body' : o.talk() ? 'captions.talk.body' : 'captions.nearby.body';
      card.innerHTML = '<p class="txt"><b>' + e(o.t(title)) + '</b> ' + e(o.t(body)) + '</p>' + choice +
          '<div class="btns"><button type="button" class="act start">' + e(o.t(kind === 'phones' ? 'captions.phones.start' :
          o.talk() ? 'captions.talk.start' : 'captions.nearby.start')) + '</button><button type="button" class="act other cancel">' +
          e(o.t('captions.nearby.cancel')) + '</button></div>';
    }

    function take(a) {
      if (!a || typeof a !== 'object') return;
      if (sessionDropped(a, off)) return;
      if (a.on === false) {
        if (a.session !== undefined) off = Number(a.session);
        if (on) o.flash(o.t(kind === 'phones' ? 'captions.phones.ended' : 'captions.nearby.ended'));
        on = false;
        answer = null;
        card.hidden = true;
        drawPill();
        return;
      }
      if (kind === 'nearby' && Array.isArray(a.hands)) {
        for (const h of a.hands) {
          if (h && h.n > lastHand) {
            lastHand = h.n;
            o.flash(o.t('captions.talk.hand_new', {lang: langName(h.lang)}));
          }
        }
      }
      if (kind === 'phones' && answer && a.address_url && a.address_url !== answer.address_url) byAddress = false;
      on = a.on === true;
      answer = a;
      draw();
      drawPill();
    }

    async function start() {
      const lang = (root.I18N && root.I18N.lang) || 'en';
      const labels = kind === 'phones' ? phoneLabels(o.t, lang) : shareLabels(o.t, lang, o.talk());
      if (kind === 'phones' || o.talk()) {
        const packs = await everyPack(o.t);
        labels.packs = Object.entries(packs).map(([code, tt]) =>
          kind === 'phones' ? phoneLabels(tt, code) : shareLabels(tt, code, true));
      }
      const address = card.querySelector('.address');
      try {
        const a = await o.invoke(kind === 'phones' ? 'phones_start' : 'nearby_start', kind === 'phones' ? {labels} :
          {labels, address: address ? address.value : null});
        take(Object.assign({on: true}, a));
      } catch (err) {
        card.querySelector('.txt').textContent = errorText(o.t, err);
      }
    }

    async function toggle() {
      if (on) {
        const a = await Promise.resolve(o.invoke(kind === 'phones' ? 'phones_status' : 'nearby_status', {})).catch(() => null);
        if (a) take(a);
        card.hidden = !card.hidden;
        return;
      }
      if (!card.hidden) {
        card.hidden = true;
        return;
      }
      o.closeOthers(card.id);
      networks = [];
      draw();
      card.hidden = false;
      if (kind === 'nearby') {
        const list = await Promise.resolve(o.invoke('nearby_networks', {})).catch(() => []);
        networks = Array.isArray(list) ? list.filter((n) => n && typeof n.ip === 'string') : [];
        draw();
      }
    }

    tool.addEventListener('click', toggle);
    pill.addEventListener('click', toggle);
    card.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b) return;
      if (b.classList.contains('start')) start();
      else if (b.classList.contains('cancel')) card.hidden = true;
      else if (b.classList.contains('stop')) {
        Promise.resolve(o.invoke(kind === 'phones' ? 'phones_stop' : 'nearby_stop', {})).catch(() => {});
        on = false;
        answer = null;
        card.hidden = true;
        drawPill();
      } else if (b.classList.contains('remove')) {
        Promise.resolve(o.invoke('phones_remove', {number: Number(b.getAttribute('data-number'))})).catch(() => {});
      } else if (b.classList.contains('hand-btn')) {
        Promise.resolve(o.invoke('talk_hand', {n: Number(b.getAttribute('data-n')), take: b.getAttribute('data-take') === '1'}))
            .catch(() => {});
      } else if (b.classList.contains('copy-app')) {
        Promise.resolve(o.invoke('phones_copy_app_link', {byAddress})).then((done) => o.flash(o.t(done === true ?
          'captions.phones.app_link_copied' : 'captions.phones.app_link_failed')), () => o.flash(o.t('captions.phones.app_link_failed')));
      }
    });
    o.listen(kind === 'phones' ? 'phones' : 'nearby', take);
    return {take, on: () => on, settings: () => {
      tool.title = o.t(kind === 'phones' ? 'captions.phones.tool' : o.talk() ? 'captions.talk.tool' : 'captions.nearby.tool');
    }};
  }

  const api = {LISTENER_NAMES, PHONES_MOST, langName, sessionDropped, shareLabels, phoneLabels, mountShare};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
