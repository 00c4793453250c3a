// Marked moments: the star tool and shortcut mark what is on screen, a history row's star
// toggles its line, and the notes column lists the marks with labels to type.

(function (root) {
  'use strict';

  const MARK_LABEL_MOST = 60;
  const MARK_KEYS = 'CommandOrControl+Shift+8';

  // The other side's draft while one shows, else their newest line.
  function onScreen(draft, lastLine) {
    if (draft && draft.id !== undefined && draft.id !== null && !draft.mine) return draft.id;
    return lastLine ? lastLine.id : null;
  }

  function marksList(answer) {
    const list = answer && Array.isArray(answer.marks) ? answer.marks : Array.isArray(answer) ? answer : [];
    return list.filter((m) => m && m.id !== undefined && m.id !== null);
  }

  // o: t, esc, text, invoke, flash, box (the column's list), tool, hist, notes(), keys(),
  // touch(), viewing(), onScreen() → id, changed(marks, first).
  function mountMarks(o) {
    const doc = o.box.ownerDocument;
    let marks = [];
    let editing = null;
    let draft = '';
    let had = false;
    const markedIds = () => new Set(marks.map((m) => Number(m.id)));

    function drawRows(before) {
      const now = markedIds();
      const labels = new Map(marks.map((m) => [Number(m.id), m.label || '']));
      for (const id of new Set([...before, ...now])) {
        const row = doc.getElementById('l' + id);
        if (!row) continue;
        const on = now.has(id);
        row.classList.toggle('marked', on);
        const star = row.querySelector('.star');
        if (star) {
          star.classList.toggle('on', on);
          star.title = o.t(on ? 'marks.unstar' : 'marks.star');
        }
        let label = row.querySelector('.r-label');
        const text = on ? labels.get(id) : '';
        if (text) {
          if (!label) {
            label = doc.createElement('p');
            label.className = 'r-label';
            if (star) star.after(label);
            else row.prepend(label);
          }
          label.textContent = text;
        } else if (label) {
          label.remove();
        }
      }
    }

    function hint() {
      if (o.touch && o.touch()) return o.t('marks.hint_tap');
      return o.t('marks.hint', {keys: o.keys()});
    }

    // A touch-only device has no shortcut to name.
    function toolTitle() {
      return o.touch && o.touch() ? o.t('marks.star') : o.t('marks.tool', {keys: o.keys()});
    }

    function draw() {
      const field = o.box.querySelector('.m-input');
      if (field) draft = field.value;
      o.box.innerHTML = root.IndexPage.marksHtml(marks, {t: o.t, esc: o.esc, text: o.text, editable: true, editing,
        draft, hint: hint(), notes: o.notes ? o.notes() : null});
      const again = o.box.querySelector('.m-input');
      if (again) {
        again.focus();
        again.setSelectionRange(again.value.length, again.value.length);
      }
      o.tool.title = toolTitle();
    }

    function take(answer) {
      const before = markedIds();
      marks = marksList(answer);
      drawRows(before);
      draw();
      const first = !had && marks.length > 0;
      had = had || marks.length > 0;
      if (o.changed) o.changed(marks, first);
    }

    function mark() {
      if (o.viewing && o.viewing()) return;
      const id = o.onScreen();
      if (id !== null && markedIds().has(Number(id))) {
        o.flash(o.t('marks.already'));
        return;
      }
      Promise.resolve(o.invoke('mark_moment', {id})).then((answer) => {
        take(answer);
        o.flash(o.t('marks.marked'));
      }, () => o.flash(o.t('marks.nothing')));
    }

    function saveLabel(id, value) {
      editing = null;
      draft = '';
      const label = Array.from(String(value).trim()).slice(0, MARK_LABEL_MOST).join('');
      Promise.resolve(o.invoke('label_moment', {id, label})).then(take, draw);
    }

    o.tool.addEventListener('click', mark);
    // A row's star, in a history row or a bubble: the row is the line's element "l" + id.
    o.hist.addEventListener('click', (e) => {
      const star = e.target.closest && e.target.closest('.star');
      const row = star && star.closest('[id^="l"]');
      if (!row || !o.hist.contains(row)) return;
      const id = Number(row.id.slice(1));
      const cmd = markedIds().has(id) ? 'unmark_moment' : 'mark_moment';
      Promise.resolve(o.invoke(cmd, {id})).then(take, () => {
        if (cmd === 'mark_moment') o.flash(o.t('marks.nothing'));
      });
    });
    o.box.addEventListener('click', (e) => {
      const edit = e.target.closest && e.target.closest('[data-edit]');
      const remove = e.target.closest && e.target.closest('[data-unmark]');
      if (edit) {
        editing = Number(edit.getAttribute('data-edit'));
        const m = marks.find((x) => Number(x.id) === editing);
        draft = m && m.label ? m.label : '';
        draw();
      } else if (remove) {
        Promise.resolve(o.invoke('unmark_moment', {id: Number(remove.getAttribute('data-unmark'))})).then(take, () => {});
      }
    });
    o.box.addEventListener('keydown', (e) => {
      const field = e.target.closest && e.target.closest('.m-input');
      if (!field || e.isComposing) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        saveLabel(Number(field.getAttribute('data-mark-input')), field.value);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        editing = null;
        draft = '';
        draw();
      }
    });
    o.box.addEventListener('focusout', (e) => {
      const field = e.target.closest && e.target.closest('.m-input');
      if (field && editing !== null && !field.dataset.leaving) {
        field.dataset.leaving = '1';
        saveLabel(Number(field.getAttribute('data-mark-input')), field.value);
      }
    });
    draw();
    return {
      take, mark, draw, toolTitle,
      list: () => marks,
      marked: (id) => markedIds().has(Number(id)),
      start: () => Promise.resolve(o.invoke('marks_status', {})).then(take, () => {}),
    };
  }

  const api = {MARK_LABEL_MOST, MARK_KEYS, onScreen, marksList, mountMarks};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
