// Where the live notes show: a column beside the captions in a wide window, one view
// at a time in a narrow one, the notes window beside a docked strip; and what the notes
// say before there are any.

(function (root) {
  'use strict';

  const SIDE_COLUMN_FROM = 900;
  const VIEWS = ['captions', 'notes', 'ask'];

  function columnWidth(w) {
    return Math.min(320, Math.max(220, 0.32 * w));
  }

  // The captions keep about 60 % of the window beside the column and under the status row.
  function roomForNotes(w, h) {
    const n = columnWidth(w);
    return 100 * (w - n) * (h - 40) >= 59 * w * h;
  }

  function dockedFor(place) {
    return !!place && place.strip && !place.viewing && !place.mini;
  }

  function tabbedFor(place, width) {
    return !!place && !place.viewing && !place.mini && !place.strip && width < SIDE_COLUMN_FROM;
  }

  function viewAfter(open, forAsk, notesPicked, current) {
    if (!open) return 'captions';
    if (forAsk) return 'ask';
    if (notesPicked) return 'notes';
    return current === 'ask' ? 'ask' : 'notes';
  }

  // o: t, esc, text, invoke, listen, emitTo, panel, aside, body, where, close, tool, tabs,
  // nowCard, hist, place(), width(), height(), settings(), sameLanguage(), notesSlow(),
  // viewing(), openAt(ids), slide, ask, marks(), saving().
  function mountNotes(o) {
    const doc = o.panel.ownerDocument;
    let notesNow = null;
    let closed = false;
    let model = null;
    let dockOpen = false;
    let view = 'captions';
    const ticked = new Set();

    const docked = () => dockedFor(o.place());
    const tabbed = () => tabbedFor(o.place(), o.width());
    const shown = () => (docked() ? dockOpen : !o.aside.hidden);
    const whereText = () => o.t(o.saving && o.saving().on ? 'notes.saved_here' : 'notes.on_device');
    const kit = {t: o.t, esc: o.esc, text: o.text};

    function sendNow(ask) {
      if (o.emitTo) Promise.resolve(o.emitTo('notes', 'notes-now', {notes: notesNow, model, ask: !!ask})).catch(() => {});
    }

    function syncView() {
      const tabs = tabbed();
      o.panel.classList.toggle('tabbed', tabs);
      o.tabs.hidden = !tabs;
      o.panel.classList.toggle('view-notes', tabs && view === 'notes');
      o.panel.classList.toggle('view-ask', tabs && view === 'ask');
      for (const b of o.tabs.querySelectorAll('[data-view]')) {
        const on = b.getAttribute('data-view') === view;
        b.setAttribute('aria-selected', String(on));
        b.classList.toggle('on', on);
        b.classList.toggle('new', b.getAttribute('data-view') === 'notes' && o.tool.classList.contains('new') &&
            view !== 'notes');
      }
    }

    function draw() {
      o.where.textContent = whereText();
      if (notesNow) {
        o.body.innerHTML = tabbed() ? root.IndexPage.notesCardsHtml(notesNow, Object.assign({ticked}, kit)) :
          root.IndexPage.notesHtml(notesNow, kit);
      } else if (o.sameLanguage()) {
        o.body.innerHTML = root.IndexPage.sameLanguageNotesHtml(model, kit);
      } else if (o.notesSlow()) {
        o.body.innerHTML = root.IndexPage.slowNotesHtml(kit);
      } else {
        o.body.innerHTML = root.IndexPage.notesHtml({}, kit);
      }
      if (o.nowCard) {
        o.nowCard.hidden = !docked() || o.viewing() || !notesNow;
        if (!o.nowCard.hidden) {
          o.nowCard.innerHTML = root.IndexPage.nowCardHtml(notesNow, Object.assign({ticked, where: whereText()}, kit));
        }
      }
    }

    function show(open, forAsk, notesPicked) {
      if (open && o.slide) o.slide.close();
      if (docked()) {
        o.aside.hidden = true;
        Promise.resolve(o.invoke('notes_window', {open: !!open})).then(() => {
          dockOpen = !!open;
          if (open) sendNow(forAsk);
        }, () => {
          dockOpen = false;
        });
      } else {
        if (dockOpen) {
          dockOpen = false;
          Promise.resolve(o.invoke('notes_window', {open: false})).catch(() => {});
        }
        o.aside.hidden = !open;
        o.panel.classList.toggle('notes-open', !!open && !tabbed());
      }
      o.tool.classList.toggle('on', !!open);
      if (open) o.tool.classList.remove('new');
      view = tabbed() ? viewAfter(open, forAsk, notesPicked, view) : open ? 'notes' : 'captions';
      draw();
      syncView();
      if (open && forAsk && o.ask) o.ask.focus();
    }

    function dot() {
      o.tool.classList.add('new');
      syncView();
    }

    function opensByItself() {
      return !shown() && !closed && !(o.slide && o.slide.shown()) && !docked() && !tabbed() &&
          roomForNotes(o.width(), o.height());
    }

    function topicsInHistory() {
      for (const el of o.hist.querySelectorAll('.topic-title')) el.remove();
      for (const [line, title] of root.IndexPage.topicHeaders(notesNow)) {
        const row = doc.getElementById('l' + line);
        if (!row) continue;
        const h = doc.createElement('p');
        h.className = 'topic-title';
        h.innerHTML = o.text(title);
        row.before(h);
      }
    }

    o.tool.addEventListener('click', () => {
      const open = !shown();
      if (!open) closed = true;
      show(open, open && !notesNow && !tabbed(), false);
    });
    o.close.addEventListener('click', () => {
      closed = true;
      show(false);
    });
    o.tabs.addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('[data-view]');
      if (!b) return;
      const v = b.getAttribute('data-view');
      if (v === 'captions') {
        closed = true;
        show(false);
      } else {
        show(true, v === 'ask', v === 'notes');
      }
    });
    const pointTo = (e) => {
      const box = e.target.closest && e.target.closest('input.nc-check');
      if (box) {
        const key = box.getAttribute('data-todo');
        if (box.checked) ticked.add(key);
        else ticked.delete(key);
        draw();
        return;
      }
      const take = e.target.closest && e.target.closest('[data-notes="take"]');
      if (take) {
        model = 'loading';
        draw();
        Promise.resolve(o.invoke('take_notes', {})).catch(() => {
          model = 'unavailable';
          draw();
        });
        return;
      }
      const sel = doc.getSelection && doc.getSelection();
      if (sel && !sel.isCollapsed && o.aside.contains(sel.anchorNode)) return;
      const item = e.target.closest && e.target.closest('[data-lines]');
      if (item) {
        const ids = root.IndexPage.linesOf(item);
        if (ids.length) o.openAt(ids);
      }
    };
    o.aside.addEventListener('click', pointTo);
    if (o.nowCard) {
      o.nowCard.addEventListener('click', (e) => {
        if (e.target.closest && e.target.closest('.now-ask')) {
          show(true, true, false);
          return;
        }
        pointTo(e);
      });
    }
    o.listen('notes-window', (p) => {
      if (p && p.open === false && !docked()) show(true);
    });
    o.listen('notes-window-closed', () => {
      closed = true;
      dockOpen = false;
      o.tool.classList.remove('on');
    });
    o.listen('notes-wanted', () => sendNow(false));
    o.listen('notes-show-lines', (ids) => o.openAt(Array.isArray(ids) ? ids : []));
    root.addEventListener('resize', () => {
      syncView();
      draw();
    });
    draw();
    syncView();
    return {
      show, draw, syncView,
      shown,
      take(notes) {
        notesNow = notes && typeof notes === 'object' ? notes : null;
        if (!o.viewing()) o.tool.hidden = false;
        draw();
        topicsInHistory();
        if (docked() && dockOpen) sendNow(false);
        if (opensByItself()) show(true);
        else if (!shown() || (tabbed() && view !== 'notes')) dot();
      },
      firstMark() {
        if (opensByItself()) show(true);
        else if (!shown()) dot();
      },
      model(state) {
        model = state;
        draw();
      },
      run() {
        model = null;
        draw();
      },
      settings() {
        // A placement that docks or undocks moves an open panel to the other place.
        const open = shown() || dockOpen;
        if (open && docked() !== !o.aside.hidden) show(true);
        syncView();
        draw();
      },
      ticked: () => ticked,
      view: () => view,
      notes: () => notesNow,
    };
  }

  const api = {SIDE_COLUMN_FROM, VIEWS, columnWidth, roomForNotes, dockedFor, tabbedFor, viewAfter, mountNotes};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
