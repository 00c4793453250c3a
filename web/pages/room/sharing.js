// The room window's card for showing the meeting on screens nearby: the ask face with
// its network chooser, the on face with the code and address, and the head's pill. It
// follows the sharing server's state, which any window may change.

(function (root) {
  'use strict';

  const P = root.RoomPage = root.RoomPage || {};

  const CONFIRMATION = ['title', 'meaning', 'correct', 'needs', 'original', 'translation', 'answered',
    'unavailable', 'consent'];

  function sharingLabels(t, lang) {
    const confirmation = {};
    for (const k of CONFIRMATION) confirmation[k] = t('confirmation.' + k);
    return {lang, confirmation, title: t('captions.nearby.viewer.title'),
      waiting: t('captions.nearby.viewer.waiting'), ended: t('captions.nearby.viewer.ended'),
      offline: t('captions.nearby.viewer.offline'), lost: t('captions.nearby.viewer.lost')};
  }

  // "code: reason" in words: the pack's text for the code, else the general one.
  function sharingError(err, t, has, mac) {
    const text = String(err === undefined || err === null ? '' : err);
    const cut = text.indexOf(': ');
    const code = cut >= 0 ? text.slice(0, cut) : text;
    const reason = cut >= 0 ? text.slice(cut + 2) : '';
    const key = 'captions.nearby.error.' + code;
    if (mac && has(key + '_mac')) return t(key + '_mac', {reason});
    if (code && has(key)) return t(key, {reason});
    return t('captions.nearby.error.unavailable', {reason: text});
  }

  // o: t, has, invoke, listen, flash, mac, phone, lang, card, pill, tool, changed(on).
  function mountSharing(o) {
    const doc = o.card.ownerDocument;
    let on = false;
    let offSince = 0;
    let face = null; // 'ask' | 'on' | null
    const quiet = (p) => Promise.resolve(p).catch(() => undefined);

    const el = (tag, cls, text) => {
      const n = doc.createElement(tag);
      if (cls) n.className = cls;
      if (text !== undefined) n.textContent = text;
      return n;
    };
    const button = (cls, key) => {
      const b = el('button', 'act ' + cls, o.t(key));
      b.type = 'button';
      return b;
    };

    function drawPill(viewers) {
      o.pill.hidden = !on;
      o.tool.setAttribute('aria-pressed', on ? 'true' : 'false');
      if (on) {
        const n = Number(viewers) || 0;
        o.pill.textContent = n > 0 ? o.t('captions.nearby.on', {count: n}) : o.t('captions.nearby.on_none');
      }
    }

    function hide() {
      face = null;
      o.card.hidden = true;
      o.card.replaceChildren();
    }

    function showAsk(networks) {
      face = 'ask';
      const list = Array.isArray(networks) ? networks : [];
      const error = el('p', 'err');
      error.hidden = true;
      const chooser = el('select', 'network');
      for (const n of list) {
        const opt = el('option', '', String(n.ip) + ' (' + String(n.interface) + ')');
        opt.value = String(n.ip);
        if (n.chosen) opt.selected = true;
        chooser.appendChild(opt);
      }
      const label = el('label', 'net', o.t('captions.nearby.network'));
      label.appendChild(chooser);
      label.hidden = list.length < 2;
      const note = o.phone ? 'captions.nearby.firewall_phone' :
          o.mac && o.has('captions.nearby.firewall_mac') ? 'captions.nearby.firewall_mac' : 'captions.nearby.firewall';
      const start = button('start', 'captions.nearby.start');
      const cancel = button('other cancel', 'captions.nearby.cancel');
      const btns = el('div', 'btns');
      btns.append(start, cancel);
      o.card.replaceChildren(el('b', 'title', o.t('captions.nearby.title')), el('p', 'txt', o.t('captions.nearby.body')),
          el('p', 'sub', o.t('confirmation.consent')), label, el('p', 'sub', o.t(note)), error, btns);
      o.card.hidden = false;
      cancel.addEventListener('click', hide);
      start.addEventListener('click', () => {
        error.hidden = true;
        start.disabled = true;
        const address = label.hidden ? null : chooser.value || null;
        Promise.resolve(o.invoke('nearby_start', {labels: sharingLabels(o.t, o.lang()), address})).then((a) => {
          start.disabled = false;
          take(true, a && a.viewers);
          showOn(a);
        }, (err) => {
          start.disabled = false;
          error.textContent = sharingError(err, o.t, o.has, o.mac);
          error.hidden = false;
        });
      });
    }

    function showOn(a) {
      face = 'on';
      const parts = [];
      if (a && typeof a.qr === 'string' && a.qr) {
        // The code is an SVG the program drew from the address; it is no outside text.
        const qr = el('div', 'qr');
        qr.innerHTML = a.qr;
        parts.push(qr);
      }
      parts.push(el('p', 'sub', o.t('captions.nearby.scan')));
      parts.push(el('p', 'url', a && typeof a.url === 'string' ? a.url : ''));
      parts.push(el('p', 'sub', o.t('captions.nearby.note')));
      const hideB = button('other hide', 'captions.nearby.hide');
      const stop = button('stop', 'captions.nearby.stop');
      const btns = el('div', 'btns');
      btns.append(hideB, stop);
      parts.push(btns);
      o.card.replaceChildren(...parts);
      o.card.hidden = false;
      hideB.addEventListener('click', hide);
      stop.addEventListener('click', () => quiet(o.invoke('nearby_stop', {})));
    }

    function take(next, viewers) {
      const was = on;
      on = next;
      drawPill(viewers);
      if (was !== on) o.changed(on);
      if (was && !on) {
        o.flash(o.t('captions.nearby.ended'));
        hide();
      }
    }

    function open() {
      if (on) {
        quiet(o.invoke('nearby_status', {})).then((a) => {
          if (a && a.on) showOn(a);
        });
        return;
      }
      if (face === 'ask') {
        hide();
        return;
      }
      showAsk([]);
      quiet(o.invoke('nearby_networks', {})).then((list) => {
        if (face === 'ask' && Array.isArray(list)) showAsk(list);
      });
    }

    o.tool.addEventListener('click', open);
    o.pill.addEventListener('click', open);
    o.listen('nearby', (e) => {
      if (!e || typeof e !== 'object') return;
      const session = Number(e.session) || 0;
      if (e.on !== true) {
        offSince = Math.max(offSince, session);
        take(false, 0);
        return;
      }
      if (session <= offSince) return;
      take(true, e.viewers);
    });
    quiet(o.invoke('nearby_status', {})).then((a) => {
      if (a && a.on === true && !a.talk) take(true, a.viewers);
    });
    drawPill(0);
    return {
      get on() {
        return on;
      },
      open,
    };
  }

  const API = {sharingLabels, sharingError, mountSharing};
  Object.assign(P, API);
  if (typeof module !== 'undefined' && module.exports) module.exports = API;
})(typeof window !== 'undefined' ? window : globalThis);
