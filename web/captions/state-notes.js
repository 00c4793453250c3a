// The chip of lasting notes after "Listening" and the panel it opens.

(function (root) {
  'use strict';

  // The chip's face: the first note and how many more, with every note in its title.
  function noteChip(texts, t) {
    const list = (texts || []).filter((x) => typeof x === 'string' && x);
    if (!list.length) return null;
    return {
      first: list[0],
      more: list.length > 1 ? t('captions.state_notes.more', {count: list.length - 1}) : '',
      title: list.concat(t('captions.state_notes.tip')).join('\n'),
    };
  }

  function mountStateNotes(chip, pop, t) {
    const doc = chip.ownerDocument;
    let notes = [];

    function close() {
      pop.hidden = true;
      chip.setAttribute('aria-expanded', 'false');
    }

    function fill() {
      pop.textContent = '';
      for (const n of notes) {
        const p = doc.createElement('p');
        p.textContent = n;
        pop.appendChild(p);
      }
    }

    chip.setAttribute('aria-haspopup', 'true');
    chip.setAttribute('aria-expanded', 'false');
    chip.addEventListener('click', () => {
      if (!pop.hidden) return close();
      fill();
      pop.hidden = false;
      chip.setAttribute('aria-expanded', 'true');
    });
    doc.addEventListener('pointerdown', (e) => {
      if (!pop.hidden && !chip.contains(e.target) && !pop.contains(e.target)) close();
    }, true);
    doc.defaultView.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || pop.hidden) return;
      close();
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
    close();

    return {
      show(list) {
        const face = noteChip(list, t);
        notes = face ? list.filter((x) => typeof x === 'string' && x) : [];
        if (!face) return this.hide();
        chip.textContent = '';
        const first = doc.createElement('span');
        first.className = 'nc-first';
        first.textContent = face.first;
        chip.appendChild(first);
        if (face.more) {
          const more = doc.createElement('span');
          more.className = 'nc-more';
          more.textContent = face.more;
          chip.appendChild(more);
        }
        chip.title = face.title;
        chip.hidden = false;
        if (!pop.hidden) fill();
      },
      hide() {
        notes = [];
        chip.hidden = true;
        close();
      },
    };
  }

  const api = {noteChip, mountStateNotes};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
