// Asking one viewer's browser to confirm one translated line: the dialog reviews the
// line, polls the recipients and the card every second, sends once, and drops the late
// answers of a dialog that was closed.

(function (root) {
  'use strict';

  const P = root.RoomPage = root.RoomPage || {};

  const POLL_MS = 1000;

  // The status key after a poll. `sent`: the card id sent, or null.
  function confirmationStatusKey(status, sent) {
    const recipients = status && Array.isArray(status.recipients) ? status.recipients : [];
    if (sent === null || sent === undefined) {
      return recipients.length ? 'confirmation.review' : 'confirmation.disconnected';
    }
    const card = status && status.card;
    if (!card || card.id !== sent) return 'confirmation.invalidated';
    if (card.response !== undefined && card.response !== null) {
      return card.response === 'correct' ? 'confirmation.correct' : 'confirmation.needs';
    }
    return recipients.includes(card.recipient) ? 'confirmation.pending' : 'confirmation.disconnected';
  }

  // o: t, invoke, doc, allowed() → bool.
  function mountConfirmations(o) {
    const doc = o.doc;
    const win = doc.defaultView;
    let generation = 0;
    let open = null;

    const el = (tag, cls, text) => {
      const n = doc.createElement(tag);
      if (cls) n.className = cls;
      if (text !== undefined) n.textContent = text;
      return n;
    };

    function close() {
      generation++;
      if (!open) return;
      win.clearTimeout(open.timer);
      open.back.remove();
      open = null;
    }

    function openFor(id) {
      close();
      if (!o.allowed()) return;
      const gen = ++generation;
      const back = el('div', 'confirm-back');
      const box = el('div', 'confirm');
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      const original = el('pre', 'c-text');
      const translation = el('pre', 'c-text');
      const chooser = el('select', 'recipient');
      const label = el('label', 'c-label', o.t('confirmation.recipient'));
      label.appendChild(chooser);
      const status = el('p', 'c-status');
      const send = el('button', 'act send', o.t('confirmation.send'));
      send.type = 'button';
      send.disabled = true;
      const closeB = el('button', 'act other close', o.t('confirmation.close'));
      closeB.type = 'button';
      const btns = el('div', 'btns');
      btns.append(send, closeB);
      box.append(el('b', 'title', o.t('confirmation.title')), el('p', 'txt', o.t('confirmation.meaning')), original,
          translation, label, status, btns);
      back.appendChild(box);
      doc.body.appendChild(back);
      const d = {id, gen, back, box, snapshot: null, sent: null, sending: false, polling: true, timer: null};
      open = d;
      closeB.addEventListener('click', close);
      back.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          close();
        }
      });
      const live = () => open === d && generation === gen;
      const invalid = () => {
        status.textContent = o.t('confirmation.invalidated');
        send.disabled = true;
      };

      function fillRecipients(list) {
        const chosen = chooser.value;
        chooser.replaceChildren();
        for (const r of list) {
          const opt = el('option', '', o.t('confirmation.anonymous') + ' (' + String(r).slice(0, 8) + ')');
          opt.value = String(r);
          chooser.appendChild(opt);
        }
        if (list.length) chooser.value = list.includes(chosen) ? chosen : list[0];
      }

      function poll() {
        if (!live() || !d.polling) return;
        let status_ = null;
        Promise.resolve(o.invoke('confirmation_status', {})).then((s) => {
          status_ = s;
          return o.invoke('confirmation_review', {id});
        }).then((snap) => {
          if (!live()) return;
          if (!snap || snap.revision !== d.snapshot.revision) {
            invalid();
            d.polling = false;
            return;
          }
          const list = status_ && Array.isArray(status_.recipients) ? status_.recipients.map(String) : [];
          fillRecipients(list);
          send.disabled = !chooser.value || d.sent !== null || d.sending;
          status.textContent = o.t(confirmationStatusKey(status_, d.sent));
        }, () => {
          if (live()) invalid();
        }).then(() => {
          if (live() && d.polling) d.timer = win.setTimeout(poll, POLL_MS);
        });
      }

      send.addEventListener('click', () => {
        if (!d.snapshot || d.sent !== null || d.sending || !chooser.value) return;
        d.sending = true;
        send.disabled = true;
        Promise.resolve(o.invoke('confirmation_send', {id, revision: d.snapshot.revision, recipient: chooser.value}))
            .then((a) => {
              if (!live()) return;
              d.sending = false;
              d.sent = a && a.card ? a.card.id : null;
              status.textContent = o.t(d.sent === null ? 'confirmation.invalidated' : 'confirmation.pending');
            }, () => {
              if (!live()) return;
              d.sending = false;
              invalid();
            });
      });

      Promise.resolve(o.invoke('confirmation_review', {id})).then((snap) => {
        if (!live()) return;
        d.snapshot = snap && typeof snap === 'object' ? snap : {};
        original.textContent = o.t('confirmation.original') + ': ' + String(d.snapshot.source || '');
        translation.textContent = o.t('confirmation.translation') + ': ' + String(d.snapshot.target || '');
        d.timer = win.setTimeout(poll, POLL_MS);
      }, (err) => {
        if (!live()) return;
        d.polling = false;
        status.textContent = o.t(String(err).includes('retranslation') ? 'confirmation.retranslationUnavailable' :
            'confirmation.unavailable');
      });
      closeB.focus();
    }

    return {openFor, close, get open() {
      return open ? open.id : null;
    }};
  }

  const API = {POLL_MS, confirmationStatusKey, mountConfirmations};
  Object.assign(P, API);
  if (typeof module !== 'undefined' && module.exports) module.exports = API;
})(typeof window !== 'undefined' ? window : globalThis);
