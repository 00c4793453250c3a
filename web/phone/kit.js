// What the phone pages share: icons at the phone's sizes, the bottom sheet and the choice
// sheet, the one-window navigation (Home, the live screen and a saved meeting take turns
// in the room window), the end card and action message, and the saved-meeting and
// first-run rules. On a desktop nothing here runs by itself.

(function (root) {
  'use strict';

  const ICON_SIZES = {md: 20, lg: 24, sm: 18, xs: 14};
  const SHEET_IN_MS = 320;
  const SHEET_OUT_MS = 220;
  const DRAG_START_PX = 6;
  const FLICK_PX = 24;
  const FLICK_SPEED = 0.5;
  const TITLE_MAX = 60;
  const CAME_KEY = 'lumra.settings.came';
  const ASKED_KEY = 'lumra.asked.page';
  const HOME_TABS = ['home', 'meetings', 'terms'];
  // The languages a phone captions into, in this order, each in its own name.
  const PHONE_LANGUAGES = [['ko', '한국어'], ['en', 'English'], ['es', 'Español'], ['zh', '中文'], ['ja', '日本語']];

  const ESC = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
  const esc = (v) => String(v === undefined || v === null ? '' : v).replace(/[&<>"']/g, (ch) => ESC[ch]);
  const onPhone = (win) => !!(root.onPhoneApp && root.onPhoneApp((win || root).navigator));

  // ---- icons
  function phoneIcon(name, size) {
    const set = root.ICON_SET || {};
    if (!Object.hasOwn(set, name)) throw new Error('no icon: ' + name);
    const px = ICON_SIZES[size || 'md'] || ICON_SIZES.md;
    return '<svg class="p-icon" width="' + px + '" height="' + px + '" viewBox="0 0 24 24" aria-hidden="true" ' +
      'focusable="false" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" ' +
      'stroke-linejoin="round">' + set[name] + '</svg>';
  }

  // A media query list that always matches on a phone, and below 700 px elsewhere.
  function phoneQuery(win) {
    const w = win || root;
    if (onPhone(w)) return {matches: true, media: '(max-width: 700px)', addEventListener() {}, removeEventListener() {}};
    return w.matchMedia('(max-width: 700px)');
  }

  // ---- the bottom sheet
  // Whether letting go of a drag of `dy` px down after `ms` closes a sheet `height` high.
  function dragCloses(dy, ms, height) {
    if (dy <= 0) return false;
    if (dy >= height / 4) return true;
    return dy >= FLICK_PX && ms > 0 && dy / ms >= FLICK_SPEED;
  }

  const stackOf = (win) => (win.__phoneSheets = win.__phoneSheets || []);

  function focusables(box) {
    return Array.from(box.querySelectorAll('button, [href], input, select, textarea, [tabindex]'))
        .filter((n) => !n.disabled && n.getAttribute('tabindex') !== '-1' && !n.closest('[hidden]'));
  }

  // `o`: {win, content (markup or a node), label, cls, onClose}. Answers {el, body, close, closed}.
  function phoneSheet(o) {
    const win = o.win || root;
    const doc = win.document;
    const stack = stackOf(win);
    const before = doc.activeElement;
    const scrim = doc.createElement('div');
    scrim.className = 'p-scrim';
    const sheet = doc.createElement('div');
    sheet.className = 'p-sheet' + (o.cls ? ' ' + o.cls : '');
    sheet.setAttribute('role', 'dialog');
    sheet.setAttribute('aria-modal', 'true');
    if (o.label) sheet.setAttribute('aria-label', o.label);
    sheet.tabIndex = -1;
    const handle = doc.createElement('div');
    handle.className = 'p-handle';
    handle.setAttribute('aria-hidden', 'true');
    const body = doc.createElement('div');
    body.className = 'p-sheet-body';
    if (typeof o.content === 'string') body.innerHTML = o.content;
    else if (o.content) body.appendChild(o.content);
    sheet.append(handle, body);
    doc.body.append(scrim, sheet);
    const me = {el: sheet, body, closed: false, close};
    stack.push(me);
    win.requestAnimationFrame ? win.requestAnimationFrame(() => sheet.classList.add('up')) : sheet.classList.add('up');
    scrim.classList.add('on');

    function close() {
      if (me.closed) return;
      me.closed = true;
      const i = stack.indexOf(me);
      if (i >= 0) stack.splice(i, 1);
      sheet.classList.remove('up');
      scrim.classList.remove('on');
      sheet.style.transform = '';
      win.setTimeout(() => {
        sheet.hidden = true;
        scrim.hidden = true;
        sheet.remove();
        scrim.remove();
      }, SHEET_OUT_MS);
      doc.removeEventListener('keydown', onKey, true);
      if (before && typeof before.focus === 'function' && before.isConnected) before.focus();
      if (o.onClose) o.onClose();
    }
    function onKey(e) {
      if (stack[stack.length - 1] !== me) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close();
      } else if (e.key === 'Tab') {
        const list = focusables(sheet);
        if (!list.length) return;
        const at = list.indexOf(doc.activeElement);
        let next;
        if (at < 0) next = e.shiftKey ? list[list.length - 1] : list[0];
        else next = list[(at + (e.shiftKey ? list.length - 1 : 1)) % list.length];
        e.preventDefault();
        next.focus();
      }
    }
    doc.addEventListener('keydown', onKey, true);
    scrim.addEventListener('click', close);

    // A drag down from the handle, or from the sheet scrolled to its top away from a field.
    let drag = null;
    sheet.addEventListener('pointerdown', (e) => {
      const onHandle = e.target === handle;
      const field = e.target.closest && e.target.closest('input, textarea, select, [contenteditable]');
      if (!onHandle && (field || body.scrollTop > 0 || sheet.scrollTop > 0)) return;
      drag = {y: e.clientY, at: Date.now(), moving: false, dy: 0};
    });
    sheet.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const dy = e.clientY - drag.y;
      if (!drag.moving) {
        if (dy <= -DRAG_START_PX) drag = null;
        else if (dy >= DRAG_START_PX) drag.moving = true;
        if (!drag || !drag.moving) return;
      }
      drag.dy = Math.max(0, dy);
      sheet.style.transform = 'translateY(' + drag.dy + 'px)';
    });
    const letGo = () => {
      const d = drag;
      drag = null;
      if (!d || !d.moving) return;
      // A drag is never also a tap on what lay under the finger.
      const eat = (ev) => {
        ev.preventDefault();
        ev.stopPropagation();
      };
      sheet.addEventListener('click', eat, {capture: true, once: true});
      win.setTimeout(() => sheet.removeEventListener('click', eat, {capture: true}), 0);
      if (dragCloses(d.dy, Date.now() - d.at, sheet.offsetHeight || 1)) close();
      else sheet.style.transform = '';
    };
    sheet.addEventListener('pointerup', letGo);
    sheet.addEventListener('pointercancel', () => {
      drag = null;
      sheet.style.transform = '';
    });

    const first = sheet.querySelector('[autofocus]');
    (first || sheet).focus();
    return me;
  }

  // Back closes the newest sheet first.
  function lumraSheetBack() {
    const stack = stackOf(root);
    const top = stack[stack.length - 1];
    if (!top) return false;
    top.close();
    return true;
  }

  // A sheet of radio rows in groups; `o`: {win, title, groups: [{id, label, current,
  // rows: [{value, label, lang, sub, disabled}]}], onPick(value, group), onClose}.
  function openChoiceSheet(o) {
    const groups = o.groups || [];
    let html = '<h2 class="p-sheet-title">' + esc(o.title) + '</h2>';
    for (const g of groups) {
      html += '<div class="p-group" role="radiogroup"' + (g.label ? ' aria-label="' + esc(g.label) + '"' : '') + '>';
      if (g.label && groups.length > 1) html += '<h3 class="p-group-label">' + esc(g.label) + '</h3>';
      for (const r of g.rows || []) {
        const on = r.value === g.current;
        html += '<button type="button" class="p-choice" role="radio" aria-checked="' + on + '" data-group="' +
          esc(g.id) + '" data-value="' + esc(r.value) + '"' + (r.disabled ? ' disabled' : '') + '>' +
          '<span class="p-choice-text"><span class="p-choice-label"' + (r.lang ? ' lang="' + esc(r.lang) + '"' : '') + '>' +
          esc(r.label) + '</span>' + (r.sub ? '<span class="p-choice-sub">' + esc(r.sub) + '</span>' : '') +
          '</span><span class="p-radio" aria-hidden="true"></span></button>';
      }
      html += '</div>';
    }
    const sheet = phoneSheet({win: o.win, content: html, label: o.title, cls: 'p-choices', onClose: o.onClose});
    sheet.body.addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('.p-choice');
      if (!b || b.disabled) return;
      const g = groups.find((x) => String(x.id) === b.dataset.group);
      sheet.close();
      if (g && b.dataset.value !== String(g.current) && o.onPick) o.onPick(b.dataset.value, g.id);
    });
    return sheet;
  }

  // On a phone a drop-down list is never shown: a row button names the chosen option and
  // opens the options as a choice sheet. `o`: {win, title}. Answers the button (none on a desktop).
  function phoneSelect(select, o) {
    const win = (o && o.win) || root;
    if (!onPhone(win)) return null;
    const doc = select.ownerDocument;
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'p-row p-select';
    select.hidden = true;
    select.after(button);
    const chosen = () => select.options[select.selectedIndex];
    const sync = () => {
      const c = chosen();
      button.textContent = c ? c.textContent : '';
      button.disabled = select.disabled;
    };
    button.addEventListener('click', () => {
      openChoiceSheet({win, title: (o && o.title) || select.getAttribute('aria-label') || '', groups: [{id: 'list',
        current: select.value, rows: Array.from(select.options, (x) => ({value: x.value, label: x.textContent,
          disabled: x.disabled}))}], onPick: (value) => {
        select.value = value;
        select.dispatchEvent(new win.Event('change', {bubbles: true}));
        sync();
      }});
    });
    select.addEventListener('change', sync);
    // A script that sets the list's value fires no event: the row follows the setter.
    for (const prop of ['value', 'selectedIndex']) {
      const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(select), prop) ||
        (win.HTMLSelectElement && Object.getOwnPropertyDescriptor(win.HTMLSelectElement.prototype, prop));
      if (!d || !d.set || !d.get) continue;
      Object.defineProperty(select, prop, {configurable: true, get: () => d.get.call(select), set: (v) => {
        d.set.call(select, v);
        sync();
      }});
    }
    // So does an option picked by its own setter (`option.selected = true`), which changes no
    // attribute either.
    const optionSelected = win.HTMLOptionElement && Object.getOwnPropertyDescriptor(win.HTMLOptionElement.prototype, 'selected');
    const watchOptions = () => {
      if (!optionSelected || !optionSelected.set || !optionSelected.get) return;
      for (const x of Array.from(select.options)) {
        if (Object.hasOwn(x, 'selected')) continue;
        Object.defineProperty(x, 'selected', {configurable: true, get: () => optionSelected.get.call(x), set: (v) => {
          optionSelected.set.call(x, v);
          sync();
        }});
      }
    };
    if (win.MutationObserver) {
      new win.MutationObserver(() => {
        watchOptions();
        sync();
      }).observe(select, {childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'selected']});
    }
    watchOptions();
    sync();
    return {button, sync};
  }

  // A sheet of buttons that answers the id of the one pressed, or null when it closed
  // otherwise. `o`: {win, title, body, rows: [{id, label, danger, quiet}]}.
  function askInSheet(o) {
    return new Promise((done) => {
      let answer = null;
      const html = '<h2 class="p-sheet-title">' + esc(o.title) + '</h2>' + (o.body ? '<p class="p-sheet-text">' +
        esc(o.body) + '</p>' : '') + o.rows.map((r) => '<button type="button" class="p-btn wide' + (r.danger ? ' danger' : '') +
        (r.quiet ? ' quiet' : '') + '" data-id="' + esc(r.id) + '">' + esc(r.label) + '</button>').join('');
      const sheet = phoneSheet({win: o.win, content: html, label: o.title, onClose: () => done(answer)});
      sheet.body.addEventListener('click', (e) => {
        const b = e.target.closest && e.target.closest('[data-id]');
        if (!b) return;
        answer = b.dataset.id;
        sheet.close();
      });
    });
  }

  // ---- one window
  function windowLabel(win) {
    const b = win.__LUMRA__;
    return b && b.window && typeof b.window.label === 'string' ? b.window.label : '';
  }
  function inPhoneWindow(win) {
    const w = win || root;
    return onPhone(w) && windowLabel(w) === 'room';
  }
  function homeAddress(tab) {
    return 'home.html' + (tab === 'meetings' || tab === 'terms' ? '#' + tab : '');
  }
  function homeTabOf(hash) {
    const h = String(hash || '').replace(/^#/, '');
    return HOME_TABS.includes(h) ? h : 'home';
  }
  function goHome(tab, win) {
    (win || root).location.replace(homeAddress(tab));
  }
  // `fresh`: the load starts a new meeting (the start button), not a meeting under way.
  function goLive(fresh, win) {
    const w = win || root;
    if (fresh && typeof w.markNewMeeting === 'function') w.markNewMeeting();
    w.location.replace('room.html');
  }
  const FROM_TAB_KEY = 'lumra.home.from';
  // A saved meeting in this window; Back from it returns to Home's tab `from`.
  function openSaved(id, win, from) {
    const w = win || root;
    try {
      session(w).setItem(FROM_TAB_KEY, homeTabOf(from));
    } catch (e) {
      // Back then comes to Home's first tab.
    }
    w.location.replace('saved.html#' + encodeURIComponent(String(id)));
  }
  // Back on a saved meeting: to the settings behind it when they opened it, else to
  // the tab of Home it came from.
  function savedBack(win) {
    const w = win || root;
    const s = session(w);
    // Outside the phone's one window the meeting is a page of the settings' own window,
    // also when the storage lost the mark.
    let fromSettings = !inPhoneWindow(w);
    try {
      fromSettings = fromSettings || (!!s && s.getItem(CAME_KEY) !== null);
    } catch (e) {
      // The window tells.
    }
    if (fromSettings) {
      // A settings page asked for while the window goes back is kept for the settings.
      w.lumraResetting = true;
      w.history.back();
      return true;
    }
    goHome(takeOnce(FROM_TAB_KEY, w) || 'home', w);
    return true;
  }
  function session(win) {
    try {
      return (win || root).sessionStorage;
    } catch (e) {
      return null;
    }
  }
  // The saved meetings as the settings window's next page; `noList`: the settings page
  // had no list behind it.
  function openSavedFromSettings(noList, win) {
    const w = win || root;
    try {
      session(w).setItem(CAME_KEY, noList ? '1' : '0');
    } catch (e) {
      // Without storage the settings come back as on a plain launch.
    }
    w.location.assign('saved.html');
  }
  function takeOnce(key, win) {
    const s = session(win);
    try {
      const v = s ? s.getItem(key) : null;
      if (v !== null) s.removeItem(key);
      return v;
    } catch (e) {
      return null;
    }
  }
  // "1" or "0" once after the settings opened the saved meetings; null otherwise.
  function cameBackToSettings(win) {
    return takeOnce(CAME_KEY, win);
  }
  // A settings page asked for while the window went back to its first page: put into the
  // address once, only when the address names none.
  function askForPage(page, win) {
    try {
      session(win).setItem(ASKED_KEY, String(page));
    } catch (e) {
      // Nothing kept: the settings open on their first page.
    }
  }
  function takeAskedPage(win) {
    const w = win || root;
    const page = takeOnce(ASKED_KEY, w);
    if (page && !String(w.location.hash || '').replace(/^#/, '')) w.location.hash = page;
    return page;
  }

  // ---- messages and cards
  function actionHtml(text, label, second) {
    return '<div class="p-action"><p>' + esc(text) + '</p><div class="p-action-btns">' +
      '<button type="button" class="p-btn" data-a="run">' + esc(label) + '</button>' +
      (second ? '<button type="button" class="p-btn quiet" data-a="alt">' + esc(second) + '</button>' : '') +
      '</div></div>';
  }
  function endCardHtml(title, line, label, second) {
    return '<div class="p-end"><h2>' + esc(title) + '</h2><p>' + esc(line) + '</p>' +
      '<button type="button" class="p-btn wide" data-a="run">' + esc(label) + '</button>' +
      (second ? '<button type="button" class="p-btn wide quiet" data-a="alt">' + esc(second) + '</button>' : '') + '</div>';
  }
  // Why a phone cannot caption yet ("phone-not-ready"), by the next step of its tier: only
  // a computer's microphone; else what is missing to caption on this phone.
  function notReadyKey(tier, android) {
    const next = tier && typeof tier === 'object' && typeof tier.next === 'string' ? tier.next : '';
    if (next === 'connect') return 'setup.models.system.connected';
    if (!android) return 'setup.models.system.pack_missing';
    return /speech/.test(next) ? 'setup.models.system.speech_missing_android' : 'setup.models.system.pack_missing_android';
  }
  function engineFailedKey(phone, android, chosen) {
    if (chosen) return 'captions.error.recognizer';
    if (!phone) return 'captions.error.engine';
    return android ? 'captions.error.engine_android' : 'captions.error.engine_iphone';
  }

  // ---- saved meetings on a phone
  function cutTitle(text) {
    const s = String(text || '').replace(/\s+/g, ' ').trim();
    const chars = Array.from(s);
    if (chars.length <= TITLE_MAX) return s;
    let kept = chars.slice(0, TITLE_MAX - 1).join('');
    const space = kept.lastIndexOf(' ');
    if (space > kept.length / 2) kept = kept.slice(0, space);
    return kept.replace(/[\s,;:.·-]+$/u, '') + '…';
  }
  function firstSentence(text) {
    const s = String(text || '').trim();
    const m = /^[\s\S]*?[.!?。！？](?=\s|$)/u.exec(s);
    return m ? m[0] : s;
  }
  function lineInMine(line, mine) {
    const l = line || {};
    const lang = l.lang || {};
    if (lang.source === mine && lang.target !== mine) return l.source || '';
    return l.target || l.source || '';
  }
  function lineSides(line, mine) {
    const first = lineInMine(line, mine);
    const other = first === (line.source || '') ? line.target || '' : line.source || '';
    return other && other !== first ? [first, other] : [first];
  }
  // `m`: {topics, summary, opening}; the opening as a line.
  function savedTitle(m, mine, fallback) {
    const topic = (Array.isArray(m.topics) ? m.topics : []).map((x) => String((x && x.title) || x || '').trim())
        .find((x) => x);
    if (topic) return cutTitle(topic);
    const summary = firstSentence(m.summary);
    if (summary) return cutTitle(summary);
    const open = m.opening && typeof m.opening === 'object' ? lineInMine(m.opening, mine) : String(m.opening || '');
    if (open.trim()) return cutTitle(open);
    return cutTitle(fallback);
  }
  // A meeting's length in whole minutes, at least 1; null when unknown or updated before its start.
  function meetingMinutes(m) {
    const a = Number(m && m.started);
    const b = Number(m && m.updated);
    if (!Number.isFinite(a) || !Number.isFinite(b) || b < a) return null;
    return Math.max(1, Math.floor((b - a) / 60000));
  }
  function languagesHeard(langs, mine, name) {
    const list = (Array.isArray(langs) ? langs : []).filter((l, i, xs) => l && xs.indexOf(l) === i);
    const others = list.filter((l) => l !== mine);
    const shown = others.length ? others : list.includes(mine) ? [mine] : [];
    return shown.map(name).join(', ');
  }

  // ---- first run on a phone
  function phoneLanguages(caps) {
    const targets = [];
    const pairs = root.meetingPairs ? root.meetingPairs(caps) : [];
    for (const p of pairs) if (!targets.includes(p.target)) targets.push(p.target);
    const order = PHONE_LANGUAGES.map((x) => x[0]);
    return order.filter((c) => targets.includes(c)).concat(targets.filter((c) => !order.includes(c)));
  }
  function ownName(code) {
    const known = PHONE_LANGUAGES.find((x) => x[0] === code);
    return known ? known[1] : String(code);
  }
  function phoneMyLanguage(settings, caps) {
    const pairs = root.meetingPairs ? root.meetingPairs(caps) : [];
    const id = (settings && settings.meeting_pair) || 'en-ko';
    const p = pairs.find((x) => x.id === id) || pairs[0];
    return p ? p.target : 'ko';
  }
  function phoneLanguagePatch(settings, caps, target) {
    const pairs = (root.meetingPairs ? root.meetingPairs(caps) : []).filter((p) => p.target === target);
    const other = root.otherLanguageOf ? root.otherLanguageOf(settings, caps) : 'auto';
    const order = PHONE_LANGUAGES.map((x) => x[0]);
    const rank = (c) => (order.includes(c) ? order.indexOf(c) : order.length);
    const likely = pairs.slice().sort((a, b) => rank(a.source) - rank(b.source));
    const pair = (other !== 'auto' && pairs.find((p) => p.source === other)) || likely[0];
    return pair ? {meeting_pair: pair.id, other_language: 'auto'} : null;
  }
  function firstRunLanguage(fresh, screen, list, mine) {
    return fresh && list.includes(screen) && screen !== mine ? screen : mine;
  }
  const plainName = (s) => String(s || '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  // A language row: its own name and, when different, its name in the screen's language.
  function languageRow(code, screenName) {
    const own = ownName(code);
    return {label: own, sub: screenName && plainName(screenName) !== plainName(own) ? screenName : ''};
  }
  function firstRunNote(o) {
    if (o.onlyMicrophone) return ['setup.models.system.connected'];
    if (o.tier !== 'none') return [];
    if (o.android) {
      return [o.speechMissing ? 'setup.models.system.speech_missing_android' : 'setup.models.system.pack_missing_android',
        'setup.phone.pack_later'];
    }
    return ['setup.models.system.pack_missing', 'setup.phone.pack_later'];
  }

  const api = {
    ICON_SIZES, SHEET_IN_MS, SHEET_OUT_MS, PHONE_LANGUAGES, CAME_KEY, ASKED_KEY, phoneIcon, phoneQuery, dragCloses,
    phoneSheet, lumraSheetBack, openChoiceSheet, phoneSelect, askInSheet, inPhoneWindow, homeAddress, homeTabOf, goHome, goLive, openSaved, savedBack,
    openSavedFromSettings, cameBackToSettings, askForPage, takeAskedPage, actionHtml, endCardHtml, engineFailedKey, notReadyKey,
    cutTitle, savedTitle, lineInMine, lineSides, meetingMinutes, languagesHeard, phoneLanguages, ownName, phoneMyLanguage,
    phoneLanguagePatch, firstRunLanguage, languageRow, firstRunNote,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (typeof root.document !== 'undefined') Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
