// The captions window's markup: a line as a caption, a bubble or a history row, with
// its marks, chips and badges. Outside text goes in escaped, through `esc` or the
// personal-details view.

(function (root) {
  'use strict';

  const P = root.IndexPage = root.IndexPage || {};

  P.markup = function (c) {
    const {win, t, esc, now, kit, near, langName, nameOf, clock, sameLanguage} = c;
    const {drawnText, captionOf, translated, lineChipKey, sameText} = P.rules;
    const {rowKey} = P.late(c, 'captionLines', 'rowKey');

    // A line's text as drawn: its personal details hidden first, so that a cut never
    // leaves part of one in the clear.
    function shownOf(text) {
      return drawnText(c.pv.hide(text || ''));
    }
    function kwPlain(line) {
      const list = line.keywords || [];
      return (s) => c.pv.html(near.markKeywords(s, list));
    }
    function captionHtml(text, line, chips) {
      const plain = kwPlain(line);
      const numbers = chips && c.bubbles && !line.mine && Array.isArray(line.checked) && line.checked.length ?
          (s) => P.numberChipsHtml(s, line.checked, plain) : plain;
      return near.withTerms(text, line, 'shown', numbers, plain);
    }
    function heardHtml(line) {
      const plain = kwPlain(line);
      const group = P.groupMeeting(c.seen, c.retired);
      const tip = group ? (w) => esc(t('captions.unsure_tip', {list: w})) : null;
      const rest = (s) => P.doubtfulHtml(s, line.unsure, plain, tip);
      return near.withTerms(shownOf(line.source), line, 'said', rest, plain);
    }
    const mark = (cls, label, tip) => P.badgeHtml(cls, label, tip, esc);
    function checksBadge(line) {
      return P.checkBadgesHtml(line, {t, esc, mask: near.mask, group: P.groupMeeting(c.seen, c.retired)});
    }
    function origMark(line) {
      if (translated(line) || line.mine || sameLanguage(c.settings)) return '';
      const lang = line.lang || {};
      if (lang.source && lang.source === lang.target) return '';
      return P.origBadgeHtml(line, {t, esc, source: langName(lang.source || c.pair.source),
        target: langName(lang.target || c.pair.target)});
    }
    function nuanceBadge(line) {
      const n = line.nuance;
      if (!n || typeof n !== 'object') return '';
      return mark('nuance', t('captions.nuance'), '“' + (n.phrase || '') + '” — ' + (n.note || ''));
    }
    const overlapBadge = (line) => P.overlapBadgeHtml(line, {t, esc});
    function starBadge(line) {
      if (!line.marked) return '';
      const star = kit('icon') ? win.icon('star') : '★';
      return '<span class="star-on" title="' + esc(t('marks.title')) + '">' + star + '</span>';
    }
    function marksAfter(line) {
      if (line.mine) return '';
      const quietly = P.quietMarks(c.seen, c.retired);
      let out = origMark(line) + checksBadge(line);
      if (!quietly) out += nuanceBadge(line) + overlapBadge(line) + near.termMarks(line);
      return out ? '<span class="marks">' + out + '</span>' : '';
    }
    function lineChip(line) {
      const key = lineChipKey(line);
      return key ? P.nameChipHtml(t(key), esc) : '';
    }
    function bubbleAvatar(line) {
      if (!P.speakersShown(c.seen) || line.speaker === null || line.speaker === undefined) return '';
      const name = c.names[line.speaker];
      const initial = name ? Array.from(name)[0].toLocaleUpperCase() : String(line.speaker);
      return P.avatarHtml(initial, P.speakerColour(line.speaker), esc);
    }
    function bubbleLabel(line, tag, extra) {
      const who = P.speakersShown(c.seen) ? nameOf(line.speaker) : '';
      return P.bubbleLabelHtml({who, tag, time: line.at ? clock(line.at) : '', extra}, esc);
    }
    function speakerStyle(line) {
      return line.speaker === null || line.speaker === undefined ? '' :
          ' style="--sc:' + esc(P.speakerColour(line.speaker)) + '"';
    }
    function reactsOf(line) {
      return P.reactionsHtml(line.reactions, nameOf, P.speakerColour,
          (r) => c.pv.html(esc(shownOf(r.source))), esc);
    }
    // `said` is the caption's markup with the marks that follow it.
    function lineBubbleHtml(line, state, at, said) {
      const cont = P.continuesTurn(c.lines, at, line, c.seen, c.retired) ? ' cont' : '';
      const attrs = 'data-id="' + esc(line.id) + '" data-k="' + rowKey(line) + '"' + speakerStyle(line);
      if (line.mine) {
        return P.mineBubbleHtml({cls: state + cont, attrs: 'data-id="' + esc(line.id) + '" data-k="' + rowKey(line) + '"',
                                   said: c.pv.html(esc(shownOf(line.source))), time: clock(line.at),
                                   reacts: reactsOf(line)}, t, esc);
      }
      if (line.brief) {
        return P.briefHtml({cls: state, attrs, avatar: bubbleAvatar(line),
                              who: P.speakersShown(c.seen) ? esc(nameOf(line.speaker)) : '',
                              said: c.pv.html(esc(shownOf(line.source)))});
      }
      const heard = translated(line) && c.showEnglish && !sameText(line.source, line.target) ?
          heardHtml(line) : '';
      const cls = state + cont + (translated(line) ? '' : ' orig') + (c.opened.has(String(line.id)) ? ' open' : '');
      // Each text in its own language, which sets how its lines break.
      const lang = line.lang || {};
      return P.bubbleHtml({cls, attrs, label: bubbleLabel(line, near.langTag(line), lineChip(line)),
                             heard, said, avatar: bubbleAvatar(line), reacts: reactsOf(line),
                             heardLang: lang.source, saidLang: translated(line) ? lang.target : lang.source});
    }
    function draftBubbleHtml(d) {
      const cont = P.continuesTurn(c.lines, c.lines.length, d, c.seen, c.retired) ? ' cont' : '';
      const sweep = '<span class="m-sweep" style="animation-delay:' + win.sweepDelay(now() - d.at) +
          'ms">' + c.pv.html(esc(d.visible)) + '</span>';
      if (d.mine) {
        return P.mineBubbleHtml({cls: 'now c.draft' + cont, attrs: 'data-tail="1"', said: sweep,
                                   time: clock(d.at)}, t, esc);
      }
      const lang = d.lang || {};
      const heard = c.showEnglish && d.heard && !(c.pair.source && c.pair.source === c.pair.target) ?
          c.pv.html(esc(d.heard)) : '';
      return P.bubbleHtml({
        cls: 'now c.draft' + cont, attrs: 'data-tail="1"' + speakerStyle(d), heard, said: sweep,
        avatar: bubbleAvatar(d), heardLang: lang.source,
        label: bubbleLabel(d, P.draftTagHtml(lang.source && lang.source !== c.pair.source ? lang.source : '',
            esc, langName), ''),
      });
    }

    function speakerChipHtml(line) {
      if (!P.speakersShown(c.seen) || line.speaker === null || line.speaker === undefined) return '';
      return '<span class="r-spk" data-speaker="' + esc(line.speaker) + '"' + speakerStyle(line) + '>' +
          esc(nameOf(line.speaker)) + '</span>';
    }
    function rowHtml(line) {
      const star = kit('icon') ? win.icon('star') : '☆';
      const heardSame = sameText(line.source, captionOf(line));
      const lang = line.lang || {};
      const again = lang.source && lang.target && lang.source !== lang.target ?
          '<button type="button" class="again" data-again="' + esc(line.id) + '">' +
              esc(t('captions.retranslate.button')) + '</button>' : '';
      return '<button type="button" class="star' + (line.marked ? ' on' : '') + '" title="' +
          esc(t(line.marked ? 'marks.unstar' : 'marks.star')) + '">' + star + '</button>' +
          '<div class="' + (translated(line) ? 'cap' : 'cap orig') + '">' + speakerChipHtml(line) +
          '<span class="ct">' + captionHtml(shownOf(captionOf(line)), line, false) + '</span>' +
          lineChip(line) + marksAfter(line) + '<span class="when" data-at="' + esc(line.at) + '"></span></div>' +
          '<div class="en"' + (heardSame ? ' hidden' : '') + '>' + heardHtml(line) + '</div>' +
          near.langTag(line) + again;
    }

    return {shownOf, captionHtml, marksAfter, starBadge, lineBubbleHtml, draftBubbleHtml, rowHtml};
  };
})(window);
