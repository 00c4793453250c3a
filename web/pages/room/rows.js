// The room window's flow: a row per line, keyed by its line, with the draft and the
// words heard after them; following the newest line, and the jumps back to a line.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.rows = function (c) {
    const {win, doc, el, key, now, nameOf, plain, I} = c;
    const {rowHtml} = R.late(c, 'markup', 'rowHtml');

    // The rows by their line's key: a line redraws only its own row.
    const rows = new Map();
    function rowNode(l) {
      const box = doc.createElement('div');
      box.innerHTML = rowHtml(l);
      const node = box.firstElementChild;
      // On a phone a line waiting for its new translation sweeps until it comes.
      if (c.phoneLive && c.fixing.has(l.id)) node.classList.add('m-sweep');
      rows.set(key(l), node);
      return node;
    }
    let draftRow = null;
    function drawDraft() {
      const d = c.s.draft;
      if (!d) {
        if (draftRow) draftRow.remove();
        draftRow = null;
        phoneRows();
        return;
      }
      if (!draftRow) {
        draftRow = doc.createElement('div');
        draftRow.className = 'row bubble draft';
        draftRow.setAttribute('data-tail', '1');
        const heard = doc.createElement('div');
        heard.className = 'en';
        const said = doc.createElement('div');
        said.className = 'ko shimmer' + (c.phoneLive ? ' m-sweep' : '');
        draftRow.append(heard, said);
      }
      draftRow.firstChild.textContent = plain(d.source);
      draftRow.lastChild.textContent = plain(d.text) + '…';
      const lang = d.lang && typeof d.lang === 'object' ? d.lang : {};
      setLang(draftRow.firstChild, lang.source);
      setLang(draftRow.lastChild, lang.target);
      el.flow.appendChild(draftRow);
      phoneRows();
    }
    function phoneRows() {
      if (!c.phoneLive) return;
      c.phoneLive.dim();
      c.phoneLive.keepSweep();
    }
    // The language an element's words are in, so that its lines break by that language's
    // rules; none when it is not known.
    function setLang(node, code) {
      const attr = I().langAttr ? I().langAttr(code) : '';
      if (attr) node.setAttribute('lang', code);
      else node.removeAttribute('lang');
    }
    function drawHeard() {
      const h = c.s.heard;
      el.heard.hidden = !h;
      if (!h) return;
      // The words heard are in the language last heard, as far as is known yet.
      const last = c.s.lines.findLast((l) => !l.mine && l.lang && l.lang.source);
      setLang(el.heard, last ? last.lang.source : c.pair.source);
      const chip = h.speaker !== undefined && h.speaker !== null ? nameOf(h.speaker) + ' · ' : '';
      el.heard.replaceChildren();
      const main = doc.createElement('span');
      main.textContent = chip + plain(h.source);
      const tail = doc.createElement('span');
      tail.className = 'tail';
      tail.textContent = h.tail ? ' ' + plain(h.tail) : '';
      el.heard.append(main, tail);
    }
    function drawAll() {
      rows.clear();
      const frag = doc.createDocumentFragment();
      for (const l of c.s.lines) frag.appendChild(rowNode(l));
      el.flow.replaceChildren(frag);
      if (draftRow) el.flow.appendChild(draftRow);
      drawDraft();
      followNow();
    }
    function redrawRow(l) {
      const old = rows.get(key(l));
      if (!old) return;
      const node = rowNode(l);
      old.replaceWith(node);
      phoneRows();
    }
    function dropRows(list) {
      for (const l of list) {
        const node = rows.get(key(l));
        if (!node) continue;
        const before = node.previousElementSibling;
        if (before && before.classList.contains('topic')) before.remove();
        node.remove();
        rows.delete(key(l));
      }
    }
    function addRow(l) {
      el.flow.insertBefore(rowNode(l), draftRow && draftRow.parentNode === el.flow ? draftRow : null);
      phoneRows();
    }

    // ---- following the newest line
    function followNow() {
      if (c.following) el.flow.scrollTop = el.flow.scrollHeight;
      el.follow.hidden = c.following;
    }
    el.flow.addEventListener('wheel', () => {
      win.requestAnimationFrame(() => {
        c.following = R.within(el.flow);
        el.follow.hidden = c.following;
      });
    }, {passive: true});
    el.follow.addEventListener('click', () => {
      c.following = true;
      followNow();
    });
    function jumpTo(l) {
      const node = l && rows.get(key(l));
      if (!node) return;
      c.following = false;
      el.follow.hidden = false;
      if (node.scrollIntoView) node.scrollIntoView({block: 'center'});
      node.classList.add('lit');
      win.setTimeout(() => node.classList.remove('lit'), R.HIGHLIGHT_MS);
    }
    const goBack = () => jumpTo(R.backTarget(c.s.lines, now()));
    el.back.addEventListener('click', goBack);

    return {drawAll, drawDraft, drawHeard, redrawRow, dropRows, addRow, followNow, jumpTo, goBack,
      row: (l) => rows.get(key(l))};
  };
})(window);
