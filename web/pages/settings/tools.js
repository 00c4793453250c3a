// Settings rows that are tools of their own: models, voices and their quality, the
// glossary with its files and suggestions, term packs, this meeting's material and
// calendar event, and the saved meetings' folder, keeping and kept subtitles.

(function (root) {
  'use strict';

  const S = root.SettingsPage = root.SettingsPage || {};
  const kinds = S.kinds = S.kinds || {};
  const el = (...a) => S.el(...a);
  const F = (key, sub, vars) => S.fieldText(key, sub, vars);
  const t = (k, v) => root.t(k, v);
  S.voiceKeys = ['profile', 'viewing_language', 'viewing_captions', 'viewing_heard', 'whisper'];

  const button = (...a) => S.button(...a);

  function baseName(path) {
    return String(path || '').split(/[\\/]/).pop();
  }

  function dialog() {
    const b = root.__LUMRA__;
    return b && b.dialog ? b.dialog : null;
  }

  function pickPath(options) {
    const d = dialog();
    if (!d) return Promise.resolve(null);
    return d.open(options).then((p) => (Array.isArray(p) ? p[0] : p) || null, () => null);
  }

  // ---- models ----

  kinds.models = {
    render(r, ctx, box, row) {
      const line = el('p', 'tool-line');
      const cpu = el('p', 'tool-line');
      cpu.hidden = true;
      const go = button('');
      go.addEventListener('click', () => {
        const label = go.getAttribute('data-open');
        ctx.quiet(label === 'models' ? root.invoke('open_setup_models') :
          root.invoke('open_window', {label: 'setup'}));
      });
      row.querySelector('.srow-text').appendChild(line);
      row.querySelector('.srow-text').appendChild(cpu);
      box.appendChild(go);
      const s = ctx.s;
      const dir = typeof s.models_dir === 'string' ? s.models_dir : '';
      const asr = typeof s.asr_model === 'string' ? s.asr_model : '';
      const folder = dir && asr.startsWith(dir) ? dir : asr || dir;
      const draw = (configured) => {
        line.textContent = (folder || F('models_dir', 'not_yet')) + ' · ' +
            F('models_dir', configured ? 'ready' : 'missing');
        cpu.hidden = !(ctx.caps.cpu_translation_build === true);
        cpu.textContent = F('models_dir', 'cpu_build');
        if (configured && ctx.caps.cpu_translation_build === true) {
          go.textContent = F('models_dir', 'faster');
          go.setAttribute('data-open', 'models');
        } else {
          go.textContent = F('models_dir', configured ? 'move' : 'download');
          go.setAttribute('data-open', 'setup');
        }
      };
      draw(false);
      root.invoke('models', {dir: null}).then((a) => draw(!!(a && a.configured)), () => draw(false));
    },
  };

  // ---- voices ----

  let voiceRequest = 0;
  S.voiceAnswer = null;

  S.voiceLanguage = (ctx) => {
    const missing = ctx.caps.whisper_voice_missing;
    if (typeof missing === 'string' && missing) return missing;
    return S.voiceAnswer && S.voiceAnswer.language ? S.voiceAnswer.language : root.myLanguageOf(ctx.s, ctx.caps);
  };

  function drawVoices(ctx) {
    const row = root.document.getElementById('row-whisper_voice');
    if (!row) return;
    const a = S.voiceAnswer || {};
    const label = row.querySelector('.srow-label');
    if (a.language) {
      label.textContent = F('whisper_voice', 'for', {language: S.languageName(a.language).toLocaleLowerCase()});
    }
    const sel = row.querySelector('select');
    sel.textContent = '';
    const voices = Array.isArray(a.voices) ? a.voices.filter((v) => v && typeof v.id === 'string') : [];
    if (!voices.length) {
      const o = el('option', null, F('whisper_voice', 'none'));
      o.value = '';
      sel.appendChild(o);
      sel.disabled = true;
      return;
    }
    sel.disabled = ctx.locked('whisper_voice');
    for (const v of voices) {
      const parts = [typeof v.name === 'string' && v.name ? v.name : v.id];
      if (v.gender === 'female' || v.gender === 'male') parts.push(F('whisper_voice', 'gender.' + v.gender));
      if (v.system === true) parts.push(F('whisper_voice', 'system'));
      const o = el('option', null, parts.join(' · '));
      o.value = v.id;
      sel.appendChild(o);
    }
    sel.value = voices.some((v) => v.id === a.chosen) ? a.chosen : voices[0].id;
  }

  function voicesAgain(ctx) {
    const mine = ++voiceRequest;
    return Promise.resolve(ctx.flush()).then(() => root.invoke('whisper_voices')).then((a) => {
      if (mine !== voiceRequest) return;
      S.voiceAnswer = a && typeof a === 'object' ? a : {voices: []};
      drawVoices(ctx);
    }, () => {
      if (mine !== voiceRequest) return;
      S.voiceAnswer = {voices: []};
      drawVoices(ctx);
    });
  }

  kinds.voice = {
    render(r, ctx, box) {
      const sel = el('select', 'input');
      sel.id = 'c-' + r.key;
      sel.addEventListener('change', () => {
        const a = S.voiceAnswer;
        if (!a || !a.language) return;
        const map = Object.assign({}, ctx.s.whisper_voices && typeof ctx.s.whisper_voices === 'object' ?
          ctx.s.whisper_voices : {});
        map[a.language] = sel.value;
        ctx.change({whisper_voices: map});
      });
      box.appendChild(sel);
      setTimeout(() => drawVoices(ctx), 0);
    },
  };

  // ---- voice quality ----

  S.voiceJob = null;

  function voiceQualityLine(ctx, row) {
    const hint = row.querySelector('.srow-hint');
    if (!hint) return;
    if (S.voiceJob) {
      hint.textContent = S.voiceJob.line;
      hint.hidden = false;
    }
  }

  function endJob(ctx, error) {
    S.voiceJob = null;
    if (error !== undefined) ctx.message(F('voice_quality', 'failed', {error: error}), 6000);
    S.redrawRow(ctx, 'voice_quality');
  }

  function voiceQuality(ctx, quality, group) {
    const current = ctx.s.voice_quality === 'high' ? 'high' : 'fast';
    if (S.voiceJob || quality === current) {
      const keep = S.voiceJob ? S.voiceJob.quality : current;
      for (const b of group.querySelectorAll('button')) {
        b.setAttribute('aria-pressed', String(b.getAttribute('data-v') === keep));
      }
      return;
    }
    S.voiceJob = {quality: quality, line: F('voice_quality', 'checking')};
    S.redrawRow(ctx, 'voice_quality');
    root.invoke('voice_quality', {quality: quality}).catch((e) => {
      if (S.voiceJob) endJob(ctx, ctx.errorText(e));
    });
  }

  function voiceInstall(ctx, p) {
    if (!S.voiceJob || !p || typeof p !== 'object') return;
    const kind = p.kind || p.status || p.state;
    if (kind === 'progress') {
      const total = Number(p.total);
      S.voiceJob.line = p.step === 'download' && total > 0 ?
          F('voice_quality', 'downloading', {percent: Math.floor((Number(p.done) || 0) * 100 / total)}) :
          F('voice_quality', 'checking');
      const row = root.document.getElementById('row-voice_quality');
      if (row) voiceQualityLine(ctx, row);
    } else if (kind === 'done') {
      S.voiceJob = null;
      ctx.draw();
    } else if (kind === 'failed') {
      endJob(ctx, p.error === undefined ? '' : String(p.error));
    }
  }

  // ---- the glossary ----

  const READ_CODES = ['kind', 'large', 'packed', 'cells', 'empty', 'no_entries', 'too_many', 'xls',
    'locked'];

  function importReason(e) {
    const text = String(e && e.code ? e.code : e && e.message !== undefined ? e.message : e);
    if (text.startsWith('io:')) return F('glossary', 'import.io', {error: text.slice(3).trim()});
    if (READ_CODES.includes(text)) return F('glossary', 'import.errors.' + text);
    return F('glossary', 'import.errors.unreadable');
  }

  function columnNames() {
    const out = {};
    for (const k of ['source', 'target', 'note', 'also']) out[k] = F('glossary', 'columns.' + k);
    return out;
  }

  function refused(ctx, file, e) {
    const body = el('div');
    body.appendChild(el('p', 'sheet-reason', importReason(e)));
    body.appendChild(el('p', 'sheet-help', F('glossary', 'column_help')));
    S.sheet({title: F('glossary', 'import.refused', {file: file}), body: body,
      buttons: [{id: 'close', label: t('common.close'), style: 'pri'}]});
  }

  async function importFile(ctx, row) {
    const G = root.GlossaryFile;
    const path = await pickPath({filters: [{name: F('glossary', 'import.filter'),
      extensions: ['xlsx', 'csv', 'tsv', 'txt']}]});
    if (!path) return;
    const file = baseName(path);
    let read;
    try {
      const data = await root.invoke('glossary_file_read', {path: path});
      read = await G.readGlossaryFile(file, G.fromBase64(data), root.I18N && root.I18N.lang);
    } catch (e) {
      refused(ctx, file, e);
      return;
    }
    const current = G.entriesFromText(typeof ctx.s.glossary === 'string' ? ctx.s.glossary : '');
    const merged = G.mergeEntries(current, read.entries, 'merge');
    const replaced = G.mergeEntries(current, read.entries, 'replace');
    let mode = current.length ? 'merge' : 'replace';
    const body = el('div', 'import');
    body.appendChild(el('p', null, F('glossary', 'import.count', {count: read.entries.length, file: file})));
    const samples = el('table', 'import-samples');
    for (const e of read.entries.slice(0, 4)) {
      const tr = el('tr');
      tr.appendChild(el('td', null, e.source));
      tr.appendChild(el('td', null, e.target || '—'));
      tr.appendChild(el('td', null, e.note));
      samples.appendChild(tr);
    }
    body.appendChild(samples);
    if (read.entries.length > 4) {
      body.appendChild(el('p', 'import-more', F('glossary', 'import.more', {count: read.entries.length - 4})));
    }
    if (read.problems.length) {
      const list = el('ul', 'import-problems');
      for (const p of read.problems.slice(0, 3)) {
        list.appendChild(el('li', null, F('glossary', 'import.problem', {row: p.row,
          reason: F('glossary', 'import.reasons.' + p.reason)})));
      }
      body.appendChild(list);
      if (read.problems.length > 3) {
        body.appendChild(el('p', 'import-more', F('glossary', 'import.problems_more',
            {count: read.problems.length - 3})));
      }
    }
    if (current.length) {
      const cards = el('div', 'opts import-how');
      const card = (id, name, hint) => {
        const b = el('button', 'opt' + (mode === id ? ' on' : ''));
        b.type = 'button';
        b.setAttribute('data-mode', id);
        b.appendChild(el('span', 'opt-name', name));
        b.appendChild(el('span', 'opt-hint', hint));
        b.addEventListener('click', () => {
          mode = id;
          for (const x of cards.children) x.classList.toggle('on', x === b);
        });
        cards.appendChild(b);
      };
      card('merge', F('glossary', 'import.add'), F('glossary', 'import.counts',
          {added: merged.added, updated: merged.updated}));
      card('replace', F('glossary', 'import.replace'), F('glossary', 'import.replaces', {count: current.length}));
      body.appendChild(cards);
    }
    S.sheet({title: F('glossary', 'import.title'), body: body, cls: 'import-sheet', buttons: [
      {id: 'cancel', label: t('common.cancel'), style: 'ghost'},
      {id: 'import', label: F('glossary', 'import.go'), style: 'pri', action: () => {
        const result = mode === 'replace' ? replaced : merged;
        const text = G.textFromEntries(result.entries);
        const area = row.querySelector('textarea');
        if (area) area.value = text;
        ctx.change({glossary: text});
        ctx.flush();
        drawCount(ctx, row);
        if (mode === 'replace') {
          ctx.message(F('glossary', 'import.done', {count: read.entries.length}));
        } else {
          ctx.message(F('glossary', 'import.done', {count: merged.added + merged.updated}) + ' ' +
              F('glossary', 'import.counts', {added: merged.added, updated: merged.updated}));
        }
      }},
    ]});
  }

  async function exportFile(ctx) {
    const G = root.GlossaryFile;
    const d = dialog();
    if (!d) return;
    const entries = G.entriesFromText(typeof ctx.s.glossary === 'string' ? ctx.s.glossary : '');
    let path;
    try {
      path = await d.save({defaultPath: t('settings.glossary_file.file_name') + '.xlsx', filters: [
        {name: F('glossary', 'export.excel'), extensions: ['xlsx']},
        {name: F('glossary', 'export.csv'), extensions: ['csv']}]});
    } catch (e) {
      path = null;
    }
    if (!path) return;
    if (!/\.(xlsx|csv)$/i.test(path)) path += '.xlsx';
    const bytes = /\.csv$/i.test(path) ? G.writeCsv(entries, columnNames()) :
        G.writeXlsx(entries, columnNames(), F('glossary', 'label'));
    try {
      await root.invoke('glossary_file_write', {path: path, data: G.toBase64(bytes)});
      ctx.message(F('glossary', 'export.done', {count: entries.length, file: baseName(path)}), 6000);
    } catch (e) {
      ctx.message(ctx.errorText(e), 6000);
    }
  }

  function drawCount(ctx, row) {
    const G = root.GlossaryFile;
    const n = G ? G.entriesFromText(typeof ctx.s.glossary === 'string' ? ctx.s.glossary : '').length : 0;
    const count = row.querySelector('.gl-count');
    if (count) count.textContent = F('glossary', 'count', {count: n});
    const exp = row.querySelector('[data-tool="export"]');
    if (exp) exp.disabled = n === 0 || ctx.locked('glossary');
  }

  function suggestions(ctx, row) {
    const box = row.querySelector('.gl-suggest');
    if (!box) return Promise.resolve();
    const draw = (list) => {
      box.textContent = '';
      const items = Array.isArray(list) ? list.filter((x) => x && typeof x.term === 'string') : [];
      box.hidden = !items.length || ctx.locked('glossary');
      for (const sug of items) {
        const line = el('div', 'gl-sug');
        line.appendChild(el('span', 'gl-term', sug.term));
        const from = sug.from === 'meetings' ? F('glossary', 'suggest.meetings', {count: Number(sug.meetings) || 0}) :
            F('glossary', 'suggest.' + (sug.from === 'event' ? 'event' : 'material'));
        line.appendChild(el('span', 'gl-from', from));
        const add = button(F('glossary', 'suggest.add'), 'soft');
        add.addEventListener('click', async () => {
          await ctx.flush();
          try {
            const a = await root.invoke('glossary_suggestion_add', {term: sug.term});
            if (a && typeof a.glossary === 'string') {
              ctx.s.glossary = a.glossary;
              const area = row.querySelector('textarea');
              if (area) area.value = a.glossary;
              drawCount(ctx, row);
            }
            ctx.message(F('glossary', 'suggest.added', {term: sug.term}));
            draw(a && a.suggestions);
          } catch (e) {
            ctx.message(ctx.errorText(e));
          }
        });
        const no = button(F('glossary', 'suggest.not_now'), 'ghost');
        no.addEventListener('click', () => {
          root.invoke('glossary_suggestion_dismiss', {term: sug.term}).then(draw, () => {});
        });
        line.appendChild(add);
        line.appendChild(no);
        box.appendChild(line);
      }
    };
    return root.invoke('glossary_suggestions').then(draw, () => draw([]));
  }
  S.suggestionsAgain = (ctx) => {
    const row = root.document.getElementById('row-glossary');
    return row ? suggestions(ctx, row) : Promise.resolve();
  };

  kinds.glossary = {
    render(r, ctx, box, row) {
      row.classList.add('wide');
      const area = el('textarea', 'input gl-text');
      area.id = 'c-glossary';
      area.value = typeof ctx.s.glossary === 'string' ? ctx.s.glossary : '';
      area.placeholder = F('glossary', 'placeholder');
      area.addEventListener('input', () => {
        ctx.change({glossary: area.value}, ctx.DELAY.text);
        drawCount(ctx, row);
      });
      const tools = el('div', 'gl-tools');
      tools.appendChild(el('span', 'gl-count'));
      const imp = button(F('glossary', 'import.button'));
      imp.setAttribute('data-tool', 'import');
      imp.addEventListener('click', () => importFile(ctx, row));
      const exp = button(F('glossary', 'export.button'));
      exp.setAttribute('data-tool', 'export');
      exp.addEventListener('click', () => exportFile(ctx));
      tools.appendChild(imp);
      tools.appendChild(exp);
      const suggest = el('div', 'gl-suggest');
      suggest.hidden = true;
      box.appendChild(area);
      box.appendChild(tools);
      box.appendChild(suggest);
      drawCount(ctx, row);
      suggestions(ctx, row);
    },
    refresh(r, ctx, row) {
      drawCount(ctx, row);
    },
  };

  // ---- term packs ----

  kinds.packs = {
    render(r, ctx, box) {
      const chosen = () => (Array.isArray(ctx.s.term_packs) ? ctx.s.term_packs.filter((p) => typeof p === 'string') : []);
      const open = button('');
      open.id = 'c-term_packs';
      const label = () => {
        const n = chosen().length;
        open.textContent = n ? F('term_packs', 'count', {count: n}) : F('term_packs', 'none');
      };
      label();
      const list = el('div', 'checklist packs');
      list.hidden = true;
      const folder = button(F('term_packs', 'folder'), 'ghost');
      folder.addEventListener('click', () => ctx.quiet(root.invoke('glossary_open_folder')));
      const lang = (root.I18N && root.I18N.lang) || 'en';
      const draw = (packs) => {
        list.textContent = '';
        for (const p of Array.isArray(packs) ? packs : []) {
          if (!p || typeof p !== 'object') continue;
          if (p.error !== undefined && p.error !== null) {
            list.appendChild(el('p', 'pack-error', F('term_packs', 'error', {file: p.file || p.id || ''})));
            continue;
          }
          const item = el('label', 'check');
          const box2 = el('input');
          box2.type = 'checkbox';
          box2.value = String(p.id);
          box2.checked = chosen().includes(p.id);
          box2.addEventListener('change', () => {
            const ids = Array.from(list.querySelectorAll('input:checked')).map((x) => x.value);
            ctx.change({term_packs: ids});
            label();
          });
          item.appendChild(box2);
          const title = p.titles && typeof p.titles[lang] === 'string' ? p.titles[lang] : p.title || p.id;
          item.appendChild(el('span', 'pack-title', title));
          item.appendChild(el('span', 'pack-meta', F('term_packs', 'meta', {count: Number(p.entries) || 0,
            version: p.version === undefined ? '' : p.version})));
          if (p.session === true && !chosen().includes(p.id)) {
            item.appendChild(el('span', 'pack-session', F('term_packs', 'session')));
          }
          list.appendChild(item);
        }
      };
      open.addEventListener('click', () => {
        list.hidden = !list.hidden;
        if (!list.hidden) root.invoke('glossary_packs').then(draw, () => draw([]));
      });
      box.appendChild(open);
      box.appendChild(folder);
      box.appendChild(list);
    },
  };

  // ---- this meeting ----

  function termsLine(terms, most) {
    const list = Array.isArray(terms) ? terms.filter((x) => typeof x === 'string') : [];
    const shown = list.slice(0, most).join(', ') + (list.length > most ? ', …' : '');
    return {count: list.length, shown: shown};
  }

  kinds.material = {
    render(r, ctx, box, row) {
      row.classList.add('wide');
      const area = el('textarea', 'input');
      area.id = 'c-material';
      area.placeholder = F('material', 'placeholder');
      const line = el('p', 'tool-line');
      const use = button(F('material', 'use'), 'pri');
      const clear = button(F('material', 'clear'), 'ghost');
      const show = (terms) => {
        const l = termsLine(terms, 12);
        line.textContent = l.count ? F('material', 'taken', {count: l.count, terms: l.shown}) : '';
      };
      use.addEventListener('click', async () => {
        try {
          const a = await root.invoke('material_set', {text: area.value});
          area.value = '';
          show(a && a.terms);
        } catch (e) {
          ctx.message(ctx.errorText(e));
        }
        S.suggestionsAgain(ctx);
      });
      clear.addEventListener('click', async () => {
        await root.invoke('material_clear').catch(() => null);
        show([]);
        S.suggestionsAgain(ctx);
      });
      box.appendChild(area);
      const btns = el('div', 'gl-tools');
      btns.appendChild(use);
      btns.appendChild(clear);
      box.appendChild(btns);
      box.appendChild(line);
      root.invoke('material_terms').then((a) => show(a && a.terms), () => show([]));
    },
  };

  function eventCard(ctx, event) {
    const card = el('div', 'event-card');
    const lang = (root.I18N && root.I18N.lang) || 'en';
    const start = event.start && typeof event.start === 'object' ? event.start : {};
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(start.date || ''));
    let when = null;
    if (m) {
      const tm = /^(\d{1,2}):(\d{2})$/.exec(String(start.time || ''));
      if (tm && start.utc === true) {
        when = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +tm[1], +tm[2]));
      } else {
        when = new Date(+m[1], +m[2] - 1, +m[3], tm ? +tm[1] : 0, tm ? +tm[2] : 0);
      }
      const badge = el('div', 'event-day');
      badge.appendChild(el('span', 'event-month', new Intl.DateTimeFormat(lang, {month: 'short'}).format(when)));
      badge.appendChild(el('span', 'event-date', String(when.getDate())));
      card.appendChild(badge);
      const timed = !!tm;
      const text = new Intl.DateTimeFormat(lang, Object.assign({weekday: 'short', month: 'short', day: 'numeric'},
          timed ? {hour: 'numeric', minute: '2-digit'} : {})).format(when);
      card.appendChild(el('p', 'event-when', timed ? text : text + ' · ' + F('meeting_event', 'all_day')));
    }
    card.appendChild(el('p', 'event-title', typeof event.title === 'string' && event.title ? event.title :
      F('meeting_event', 'no_title')));
    const people = Array.isArray(event.attendees) ? event.attendees.filter((x) => typeof x === 'string') : [];
    if (people.length) {
      card.appendChild(el('p', 'event-people', people.slice(0, 6).join(', ') +
          (people.length > 6 ? ' ' + F('meeting_event', 'more', {count: people.length - 6}) : '')));
    }
    const l = termsLine(event.terms, 8);
    card.appendChild(el('p', 'event-terms', F('meeting_event', 'terms', {count: l.count, terms: l.shown})));
    return card;
  }

  function drawEvent(ctx, row, event) {
    const spot = row.querySelector('.event-spot');
    spot.textContent = '';
    const remove = row.querySelector('[data-tool="event-clear"]');
    remove.hidden = !event;
    if (event && typeof event === 'object') spot.appendChild(eventCard(ctx, event));
  }

  function eventFailed(ctx, e) {
    const code = ctx.errorText(e);
    const key = 'settings.fields.meeting_event.errors.' + code;
    ctx.message(root.has(key) ? t(key) : F('meeting_event', 'unreadable'), 4000);
  }

  async function openEvent(ctx, path) {
    const row = root.document.getElementById('row-meeting_event');
    try {
      const a = await root.invoke('material_event_open', {path: path});
      if (row) drawEvent(ctx, row, a && a.event);
    } catch (e) {
      eventFailed(ctx, e);
    }
    S.suggestionsAgain(ctx);
  }
  S.openEvent = openEvent;

  kinds.meeting_event = {
    render(r, ctx, box, row) {
      const open = button(F('meeting_event', 'open'));
      open.addEventListener('click', async () => {
        const path = await pickPath({filters: [{name: F('meeting_event', 'filter'), extensions: ['ics']}]});
        if (path) openEvent(ctx, path);
      });
      const remove = button(F('meeting_event', 'remove'), 'ghost');
      remove.setAttribute('data-tool', 'event-clear');
      remove.hidden = true;
      remove.addEventListener('click', async () => {
        await root.invoke('material_event_clear').catch(() => null);
        drawEvent(ctx, row, null);
        S.suggestionsAgain(ctx);
      });
      box.appendChild(open);
      box.appendChild(remove);
      const spot = el('div', 'event-spot');
      row.appendChild(spot);
      root.invoke('material_terms').then((a) => drawEvent(ctx, row, a && a.event), () => {});
    },
  };

  // ---- saved meetings ----

  kinds.notes_dir = {
    render(r, ctx, box, row) {
      const line = el('p', 'tool-line');
      row.querySelector('.srow-text').appendChild(line);
      let dir = '';
      root.invoke('notes_saving_status').then((a) => {
        dir = a && typeof a.dir === 'string' ? a.dir : '';
        line.textContent = dir;
      }, () => {});
      const change = button(F('notes_dir', 'change'));
      change.addEventListener('click', async () => {
        const path = await pickPath({directory: true, defaultPath: dir || undefined});
        if (!path) return;
        ctx.change({notes_dir: path});
        await ctx.flush();
        S.redrawRow(ctx, 'notes_dir');
      });
      const open = button(F('notes_dir', 'open'), 'ghost');
      open.addEventListener('click', () => {
        // A phone has one window: the saved meetings come as the settings' next page.
        if (ctx.phone) root.openSavedFromSettings(ctx.noList, root);
        else ctx.quiet(root.invoke('open_window', {label: 'saved'}));
      });
      box.appendChild(change);
      box.appendChild(open);
    },
  };

  function keepChoices(cap) {
    const all = ['7', '30', '90'];
    if (cap === null) return ['forever'].concat(all);
    return all.filter((d) => Number(d) < cap).concat([String(cap)]);
  }

  function keepShown(stored, cap) {
    if (cap === null) return ['forever', '7', '30', '90'].includes(stored) ? stored : 'forever';
    const n = Number(stored);
    if (stored === 'forever' || !(n > 0) || n > cap) return String(cap);
    return String(stored);
  }

  kinds.keep = {
    render(r, ctx, box, row) {
      const cap = S.keepCap(ctx.caps);
      const values = keepChoices(cap);
      const shown = keepShown(typeof ctx.s.notes_keep === 'string' ? ctx.s.notes_keep : 'forever', cap);
      const line = el('p', 'tool-line');
      row.querySelector('.srow-text').appendChild(line);
      const label = (v) => (v === 'forever' ? F('notes_keep', 'forever') : F('notes_keep', 'days', {count: Number(v)}));
      const group = el('div', 'seg');
      group.id = 'c-notes_keep';
      const mark = (v) => {
        for (const b of group.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.getAttribute('data-v') === v));
      };
      const retention = () => root.invoke('saved_notes_retention').then((a) => {
        const x = a && a.expired;
        if (x && Number(x.count) > 0) {
          const when = new Intl.DateTimeFormat((root.I18N && root.I18N.lang) || 'en',
              {dateStyle: 'medium'}).format(new Date(Number(x.at)));
          line.textContent = F('notes_keep', 'deleted', {count: Number(x.count), days: x.days, when: when});
        }
      }, () => {});
      for (const v of values) {
        const b = el('button', null, label(v));
        b.type = 'button';
        b.setAttribute('data-v', v);
        b.addEventListener('click', async () => {
          const before = keepShown(typeof ctx.s.notes_keep === 'string' ? ctx.s.notes_keep : 'forever', cap);
          if (v === before) return;
          mark(v);
          if (v !== 'forever') {
            let count = 0;
            try {
              count = Number(await root.invoke('saved_notes_older_than', {days: Number(v)})) || 0;
            } catch (e) {
              count = 0;
            }
            if (count > 0) {
              const answer = await S.sheet({title: F('notes_keep', 'confirm', {count: count}), buttons: [
                {id: 'keep', label: F('notes_keep', 'keep_them'), style: 'ghost'},
                {id: 'delete', label: F('notes_keep', 'delete', {count: count}), style: 'pri'}]}).done;
              if (answer !== 'delete') {
                mark(before);
                return;
              }
            }
          }
          ctx.change({notes_keep: v});
          await ctx.flush();
          retention();
        });
        group.appendChild(b);
      }
      mark(shown);
      box.appendChild(group);
      retention();
    },
  };

  kinds.subtitles = {
    render(r, ctx, box, row) {
      const open = button(F('saved_subtitles', 'open'), 'ghost');
      open.addEventListener('click', () => ctx.quiet(root.invoke('saved_notes_open_folder')));
      box.appendChild(open);
      const list = el('div', 'sub-list');
      row.appendChild(list);
      const lang = (root.I18N && root.I18N.lang) || 'en';
      const draw = (a) => {
        list.textContent = '';
        const sessions = a && Array.isArray(a.sessions) ? a.sessions.filter((x) => x && x.id !== undefined) : [];
        if (!sessions.length) {
          list.appendChild(el('p', 'tool-line', F('saved_subtitles', 'none')));
          return;
        }
        for (const x of sessions) {
          const line = el('div', 'sub-item');
          const when = new Intl.DateTimeFormat(lang, {dateStyle: 'medium', timeStyle: 'short'})
              .format(new Date(Number(x.started) || 0));
          const l = x.languages || {};
          line.appendChild(el('span', 'sub-when', when));
          line.appendChild(el('span', 'sub-langs', S.languageName(l.source) + ' → ' + S.languageName(l.target)));
          line.appendChild(el('span', 'sub-count', F('saved_subtitles', 'cues', {count: Number(x.cues) || 0})));
          const del = button(F('saved_subtitles', 'delete'), 'ghost');
          del.addEventListener('click', async () => {
            const answer = await S.sheet({title: F('saved_subtitles', 'confirm'), buttons: [
              {id: 'keep', label: t('common.cancel'), style: 'ghost'},
              {id: 'delete', label: F('saved_subtitles', 'delete'), style: 'pri'}]}).done;
            if (answer !== 'delete') return;
            await root.invoke('saved_subtitles_delete', {id: x.id}).catch((e) => ctx.message(ctx.errorText(e)));
            ask();
          });
          line.appendChild(del);
          list.appendChild(line);
        }
      };
      const ask = () => root.invoke('saved_subtitles_list').then(draw, () => draw(null));
      ask();
    },
  };

  // ---- dropping calendar files ----

  function dropped(ctx, payload) {
    const p = payload || {};
    const paths = Array.isArray(p.paths) ? p.paths.filter((x) => typeof x === 'string') : [];
    const ics = paths.filter((x) => /\.ics$/i.test(x));
    const hint = root.document.getElementById('drop-hint');
    if (p.type === 'over' || p.type === 'enter') {
      if (hint) hint.hidden = !ics.length;
      return;
    }
    if (hint) hint.hidden = true;
    if (p.type !== 'drop') return;
    if (!ics.length) {
      ctx.message(F('meeting_event', 'not_ics'), 4000);
      return;
    }
    ctx.openPage('translation', 'meeting_event');
    openEvent(ctx, ics[0]);
  }

  S.tools = Object.assign(S.tools || {}, {
    voicesAgain, voiceQuality, voiceQualityLine, keepChoices, keepShown, importReason,
    async start(ctx) {
      ctx.quiet(root.listen('voice-install', (e) => voiceInstall(ctx, e && e.payload)));
      ctx.quiet(root.listen('file-drop', (e) => dropped(ctx, e && e.payload)));
      if (S.system) await S.system.start(ctx);
    },
    async afterDraw(ctx) {
      voicesAgain(ctx);
      if (S.system) await S.system.afterDraw(ctx);
    },
  });
  if (typeof module === 'object' && module.exports) module.exports = S;
})(typeof window !== 'undefined' ? window : globalThis);
