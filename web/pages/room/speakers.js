// The room window's speakers: the side panel's list with who is talking, the question
// whether to tell voices apart, naming a speaker, and the engine's speaker events.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.speakers = function (c) {
    const {doc, t, I, invoke, quiet, el, nameOf} = c;
    const {drawAll} = R.late(c, 'rows', 'drawAll');

    let labelling = false;
    let talking = null;
    let naming = null;
    // Whether a newly seen speaker makes two or three: then every row's label changes.
    function see(n) {
      if (n === undefined || n === null) return false;
      const before = c.seen.size;
      c.seen.add(n);
      talking = n;
      draw();
      return before !== c.seen.size && (c.seen.size === 2 || c.seen.size === 3);
    }
    function draw() {
      el.people.setAttribute('aria-pressed', labelling ? 'true' : 'false');
      el.speakers.replaceChildren();
      const say = (k) => {
        const p = doc.createElement('p');
        p.className = 'sub';
        p.textContent = t(k);
        el.speakers.appendChild(p);
      };
      if (!labelling) return say('room.speakers_off');
      if (!c.seen.size) return say('room.no_speakers_yet');
      for (const n of Array.from(c.seen).sort((a, b) => a - b)) {
        const row = doc.createElement('p');
        row.className = 'spk' + (n === talking ? ' talking' : '');
        if (I().speakerColour) row.style.setProperty('--sc', I().speakerColour(n));
        row.textContent = nameOf(n);
        el.speakers.appendChild(row);
      }
    }
    function onEvent(e) {
      switch (e.kind) {
        case 'offer-speakers':
          el.people.hidden = false;
          el.consent.hidden = false;
          return;
        case 'speakers-agreed':
          labelling = true;
          return draw();
        case 'labelled': {
          for (const [gone, kept] of Array.isArray(e.merged) ? e.merged : []) {
            if (c.names[gone] && !c.names[kept]) c.names[kept] = c.names[gone];
            delete c.names[gone];
            if (c.seen.delete(gone)) c.seen.add(kept);
          }
          for (const [id, speaker] of Array.isArray(e.lines) ? e.lines : []) {
            const l = R.findLine(c.s, Number(id), e.run);
            if (l) l.speaker = speaker;
            if (l && speaker !== null && speaker !== undefined) c.seen.add(speaker);
          }
          draw();
          return drawAll();
        }
        case 'speaker-name':
          if (!labelling) return;
          naming = {speaker: e.speaker, name: String(e.name || '').replace(/\s*\([^)]*\)\s*$/, '')};
          el.naming.querySelector('.ask').textContent = t('captions.naming.ask', {name: naming.name,
            speaker: nameOf(e.speaker)});
          el.naming.hidden = false;
          return;
        default:
      }
    }
    el.consent.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b) return;
      const yes = b.classList.contains('yes');
      const names = !!(el.consent.querySelector('.names') || {}).checked;
      quiet(invoke('set_consent', {voices: yes, names: yes && names}));
      labelling = yes;
      el.consent.hidden = true;
      draw();
    });
    el.people.addEventListener('click', () => {
      if (labelling) {
        labelling = false;
        c.names = {};
        c.seen.clear();
        quiet(invoke('set_consent', {voices: false, names: false}));
        draw();
        drawAll();
      } else {
        el.consent.hidden = false;
      }
    });
    const nameField = el.naming.querySelector('.name-field');
    function nameSpeaker(name) {
      quiet(invoke('name_speaker', {speaker: naming.speaker, name}));
      if (name) c.names[naming.speaker] = name;
      naming = null;
      el.naming.hidden = true;
      nameField.hidden = true;
      draw();
      drawAll();
    }
    el.naming.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b || !naming) return;
      if (b.classList.contains('yes')) nameSpeaker(naming.name);
      else if (b.classList.contains('no')) nameSpeaker(null);
      else if (b.classList.contains('else')) {
        nameField.hidden = false;
        nameField.focus();
      }
    });
    nameField.addEventListener('keydown', (ev) => {
      const name = ev.target.value.trim();
      if (ev.key === 'Enter' && name && naming) nameSpeaker(name);
    });

    return {draw, see, onEvent};
  };
})(window);
