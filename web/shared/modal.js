// The application's own question and toast: windows never show a system alert.

(function (root) {
  'use strict';

  // The captions window has no kit.js, so the modal escapes by itself.
  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
  function escape(value) {
    return String(value === undefined || value === null ? '' : value)
        .replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  let openModal = null;
  let counter = 0;

  // Two choices or fewer sit in a row with the first (primary) rightmost; more stack
  // full width with the first on top.
  function modalHtml(ask) {
    const a = ask || {};
    const id = 'app-modal-' + (a.uid === undefined ? '' : a.uid);
    const choices = Array.isArray(a.choices) ? a.choices : [];
    const hasBody = a.body !== undefined && a.body !== null && a.body !== '';
    const buttons = choices.map((c, i) => {
      const style = c && (c.style === 'primary' || c.style === 'danger') ? ' ' + c.style : '';
      return '<button type="button" class="mbtn' + style + '" data-choice="' + i + '">' +
          escape(c && c.label) + '</button>';
    }).join('');
    return '<h2 class="mtitle" id="' + id + '-t">' + escape(a.title) + '</h2>' +
        (hasBody ? '<p class="mbody" id="' + id + '-b">' + escape(a.body) + '</p>' : '') +
        '<div class="mbtns ' + (choices.length > 2 ? 'stack' : 'row') + '">' + buttons + '</div>';
  }

  // The next focused button for Tab (or Shift+Tab), going round and never leaving.
  function modalTab(count, index, back) {
    if (!(count > 0)) return -1;
    if (index === null || index === undefined || index < 0 || index >= count) {
      return back ? count - 1 : 0;
    }
    return back ? (index - 1 + count) % count : (index + 1) % count;
  }

  // Pixels the window must grow by for a dialog of `height`, with 16 above and below.
  function modalRoom(height, innerHeight) {
    return Math.max(0, Math.ceil(Number(height) + 32 - Number(innerHeight)));
  }

  function appAsk(ask) {
    const a = ask || {};
    const doc = root.document;
    if (openModal) {
      openModal.focus();
      return Promise.resolve(a.cancel);
    }
    const uid = ++counter;
    const dialog = doc.createElement('dialog');
    dialog.className = 'app-modal';
    dialog.innerHTML = modalHtml(Object.assign({}, a, {uid}));
    dialog.setAttribute('aria-labelledby', 'app-modal-' + uid + '-t');
    if (dialog.querySelector('.mbody')) {
      dialog.setAttribute('aria-describedby', 'app-modal-' + uid + '-b');
    }
    const choices = Array.isArray(a.choices) ? a.choices : [];
    const buttons = Array.from(dialog.querySelectorAll('button.mbtn'));
    doc.body.appendChild(dialog);
    openModal = dialog;

    return new Promise((resolve) => {
      let answered = false;
      let grew = false;
      let opening = null;

      const answer = (id) => {
        if (answered) return;
        answered = true;
        openModal = null;
        try {
          if (dialog.open) dialog.close();
        } catch (e) {
          // Already closed.
        }
        dialog.remove();
        const finish = () => {
          if (grew && a.room && typeof a.room.shrink === 'function') {
            Promise.resolve().then(() => a.room.shrink()).catch(() => {});
          }
          resolve(id);
        };
        // While the window is still growing, shrink once that settled.
        if (opening) opening.then(finish, finish);
        else finish();
      };

      buttons.forEach((b, i) => b.addEventListener('click', () => answer(choices[i].id)));
      dialog.addEventListener('cancel', (e) => {
        e.preventDefault();
        answer(a.cancel);
      });
      dialog.addEventListener('close', () => answer(a.cancel));
      dialog.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          answer(a.cancel);
        } else if (e.key === 'Enter') {
          e.preventDefault();
          const at = buttons.indexOf(doc.activeElement);
          if (at >= 0) answer(choices[at].id);
          else if (choices.length) answer(choices[0].id);
          else answer(a.cancel);
        } else if (e.key === 'Tab') {
          e.preventDefault();
          const next = modalTab(buttons.length, buttons.indexOf(doc.activeElement), e.shiftKey);
          if (next >= 0) buttons[next].focus();
        }
      });

      const show = () => {
        if (answered) return;
        try {
          dialog.showModal();
        } catch (e) {
          dialog.setAttribute('open', '');
        }
        // A question whose first answer cannot be undone names its safe one to start on.
        const start = choices.findIndex((c) => c && a.focus !== undefined && c.id === a.focus);
        if (buttons.length) buttons[Math.max(0, start)].focus();
      };

      const room = a.room;
      if (room && typeof room.grow === 'function') {
        dialog.style.visibility = 'hidden';
        dialog.setAttribute('open', '');
        const need = modalRoom(dialog.getBoundingClientRect().height, root.innerHeight);
        dialog.removeAttribute('open');
        dialog.style.visibility = '';
        if (need > 0) {
          opening = Promise.resolve()
              .then(() => room.grow(need))
              .then((did) => {
                grew = !!did;
              }, () => {});
          opening.then(show);
          return;
        }
      }
      show();
    });
  }

  let toastTimer = null;
  function appToast(message, ms) {
    const doc = root.document;
    let el = doc.querySelector('body > .app-toast');
    if (!el) {
      el = doc.createElement('div');
      el.className = 'app-toast';
      el.setAttribute('role', 'status');
      el.setAttribute('aria-live', 'polite');
      doc.body.appendChild(el);
    }
    el.textContent = message === undefined || message === null ? '' : String(message);
    el.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove('show'), ms === undefined ? 4000 : ms);
    return el;
  }

  const api = {appAsk, appToast, modalHtml, modalTab, modalRoom};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
