// The room window's side panel: the live notes column, the marks, the questions and the
// saving switch.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.notes = function (c) {
    const {win, t, esc, I, invoke, listen, el, clock, langName, watching, same, plain} = c;
    const {jumpTo, redrawRow} = R.late(c, 'rows', 'jumpTo', 'redrawRow');
    const {flash, drawPrivacy} = R.late(c, 'status', 'flash', 'drawPrivacy');
    const {keyText} = R.late(c, 'tools', 'keyText');

    let notes = null;
    // The live notes' model: 'loading', 'ready', 'unavailable' or not known.
    let notesModel = null;
    let marked = 0;
    // The live notes once they come; before, what the column has to say: same-language
    // captions make none unless asked, or translation is too slow for them.
    function drawColumn() {
      const K = I();
      const kit = {t, esc, text: esc};
      let body = '';
      if (notes && K.notesHtml) body = K.notesHtml(notes, kit);
      else if (same() && K.sameLanguageNotesHtml) body = K.sameLanguageNotesHtml(notesModel, kit);
      else if (c.notesSlow && K.slowNotesHtml) body = K.slowNotesHtml(kit);
      el.notes.innerHTML = body;
      el.notesBox.hidden = !(notes || same() || !c.liveNotes || c.notesSlow || marked);
    }
    // The notes' current topic over the bubbles, by the rule the phone's banner follows.
    // Titles are masked before the rule sees them, so a change of masking redraws it too.
    function drawTopic() {
      if (c.phoneLive || !I().drawTopicBanner) return;
      const topics = notes && Array.isArray(notes.topics) ? notes.topics : [];
      const shown = topics.map((tp) => (tp && typeof tp.title === 'string' ?
        Object.assign({}, tp, {title: plain(tp.title)}) : tp));
      I().drawTopicBanner(el.topic, {topics: shown}, t, esc);
    }
    function drawNotes(next) {
      if (!next || typeof next !== 'object') return;
      notes = next;
      drawColumn();
      drawTopic();
      if (c.phoneLive) {
        c.phoneLive.notesChanged(next);
        c.phoneLive.drawTopic(next);
      }
    }
    function model(state) {
      notesModel = state;
      drawColumn();
    }
    el.notes.addEventListener('click', (ev) => {
      const take = ev.target.closest && ev.target.closest('[data-notes="take"]');
      if (take) {
        model('loading');
        invoke('take_notes', {}).catch(() => model('unavailable'));
        return;
      }
      const item = ev.target.closest && ev.target.closest('[data-lines]');
      const ids = item && I().linesOf ? I().linesOf(item) : [];
      if (ids.length) jumpTo(R.findLine(c.s, Number(ids[0])));
    });
    // The line a mark takes: the draft's sentence while one of the other side shows, else
    // the newest line of the other side.
    function markTarget() {
      if (c.s.draft) return c.s.draft.id;
      const line = [...c.s.lines].reverse().find((l) => !l.mine);
      return line ? line.id : null;
    }
    const markNow = () => (c.marks ? c.marks.mark() : undefined);

    // The questions, the saving switch and the marks, once the settings are known.
    function mount() {
      if (I().mountAsk && !watching() && !same()) {
        c.askBox = I().mountAsk(el.ask, {t, esc, text: esc, invoke, listen,
          clock: (id) => {
            const l = R.findLine(c.s, Number(id));
            return l ? clock(l.at) : null;
          },
          openAt: (ids) => jumpTo(R.findLine(c.s, Number(Array.isArray(ids) ? ids[0] : ids))),
          keys: () => [], warming: () => !!(c.ready && c.ready.loading)});
      }
      if (I().mountSaving) {
        c.savingSwitch = I().mountSaving(el.saving, {t, esc, invoke, listen, flash,
          captionsOnly: () => !c.liveNotes, canBilingual: () => null, languageName: langName, changed: drawPrivacy});
        c.savingSwitch.start().then(drawPrivacy);
      }
      if (I().mountMarks) {
        c.marks = I().mountMarks({t, esc, text: esc, invoke, flash, box: el.marks, tool: el.mark, hist: el.flow,
          viewing: watching, touch: () => !!(win.matchMedia && win.matchMedia('(hover: none)').matches),
          notes: () => null, keys: () => keyText('mark_moment'), onScreen: markTarget,
          changed: (list) => {
            marked = list.length;
            const was = c.markLabels;
            c.markLabels = new Map(list.map((m) => [Number(m.id), typeof m.label === 'string' ? m.label : '']));
            for (const id of new Set([...was.keys(), ...c.markLabels.keys()])) {
              if (was.get(id) === c.markLabels.get(id)) continue;
              const l = R.findLine(c.s, id);
              if (l) redrawRow(l);
            }
            drawColumn();
          }});
        c.marks.start();
      }
    }

    return {drawColumn, drawNotes, drawTopic, model, markNow, mount};
  };
})(window);
