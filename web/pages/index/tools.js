// The captions window's tools: moving it, the ⋯ menu, following the newest line and the
// band; the notes, marks, questions, the slide and saving; the header that gives way;
// the shortcuts.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.tools = function (c) {
    const {win, doc, $, t, esc, kit, invoke, listen, quiet, el, langName, viewing, clock, hooks, sameLanguage} = c;
    const {flash} = P.late(c, 'status', 'flash');
    const {keptLine} = P.late(c, 'captionLines', 'keptLine');
    const {openAt, setHistory} = P.late(c, 'history', 'openAt', 'setHistory');
    const {hide, savingNow} = P.late(c, 'pageSettings', 'hide', 'savingNow');
    const {keywordAlert, peopleEvent} = P.late(c, 'speakers', 'keywordAlert', 'peopleEvent');

    // ---- moving, the menu, following and the band
    let grip = null;
    function placeName() {
      if (viewing()) return 'band';
      if (c.place.strip) return c.place.bottom ? 'bottom' : 'top';
      return 'floating';
    }
    function mountWindowTools() {
      if (kit('mountGrip')) {
        grip = P.mountGrip(el.panel, {where: placeName, fullscreen: () => false, invoke,
          handle: $('dock-handle'), corner: $('grip'), meeting: () => !viewing()});
      }
      if (kit('mountFollowLatest')) {
        c.follow = P.mountFollowLatest(el.hist, $('new-lines'), {
          back: () => setHistory(false), shown: () => el.panel.classList.contains('open'),
          show: () => setHistory(true), mini: () => c.place.mini,
          view: () => (el.panel.classList.contains('view-notes') ? 'notes' :
            el.panel.classList.contains('view-ask') ? 'ask' : 'captions'),
        });
      }
      if (kit('mountJumpBack')) c.jump = P.mountJumpBack(el.hist, {back: () => setHistory(false)});
      if (kit('mountMore')) {
        const inPerson = () => c.settings.profile !== 'talk' && c.settings.profile !== 'viewing' && c.settings.mode === 'room';
        P.mountMore($('more-tool'), $('more-menu'), {
          t, esc, invoke, say: flash, grip, mac: c.mac, rehearsal: true, button: (id) => $(id),
          keys: (id) => {
            const k = shortcutKeys[id];
            return k && kit('keyLabel') ? win.keyLabel(k, c.mac) : '';
          },
          sizes: () => !viewing() && !c.place.mini,
          grows: () => !viewing() && !c.place.mini,
          where: {
            offered: () => !viewing(),
            position: () => (c.place.strip ? (c.place.bottom ? 'bottom' : 'top') : 'floating'),
            snap: () => c.settings.caption_snap === true,
            onTop: () => c.settings[viewing() ? 'viewing_on_top' : 'caption_on_top'] === true,
            onTopKey: () => (viewing() ? 'viewing_on_top' : 'caption_on_top'),
            room: inPerson,
            place: placeName,
            set: (patch) => invoke('save_settings', {patch}),
          },
        });
      }
      if (kit('mountBand')) P.mountBand({doc, viewing, invoke, t, listen});
    }
    // ---- notes, marks, questions, the slide and saving
    let notesPanel = null;
    let marks = null;
    let asker = null;
    let slide = null;
    let saver = null;
    function mountMeetingTools() {
      const maskText = (s) => c.pv.text(s);
      const width = () => win.innerWidth;
      const height = () => win.innerHeight;
      const captionsOnly = () => sameLanguage(c.settings) || c.notesSlow;
      const bridge = win.__LUMRA__;
      const emitTo = bridge && bridge.emitTo ? (target, event, payload) => bridge.emitTo(target, event, payload) : null;
      const notesTool = $('notes-tool');
      if (kit('mountSlide')) {
        slide = P.mountSlide({t, esc, text: maskText, panel: $('slide'), body: $('slide-body'), where: $('slide-where'),
          close: $('slide-close'), tool: $('slide-tool'),
          shown: () => P.slideShown(c.settings, viewing(), sameLanguage(c.settings)),
          room: () => !c.place.strip && !c.place.mini && P.roomForNotes(width(), height()),
          notesShown: () => (notesPanel ? notesPanel.shown() : false),
          closeNotes: () => notesPanel && notesPanel.shown() && notesPanel.show(false)});
      }
      if (kit('mountAsk')) {
        asker = P.mountAsk($('ask'), {t, esc, text: maskText, invoke, openAt,
          keys: () => (shortcutKeys.ask && kit('keyLabel') ? win.keyLabel(shortcutKeys.ask, c.mac) : ''),
          clock: (id) => {
            const found = keptLine(Number(id));
            return found ? clock(found.line.at) : null;
          }});
      }
      if (kit('mountSaving')) {
        saver = P.mountSaving($('notes-save'), {t, esc, invoke, listen, flash, captionsOnly,
          canBilingual: () => null, languageName: langName,
          changed: () => {
            if (notesPanel) notesPanel.draw();
            if (saver) savingNow(Object.assign({}, saver.state(), {captionsOnly: captionsOnly()}));
          }});
        saver.start();
      }
      if (kit('mountNotes')) {
        notesPanel = P.mountNotes({t, esc, text: maskText, invoke, listen, emitTo, panel: el.panel, aside: $('notes'),
          body: $('notes-body'), where: $('notes-where'), close: $('notes-close'), tool: notesTool,
          tabs: $('view-tabs'), nowCard: $('now-card'), hist: el.hist, place: () => c.place, width, height,
          settings: () => c.settings, sameLanguage: () => sameLanguage(c.settings), notesSlow: () => c.notesSlow,
          viewing, openAt, slide, ask: asker, saving: () => (saver ? saver.state() : {})});
      }
      if (kit('mountMarks')) {
        marks = P.mountMarks({t, esc, text: maskText, invoke, flash, box: $('marks'), tool: $('mark-tool'),
          hist: el.hist, viewing, touch: () => win.matchMedia && win.matchMedia('(hover: none)').matches,
          notes: () => (notesPanel ? notesPanel.notes() : null),
          keys: () => (kit('keyLabel') ? win.keyLabel(shortcutKeys.mark_moment || P.MARK_KEYS, c.mac) : ''),
          onScreen: () => P.onScreen(c.draft, c.lines.filter((l) => !l.mine).pop()),
          changed: (list, first) => {
            if (!viewing() && list.length) notesTool.hidden = false;
            if (first && notesPanel) notesPanel.firstMark();
          }});
        listen('marks', (p) => marks.take(p));
        listen('mark-moment', () => marks.mark());
        marks.start();
      }
      if (kit('mountAskBar')) {
        const bar = $('ask-bar');
        P.mountAskBar(bar, {t, esc, chips: P.ASK_BAR_CHIPS, viewing, open: (q) => {
          if (!notesPanel || !asker) return;
          notesPanel.show(true, true, false);
          asker.ask(q);
        }});
      }
      listen('ask-meeting', () => {
        if (notesPanel && !viewing()) notesPanel.show(true, true, false);
      });
      const before = {event: hooks.event, notes: hooks.notes, state: hooks.state, settings: hooks.settings};
      hooks.event = (e) => {
        if (peopleEvent(e)) return;
        if (e.kind === 'notes' && notesPanel) notesPanel.take(e.notes !== undefined ? e.notes : e);
        else if (e.kind === 'slide' && slide) slide.take(e);
        else if (e.kind === 'answer' && asker) asker.answer(e);
        before.event(e);
      };
      hooks.notes = (code) => {
        if (notesPanel) {
          notesPanel.model(code === 'notes-loading' ? 'loading' : code === 'notes-ready' ? 'ready' : 'unavailable');
        }
        before.notes(code);
      };
      hooks.state = (what) => {
        if (what === 'listening') {
          const meeting = !viewing() && c.settings.profile !== 'talk';
          hide('tell-ask', !(meeting && c.settings.participant_reminder === true));
        }
        if (what === 'run') {
          if (notesPanel) notesPanel.run();
          if (asker) asker.reset();
        }
        before.state(what);
      };
      hooks.alert = (line) => keywordAlert(line);
      const keptBefore = hooks.lineKept;
      hooks.lineKept = (line) => {
        c.sharing.line();
        keptBefore(line);
      };
      hooks.settings = (now, was) => {
        fitHead();
        c.sharing.settings();
        c.speakers.settings();
        if (slide) slide.settings();
        if (notesPanel) notesPanel.settings();
        drawAskBar();
        readShortcuts();
        before.settings(now, was);
      };
      drawAskBar();
      if (slide) slide.settings();
      win.addEventListener('resize', fitHead);
      if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(fitHead, () => {});
      if (win.MutationObserver) {
        new win.MutationObserver(fitHead).observe($('pill-group'), {subtree: true, childList: true,
          attributeFilter: ['hidden']});
      }
      fitHead();
    }

    // The floating window's header gives way one step at a time while the tools would
    // reach the grip (or the view tabs); pause, ⋯ and end keep their labels.
    const SQUEEZE = ['sq-mark', 'sq-whisper', 'sq-tabs', 'sq-tight'];
    function fitHead() {
      for (const step of SQUEEZE) el.head.classList.remove(step);
      if (!c.bubbles || c.place.strip || c.place.mini) return;
      const tools = el.head.querySelector('.tools');
      const tabs = $('view-tabs');
      const left = () => (!tabs.hidden ? tabs : $('move-grip')).getBoundingClientRect().right + 8;
      for (const step of SQUEEZE) {
        if (!tools || tools.getBoundingClientRect().left >= left()) break;
        el.head.classList.add(step);
      }
    }

    function drawAskBar() {
      const bar = $('ask-bar');
      if (bar) bar.hidden = viewing() || c.place.mini || c.place.strip;
    }

    const shortcutKeys = {};
    function readShortcuts() {
      quiet(invoke('shortcuts_status', {})).then((list) => {
        for (const x of Array.isArray(list) ? list : []) if (x && typeof x.id === 'string') shortcutKeys[x.id] = x.keys;
      });
    }

    return {mountWindowTools, mountMeetingTools, readShortcuts};
  };
})(window);
