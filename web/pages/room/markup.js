// The room window's markup: a line's bubble with the words heard and shown (personal
// details hidden, terms underlined, keywords marked), its badges, its star and the label
// of a marked line.

(function (root) {
  'use strict';

  const R = root.RoomPage = root.RoomPage || {};

  R.markup = function (c) {
    const {win, t, esc, fn, I, key, group, meeting, langName, clock, nameOf, pv, plain, meanings, phone} = c;

    const collapse = (s) => String(s || '').replace(/\s+/g, ' ').trim();
    // A caption's words: personal details hidden first so that no term or keyword cuts
    // one, then industry terms underlined (`field` says which words of the line's terms
    // to look for) and keywords marked; `around`, when given, wraps what lies outside the
    // terms.
    function captionHtml(text, l, field, around) {
      const K = I();
      const marked = (s) => pv.html(K.markKeywords ? K.markKeywords(s, l.keywords || [], esc) : esc(s));
      const rest = around ? around(marked) : marked;
      const hidden = pv.hide(text);
      return K.withTerms ? K.withTerms(hidden, l, field, meanings(), rest, marked) : rest(hidden);
    }
    // The words heard; in a group meeting their unsure words are underlined instead of
    // having a badge.
    function heardHtml(l) {
      if (!group() || !I().doubtfulHtml) return captionHtml(l.source, l, 'said');
      const tip = (w) => esc(t('captions.unsure_tip', {list: w}));
      return captionHtml(l.source, l, 'said', (plain) => (s) => I().doubtfulHtml(s, l.unsure, plain, tip));
    }
    function badgesHtml(l) {
      const K = I();
      if (!K.checkBadgesHtml) return '';
      const grouped = group();
      const out = K.checkBadgesHtml(l, {t, esc, group: grouped, mask: plain}) +
        (grouped ? '' : K.overlapBadgeHtml(l, {t, esc}));
      return out ? '<span class="marks">' + out + '</span>' : '';
    }
    function origHtml(l) {
      const lang = l.lang || {};
      return I().origBadgeHtml ? I().origBadgeHtml(l, {t, esc, cls: 'why', source: langName(lang.source || c.pair.source),
        target: langName(lang.target || c.pair.target)}) : '';
    }
    // On a desktop a line's star shows on hover, and a marked line keeps its label above
    // the bubble.
    function starHtml(l) {
      if (l.mine || phone) return '';
      const on = c.markLabels.has(l.id);
      return '<button type="button" class="star' + (on ? ' on' : '') + '" title="' + esc(t(on ? 'marks.unstar' : 'marks.star')) +
        '">' + (fn('icon') ? win.icon('star') : '☆') + '</button>';
    }
    function markLabelHtml(l) {
      const label = !l.mine && !phone ? c.markLabels.get(l.id) : '';
      return label ? '<p class="r-label">' + esc(label) + '</p>' : '';
    }
    function rowHtml(l) {
      const target = typeof l.target === 'string' ? l.target : '';
      const heardOnly = (l.lang && l.lang.source && l.lang.source === l.lang.target) ||
          (target && collapse(target) === collapse(l.source));
      const who = c.seen.size >= 2 && !l.mine ? nameOf(l.speaker) : '';
      const tagged = !l.mine && R.tagKey(l);
      const extra = starHtml(l) + (tagged && I().nameChipHtml ? I().nameChipHtml(t(tagged), esc) : '') +
        (!l.mine && !phone && target && meeting() && !c.settings.recording ?
          '<button type="button" class="confirm-tool" data-confirm="' + esc(l.id) + '">' + esc(t('confirmation.title')) +
          '</button>' : '');
      const tag = !l.mine && I().tagShown && I().langTagHtml && I().tagShown(l, c.pair) ? I().langTagHtml(l, t, esc) : '';
      const label = (I().bubbleLabelHtml ? I().bubbleLabelHtml({who, tag, time: clock(l.at), extra}, esc) :
          '<div class="who">' + esc(who) + '</div>') + markLabelHtml(l);
      let said;
      let heard = '';
      // Each text in its own language, which sets how its lines break.
      const lang = l.lang && typeof l.lang === 'object' ? l.lang : {};
      let saidLang = lang.source;
      if (l.mine) {
        said = pv.text(l.source);
        saidLang = lang.source || c.pair.target;
      } else if (!target && !heardOnly) {
        said = '<span class="orig">' + heardHtml(l) + '</span>' + origHtml(l) + badgesHtml(l);
      } else if (heardOnly) {
        said = heardHtml(l) + badgesHtml(l);
      } else {
        said = captionHtml(target, l, 'shown') + (I().termMarks ? I().termMarks(l, meanings()) : '') + badgesHtml(l);
        saidLang = lang.target;
        heard = heardHtml(l);
      }
      const bubble = I().bubbleHtml ? I().bubbleHtml : (p) => '<div class="row bubble">' + p.said + '</div>';
      return bubble({cls: (l.mine ? 'mine' : '') + (l.speaker !== undefined && l.speaker !== null ? ' spk' : '') +
          (c.markLabels.has(l.id) && !l.mine ? ' marked' : ''),
        attrs: (l.mine ? '' : 'id="l' + esc(l.id) + '" ') + 'data-id="' + esc(l.id) + '" data-key="' + esc(key(l)) + '"' +
          (l.speaker !== undefined && l.speaker !== null && I().speakerColour ?
            ' style="--sc:' + esc(I().speakerColour(l.speaker)) + '"' : ''),
        label, heard, said, heardLang: lang.source, saidLang});
    }

    return {rowHtml};
  };
})(window);
