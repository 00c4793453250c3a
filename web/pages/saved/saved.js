// The saved meetings window: the list with its search, one meeting with its notes, marks
// and captions, and copying, exporting, printing, sharing and deleting it. Everything a
// meeting holds is other people's speech: it reaches the page only as text.

(function (root) {
  'use strict';

  const SEARCH_MS = 200;
  const EXPORTED_MS = 4000;
  const FAILED_MS = 5000;
  const TITLE_MOST = 60;

  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : '');
  const folded = (s) => str(s).replace(/\s+/g, ' ').trim();

  // Cut to 59 characters, back to a space when more than 30 come before it, then "…".
  function shortTitle(text) {
    const s = folded(text);
    const chars = Array.from(s);
    if (chars.length <= TITLE_MOST) return s;
    let cut = chars.slice(0, TITLE_MOST - 1).join('');
    const space = cut.lastIndexOf(' ');
    if (space >= 0 && Array.from(cut.slice(0, space)).length > 30) cut = cut.slice(0, space);
    return cut.replace(/[\s,;:.·-]+$/u, '') + '…';
  }

  function firstSentence(text) {
    const s = str(text);
    const m = s.match(/^.*?[.!?。！？](?=\s|$)/su);
    return m ? m[0] : s;
  }

  function openingLine(line, mine) {
    if (!line || typeof line !== 'object') return '';
    const lang = line.lang && typeof line.lang === 'object' ? line.lang : {};
    if (mine && lang.source === mine && lang.target !== mine && folded(line.source)) return line.source;
    return folded(line.target) ? line.target : str(line.source);
  }

  // A meeting's title: a topic, its summary's first sentence, its opening line, or none.
  function titleOf(entry, t) {
    const topic = list(entry && entry.topics).find((x) => folded(x));
    if (topic) return shortTitle(topic);
    if (folded(entry && entry.summary)) return shortTitle(firstSentence(entry.summary));
    const mine = entry && entry.languages && entry.languages.mine;
    const opening = openingLine(entry && entry.opening, mine);
    if (folded(opening)) return shortTitle(opening);
    return t('saved.untitled');
  }

  function whenOf(ms, ui) {
    const d = new Date(Number(ms));
    if (!Number.isFinite(d.getTime())) return '';
    return d.toLocaleString(ui || undefined, {year: 'numeric', month: 'short', day: 'numeric',
      hour: '2-digit', minute: '2-digit'});
  }

  // The retention line, or '' when it has nothing to say.
  function keepLine(keep, t, ui) {
    const k = keep && typeof keep === 'object' ? keep : {};
    const parts = [];
    if (k.days !== null && k.days !== undefined) {
      parts.push(t(k.policy_days === k.days ? 'saved.keep.policy' : 'saved.keep.days', {count: k.days}));
    }
    const ex = k.expired;
    if (ex && ex.count) parts.push(t('saved.keep.deleted', {count: ex.count, when: whenOf(ex.at, ui)}));
    return parts.join(' ');
  }

  // The text as nodes, with the first match of the query (ignoring case) marked.
  function highlighted(doc, text, query) {
    const frag = doc.createDocumentFragment();
    const s = str(text);
    const q = str(query).toLowerCase();
    const at = q ? s.toLowerCase().indexOf(q) : -1;
    if (at < 0 || s.toLowerCase().length !== s.length) {
      frag.appendChild(doc.createTextNode(s));
      return frag;
    }
    frag.appendChild(doc.createTextNode(s.slice(0, at)));
    const mark = doc.createElement('mark');
    mark.textContent = s.slice(at, at + q.length);
    frag.appendChild(mark);
    frag.appendChild(doc.createTextNode(s.slice(at + q.length)));
    return frag;
  }

  // A document saved with captions only: transcript, and no notes content at all.
  function captionsOnly(doc) {
    const n = (doc && doc.notes) || {};
    return Array.isArray(doc && doc.transcript) && !(n.summary && folded(n.summary.text)) &&
        !list(n.topics).length && !list(n.decisions).length && !list(n.actions).length;
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const quiet = (p) => (p && p.catch ? p.catch(() => {}) : p);
    const state = {settings: {}, meetings: [], open: null, query: '', share: false, dir: ''};
    const t = (k, v) => root.t(k, v);
    const ui = () => root.I18N && root.I18N.lang;
    let searchTimer = null;
    let reloading = Promise.resolve();
    // In the phone's one window Back leaves the meeting for where it was opened from; the
    // meeting's actions and the question before deleting come in bottom sheets.
    const phone = typeof root.askInSheet === 'function' && typeof root.onPhoneApp === 'function' &&
      root.onPhoneApp(root.navigator);
    // A meeting opened from the list goes back to the list first.
    const listFirst = !String(root.location && root.location.hash || '').slice(1);
    if (phone) {
      root.lumraBack = () => {
        if (!listFirst || !state.open) return root.savedBack(root);
        state.open = null;
        drawList();
        drawOpen();
        return true;
      };
    }

    function failed(e) {
      const error = String(e && e.message ? e.message : e);
      // The desktop has no mail program or file manager to hand the notes to.
      if (error === 'no-share-program') return root.appToast(t('saved.share_none'), FAILED_MS);
      root.appToast(t('saved.failed', {error}), FAILED_MS);
    }

    function drawList() {
      const box = $('list');
      box.textContent = '';
      if (!state.meetings.length) {
        const li = doc.createElement('li');
        li.className = 's-empty';
        li.textContent = state.query ? t('saved.no_match', {query: state.query}) : t('saved.none');
        box.appendChild(li);
        return;
      }
      for (const m of state.meetings) {
        const li = doc.createElement('li');
        li.className = 's-item' + (state.open && state.open.id === m.id ? ' current' : '');
        li.tabIndex = 0;
        li.setAttribute('role', 'option');
        li.dataset.id = m.id;
        const head = doc.createElement('b');
        head.textContent = whenOf(m.started, ui()) + ' · ' + titleOf(m, t);
        li.appendChild(head);
        const under = str(m.match) || str(m.summary);
        if (under) {
          const p = doc.createElement('p');
          p.className = 's-match';
          p.appendChild(highlighted(doc, under, state.query));
          li.appendChild(p);
        }
        li.addEventListener('click', () => openMeeting(m.id, true));
        li.addEventListener('keydown', (e) => {
          if ((e.key === 'Enter' || e.key === ' ') && !e.ctrlKey && !e.metaKey && !e.altKey &&
              !e.shiftKey) {
            e.preventDefault();
            openMeeting(m.id, true);
          }
        });
        box.appendChild(li);
      }
    }

    function button(key, icon, action) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'btn sm';
      b.title = t(key);
      b.setAttribute('aria-label', t(key));
      if (root.icon) b.innerHTML = root.icon(icon);
      const label = doc.createElement('span');
      label.textContent = t(key);
      b.appendChild(label);
      b.addEventListener('click', () => quiet(Promise.resolve().then(() => action(b)).catch(failed)));
      return b;
    }

    function meetingDate(d) {
      return whenOf(d && d.started, ui());
    }

    function markdownOf(d) {
      return root.IndexPage.exportMarkdown(d, t, meetingDate(d), root.tIn, new Date());
    }

    function drawTranscript(main, d) {
      const h = doc.createElement('h3');
      h.textContent = t('saved.transcript');
      main.appendChild(h);
      if (!Array.isArray(d.transcript)) {
        const p = doc.createElement('p');
        p.textContent = t('saved.no_transcript');
        main.appendChild(p);
        return;
      }
      const marked = new Set(list(d.marks).map((m) => Number(m && m.id)));
      for (const line of d.transcript) {
        if (!line || typeof line !== 'object') continue;
        const p = doc.createElement('p');
        p.className = 's-line' + (marked.has(Number(line.id)) ? ' marked' : '');
        if (line.speaker !== undefined && line.speaker !== null && line.speaker !== '') {
          const who = doc.createElement('span');
          who.className = 's-who';
          who.textContent = t('saved.speaker', {n: line.speaker});
          p.appendChild(who);
        }
        // A phone shows my language first and the other side under it.
        const sides = phone ? root.lineSides(line, mine()) : [str(line.source)].concat(
            folded(line.target) && line.target !== line.source ? [line.target] : []);
        p.appendChild(doc.createTextNode(sides[0]));
        if (sides[1]) {
          const tr = doc.createElement('span');
          tr.className = 's-target';
          tr.textContent = sides[1];
          p.appendChild(tr);
        }
        main.appendChild(p);
      }
    }

    // ---- a meeting on a phone: its title and a meta line on top, how the notes were made last
    const mine = () => {
      const id = str(state.settings.meeting_pair) || 'en-ko';
      return id.split('-').pop();
    };
    function fmt(ms, o) {
      try {
        return new Intl.DateTimeFormat(ui() || undefined, o).format(new Date(Number(ms)));
      } catch (e) {
        return '';
      }
    }
    function nameOf(code) {
      let n = String(code);
      try {
        n = new Intl.DisplayNames([ui() || 'en'], {type: 'language'}).of(code) || n;
      } catch (e) {
        // The code itself.
      }
      return n.charAt(0).toLocaleUpperCase(ui() || undefined) + n.slice(1);
    }
    function phoneHead(h, made, d) {
      const entry = state.meetings.find((m) => m.id === state.open.id) || {};
      const n = d.notes || {};
      const m = Object.assign({started: d.started, updated: d.updated, summary: n.summary && n.summary.text,
        topics: n.topics, opening: list(d.transcript)[0]}, entry);
      const when = fmt(m.started, {month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit'});
      h.textContent = root.savedTitle(m, mine(), t('phone.ended.title') + (when ? ' ' + when : ''));
      const mins = root.meetingMinutes(m);
      const heard = Array.isArray(m.languages) ? root.languagesHeard(m.languages, mine(), nameOf) : '';
      const meta = doc.createElement('p');
      meta.className = 's-meta';
      meta.textContent = [fmt(m.started, {month: 'short', day: 'numeric'}), fmt(m.started, {hour: '2-digit', minute: '2-digit'}),
        mins === null ? '' : t('home.recent.minutes', {count: mins}), heard].filter((x) => x).join(' · ');
      h.after(meta);
      made.remove();
    }

    function drawOpen() {
      const main = $('main');
      main.textContent = '';
      // A phone shows the list or one meeting, never both.
      if (phone) doc.body.classList.toggle('s-open', !!state.open);
      if (!state.open) {
        // The pane holds its words in a panel as large as itself, not a line at its top.
        const blank = doc.createElement('div');
        blank.className = 's-blank';
        main.appendChild(blank);
        if (state.meetings.length || state.query) {
          const p = doc.createElement('p');
          p.className = 's-empty';
          p.textContent = t('saved.pick');
          blank.appendChild(p);
          return;
        }
        const h = doc.createElement('h2');
        h.textContent = t('saved.empty_title');
        const ol = doc.createElement('ol');
        ol.className = 's-steps';
        for (const k of ['saved.empty_step_open', 'saved.empty_step_turn_on', 'saved.empty_step_here']) {
          const li = doc.createElement('li');
          li.textContent = t(k);
          ol.appendChild(li);
        }
        blank.append(h, ol);
        return;
      }
      const d = state.open.doc;
      const h = doc.createElement('h2');
      h.textContent = t('saved.meeting_of', {date: meetingDate(d)});
      const made = doc.createElement('p');
      made.className = 's-made';
      made.textContent = root.IndexPage.madeLine(d, t);
      main.append(h, made);
      if (phone) phoneHead(h, made, d);
      const notes = doc.createElement('section');
      notes.className = 's-notes';
      const options = {t, esc: root.esc, ui: ui(), tIn: root.tIn};
      // The notes script escapes every text of the meeting it draws.
      notes.innerHTML = captionsOnly(d) ?
        root.IndexPage.marksHtml(d.marks, Object.assign({}, options, {heading: t('marks.saved_title'),
          original: true, notes: d.notes, editable: false})) :
        root.IndexPage.docNotesHtml(d, options);
      main.appendChild(notes);
      drawTranscript(main, d);
      if (phone) main.appendChild(made);
      const row = doc.createElement('div');
      row.className = 's-actions';
      row.append(
          button('settings.back', 'back', () => {
            if (phone) return root.lumraBack();
            state.open = null;
            drawList();
            drawOpen();
          }),
          button('saved.copy', 'copy', async () => {
            await root.invoke('saved_notes_copy', {text: markdownOf(d)});
            root.appToast(t('saved.copied'));
          }),
          button('saved.markdown', 'download', exportOpen),
          button('saved.print', 'card', printOpen));
      if (state.share) {
        row.appendChild(button('saved.share', 'share', (b) => {
          const r = b.getBoundingClientRect();
          return root.invoke('saved_notes_share', {title: t('saved.meeting_of', {date: meetingDate(d)}),
            name: root.IndexPage.meetingFileName(d.started), text: markdownOf(d),
            anchor: {x: r.x, y: r.y, width: r.width, height: r.height}});
        }));
      }
      row.appendChild(button('saved.delete', 'trash', deleteOpen));
      if (phone) {
        row.replaceChildren(row.firstChild, button('ended.more', 'more', async () => {
          const rows = [{id: 'copy', label: t('saved.copy')}].concat(state.share ? [{id: 'share', label: t('saved.share')}] : [],
              [{id: 'delete', label: t('saved.delete'), danger: true}]);
          const picked = await root.askInSheet({win: root, title: t('ended.more'), rows});
          if (picked === 'copy') {
            await root.invoke('saved_notes_copy', {text: markdownOf(d)});
            root.appToast(t('saved.copied'));
          } else if (picked === 'share') {
            await root.invoke('saved_notes_share', {title: t('saved.meeting_of', {date: meetingDate(d)}),
              name: root.IndexPage.meetingFileName(d.started), text: markdownOf(d)});
          } else if (picked === 'delete') {
            await deleteOpen();
          }
        }));
      }
      main.appendChild(row);
      if (row.scrollHeight > (row.firstChild ? row.firstChild.offsetHeight * 1.5 : Infinity)) {
        row.classList.add('tight');
      }
    }

    async function exportOpen() {
      const d = state.open.doc;
      const dialog = root.__LUMRA__ && root.__LUMRA__.dialog;
      if (!dialog) return;
      const path = await dialog.save({defaultPath: root.IndexPage.meetingFileName(d.started),
        filters: [{name: 'Markdown', extensions: ['md']}]});
      if (!path) return;
      await root.invoke('saved_notes_export', {path, text: markdownOf(d)});
      root.appToast(t('saved.exported', {path}), EXPORTED_MS);
    }

    async function printOpen() {
      const d = state.open.doc;
      const before = doc.title;
      doc.title = root.IndexPage.printTitle(d, t, meetingDate(d), root.IndexPage.madeApp(d.made));
      try {
        await root.invoke('saved_notes_print');
      } catch (e) {
        root.print();
      } finally {
        doc.title = before;
      }
    }

    async function deleteOpen() {
      const id = state.open.id;
      const choice = phone ? await root.askInSheet({win: root, title: t('saved.delete'), body: t('saved.delete_confirm_phone'),
        rows: [{id: 'delete', label: t('saved.delete'), danger: true}, {id: 'keep', label: t('saved.delete_cancel'), quiet: true}]}) :
        await root.appAsk({title: t('saved.delete'), body: t('saved.delete_confirm'),
          choices: [{id: 'delete', label: t('saved.delete'), style: 'danger'},
            {id: 'keep', label: t('saved.delete_cancel')}], cancel: 'keep'});
      if (choice !== 'delete') return;
      await root.invoke('saved_notes_delete', {id});
      state.open = null;
      await reload();
    }

    async function openMeeting(id, byUser) {
      try {
        const d = await root.invoke('saved_notes_get', {id});
        if (!d || typeof d !== 'object') throw new Error('not a saved meeting: ' + id);
        await loadLanguages(d);
        state.open = {id, doc: d};
      } catch (e) {
        if (byUser) failed(e);
        return;
      }
      drawList();
      drawOpen();
    }

    function loadLanguages(d) {
      const tr = d && d.translation;
      if (!tr || typeof tr !== 'object' || !root.loadPack) return Promise.resolve();
      return Promise.all([tr.from, tr.language].filter((c) => typeof c === 'string')
          .map((c) => quiet(root.loadPack(c))));
    }

    async function reloadNow() {
      let answer = null;
      try {
        answer = await root.invoke('saved_notes_list', {query: state.query});
      } catch (e) {
        answer = null;
      }
      const a = answer && typeof answer === 'object' ? answer : {};
      state.meetings = list(a.meetings).filter((m) => m && typeof m.id === 'string');
      state.dir = str(a.dir);
      const line = keepLine(a.keep, t, ui());
      $('keep').textContent = line;
      $('keep').hidden = !line;
      if (state.open) {
        if (!state.meetings.some((m) => m.id === state.open.id)) {
          state.open = null;
        } else {
          try {
            const d = await root.invoke('saved_notes_get', {id: state.open.id});
            await loadLanguages(d);
            state.open = {id: state.open.id, doc: d};
          } catch (e) {
            state.open = null;
          }
        }
      }
      drawList();
      drawOpen();
    }

    function reload() {
      reloading = reloading.then(reloadNow, reloadNow);
      return reloading;
    }

    // On a phone the saved meeting is a page of the phone's window: no window buttons (their
    // close would close the phone's only window) but a Back to where it was opened from.
    function chrome() {
      const bar = root.titlebar('saved.window');
      root.translatePage(doc);
      if (!phone) return;
      if (bar) bar.remove();
      const old = doc.querySelector('body > .s-phone-bar');
      if (old) old.remove();
      const head = doc.createElement('nav');
      head.className = 's-phone-bar';
      head.appendChild(button('settings.back', 'back', () => root.lumraBack()));
      doc.body.insertBefore(head, doc.body.firstChild);
    }

    async function load() {
      state.settings = (await root.loadSettings()).settings || {};
      await root.initI18n(state.settings.ui_language || 'auto').catch(() => false);
      chrome();
      try {
        state.share = (await root.invoke('saved_notes_share_available')) === true;
      } catch (e) {
        state.share = false;
      }
      $('search').addEventListener('input', () => {
        clearTimeout(searchTimer);
        searchTimer = setTimeout(() => {
          state.query = $('search').value.trim();
          quiet(reload());
        }, SEARCH_MS);
      });
      $('folder').addEventListener('click', () => quiet(root.invoke('saved_notes_open_folder').catch(failed)));
      $('done').addEventListener('click', () => {
        if (phone) return root.lumraBack();
        const w = root.__LUMRA__ && root.__LUMRA__.window;
        if (w) quiet(w.close());
      });
      await reload();
      const wanted = decodeURIComponent(String(root.location && root.location.hash || '').slice(1));
      if (wanted && state.meetings.some((m) => m.id === wanted)) await openMeeting(wanted, false);
      quiet(root.listen('notes-saving', () => reload()));
      quiet(root.listen('notes-expired', () => reload()));
      quiet(root.listen('settings', root.followUiLanguage(async () => {
        chrome();
        await reload();
      })));
      return state;
    }

    return {load, state, reload};
  }

  const api = {shortTitle, titleOf, keepLine, captionsOnly, openingLine, mountSaved: mount};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.SavedPage = api;

  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('list'), () => {
      root.SavedPage.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
