// A meeting's notes and marks as every window shows them, and as the Markdown the user
// copies and exports. Only functions from data to text: each caller passes its texts
// (`t`), its escaping (`esc`) and `text`, the escaping that also hides personal details.

(function (root) {
  'use strict';

  const STAR_SVG = '<svg class="star" viewBox="0 0 24 24" aria-hidden="true" focusable="false">' +
      '<path d="M12 3.2l2.7 5.5 6 .9-4.35 4.25 1 6-5.35-2.85-5.35 2.85 1-6L3.3 9.6l6-.9z" ' +
      'fill="none" stroke="currentColor" stroke-width="1.7" stroke-linejoin="round"/></svg>';

  const PLAIN_DUE_START = ['today', 'tonight', 'tomorrow', 'yesterday', 'next', 'this', 'end',
    'early', 'late', 'mid', 'within', 'the', 'before', 'after', 'in', 'on', 'until', 'by', 'every',
    'each', 'later', 'soon'];

  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
  function escape(value) {
    return String(value === undefined || value === null ? '' : value)
        .replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  function kit(o) {
    const t = (o && o.t) || ((k) => k);
    const esc = (o && o.esc) || escape;
    const text = (o && o.text) || esc;
    return {t, esc, text};
  }

  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
  const filled = (v) => str(v).trim() !== '';
  const lineIds = (v) => list(v).filter((n) => Number.isFinite(Number(n))).map(Number);

  // ---- grouping ----

  function groupNotes(notes) {
    const n = notes || {};
    const topics = list(n.topics);
    const first = {title: null, line: null, decisions: [], actions: []};
    const groups = topics.map((tp) => {
      const g = {title: str(tp && tp.title), line: tp && tp.line !== undefined ? tp.line : null,
        decisions: [], actions: []};
      if (tp && tp.also !== undefined) g.also = tp.also;
      return g;
    });
    const home = (item) => {
      const i = item ? item.topic : undefined;
      return Number.isInteger(i) && i >= 0 && i < groups.length ? groups[i] : first;
    };
    for (const d of list(n.decisions)) if (d) home(d).decisions.push(d);
    for (const a of list(n.actions)) if (a) home(a).actions.push(a);
    return (first.decisions.length || first.actions.length ? [first] : []).concat(groups);
  }

  function topicHeaders(notes) {
    const out = new Map();
    for (const tp of list(notes && notes.topics)) {
      if (tp && filled(tp.title) && Number.isFinite(Number(tp.line)) && !out.has(Number(tp.line))) {
        out.set(Number(tp.line), tp.title);
      }
    }
    return out;
  }

  function dueText(t, due) {
    let d = str(due);
    const m = /^([A-Z][A-Za-z]*)/.exec(d);
    if (m && PLAIN_DUE_START.includes(m[1].toLowerCase())) d = d[0].toLowerCase() + d.slice(1);
    return t('notes.due', {due: d});
  }

  function linesAttr(ids) {
    return lineIds(ids).join(',');
  }

  function pointing(o, ids) {
    return ' data-lines="' + o.esc(linesAttr(ids)) + '" title="' + o.esc(o.t('notes.show_lines')) + '"';
  }

  function summaryLines(s) {
    if (!s) return [];
    const out = [];
    if (Number.isFinite(Number(s.first_line)) && s.first_line !== null) out.push(Number(s.first_line));
    if (Number.isFinite(Number(s.last_line)) && s.last_line !== null &&
        Number(s.last_line) !== out[0]) {
      out.push(Number(s.last_line));
    }
    return out;
  }

  function actionMeta(o, a) {
    const parts = [];
    if (filled(a.owner)) parts.push(o.text(a.owner));
    if (filled(a.due)) parts.push(o.text(dueText(o.t, a.due)));
    return parts.join(' · ');
  }

  // ---- the column ----

  function notesHtml(notes, options) {
    const o = kit(options);
    const n = notes || {};
    const out = [];
    if (n.summary && filled(n.summary.text)) {
      out.push('<div class="n-summary n-item"' + pointing(o, summaryLines(n.summary)) + '>' +
          o.text(n.summary.text) + '</div>');
    }
    for (const g of groupNotes(n)) {
      const parts = [];
      if (g.title !== null) {
        parts.push('<h4 class="n-topic"' + pointing(o, g.line === null ? [] : [g.line]) + '>' +
            o.text(g.title) + '</h4>');
      }
      if (g.decisions.length) {
        parts.push('<p class="n-label">' + o.esc(o.t('notes.decisions')) + '</p><ul class="n-list">' +
            g.decisions.map((d) => '<li class="n-item"' + pointing(o, d.lines) + '>' +
              o.text(d.text) + '</li>').join('') + '</ul>');
      }
      if (g.actions.length) {
        parts.push('<p class="n-label">' + o.esc(o.t('notes.actions')) + '</p><ul class="n-list">' +
            g.actions.map((a) => {
              const meta = actionMeta(o, a);
              return '<li class="n-item n-action"' + pointing(o, a.lines) + '><span class="n-task">' +
                  o.text(a.task) + '</span>' + (meta ? '<span class="n-meta">' + meta + '</span>' : '') +
                  '</li>';
            }).join('') + '</ul>');
      }
      out.push('<section class="n-group">' + parts.join('') + '</section>');
    }
    if (!out.length) return '<p class="n-empty">' + o.esc(o.t('notes.empty')) + '</p>';
    return out.join('');
  }

  // ---- the cards ----

  function topicNow(notes) {
    const topics = list(notes && notes.topics).filter((tp) => tp && filled(tp.title));
    return topics.length ? topics[topics.length - 1] : null;
  }

  // FNV-1a over the code points, so a ticked to-do is found again without its words
  // standing in the page.
  function todoKey(task, lines) {
    const ids = lineIds(lines).join(',');
    let h = 0x811c9dc5;
    for (const ch of str(task) + '|' + ids) {
      h ^= ch.codePointAt(0);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(36) + '|' + ids;
  }

  function plainOf(html) {
    return str(html).replace(/<[^>]*>/g, '')
        .replace(/&(amp|lt|gt|quot|#39);/g, (w, n) => ({amp: '&', lt: '<', gt: '>', quot: '"',
          '#39': "'"})[n]);
  }

  function count(o, n) {
    return ' <span class="nc-count">' + o.esc(String(n)) + '</span>';
  }

  function notesCardsHtml(notes, options) {
    const o = Object.assign(kit(options), {ticked: (options && options.ticked) || new Set()});
    const n = notes || {};
    const now = topicNow(n);
    let topic;
    if (now) topic = o.text(now.title);
    else if (n.summary && filled(n.summary.text)) topic = o.text(n.summary.text);
    else topic = '<span class="nc-none">' + o.esc(o.t('notes.none_yet')) + '</span>';
    const decisions = list(n.decisions).filter(Boolean);
    const actions = list(n.actions).filter(Boolean);
    const none = '<p class="nc-none">' + o.esc(o.t('notes.none_yet')) + '</p>';
    return '<div class="n-cards">' +
        '<p class="nc-status"><span class="sweep">' + o.esc(o.t('notes.making')) + '</span> · ' +
        o.esc(o.t('notes.device_only')) + '</p>' +
        '<section class="nc-card nc-topic"><h4>' + o.esc(o.t('notes.topic')) + '</h4><p' +
        (now ? pointing(o, now.line === null || now.line === undefined ? [] : [now.line]) : '') +
        '>' + topic + '</p></section>' +
        '<section class="nc-card nc-decisions"><h4>' + o.esc(o.t('notes.decisions')) +
        count(o, decisions.length) + '</h4>' + (decisions.length ? '<ul class="n-list">' +
          decisions.map((d) => '<li class="n-item"' + pointing(o, d.lines) + '>' + o.text(d.text) +
            '</li>').join('') + '</ul>' : none) + '</section>' +
        '<section class="nc-card nc-marks"><h4>' + o.esc(o.t('marks.saved_title')) + count(o, 0) +
        '</h4><p class="nc-none">' + o.esc(o.t('notes.marks_none')) + '</p></section>' +
        '<section class="nc-card nc-todos"><h4>' + o.esc(o.t('notes.actions')) +
        count(o, actions.length) + '</h4>' + (actions.length ? '<ul class="n-list">' +
          actions.map((a) => todoRow(o, a)).join('') + '</ul>' : none) + '</section></div>';
  }

  function todoRow(o, a) {
    const key = todoKey(a.task, a.lines);
    const done = o.ticked.has(key);
    const shown = o.text(a.task);
    const meta = actionMeta(o, a);
    return '<li class="nc-todo' + (done ? ' done' : '') + '"><input type="checkbox" class="nc-check"' +
        ' data-todo="' + o.esc(key) + '" aria-label="' + o.esc(plainOf(shown)) + '"' +
        (done ? ' checked' : '') + '><span class="n-item n-task"' + pointing(o, a.lines) + '>' + shown +
        '</span>' + (meta ? '<span class="nc-owner">' + meta + '</span>' : '') + '</li>';
  }

  function nowCardHtml(notes, options) {
    const o = Object.assign(kit(options), {ticked: (options && options.ticked) || new Set()});
    const n = notes || {};
    const now = topicNow(n);
    const decisions = list(n.decisions).filter(Boolean);
    const actions = list(n.actions).filter(Boolean);
    const last = (xs) => xs[xs.length - 1];
    const none = '<span class="nc-none">' + o.esc(o.t('notes.none_yet')) + '</span>';
    const row = (cls, label, body, ids) => '<div class="now-row ' + cls + '"><span class="now-label">' +
        o.esc(o.t(label)) + '</span><p' + (ids ? pointing(o, ids) : '') + '>' + body + '</p></div>';
    const todo = last(actions);
    const done = todo && o.ticked.has(todoKey(todo.task, todo.lines));
    return '<h4 class="now-title">' + o.esc(o.t('notes.now')) + ' <span class="now-where">' +
        o.esc(str(options && options.where)) + '</span></h4>' +
        row('now-topic', 'notes.topic', now ? o.text(now.title) : none,
            now && now.line !== null && now.line !== undefined ? [now.line] : null) +
        row('now-decision', 'notes.decisions', decisions.length ? o.text(last(decisions).text) : none,
            decisions.length ? last(decisions).lines : null) +
        row('now-todo' + (done ? ' done' : ''), 'notes.actions', todo ? o.text(todo.task) : none,
            todo ? todo.lines : null) +
        '<button type="button" class="now-ask">' + (root.icon ? root.icon('chat') : '') +
        '<span>' + o.esc(o.t('notes.ask_meeting')) + '</span></button>';
  }

  // ---- bilingual notes ----

  function withTranslation(notes, translation) {
    const n = notes || {};
    const tr = (translation && translation.notes) || {};
    const at = (xs, i) => {
      const v = list(xs)[i];
      return v === undefined ? null : v;
    };
    const out = Object.assign({}, n);
    if (n.summary) {
      const s = tr.summary;
      out.summary = Object.assign({}, n.summary, {also: s && filled(s.text) ? s.text : null});
    }
    out.topics = list(n.topics).map((tp, i) => {
      const x = at(tr.topics, i);
      return Object.assign({}, tp, {also: x && filled(x.title) ? x.title : null});
    });
    out.decisions = list(n.decisions).map((d, i) => {
      const x = at(tr.decisions, i);
      return Object.assign({}, d, {also: x && filled(x.text) ? x.text : null});
    });
    out.actions = list(n.actions).map((a, i) => {
      const x = at(tr.actions, i);
      const also = x && filled(x.task) ?
          {task: x.task, owner: filled(x.owner) ? x.owner : str(a.owner), due: str(x.due)} : null;
      return Object.assign({}, a, {also: also});
    });
    return out;
  }

  function missingTranslation(notes) {
    const n = notes || {};
    if (n.summary && filled(n.summary.text) && !n.summary.also) return true;
    if (list(n.topics).some((tp) => tp && filled(tp.title) && !tp.also)) return true;
    if (list(n.decisions).some((d) => d && filled(d.text) && !d.also)) return true;
    return list(n.actions).some((a) => a && filled(a.task) && !a.also);
  }

  function languageName(code, inLanguage) {
    try {
      const name = new Intl.DisplayNames([inLanguage || code], {type: 'language'}).of(code);
      if (name && name !== code) return name.charAt(0).toLocaleUpperCase(inLanguage || code) + name.slice(1);
    } catch (e) {
      // An unknown code shows as itself.
    }
    return str(code);
  }

  function both(a, b) {
    return a === b ? a : a + ' · ' + b;
  }

  function bilingualHtml(notes, options) {
    const o = kit(options);
    const from = options && options.from;
    const to = options && options.language;
    const tIn = (options && options.tIn) || (() => o.t);
    const ta = tIn(from);
    const tb = tIn(to);
    const head = (key) => '<tr class="bi-head"><th colspan="2">' + o.esc(both(ta(key), tb(key))) +
        '</th></tr>';
    const cell = (v) => '<td>' + (filled(v) ? o.text(v) : '') + '</td>';
    const rows = [];
    const n = notes || {};
    if (n.summary && filled(n.summary.text)) {
      rows.push(head('saved.summary'));
      rows.push('<tr class="n-item"' + pointing(o, summaryLines(n.summary)) + '>' + cell(n.summary.text) +
          cell(n.summary.also) + '</tr>');
    }
    for (const g of groupNotes(n)) {
      if (g.title !== null) {
        rows.push('<tr class="bi-topic"' + pointing(o, g.line === null ? [] : [g.line]) + '><th>' +
            o.text(g.title) + '</th><th>' + (filled(g.also) ? o.text(g.also) : '') + '</th></tr>');
      }
      if (g.decisions.length) {
        rows.push(head('notes.decisions'));
        for (const d of g.decisions) {
          rows.push('<tr class="n-item"' + pointing(o, d.lines) + '>' + cell(d.text) + cell(d.also) + '</tr>');
        }
      }
      if (g.actions.length) {
        rows.push(head('notes.actions'));
        for (const a of g.actions) {
          const also = a.also ? '<td><span class="n-task">' + o.text(a.also.task) + '</span>' +
              (actionMeta({t: tb, text: o.text}, a.also) ? '<span class="n-meta">' +
                actionMeta({t: tb, text: o.text}, a.also) + '</span>' : '') + '</td>' : '<td></td>';
          const meta = actionMeta({t: ta, text: o.text}, a);
          rows.push('<tr class="n-item"' + pointing(o, a.lines) + '><td><span class="n-task">' +
              o.text(a.task) + '</span>' + (meta ? '<span class="n-meta">' + meta + '</span>' : '') +
              '</td>' + also + '</tr>');
        }
      }
    }
    return '<table class="bi"><thead><tr><th>' + o.esc(languageName(from, from)) + '</th><th>' +
        o.esc(languageName(to, to)) + '</th></tr></thead><tbody>' + rows.join('') + '</tbody></table>';
  }

  function docNotesHtml(doc, options) {
    const o = kit(options);
    const d = doc || {};
    const marks = marksHtml(d.marks, Object.assign({}, options, {heading: o.t('marks.saved_title'),
      original: true, notes: d.notes, editable: false}));
    const tr = d.translation;
    if (tr && tr.notes && typeof tr.language === 'string') {
      const notes = withTranslation(d.notes, tr);
      const partial = missingTranslation(notes) ? '<p class="bi-partial">' + o.esc(o.t('saved.partial',
          {language: languageName(tr.language, options && options.ui)})) + '</p>' : '';
      return marks + bilingualHtml(notes, Object.assign({}, options, {from: tr.from,
        language: tr.language})) + partial;
    }
    return marks + notesHtml(d.notes, options);
  }

  function linesOf(el) {
    const v = el && el.getAttribute ? el.getAttribute('data-lines') : null;
    if (!v) return [];
    return v.split(',').map((x) => x.trim()).filter((x) => /^-?\d+$/.test(x)).map(Number);
  }

  // ---- marks ----

  function clockOf(at) {
    const d = new Date(Number(at));
    if (!Number.isFinite(d.getTime())) return '';
    return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  }

  function topicAt(notes, line) {
    let found = null;
    for (const tp of list(notes && notes.topics)) {
      if (tp && filled(tp.title) && Number(tp.line) <= Number(line)) found = tp;
    }
    return found;
  }

  function marksHtml(marks, options) {
    const opts = options || {};
    const o = kit(opts);
    const all = list(marks).filter(Boolean).map((m, i) => [m, i])
        .sort((a, b) => (Number(a[0].at) || 0) - (Number(b[0].at) || 0) || a[1] - b[1])
        .map((x) => x[0]);
    if (!all.length) {
      return opts.hint ? '<p class="m-hint">' + STAR_SVG + '<span>' + o.esc(opts.hint) +
          '</span></p>' : '';
    }
    const items = all.map((m) => {
      const id = o.esc(str(m.id));
      let label = '';
      if (opts.editable && opts.editing !== undefined && opts.editing !== null &&
          String(opts.editing) === String(m.id)) {
        const draft = opts.draft !== undefined && opts.draft !== null ? opts.draft : str(m.label);
        label = '<input type="text" class="m-input" maxlength="60" data-mark-input="' + id +
            '" placeholder="' + o.esc(o.t('marks.placeholder')) + '" value="' + o.esc(draft) + '">';
      } else if (opts.editable) {
        label = '<button type="button" class="m-label' + (filled(m.label) ? '' : ' empty') +
            '" data-edit="' + id + '" title="' + o.esc(o.t('marks.edit_label')) + '">' +
            (filled(m.label) ? o.text(m.label) : o.esc(o.t('marks.add_label'))) + '</button>';
      } else if (filled(m.label)) {
        label = '<b class="m-label">' + o.text(m.label) + '</b>';
      }
      const caption = filled(m.target) ? m.target : str(m.source);
      let body;
      if (m.waiting) {
        body = '<p class="m-text waiting">' + o.esc(o.t('marks.waiting')) + '</p>';
      } else if (filled(caption)) {
        body = '<p class="m-text n-item" data-lines="' + id + '" title="' + o.esc(o.t('marks.show')) +
            '">' + o.text(caption) + '</p>';
        if (opts.original && filled(m.source) && filled(m.target) && m.source !== m.target) {
          body += '<p class="m-said">' + o.text(m.source) + '</p>';
        }
      } else {
        const tp = topicAt(opts.notes, m.id);
        body = '<p class="m-text gone">' + o.esc(tp ? o.t('marks.not_saved_in', {topic: tp.title}) :
            o.t('marks.not_saved')) + '</p>';
      }
      const remove = opts.editable ? '<button type="button" class="m-remove" data-unmark="' + id +
          '" title="' + o.esc(o.t('marks.unstar')) + '" aria-label="' + o.esc(o.t('marks.unstar')) +
          '">' + (root.icon ? root.icon('x') : '×') + '</button>' : '';
      return '<li class="n-mark" data-mark="' + id + '"><div class="m-head"><span class="m-time">' +
          o.esc(clockOf(m.at)) + '</span>' + label + remove + '</div>' + body + '</li>';
    });
    return '<section class="n-marks"><h4 class="m-title on">' + STAR_SVG + '<span>' +
        o.esc(opts.heading || o.t('marks.title')) + '</span>' + count(o, all.length) + '</h4>' +
        '<ol class="m-list">' + items.join('') + '</ol></section>';
  }

  // ---- Markdown ----

  // Nothing said can become a heading, a link, a table or markup.
  function md(s) {
    return str(s).replace(/\s*[\r\n]+\s*/g, ' ').trim().replace(/[\\`*_[\]<>#|]/g, '\\$&');
  }

  function madeApp(made) {
    const app = Array.from(str(made && made.app).replace(/[^\p{Script=Latin}0-9 .+_-]/gu, '').trim())
        .slice(0, 40).join('');
    return app || 'Lumra';
  }

  function madeLine(doc, t) {
    const made = doc && doc.made;
    if (made && typeof made.server === 'boolean') {
      return t(made.server ? 'saved.made_server' : 'saved.made_local', {app: madeApp(made)});
    }
    return t('saved.made_by');
  }

  function isoDay(date) {
    const d = date instanceof Date ? date : new Date(Number(date));
    return String(d.getFullYear()).padStart(4, '0') + '-' + String(d.getMonth() + 1).padStart(2, '0') +
        '-' + String(d.getDate()).padStart(2, '0');
  }

  function liveMarks(doc) {
    return list(doc && doc.marks).filter((m) => m && !m.waiting)
        .map((m, i) => [m, i])
        .sort((a, b) => (Number(a[0].at) || 0) - (Number(b[0].at) || 0) || a[1] - b[1])
        .map((x) => x[0]);
  }

  function marksLines(doc, t, heading) {
    const marks = liveMarks(doc);
    if (!marks.length) return [];
    const out = ['## ' + (heading || t('marks.saved_title')), ''];
    for (const m of marks) {
      const head = [clockOf(m.at)];
      if (filled(m.label)) head.push(md(m.label));
      const caption = filled(m.target) ? m.target : str(m.source);
      let line = '- **' + head.join(' · ') + '**';
      if (filled(caption)) {
        line += ' ' + md(caption);
        if (filled(m.source) && filled(m.target) && m.source !== m.target) {
          line += '\\\n  *' + md(m.source) + '*';
        }
      } else {
        const tp = topicAt(doc.notes, m.id);
        line += ' *' + md(tp ? t('marks.not_saved_in', {topic: tp.title}) : t('marks.not_saved')) + '*';
      }
      out.push(line);
    }
    out.push('');
    return out;
  }

  function transcriptLines(doc, t, heading) {
    const lines = list(doc && doc.transcript).filter(Boolean);
    if (!lines.length) return [];
    const out = ['## ' + (heading || t('saved.transcript')), ''];
    for (const l of lines) {
      const who = l.speaker !== undefined && l.speaker !== null && l.speaker !== '' ?
          '**' + t('saved.speaker', {n: l.speaker}) + ':** ' : '';
      out.push(who + md(l.source), '');
      if (filled(l.target) && l.target !== l.source) out.push('> ' + md(l.target), '');
    }
    return out;
  }

  function marksMarkdown(doc, t) {
    return marksLines(doc, t).join('\n');
  }

  function transcriptMarkdown(doc, t) {
    return transcriptLines(doc, t).join('\n');
  }

  function taskTail(t, a) {
    const parts = [];
    if (filled(a.owner)) parts.push(md(a.owner));
    if (filled(a.due)) parts.push(dueText(t, md(a.due)));
    return parts.length ? ' (' + parts.join(', ') + ')' : '';
  }

  function notesMarkdown(doc, t, date) {
    const d = doc || {};
    const n = d.notes || {};
    const out = ['# ' + t('saved.meeting_of', {date: date}), ''];
    out.push(...marksLines(d, t));
    if (n.summary && filled(n.summary.text)) out.push('## ' + t('saved.summary'), '', md(n.summary.text), '');
    for (const g of groupNotes(n)) {
      if (g.title !== null && filled(g.title)) out.push('## ' + md(g.title), '');
      if (g.decisions.length) {
        out.push('**' + t('notes.decisions') + '**', '');
        for (const x of g.decisions) out.push('- ' + md(x.text));
        out.push('');
      }
      if (g.actions.length) {
        out.push('**' + t('notes.actions') + '**', '');
        for (const a of g.actions) out.push('- [ ] ' + md(a.task) + taskTail(t, a));
        out.push('');
      }
    }
    out.push(...transcriptLines(d, t));
    out.push('---', '', '*' + madeLine(d, t) + '*', '');
    return out.join('\n');
  }

  function bilingualMarkdown(doc, t, date, tIn) {
    const d = doc || {};
    const tr = d.translation || {};
    const ta = tIn ? tIn(tr.from) : t;
    const tb = tIn ? tIn(tr.language) : t;
    const h = (key, vars) => both(ta(key, vars), tb(key, vars));
    const n = withTranslation(d.notes, tr);
    const under = (also) => (filled(also) ? '  \n  *' + md(also) + '*' : '');
    const out = ['# ' + h('saved.meeting_of', {date: date}), ''];
    out.push(...marksLines(d, t, h('marks.saved_title')));
    if (n.summary && filled(n.summary.text)) {
      out.push('## ' + h('saved.summary'), '', md(n.summary.text) + under(n.summary.also), '');
    }
    for (const g of groupNotes(n)) {
      if (g.title !== null && filled(g.title)) {
        out.push('## ' + md(g.title) + (filled(g.also) ? ' · ' + md(g.also) : ''), '');
      }
      if (g.decisions.length) {
        out.push('**' + h('notes.decisions') + '**', '');
        for (const x of g.decisions) out.push('- ' + md(x.text) + under(x.also));
        out.push('');
      }
      if (g.actions.length) {
        out.push('**' + h('notes.actions') + '**', '');
        for (const a of g.actions) {
          const also = a.also ? '  \n  *' + md(a.also.task) + taskTail(tb, a.also) + '*' : '';
          out.push('- [ ] ' + md(a.task) + taskTail(ta, a) + also);
        }
        out.push('');
      }
    }
    out.push(...transcriptLines(d, t, h('saved.transcript')));
    const made = [madeLine(d, ta), madeLine(d, tb)].filter((x, i, xs) => xs.indexOf(x) === i);
    out.push('---', '');
    for (const m of made) out.push('*' + m + '*', '');
    return out.join('\n');
  }

  function aiParts(doc) {
    const d = doc || {};
    const n = d.notes || {};
    const lines = list(d.transcript).filter(Boolean);
    const tr = d.translation;
    const trNotes = tr && tr.notes ? tr.notes : null;
    const translatedNotes = !!trNotes && ((trNotes.summary && filled(trNotes.summary.text)) ||
        ['topics', 'decisions', 'actions'].some((k) => list(trNotes[k]).some(Boolean)));
    const parts = [];
    if (lines.some((l) => filled(l.source) || filled(l.target)) ||
        list(d.marks).some((m) => m && (filled(m.target) || filled(m.source)))) {
      parts.push('captions');
    }
    if (lines.some((l) => filled(l.target) && l.target !== l.source) || translatedNotes) {
      parts.push('translation');
    }
    if (list(n.decisions).some(Boolean) || list(n.actions).some(Boolean)) parts.push('notes');
    if (n.summary && filled(n.summary.text)) parts.push('summary');
    if (list(n.topics).some((tp) => tp && filled(tp.title))) parts.push('topics');
    return parts;
  }

  // Never a name, a title or anything said: only what made the file and when.
  function frontMatter(doc, exported) {
    const d = doc || {};
    const lines = ['---', 'generator: "' + madeApp(d.made) + '"', 'ai_generated: true',
      'ai_parts: [' + aiParts(d).join(', ') + ']'];
    if (d.made && typeof d.made.server === 'boolean') lines.push('translation_server: ' + d.made.server);
    lines.push('exported: ' + isoDay(exported === undefined ? new Date() : exported), '---', '', '');
    return lines.join('\n') + '\n';
  }

  function exportMarkdown(doc, t, date, tIn, exported) {
    const d = doc || {};
    const bilingual = d.translation && d.translation.notes && typeof d.translation.language === 'string';
    return frontMatter(d, exported) +
        (bilingual ? bilingualMarkdown(d, t, date, tIn) : notesMarkdown(d, t, date));
  }

  function printTitle(doc, t, date, app) {
    return t('saved.pdf_title', {title: t('saved.meeting_of', {date: date}),
      app: app || root.APP_NAME || 'Lumra'});
  }

  function meetingFileName(started) {
    const d = new Date(Number(started));
    return 'Lumra ' + isoDay(d) + ' ' + String(d.getHours()).padStart(2, '0') +
        String(d.getMinutes()).padStart(2, '0') + '.md';
  }

  // ---- empty notes ----

  function sameLanguage(settings) {
    const s = settings || {};
    return s.caption_language === 'same' && s.profile !== 'talk';
  }

  function sameLanguageNotesHtml(state, options) {
    const o = kit(options);
    if (state === 'loading') {
      return '<p class="n-empty sweep">' + o.esc(o.t('notes.same_language_loading')) + '</p>';
    }
    if (state === 'ready') return '<p class="n-empty">' + o.esc(o.t('notes.empty')) + '</p>';
    return '<div class="n-empty n-same"><p>' + o.esc(o.t(state === 'unavailable' ?
        'notes.same_language_failed' : 'notes.same_language')) + '</p>' +
        '<button type="button" class="btn" data-notes="take">' + o.esc(o.t('notes.same_language_take')) +
        '</button><p class="n-cost">' + o.esc(o.t('notes.same_language_cost')) + '</p></div>';
  }

  function slowNotesHtml(options) {
    const o = kit(options);
    return '<p class="n-empty">' + o.esc(o.t('notes.slow')) + '</p>';
  }

  function phoneNotesHtml(platform, tier, options) {
    const o = kit(options);
    const next = tier && tier.next;
    let key = 'notes.phone_later';
    if (platform === 'ios') key = 'notes.phone_ai';
    else if (platform === 'android' && tier && tier.tier === 'base' && next === 'ai-download') {
      key = 'notes.phone_nano';
    } else if (platform === 'android' && tier && tier.tier === 'base' && next === 'ai-downloading') {
      key = 'notes.phone_nano_downloading';
    }
    return '<p class="n-empty">' + o.esc(o.t(key)) + '</p>';
  }

  const api = {
    STAR_SVG, PLAIN_DUE_START, groupNotes, topicHeaders, dueText, notesHtml, topicNow, todoKey,
    notesCardsHtml, nowCardHtml, withTranslation, missingTranslation, bilingualHtml, languageName,
    docNotesHtml, linesOf, clockOf, topicAt, marksHtml, madeLine, notesMarkdown, madeApp, aiParts,
    isoDay, frontMatter, exportMarkdown, printTitle, marksMarkdown, transcriptMarkdown,
    bilingualMarkdown, meetingFileName, sameLanguage, sameLanguageNotesHtml, phoneNotesHtml,
    slowNotesHtml,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
