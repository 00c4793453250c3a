// The captions window's people: the speakers, their names and voices, a name called,
// keyword alerts, the recap of the last half minute, telling participants, and the say
// card with its phrases and replies.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.speakers = function (c) {
    const {win, doc, $, t, esc, now, kit, invoke, listen, quiet, el, langName, viewing, nameOf, clock,
      sameLanguage} = c;
    const {flash} = P.late(c, 'status', 'flash');
    const {keptLine, voice, regroup, showSpeaker, relayoutPrev} =
        P.late(c, 'captionLines', 'keptLine', 'voice', 'regroup', 'showSpeaker', 'relayoutPrev');
    const {redrawRow, openAt, setHistory} = P.late(c, 'history', 'redrawRow', 'openAt', 'setHistory');
    const {hide} = P.late(c, 'pageSettings', 'hide');

    const ALERT_MS = 60000;
    const RECALL_MS = 30000;
    let voicesOn = false;
    let speakerVoices = false;
    let people = null;
    let sessionKeywords = null;
    let callPill = null;
    let phrases = null;
    let replyTab = 'phrases';
    function lastSpeaker() {
      const x = c.draft && !c.draft.mine ? c.draft : c.lines.filter((l) => !l.mine).pop();
      return x ? x.speaker : null;
    }
    function speakersDrawn() {
      if (people) people.draw();
      showSpeaker(lastSpeaker());
      for (const l of c.lines) if (!l.mine) redrawRow(l);
      relayoutPrev();
    }
    function forgetSpeakers() {
      for (const k of Object.keys(c.names)) delete c.names[k];
      c.seen.clear();
      c.retired.clear();
      speakerVoices = false;
      for (const l of c.lines) l.speaker = null;
      if (c.draft) c.draft.speaker = null;
      hide('naming', true);
      regroup();
      speakersDrawn();
    }
    function drawVoicesTool() {
      const b = $('voices');
      b.title = t(voicesOn ? 'captions.voices_off' : 'captions.voices');
      b.classList.toggle('on', voicesOn);
    }
    function savedKeywords() {
      return kit('parseKeywords') ? P.parseKeywords(c.settings.keywords || '') : [];
    }
    function takeKeywords() {
      c.alertWords = sessionKeywords || savedKeywords();
    }
    function showCall(pill, text, soft, lineId) {
      for (const x of ['call', 'kw-call']) if (x !== pill) hide(x, true);
      const b = $(pill);
      b.textContent = text;
      b.hidden = false;
      b.classList.toggle('soft', !!soft);
      b.setAttribute('data-line', String(lineId));
      win.clearTimeout(b.hideTimer);
      b.hideTimer = win.setTimeout(() => {
        b.hidden = true;
        if (callPill && callPill.pill === pill) callPill = null;
      }, ALERT_MS);
      callPill = {pill, soft: !!soft};
    }
    function nameCalled(e) {
      const found = keptLine(Number(e.line));
      const how = e.addressed ? 'addressed' : 'mentioned';
      if (found) {
        found.line.called = how;
        const row = c.history.row(found.line.id);
        if (row) {
          row.classList.add('called');
          if (!row.querySelector('.r-tag')) {
            const tag = doc.createElement('span');
            tag.className = 'r-tag called-tag';
            tag.textContent = t('captions.called.tag_' + how);
            row.appendChild(tag);
          }
        }
        relayoutPrev();
      }
      showCall('call', t('captions.called.' + how, {name: e.name || '', time: found ? clock(found.line.at) : ''}),
          how === 'mentioned', e.line);
    }
    function keywordAlert(line) {
      if (viewing() || !line.keywords || !line.keywords.length) return;
      const row = c.history.row(line.id);
      if (row && !row.querySelector('.kw-tag')) {
        const tag = doc.createElement('span');
        tag.className = 'r-tag kw-tag';
        tag.textContent = t('captions.keywords.tag');
        row.appendChild(tag);
      }
      // A keyword never hides someone speaking to the user.
      if (callPill && callPill.pill === 'call' && !callPill.soft && !$('call').hidden) return;
      showCall('kw-call', t('captions.keywords.alert', {word: line.keywords.join(', '), time: clock(line.at)}), false, line.id);
    }
    function openKeywords(open) {
      const card = $('keywords');
      if (open) closeOwnCards('keywords');
      card.hidden = !open;
      if (!open) return;
      const field = card.querySelector('.kw-field');
      field.value = c.alertWords.join(', ');
      let note = card.querySelector('.kw-note');
      if (!note) {
        note = doc.createElement('p');
        note.className = 'sub kw-note';
        field.after(note);
      }
      note.textContent = t(sessionKeywords ? 'captions.keywords.this_meeting' :
        savedKeywords().length ? 'captions.keywords.following' : 'captions.keywords.none_saved');
      field.focus();
    }
    function closeOwnCards(except) {
      for (const id of ['replying', 'keywords', 'sharing', 'phones']) if (id !== except) hide(id, true);
    }
    function recall() {
      const since = now() - RECALL_MS;
      const recent = c.lines.filter((l) => !l.mine && l.at >= since);
      const card = $('summary');
      card.hidden = false;
      if (!recent.length) {
        card.textContent = t('captions.recall.none');
        setHistory(true);
        return;
      }
      card.innerHTML = '<p class="sweep">' + esc(t('captions.recall.working')) + '</p>';
      const row = c.history.row(recent[0].id);
      if (row) row.before(card);
      card.dataset.waiting = '1';
      openAt(recent.map((l) => l.id));
      quiet(invoke('recall', {seconds: 30}));
    }
    function recalled(e) {
      const card = $('summary');
      if (card.hidden || !card.dataset.waiting || e.first_line === null || e.first_line === undefined) return;
      delete card.dataset.waiting;
      if (typeof e.text === 'string' && e.text && e.outcome !== 'withheld') {
        card.innerHTML = '<p class="recall-title">' + esc(t('captions.recall.title')) + '</p><p>' + c.pv.text(e.text) +
            '</p><p class="sub">' + esc(t('captions.recall.note')) + '</p>';
      } else if (e.outcome === 'withheld') {
        card.innerHTML = '<p data-withheld="' + esc(e.text || '') + '">' + esc(t('captions.recall.withheld')) + '</p>' +
            (Array.isArray(e.unsupported) && e.unsupported.length ? '<p class="sub">' +
              esc(t('captions.recall.not_said', {words: e.unsupported.join(', ')})) + '</p>' : '');
      } else {
        card.textContent = t('captions.recall.failed');
      }
    }
    function tell() {
      hide('tell-ask', true);
      invoke('tell_participants', {}).catch(() => flash(t('captions.tell.failed')));
    }
    function openSay(tab, slot) {
      const card = $('replying');
      closeOwnCards('replying');
      card.hidden = false;
      replyTab = tab || replyTab;
      const same = sameLanguage(c.settings);
      card.querySelector('.tab.reply').hidden = same;
      if (same) replyTab = 'phrases';
      for (const b of card.querySelectorAll('.tab')) b.classList.toggle('on', b.classList.contains(replyTab));
      const list = card.querySelector('.phrase-list');
      const editing = phrases && phrases.editing();
      card.querySelector('.edit').hidden = replyTab !== 'phrases' || editing;
      card.querySelector('.reset').hidden = !editing;
      card.querySelector('.done').hidden = !editing;
      card.querySelector('.sub').hidden = replyTab !== 'reply';
      if (replyTab === 'reply') {
        list.innerHTML = '<input type="text" class="input reply-field" maxlength="500"><div class="reply-out" aria-live="polite"></div>';
        list.querySelector('.reply-field').placeholder = t('captions.reply.placeholder', {language: langName(c.pair.target)});
        list.querySelector('.reply-field').focus();
      } else if (phrases) {
        phrases.draw();
        if (slot !== undefined) phrases.pick(slot);
      }
    }
    function mount() {
      if (kit('mountParticipants')) {
        people = P.mountParticipants($('ppl'), {t, esc, viewing,
          speakers: () => Array.from(c.seen).filter((n) => !c.retired.has(n)).sort((a, b) => a - b),
          name: (n) => c.names[n] || '', label: (n) => t('captions.speakers.label', {n}),
          talking: lastSpeaker, colour: (n) => P.speakerColour(n),
          rename: (n, name) => {
            if (name) c.names[n] = name;
            else delete c.names[n];
            quiet(invoke('name_speaker', {speaker: n, name}));
            speakersDrawn();
          },
          merge: (retiredN, kept) => {
            quiet(invoke('merge_speakers', {retired: retiredN, kept}));
            labelled({lines: c.lines.filter((l) => l.speaker === retiredN).map((l) => [l.id, kept])
              .concat(c.draft && c.draft.speaker === retiredN ? [[c.draft.id, kept]] : []), merged: [[retiredN, kept]]});
          }});
      }
      const consent = $('consent');
      $('voices').addEventListener('click', () => {
        if (voicesOn) {
          voicesOn = false;
          quiet(invoke('set_consent', {voices: false, names: false}));
          forgetSpeakers();
          drawVoicesTool();
        } else {
          consent.hidden = false;
        }
      });
      consent.querySelector('.yes').addEventListener('click', () => {
        consent.hidden = true;
        voicesOn = true;
        drawVoicesTool();
        quiet(invoke('set_consent', {voices: true, names: consent.querySelector('.names').checked}));
      });
      consent.querySelector('.no').addEventListener('click', () => {
        consent.hidden = true;
        quiet(invoke('set_consent', {voices: false, names: false}));
      });
      const naming = $('naming');
      const field = naming.querySelector('.name-field');
      const answerName = (name) => {
        const n = Number(naming.dataset.speaker);
        naming.hidden = true;
        if (name) c.names[n] = name;
        else delete c.names[n];
        quiet(invoke('name_speaker', {speaker: n, name: name || null}));
        speakersDrawn();
      };
      naming.querySelector('.yes').addEventListener('click', () => answerName(naming.dataset.name));
      naming.querySelector('.no').addEventListener('click', () => answerName(null));
      naming.querySelector('.else').addEventListener('click', () => {
        field.hidden = false;
        field.focus();
      });
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing && field.value.trim()) answerName(field.value.trim());
      });
      el.panel.addEventListener('click', (e) => {
        const chip = speakerVoices && e.target.closest && e.target.closest('.r-spk[data-speaker]');
        if (!chip) return;
        const n = Number(chip.getAttribute('data-speaker'));
        invoke('next_speaker_voice', {speaker: n}).then((v) => {
          for (const same of el.panel.querySelectorAll('.r-spk[data-speaker="' + n + '"]')) {
            same.title = t('captions.speakers.voice', {speaker: nameOf(n), voice: String(v)});
          }
        }, () => {});
      });
      for (const id of ['call', 'kw-call']) {
        $(id).addEventListener('click', () => openAt([Number($(id).getAttribute('data-line'))]));
      }
      $('keywords-tool').addEventListener('click', () => openKeywords($('keywords').hidden));
      const kw = $('keywords');
      const kwField = kw.querySelector('.kw-field');
      const kwDone = () => {
        const typed = P.parseKeywords(kwField.value);
        const saved = savedKeywords();
        sessionKeywords = typed.join('\n') === saved.join('\n') ? null : typed;
        takeKeywords();
        kw.hidden = true;
      };
      kw.querySelector('.done').addEventListener('click', kwDone);
      kw.querySelector('.cancel').addEventListener('click', () => {
        kw.hidden = true;
      });
      kw.querySelector('.save').addEventListener('click', () => {
        const typed = P.parseKeywords(kwField.value);
        invoke('save_settings', {patch: {keywords: typed.join(', ')}}).then(() => {
          sessionKeywords = null;
          c.alertWords = typed;
          kw.hidden = true;
          flash(t('captions.keywords.saved'));
        }, () => {
          sessionKeywords = typed;
          takeKeywords();
          kw.hidden = true;
          flash(t('captions.keywords.not_saved'));
        });
      });
      kwField.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
          e.preventDefault();
          kwDone();
        } else if (e.key === 'Escape') {
          kw.hidden = true;
        }
      });
      $('recall').addEventListener('click', recall);
      $('tell').addEventListener('click', tell);
      const ask = $('tell-ask');
      ask.querySelector('.copy').addEventListener('click', tell);
      ask.querySelector('.dismiss').addEventListener('click', () => hide('tell-ask', true));
      listen('participant-notice', (copied) => flash(t(copied === false ? 'captions.tell.failed' : 'captions.tell.copied')));
      const say = $('replying');
      if (kit('mountPhrases')) {
        phrases = P.mountPhrases(say.querySelector('.phrase-list'), {t, esc, invoke, flash, settings: () => c.settings,
          languageName: langName, save: (patch) => invoke('save_settings', {patch})});
        phrases.start();
      }
      $('reply-tool').addEventListener('click', () => (say.hidden ? openSay('phrases') : hide('replying', true)));
      say.querySelector('.tab.phrases').addEventListener('click', () => openSay('phrases'));
      say.querySelector('.tab.reply').addEventListener('click', () => openSay('reply'));
      say.querySelector('.edit').addEventListener('click', () => {
        phrases.edit();
        openSay('phrases');
      });
      say.querySelector('.done').addEventListener('click', () => phrases.save().then(() => openSay('phrases')));
      say.querySelector('.reset').addEventListener('click', () => phrases.reset().then(() => openSay('phrases')));
      say.addEventListener('keydown', (e) => {
        const f = e.target.closest && e.target.closest('.reply-field');
        if (f && e.key === 'Enter' && !e.shiftKey && !e.isComposing && f.value.trim()) {
          e.preventDefault();
          say.querySelector('.reply-out').textContent = t('captions.reply.working', {language: langName(c.pair.source)});
          invoke('reply', {text: f.value.trim()}).catch((err) => {
            say.querySelector('.reply-out').textContent = t('captions.reply.failed', {error: String(err)});
          });
        }
      });
      doc.addEventListener('keydown', (e) => {
        if (viewing()) return;
        if (e.key === 'Escape' && !say.hidden) {
          if (!(phrases && phrases.back())) hide('replying', true);
          return;
        }
        const n = kit('phraseKey') ? P.phraseKey(e) : null;
        if (n !== null) {
          e.preventDefault();
          openSay('phrases', n - 1);
        }
      });
      drawVoicesTool();
      takeKeywords();
    }
    function labelled(e) {
      const merged = Array.isArray(e.merged) ? e.merged : [];
      if (kit('carryNames')) P.carryNames(c.names, merged);
      for (const [r] of merged) c.retired.add(r);
      const open = $('naming');
      if (!open.hidden && kit('followMerges')) open.dataset.speaker = String(P.followMerges(Number(open.dataset.speaker), merged));
      const before = P.groupMeeting(c.seen, c.retired);
      for (const [id, speaker] of Array.isArray(e.lines) ? e.lines : []) {
        if (c.draft && c.draft.id === id) c.draft.speaker = speaker;
        const found = keptLine(id);
        if (found) found.line.speaker = speaker;
        voice(speaker);
      }
      if (before !== P.groupMeeting(c.seen, c.retired)) regroup();
      speakersDrawn();
    }
    function peopleEvent(e) {
      switch (e.kind) {
        case 'offer-speakers':
          hide('voices', false);
          hide('consent', false);
          return true;
        case 'speakers-agreed':
          voicesOn = true;
          drawVoicesTool();
          return true;
        case 'labelled':
          labelled(e);
          return true;
        case 'speaker-name': {
          if (!voicesOn) return true;
          const naming = $('naming');
          const name = String(e.name || '').replace(/\s*\([^)]*\)\s*$/, '');
          naming.dataset.speaker = String(e.speaker);
          naming.dataset.name = name;
          naming.querySelector('.ask').textContent = t('captions.naming.ask', {name, speaker: nameOf(e.speaker)});
          naming.querySelector('.name-field').hidden = true;
          naming.hidden = false;
          return true;
        }
        case 'offer-speaker-voices':
          speakerVoices = true;
          for (const chip of el.panel.querySelectorAll('.r-spk')) chip.title = t('captions.speakers.voice_change');
          return true;
        case 'name-called':
          nameCalled(e);
          return true;
        case 'recall':
          recalled(e);
          return true;
        case 'reply': {
          const out = $('replying').querySelector('.reply-out');
          if (out) out.textContent = typeof e.source === 'string' ? e.source : t('captions.reply.failed', {error: e.error || ''});
          return true;
        }
        case 'state':
          if (e.state === 'stopped') speakerVoices = false;
          return false;
        default:
          return false;
      }
    }

    return {
      mount, peopleEvent, keywordAlert, closeOwnCards,
      settings() {
        takeKeywords();
        if (people) people.draw();
      },
    };
  };
})(window);
