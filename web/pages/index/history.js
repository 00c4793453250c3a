// The captions window's history: a row per kept line, its age, the lines being
// translated again, and opening it at the lines a note, a mark or an alert points to.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.history = function (c) {
    const {win, doc, t, now, el} = c;
    const {KEEP, FLASH_MS, CLOCK_MS, ageLabel} = P.rules;
    const {rowHtml} = P.late(c, 'markup', 'rowHtml');

    // History rows by line id, so that a long meeting never searches the document.
    const rows = new Map();
    let ageTimer = null;
    function addRow(line) {
      const row = doc.createElement('div');
      row.className = 'r' + (line.marked ? ' marked' : '');
      row.id = 'l' + line.id;
      row.innerHTML = rowHtml(line);
      const at = c.lines.indexOf(line);
      let before = null;
      for (let i = at + 1; at >= 0 && i < c.lines.length && !before; i++) {
        if (!c.lines[i].mine) before = rows.get(c.lines[i].id) || null;
      }
      el.hist.insertBefore(row, before);
      const old = rows.get(line.id);
      if (old && old !== row) old.remove();
      rows.set(line.id, row);
      if (c.follow) c.follow.added(1);
      for (let first = el.hist.firstElementChild; rows.size > KEEP && first;) {
        const next = first.nextElementSibling;
        if (first.classList.contains('r')) dropRow(first);
        first = next;
      }
      if (el.panel.classList.contains('open')) ages();
    }
    function dropRow(row) {
      row.remove();
      for (const [id, r] of rows) {
        if (r === row) {
          rows.delete(id);
          break;
        }
      }
    }
    function redrawRow(line) {
      const row = rows.get(line.id);
      if (!row) return;
      const busy = row.classList.contains('busy');
      row.innerHTML = rowHtml(line);
      row.classList.toggle('busy', busy);
      if (el.panel.classList.contains('open')) ages();
    }
    function ages() {
      const at = now();
      for (const w of el.hist.querySelectorAll('.when[data-at]')) {
        const a = ageLabel(at - Number(w.getAttribute('data-at')));
        const text = t(a.key, a.count === undefined ? undefined : {count: a.count});
        if (w.textContent !== text) w.textContent = text;
      }
    }
    // Opens the history at lines a note, a mark or an alert points to; it closes by
    // itself after a while.
    function openAt(ids) {
      const list = (Array.isArray(ids) ? ids : [ids]).map(Number).filter((n) => rows.has(n));
      if (c.place.mini) return;
      setHistory(true);
      if (!list.length) return;
      if (c.follow) c.follow.stop();
      const row = rows.get(list[0]);
      for (const id of list) rows.get(id).classList.add('pointed');
      win.setTimeout(() => {
        for (const id of list) if (rows.get(id)) rows.get(id).classList.remove('pointed');
      }, FLASH_MS);
      if (row && row.scrollIntoView) row.scrollIntoView({block: 'center'});
      if (c.jump) c.jump.start();
    }
    function setHistory(open) {
      el.panel.classList.toggle('open', open);
      el.history.classList.toggle('on', open);
      el.history.setAttribute('aria-pressed', String(open));
      win.clearInterval(ageTimer);
      ageTimer = null;
      if (open) {
        ages();
        ageTimer = win.setInterval(ages, CLOCK_MS);
      }
    }

    function busy(id, on) {
      const row = rows.get(id);
      if (row) row.classList.toggle('busy', on);
      for (const b of el.panel.querySelectorAll('.row.bubble[data-id="' + Number(id) + '"]')) b.classList.toggle('busy', on);
    }

    return {addRow, redrawRow, openAt, setHistory, busy, row: (id) => rows.get(id)};
  };
})(window);
