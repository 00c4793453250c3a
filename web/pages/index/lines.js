// The captions window's lines: the engine's sentence heard, drafts, final lines and their
// refinements become the current caption, paged at reading speed, with the earlier lines
// above it; the lines kept, and the speakers seen in them.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.captionLines = function (c) {
    const {win, doc, html, t, has, esc, now, kit, invoke, quiet, near, el, viewing, nameOf, hooks, setText} = c;
    const {IDLE_MS, HOLD_MS, KEEP, MIN_PAGE, length, collapse, pageMs, capacityFor, pages, draftShown, captionOf,
      translated, sharedLead} = P.rules;
    const {flash, drawListening} = P.late(c, 'status', 'flash', 'drawListening');
    const {shownOf, captionHtml, starBadge, marksAfter, lineBubbleHtml, draftBubbleHtml} =
        P.late(c, 'markup', 'shownOf', 'captionHtml', 'starBadge', 'marksAfter', 'lineBubbleHtml', 'draftBubbleHtml');
    const {addRow, redrawRow, busy} = P.late(c, 'history', 'addRow', 'redrawRow', 'busy');

    let shown = null; // {line, pages, index}
    let paging = false;
    let pageTimer = null;
    let idleTimer = null;
    const gone = new Set();
    let drawn = [];
    // Lines being translated again from a language the user named, as they were.
    const fixing = new Map();

    function wake() {
      el.panel.classList.remove('idle');
      win.clearTimeout(idleTimer);
      idleTimer = win.setTimeout(() => el.panel.classList.add('idle'), IDLE_MS);
    }

    // ---- earlier lines
    function prevHtml(line, i, list) {
      if (c.bubbles) {
        return lineBubbleHtml(line, 'old', c.lines.indexOf(line),
            captionHtml(shownOf(captionOf(line)), line, true) + marksAfter(line) + starBadge(line));
      }
      return '<div class="pl' + (translated(line) ? '' : ' orig') + '" data-line="' + esc(line.id) +
          '" data-k="' + rowKey(line) + '">' +
          captionHtml(shownOf(captionOf(line)), line, false) + '</div>';
    }
    // A row is written once: an earlier line keeps its element while neither it nor
    // what all rows show changed (`epoch`), and the newest bubble moves down whole.
    function rowKey(line) {
      return c.epoch + '.' + (line.v || 0);
    }
    function changed(line) {
      line.v = (line.v || 0) + 1;
    }
    const idOf = (row) => row.getAttribute('data-id') || row.getAttribute('data-line');
    let carried = null;
    // The newest line's bubble, when it shows the whole line, joins the earlier ones.
    function carryCur() {
      carried = null;
      const row = el.cur.firstElementChild;
      if (!c.bubbles || c.curKind !== 'line' || !shown || shown.pages.length !== 1 || !row) return;
      if (row.getAttribute('data-k') !== rowKey(shown.line) || idOf(row) !== String(shown.line.id)) return;
      row.classList.remove('now', 'm-in');
      row.classList.add('old');
      row.style.animationDelay = '';
      carried = row;
    }
    function setPrev(list) {
      list = list.filter((l) => l && !(c.bubbles === false && l.mine));
      const firstKept = list.find((l) => !gone.has(String(l.id)));
      if (firstKept) {
        const cutoff = c.lines.indexOf(firstKept);
        for (const id of drawn) {
          const at = c.lines.findIndex((l) => String(l.id) === id);
          if (at >= 0 && at < cutoff && !list.some((l) => String(l.id) === id)) gone.add(id);
        }
      }
      const shownList = list.filter((l) => !gone.has(String(l.id)));
      drawn = shownList.map((l) => String(l.id));
      const have = new Map();
      for (const row of Array.from(el.prev.children)) have.set(idOf(row), row);
      if (carried) have.set(idOf(carried), carried);
      carried = null;
      const rowsNow = shownList.map((l) => {
        const old = have.get(String(l.id));
        if (old && old.getAttribute('data-k') === rowKey(l)) return old;
        const holder = doc.createElement('div');
        holder.innerHTML = prevHtml(l);
        return holder.firstElementChild;
      }).filter((r) => r);
      // Rows that stay are never taken out: a row put back is styled and laid out anew.
      for (const row of Array.from(el.prev.children)) if (!rowsNow.includes(row)) row.remove();
      let at = el.prev.firstElementChild;
      for (const row of rowsNow) {
        if (row === at) at = at.nextElementSibling;
        else el.prev.insertBefore(row, at);
      }
      scheduleFit(false);
    }
    // Layout is read once a frame, after the page's changes and before anything is
    // painted: the room of the newest bubble, then the earlier lines that no longer fit.
    let fitFrame = null;
    let fitBubble = false;
    function scheduleFit(bubble) {
      if (bubble) fitBubble = true;
      if (fitFrame === null) fitFrame = win.requestAnimationFrame(runFit);
    }
    function runFit() {
      fitFrame = null;
      const bubble = fitBubble;
      fitBubble = false;
      if (bubble && c.bubbles && shown && c.curKind === 'line') paginateBubble();
      fitPrev();
    }
    function fitPrev() {
      const box = el.prev.getBoundingClientRect();
      let first = el.prev.firstElementChild;
      while (first && first.getBoundingClientRect().top < box.top - 0.5) {
        const id = first.getAttribute('data-id') || first.getAttribute('data-line');
        if (id !== null) gone.add(id);
        first.remove();
        first = el.prev.firstElementChild;
      }
    }
    const earlier = (n) => c.lines.slice(Math.max(0, c.lines.length - n));

    // ---- the current line
    function stopPage() {
      win.clearTimeout(pageTimer);
      pageTimer = null;
    }
    function takeWarmupAway() {
      return c.ready ? c.ready.warmGone() : false;
    }
    function capacity() {
      const width = el.cur.clientWidth;
      if (!(width > 0)) return MIN_PAGE;
      return capacityFor(parseFloat(win.getComputedStyle(el.cur).fontSize), width, c.place.mini);
    }
    // The parts of the bubble on screen, found by walking its few elements.
    function part(cls) {
      const stack = [el.cur];
      while (stack.length) {
        const n = stack.pop();
        if (n !== el.cur && n.classList.contains(cls)) return n;
        for (let k = n.lastElementChild; k; k = k.previousElementSibling) stack.push(k);
      }
      return null;
    }
    // Pages of a bubble: one when the text fits the room the window leaves it.
    function bubblePages(text) {
      const ko = part('ko');
      const height = ko ? ko.getBoundingClientRect().height : 0;
      if (!(height > 0)) return [text];
      const lh = parseFloat(win.getComputedStyle(ko).lineHeight) || 0;
      const takes = lh > 0 ? Math.round(height / lh) : 0;
      const fit = Math.max(1, bubbleRoom(ko, lh));
      if (!(takes > fit)) return [text];
      return pages(text, Math.max(MIN_PAGE, Math.floor((length(text) / takes) * fit)));
    }
    function bubbleRoom(ko, lh) {
      if (!(lh > 0)) return 1;
      const body = el.cur.parentElement;
      let room = el.panel.clientHeight;
      for (const child of el.panel.children) {
        if (child === body || child === el.hist || child.hidden) continue;
        const s = win.getComputedStyle(child);
        if (s.position === 'absolute' || s.position === 'fixed' || s.display === 'none') continue;
        room -= child.getBoundingClientRect().height;
      }
      const bs = win.getComputedStyle(body);
      room -= (parseFloat(bs.paddingTop) || 0) + (parseFloat(bs.paddingBottom) || 0);
      for (const child of body.children) {
        if (child === el.cur || child.hidden) continue;
        if (child === el.prev) {
          const ps = win.getComputedStyle(child);
          room -= (parseFloat(ps.marginTop) || 0) + (parseFloat(ps.marginBottom) || 0);
        } else {
          room -= child.getBoundingClientRect().height;
        }
      }
      const bubble = part('p-bubble');
      const label = part('who');
      const en = bubble && bubble.firstElementChild && bubble.firstElementChild.classList.contains('en') ?
          bubble.firstElementChild : null;
      room -= (label ? label.getBoundingClientRect().height : 0) + (en ? en.getBoundingClientRect().height : 0);
      if (bubble) {
        const s = win.getComputedStyle(bubble);
        room -= (parseFloat(s.paddingTop) || 0) + (parseFloat(s.paddingBottom) || 0);
      }
      return Math.floor(room / lh);
    }

    let enteredAt = -Infinity;
    function entrance(row, enter) {
      if (!row) return;
      if (enter) enteredAt = now();
      const delay = win.enterDelay ? win.enterDelay(enteredAt, now()) : null;
      if (!enter && delay === null) return;
      row.classList.add('m-in');
      if (delay) row.style.animationDelay = delay + 'ms';
    }
    function drawPage(line, text, last, settle, enter) {
      let body;
      if (settle !== null && settle > 0) {
        const words = collapse(text).split(' ');
        const lead = words.slice(0, settle).join(' ');
        const rest = words.slice(settle).join(' ');
        body = captionHtml(lead, line, true) + (rest ? ' <span class="fresh">' + captionHtml(rest, line, true) + '</span>' : '');
      } else if (settle === 0) {
        body = '<span class="fresh">' + captionHtml(text, line, true) + '</span>';
      } else {
        body = captionHtml(text, line, true);
      }
      const pending = !translated(line) && !line.mine;
      const marks = last ? marksAfter(line) + starBadge(line) : '';
      if (c.bubbles) {
        el.cur.className = 'cur' + (pending ? ' pending' : '');
        el.cur.innerHTML = lineBubbleHtml(line, 'now', c.lines.indexOf(line), body + marks);
      } else {
        el.cur.className = 'cur' + (pending ? ' pending' : '') + (translated(line) ? '' : ' orig');
        el.cur.innerHTML = '<span class="txt">' + body + '</span>' + marks;
      }
      el.cur.setAttribute('data-line', String(line.id));
      c.curKind = 'line';
      entrance(el.cur.firstElementChild, enter);
    }

    function showLine(line, quietly, from) {
      stopPage();
      const entering = takeWarmupAway();
      const text = shownOf(captionOf(line));
      const settleFrom = quietly ? null : from !== undefined ? from :
          c.draft && !c.draft.mine && c.draft.id === line.id ? c.draft.visible : null;
      if (!quietly && shown && shown.line !== line) carryCur();
      // A bubble is drawn whole and cut into pages once its room is known.
      const list = c.bubbles ? [text] : pages(text, capacity());
      const was = quietly && shown && shown.line === line ? shown.index : 0;
      const index = Math.min(was, list.length - 1);
      shown = {line, pages: list, index, was, settleFrom};
      if (c.draft && (c.draft.id === line.id || quietly === false)) c.draft = null;
      const settle = settleFrom !== null ? sharedLead(settleFrom, list[index]) : null;
      const enter = !quietly && (settleFrom === null || entering);
      drawPage(line, list[index], index === list.length - 1, settle, enter);
      if (c.bubbles) scheduleFit(true);
      else schedulePage(line);
      setPrev(c.lines.slice(Math.max(0, c.lines.indexOf(line) - 3), Math.max(0, c.lines.indexOf(line))));
    }
    // The header takes another row for a notice or a longer status (a pause, at large
    // text), and the room it leaves the newest bubble is another: the bubble is cut anew.
    // The header's height never follows the bubble's, so this cannot feed itself.
    let headHeight = null;
    function headChanged() {
      const height = el.head.getBoundingClientRect().height;
      const was = headHeight;
      headHeight = height;
      if (was === null || Math.abs(height - was) < 1) return;
      if (c.bubbles && shown && c.curKind === 'line' && !c.draft) showLine(shown.line, true);
    }
    if (win.ResizeObserver && el.head) new win.ResizeObserver(headChanged).observe(el.head);
    function paginateBubble() {
      const line = shown.line;
      const list = bubblePages(shown.pages.join(' '));
      if (list.length < 2) return;
      stopPage();
      const index = Math.min(shown.was, list.length - 1);
      shown = {line, pages: list, index, was: index, settleFrom: shown.settleFrom};
      const settle = shown.settleFrom !== null ? sharedLead(shown.settleFrom, list[index]) : null;
      drawPage(line, list[index], index === list.length - 1, settle, false);
      schedulePage(line);
    }
    function schedulePage(line) {
      paging = shown.index < shown.pages.length - 1;
      if (!paging) return;
      pageTimer = win.setTimeout(() => {
        pageTimer = null;
        if (!shown || shown.line !== line) return;
        shown.index++;
        drawPage(line, shown.pages[shown.index], shown.index === shown.pages.length - 1, null, false);
        schedulePage(line);
      }, pageMs(shown.pages[shown.index], c.settings.reading_speed));
    }
    function clearCur() {
      stopPage();
      paging = false;
      shown = null;
      el.cur.className = 'cur';
      el.cur.textContent = '';
      el.cur.removeAttribute('data-line');
      c.curKind = null;
    }
    function drawDraft() {
      const entering = takeWarmupAway();
      shown = null;
      paging = false;
      el.cur.removeAttribute('data-line');
      if (c.bubbles) {
        el.cur.className = 'cur';
        el.cur.innerHTML = draftBubbleHtml(c.draft);
      } else {
        el.cur.className = 'cur c.draft';
        el.cur.innerHTML = '<span class="m-sweep" style="animation-delay:' + win.sweepDelay(now() - c.draft.at) +
            'ms">' + c.pv.html(esc(c.draft.visible)) + '</span> <span class="mask">…</span>';
      }
      c.curKind = 'draft';
      entrance(el.cur.firstElementChild, entering);
      setPrev(earlier(3));
    }
    function relayout() {
      if (c.draft) return drawDraft();
      const newest = c.lines[c.lines.length - 1];
      if (newest && !paging && c.curKind === 'line') showLine(newest, true);
    }
    function showAction(text, label, runIt, otherLabel, otherRun) {
      takeWarmupAway();
      stopPage();
      paging = false;
      shown = null;
      c.actionAbout = null;
      el.cur.className = 'cur pending';
      el.cur.removeAttribute('data-line');
      el.cur.innerHTML = '<span class="msg"></span>';
      const msg = el.cur.querySelector('.msg');
      msg.textContent = text;
      msg.title = text;
      const button = (cls, l, fn) => {
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = cls;
        b.textContent = l;
        b.addEventListener('click', fn);
        el.cur.appendChild(b);
      };
      if (label) button('act', label, runIt);
      if (otherLabel) button('act other', otherLabel, otherRun);
      c.curKind = 'action';
    }
    function showReminder() {
      if (c.lastId >= 0 && c.curKind !== 'reminder') return;
      el.cur.className = 'cur pending reminder';
      el.cur.textContent = t(P.reminderKey({viewing: viewing(), keeping: c.keeping, saving: c.saving}));
      c.curKind = 'reminder';
    }

    // ---- the line model
    function keptLine(id) {
      for (const l of c.lines) {
        if (!l.mine && l.id === id) return {line: l, reactionOf: null};
        for (const r of l.reactions || []) if (r.id === id) return {line: r, reactionOf: l};
      }
      return null;
    }
    function keep(line) {
      // A late line of an earlier sentence takes its place among the other side's lines.
      let at = c.lines.length;
      while (at > 0 && !c.lines[at - 1].mine && c.lines[at - 1].id > line.id) at--;
      c.lines.splice(at, 0, line);
      while (c.lines.length > KEEP) c.lines.shift();
      return at === c.lines.length - 1;
    }
    function voice(speaker) {
      if (speaker === null || speaker === undefined) return;
      const before = c.seen.size;
      c.seen.add(speaker);
      if (c.seen.size !== before) regroup();
    }
    function regroup() {
      c.epoch++;
      html.classList.toggle('group-meeting', P.groupMeeting(c.seen, c.retired));
      peek();
    }
    function peek() {
      const on = c.showEnglish && !c.originalAlways && P.groupMeeting(c.seen, c.retired);
      doc.body.classList.toggle('original-peek', on);
      if (!on) {
        c.opened.clear();
        for (const b of el.panel.querySelectorAll('.row.bubble.open')) b.classList.remove('open');
      }
    }
    function showSpeaker(speaker) {
      const on = !viewing() && P.speakersShown(c.seen) && speaker !== null && speaker !== undefined;
      if (el.chip.hidden === on) el.chip.hidden = !on;
      if (on) setText(el.chip, nameOf(speaker));
    }

    function onPartial(e) {
      c.partialId = Number(e.id);
      const tail = e.tail ? ' <span class="tail">' + c.pv.html(esc(c.pv.hide(e.tail))) + '</span>' : '';
      el.enLive.innerHTML = c.pv.html(esc(c.pv.hide(e.source || ''))) + tail;
      if (c.bubbles) scheduleFit(false);
      showSpeaker(e.speaker);
      wake();
    }
    function onDraft(e) {
      voice(e.speaker);
      if (Number(e.id) <= c.lastId || paging) return;
      const their = P.theirLast(c.lines);
      if (their && now() - their.at < HOLD_MS) return;
      const visible = draftShown(c.pv.hide(e.target || ''), e.masked, e.masked_unit);
      if (!visible) return;
      stopPage();
      const at = c.draft && !c.draft.mine && c.draft.id === e.id ? c.draft.at : now();
      c.draft = {id: e.id, visible, heard: c.pv.hide(e.source || ''), lang: e.lang, speaker: e.speaker, at, mine: false};
      drawDraft();
      wake();
    }
    // `caught`: a line of the meeting that this page was not open for, told no alert; kept
    // in its newest form, a better translation included, it is a line like any other.
    function onLine(e, caught) {
      if (!caught && (e.via === 'refined' || e.via === 'retranslated')) return refine(e);
      if (keptLine(e.id)) return; // the same sentence again: the first final stands
      const before = c.notice;
      c.notice = P.noticeAfterLine(c.notice, c.otherSeen, e.id);
      const line = Object.assign({}, e, {at: now(), unavailable: c.translationUnavailable});
      voice(line.speaker);
      line.keywords = viewing() ? [] : near.findKeywords(c.alertWords, [line.source || '', line.target || '']);
      const answered = c.bubbles ? P.foldReaction(c.lines, line, c.seen, c.retired) : null;
      const newest = answered ? false : keep(line);
      c.lastId = Math.max(c.lastId, Number(line.id));
      if (c.partialId <= Number(line.id)) {
        c.partialId = -1;
        el.enLive.textContent = '';
      }
      if (answered) {
        changed(answered);
        redrawLine(answered);
      }
      else if (newest) showLine(line, false);
      else relayoutPrev();
      if (before !== c.notice) drawListening();
      showSpeaker(line.speaker);
      addRow(line);
      hooks.lineKept(line);
      if (line.keywords.length && !caught) hooks.alert(line);
      wake();
    }
    // The meeting's lines so far, for a page opened (or reloaded) mid-meeting. A line this
    // page holds came to it live, as new as the copy kept; a better translation that came
    // live for a line it did not hold yet is newer than the copy, and follows it.
    let early = null;
    function catchingUp() {
      early = new Map();
    }
    function catchUp(missed) {
      const list = (Array.isArray(missed) ? missed : [])
          .filter((e) => e && typeof e === 'object' && e.kind === 'line' && Number.isInteger(e.id) && e.id >= 0)
          .sort((a, b) => a.id - b.id);
      const better = early || new Map();
      early = null;
      for (const e of list) if (!keptLine(e.id)) onLine(e, true);
      for (const e of better.values()) if (keptLine(e.id)) refine(e);
    }
    function redrawLine(line) {
      const newest = c.lines[c.lines.length - 1];
      if (line === newest && !c.draft && c.curKind === 'line' && !paging) return showLine(line, true);
      if (c.bubbles && earlier(4).includes(line)) relayoutPrev();
    }
    function relayoutPrev() {
      if (c.draft || c.curKind !== 'line') setPrev(earlier(3));
      else setPrev(earlier(4).slice(0, -1));
    }
    function refine(e) {
      const found = keptLine(e.id);
      if (!found) {
        if (e.via === 'retranslated') endBusy(e.id);
        if (early) early.set(e.id, e);
        return;
      }
      const line = found.line;
      const old = shownOf(captionOf(line));
      for (const k of ['target', 'numbers', 'untranslated', 'negation_flipped', 'via', 'glossary', 'jargon', 'checked']) {
        line[k] = e[k];
      }
      if (e.lang) line.lang = e.lang;
      if (e.via === 'retranslated') delete line.lang_unsure;
      changed(line);
      const had = (line.keywords || []).length;
      line.keywords = viewing() ? [] : near.findKeywords(c.alertWords, [line.source || '', line.target || '']);
      if (!had && line.keywords.length) hooks.alert(line);
      redrawRow(line);
      hooks.refined(line);
      if (found.reactionOf) {
        redrawLine(found.reactionOf);
      } else if (line === c.lines[c.lines.length - 1] && !paging && !c.draft && c.curKind === 'line') {
        showLine(line, false, old);
      } else if (c.bubbles && earlier(4).includes(line)) {
        relayoutPrev();
      }
      if (e.via === 'retranslated') {
        endBusy(e.id);
        const before = fixing.get(e.id);
        if (before) {
          fixing.delete(e.id);
          flash(t(P.fixAnswerKey(null)));
          if (kit('improveFixed')) quiet(P.improveFixed(invoke, before, line, c.settings.improve === true));
        } else {
          flash(t('captions.retranslate.done'));
        }
      }
    }
    function endBusy(id) {
      busy(id, false);
    }
    function onNotRetranslated(e) {
      endBusy(e.id);
      if (fixing.has(e.id)) {
        fixing.delete(e.id);
        flash(t(P.fixAnswerKey(typeof e.why === 'string' ? e.why : 'failed')));
        return;
      }
      const key = 'captions.retranslate.' + e.why;
      flash(t(typeof e.why === 'string' && has(key) ? key : 'captions.retranslate.failed'));
    }
    function onDiscard(e) {
      if (Number(e.id) === c.partialId) {
        c.partialId = -1;
        el.enLive.textContent = '';
      }
      if (c.draft && !c.draft.mine && c.draft.id === e.id) {
        c.draft = null;
        const newest = c.lines[c.lines.length - 1];
        if (newest) showLine(newest, true);
        else clearCur();
      }
    }
    function onMusic() {
      const their = P.theirLast(c.lines);
      if (c.draft || paging || (their && now() - their.at < HOLD_MS)) return;
      takeWarmupAway();
      shown = null;
      el.cur.className = 'cur music';
      el.cur.innerHTML = '♪ <span class="note">' + esc(t('captions.music')) + '</span>';
      el.cur.removeAttribute('data-line');
      c.curKind = 'music';
      setPrev(earlier(3));
      wake();
    }
    function onMyLine(e) {
      if (!c.bubbles || viewing() || c.dropping) return;
      const folded = P.mineFold(e, c.draft, now());
      const theirDraft = c.draft && !c.draft.mine;
      if (folded.line || (folded.draft && folded.draft !== c.draft && folded.draft.mine)) hooks.mine();
      if (folded.line || (folded.draft && folded.draft.mine && folded.draft !== c.draft)) {
        if (c.ready) c.ready.mineShown();
      }
      if (folded.line) {
        c.lines.push(folded.line);
        while (c.lines.length > KEEP) c.lines.shift();
        c.draft = folded.draft;
        if (theirDraft) drawDraft();
        else showLine(folded.line, false);
        return;
      }
      if (folded.draft === c.draft) return;
      if (folded.draft && folded.draft.mine) {
        if (paging && !(c.draft && c.draft.mine)) return;
        c.draft = folded.draft;
        drawDraft();
        return;
      }
      c.draft = folded.draft;
      const newest = c.lines[c.lines.length - 1];
      if (newest) showLine(newest, true);
      else clearCur();
    }

    return {
      onPartial, onDraft, onLine, onDiscard, onMusic, onMyLine, onNotRetranslated, catchingUp, catchUp,
      keptLine, voice, regroup, peek, showSpeaker, wake, changed, rowKey, endBusy, fixing,
      relayout, relayoutPrev, scheduleFit, clearCur, showAction, showReminder,
      // Earlier lines drawn anew: the ones that had gone out of room may come back.
      refit() {
        gone.clear();
      },
      get paging() {
        return paging;
      },
    };
  };
})(window);
