// The setup window's models step: what the chosen settings need with its size and disk
// need, the machine's warnings, one install with a progress bar per file, pause, cancel
// (which deletes what was partly downloaded) and the installer's errors in words.

(function (root) {
  'use strict';

  const S = root.SetupPage = root.SetupPage || {};
  const MAIN_ROLES = ['recognizer', 'translator', 'speaker', 'endpoint'];
  const WORDED_FAILURES = ['network', 'checksum', 'disk', 'folder'];
  const WARNINGS = ['no_avx2', 'low_ram', 'busy_ram', 'low_disk'];

  function list(v) {
    return Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : [];
  }

  // Captions heard in a language the Whisper family recognises need its model.
  function needsWhisper(settings, caps) {
    const pair = root.pairOf(settings, caps);
    return !!(pair && pair.identifies);
  }

  function whisperOnCpu(server) {
    const build = String(server.build || '');
    return build === 'cpu' || build === 'metal' || (server.small_gpu === true && build.startsWith('cuda'));
  }

  // The components an install for these settings brings, in the installer's order.
  function wanted(answer, settings, caps) {
    const components = list(answer && answer.components);
    const byRole = (role) => components.find((c) => c.role === role);
    const server = answer && answer.server && typeof answer.server === 'object' ? answer.server : {};
    const out = MAIN_ROLES.map(byRole);
    out.push(list(answer && answer.servers).find((c) => c.build === server.build));
    if (needsWhisper(settings, caps)) {
      out.push(byRole('recognizer-korean'));
      if (whisperOnCpu(server)) out.push(byRole('recognizer-korean-cpu'));
    }
    return out.filter(Boolean);
  }

  // One row a file of the components still to install, with where it stands.
  function fileRows(components) {
    const rows = [];
    for (const c of components) {
      if (c.ready === true) continue;
      const names = Array.isArray(c.files) ? c.files : [];
      const sizes = Array.isArray(c.file_sizes) ? c.file_sizes : [];
      names.forEach((name, i) => rows.push({component: c.id, name: String(name),
        size: Number(sizes[i]) || 0, state: 'waiting', step: null, fraction: 0}));
    }
    return rows;
  }

  // Follows the installer's reports. It works through one file at a time, so a report of
  // another file means the one before finished: a copied, downloaded or unpacked file is
  // then in place; a file in place whose check ended may still differ and be fetched
  // again, so it is only "checked" until every download is through. Within a phase
  // "done" counts the bytes of the files before this one as well; the search for
  // reusable files reports each file by itself.
  function takeProgress(m, p) {
    const row = m.rows.find((r) => r.name === p.file && r.state !== 'done') ||
        m.rows.find((r) => r.name === p.file);
    if (!row) return m;
    if (p.step === 'unpack') {
      // Archives are unpacked only once every download matched.
      for (const r of m.rows) if (r.state === 'checked' || (r.state === 'active' && r.step !== 'unpack')) finish(r);
    }
    if (!m.phase || m.phase.step !== p.step) {
      for (const r of m.rows) if (r.state === 'active' && r !== row) passed(r);
      m.phase = {step: p.step, file: null, base: 0};
    }
    if (m.phase.file !== p.file) {
      const before = m.rows.find((r) => r.name === m.phase.file && r.state === 'active');
      if (before) {
        m.phase.base += before.size;
        if (before !== row) passed(before);
      }
      m.phase.file = p.file;
    }
    const done = Number(p.done) || 0;
    const position = Number(p.total) === row.size ? done : done - m.phase.base;
    row.state = 'active';
    row.step = p.step;
    if (p.step === 'unpack') row.fraction = null;
    else if (p.step === 'reuse') row.fraction = 1;
    else row.fraction = row.size > 0 ? Math.min(1, Math.max(0, position / row.size)) : 1;
    return m;
  }

  // The installer went on from this file, so its step ended well.
  function passed(row) {
    if (row.step === 'check') {
      row.state = 'checked';
      row.step = null;
      row.fraction = 1;
    } else if (row.step) {
      finish(row);
    }
  }

  // The file an install failed on: the one its error names, else the one it was at. A
  // failure without a kind came after every file was in place (the settings were not
  // saved).
  function takeFailure(m, p) {
    if (!p.kind) {
      for (const r of m.rows) finish(r);
      return m;
    }
    const text = typeof p.error === 'string' ? p.error : '';
    const named = /^(?:checksum mismatch: |cannot unpack )(.+?)(?:: .*)?$/.exec(text);
    const row = (named && m.rows.find((r) => r.name === named[1] && r.state !== 'done')) ||
        m.rows.find((r) => r.state === 'active' && r.name === (m.phase && m.phase.file));
    for (const r of m.rows) if (r.state === 'active' && r !== row) passed(r);
    if (!row) return m;
    row.state = p.kind === 'checksum' ? 'refused' : 'failed';
    row.step = null;
    row.fraction = 0;
    return m;
  }

  function finish(row) {
    row.state = 'done';
    row.step = null;
    row.fraction = 1;
  }

  // Which words the page has for an installer failure.
  function failureWords(outcome) {
    const kind = outcome && WORDED_FAILURES.includes(outcome.kind) ? outcome.kind : 'other';
    return 'setup.install.failed.' + kind;
  }

  const models = {
    start(ctx) {
      const $ = ctx.$;
      ctx.install = {answer: null, state: 'loading', rows: [], phase: null, error: null,
        cancelling: false, preview: false, dir: null, warnings: []};
      ctx.quiet(root.listen('install', (e) => models.take(ctx, e && e.payload)));
      $('install').addEventListener('click', () => models.install(ctx));
      $('pause').addEventListener('click', () => models.pause(ctx));
      $('cancel').addEventListener('click', () => models.cancel(ctx));
      $('folder').addEventListener('click', () => models.chooseFolder(ctx));
    },

    enter(ctx) {
      if (ctx.install.state !== 'running') models.refresh(ctx);
    },

    ready(ctx) {
      const m = ctx.install;
      if (m.state === 'running') return false;
      return (m.state === 'done' && m.preview) || !!(m.answer && m.answer.configured === true);
    },

    async refresh(ctx) {
      const m = ctx.install;
      const first = !m.answer;
      if (first) m.state = 'loading';
      models.redraw(ctx);
      let answer = null;
      try {
        answer = await root.invoke('models', {dir: m.dir});
      } catch (e) {
        if (!m.answer) {
          m.state = 'unavailable';
          m.error = {text: ctx.t('setup.install.unavailable', {error: ctx.errorText(e)})};
        }
        models.redraw(ctx);
        return;
      }
      if (!answer || typeof answer !== 'object') return;
      m.answer = answer;
      if (m.state === 'loading' || m.state === 'unavailable') m.state = 'idle';
      // After an install its rows stay as it left them.
      if (m.state === 'idle') m.rows = fileRows(wanted(answer, ctx.s, ctx.caps));
      models.redraw(ctx);
      ctx.drawNav();
      models.settleFocus(ctx);
      root.invoke('system_check', {dir: answer.dir}).then((a) => {
        m.warnings = list(a && a.warnings).filter((w) => WARNINGS.includes(w.kind));
        models.drawWarnings(ctx);
      }, () => {});
    },

    async chooseFolder(ctx) {
      const d = root.__LUMRA__ && root.__LUMRA__.dialog;
      if (!d || ctx.install.state === 'running') return;
      const dir = ctx.install.answer ? ctx.install.answer.dir : undefined;
      const picked = await d.open({directory: true, defaultPath: dir}).catch(() => null);
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (typeof path !== 'string' || !path) return;
      ctx.install.dir = path;
      ctx.install.answer = null;
      models.refresh(ctx);
    },

    async install(ctx) {
      const m = ctx.install;
      const a = m.answer;
      if (!a || m.state === 'running') return;
      m.rows = fileRows(wanted(a, ctx.s, ctx.caps));
      Object.assign(m, {state: 'running', phase: null, error: null, cancelling: false, preview: false});
      models.redraw(ctx);
      ctx.drawNav();
      try {
        await root.invoke('install', {dir: a.dir, server: String((a.server || {}).build || ''),
          fallback: false, korean: needsWhisper(ctx.s, ctx.caps), voices: [], reuse: []});
      } catch (e) {
        m.state = 'failed';
        m.error = {text: ctx.t('setup.install.refused', {error: ctx.errorText(e)})};
        models.redraw(ctx);
        ctx.drawNav();
      }
    },

    // Pause keeps what is downloaded for a later install to resume.
    pause(ctx) {
      if (ctx.install.state === 'running') ctx.quiet(root.invoke('install_cancel'));
    },

    // Cancel also deletes what was partly downloaded, once the install has stopped.
    cancel(ctx) {
      const m = ctx.install;
      if (m.state === 'running') {
        m.cancelling = true;
        ctx.quiet(root.invoke('install_cancel'));
      } else if (m.state === 'paused') {
        models.discard(ctx);
      }
    },

    async discard(ctx) {
      const m = ctx.install;
      try {
        await root.invoke('install_discard', {dir: m.answer ? m.answer.dir : ''});
        m.state = 'cancelled';
        m.rows = fileRows(wanted(m.answer, ctx.s, ctx.caps));
      } catch (e) {
        m.state = 'paused';
        m.error = {text: ctx.errorText(e)};
      }
      models.redraw(ctx);
      models.refresh(ctx);
    },

    // An "install" event: a progress report or the job's one outcome.
    take(ctx, p) {
      const m = ctx.install;
      if (!p || typeof p !== 'object' || m.state !== 'running') return;
      if (p.state === 'progress') {
        takeProgress(m, p);
        models.drawRows(ctx);
        return;
      }
      if (p.state === 'done') {
        for (const r of m.rows) finish(r);
        m.state = 'done';
        m.preview = p.preview === true;
        // A job says "done" once the settings name what it put in place: the user may go on
        // (and the keyboard moves to Next) now, not once the models are read again.
        if (m.answer && !m.preview) m.answer = Object.assign({}, m.answer, {configured: true});
        models.refresh(ctx);
      } else if (p.state === 'cancelled') {
        for (const r of m.rows) if (r.state === 'active') r.step = null;
        m.state = 'paused';
        if (m.cancelling) {
          m.cancelling = false;
          models.discard(ctx);
          return;
        }
      } else if (p.state === 'failed') {
        m.state = 'failed';
        takeFailure(m, p);
        const detail = typeof p.error === 'string' && p.error ? p.error : '';
        m.error = {text: ctx.t(failureWords(p)),
          detail: detail ? ctx.t('setup.install.detail', {error: detail}) : ''};
      }
      models.redraw(ctx);
      ctx.drawNav();
      models.settleFocus(ctx);
    },

    redraw(ctx) {
      models.drawParts(ctx);
      models.drawRows(ctx);
      models.drawWarnings(ctx);
      models.drawState(ctx);
    },

    drawParts(ctx) {
      const $ = ctx.$;
      const m = ctx.install;
      const a = m.answer;
      $('models-where').textContent = a ? ctx.t('setup.install.where', {dir: String(a.dir || '')}) : '';
      $('folder').hidden = !a;
      $('folder').disabled = m.state === 'running';
      const box = $('parts');
      box.textContent = '';
      const parts = a ? wanted(a, ctx.s, ctx.caps) : [];
      for (const c of parts) {
        const li = ctx.doc.createElement('li');
        li.className = 'part' + (c.ready === true ? ' ready' : '');
        li.setAttribute('data-component', String(c.id));
        li.innerHTML = '<div class="part-head"><span class="part-name"></span>' +
            '<span class="part-size"></span></div><ul class="files"></ul>';
        li.querySelector('.part-name').textContent = String(c.name || c.id);
        li.querySelector('.part-size').textContent = c.ready === true ?
          ctx.t('setup.install.in_place') :
          ctx.t('setup.install.part_size', {size: root.bytes(c.size)});
        box.appendChild(li);
      }
      const missing = parts.filter((c) => c.ready !== true);
      const sum = (key) => missing.reduce((n, c) => n + (Number(c[key]) || 0), 0);
      let totals = '';
      if (a && !missing.length) totals = ctx.t('setup.install.all_ready');
      else if (a && typeof a.free === 'number') {
        totals = ctx.t('setup.install.total', {size: root.bytes(sum('size')),
          disk: root.bytes(sum('disk')), free: root.bytes(a.free)});
      } else if (a) {
        totals = ctx.t('setup.install.total_unknown', {size: root.bytes(sum('size')),
          disk: root.bytes(sum('disk'))});
      }
      $('totals').textContent = totals;
    },

    drawRows(ctx) {
      const m = ctx.install;
      for (const li of ctx.$('parts').children) {
        const id = li.getAttribute('data-component');
        const files = li.querySelector('.files');
        files.textContent = '';
        for (const r of m.rows.filter((x) => x.component === id)) {
          const item = ctx.doc.createElement('li');
          item.className = 'file';
          item.setAttribute('data-state', r.state);
          item.innerHTML = '<span class="file-name"></span><span class="file-step"></span>' +
              '<span class="prog" role="progressbar" aria-valuemin="0" aria-valuemax="100">' +
              '<i></i></span>';
          item.querySelector('.file-name').textContent = r.name;
          const word = r.state === 'active' ? r.step || 'waiting' : r.state;
          item.querySelector('.file-step').textContent = ctx.t('setup.install.step.' + word);
          const bar = item.querySelector('.prog');
          bar.setAttribute('aria-label', r.name);
          if (r.fraction === null) {
            bar.classList.add('busy');
          } else {
            const pct = Math.round(r.fraction * 100);
            bar.setAttribute('aria-valuenow', String(pct));
            bar.firstChild.style.width = pct + '%';
          }
          files.appendChild(item);
        }
      }
    },

    drawWarnings(ctx) {
      const box = ctx.$('warnings');
      box.textContent = '';
      for (const w of ctx.install.warnings) {
        const li = ctx.doc.createElement('li');
        li.innerHTML = '<span class="ico" aria-hidden="true">' + root.icon('warn') + '</span><span></span>';
        li.lastChild.textContent = ctx.t('system.' + w.kind, {gb: Number(w.gb) || 0});
        box.appendChild(li);
      }
    },

    drawState(ctx) {
      const $ = ctx.$;
      const m = ctx.install;
      const words = {loading: 'setup.install.loading', running: 'setup.install.running',
        paused: 'setup.install.paused', cancelled: 'setup.install.cancelled',
        done: m.preview ? 'setup.install.preview' : 'setup.install.done'};
      let state = words[m.state] ? ctx.t(words[m.state]) : '';
      if (m.state === 'idle' && m.answer && !models.ready(ctx)) state = ctx.t('setup.install.needed');
      $('install-state').textContent = state;
      const failed = (m.state === 'failed' || m.state === 'unavailable' || m.state === 'paused') && m.error;
      $('install-error').hidden = !failed;
      $('install-error').textContent = failed ? [m.error.text, m.error.detail].filter(Boolean).join('\n') : '';
      const missing = m.answer ? wanted(m.answer, ctx.s, ctx.caps).some((c) => c.ready !== true) : false;
      const showInstall = !!m.answer && ['idle', 'failed', 'paused', 'cancelled'].includes(m.state) &&
          (missing || m.state !== 'idle');
      const focused = ctx.doc.activeElement;
      $('install').hidden = !showInstall;
      $('install').textContent = ctx.t(m.state === 'paused' ? 'setup.install.resume' :
        m.state === 'failed' ? 'setup.install.retry' : 'setup.install.start');
      $('pause').hidden = m.state !== 'running';
      $('cancel').hidden = m.state !== 'running' && m.state !== 'paused';
      // A button that went away keeps the keyboard's place on the step; when the install
      // ended, that place is Next once the step lets the user go on.
      if (focused && focused.closest && focused.closest('.install-btns') && focused.hidden) {
        const to = ['install', 'pause', 'cancel', 'next'].map($).find((b) => !b.hidden && !b.disabled);
        if (to) to.focus();
        else m.refocus = true;
      }
    },

    settleFocus(ctx) {
      const m = ctx.install;
      const next = ctx.$('next');
      if (!m.refocus || next.disabled) return;
      m.refocus = false;
      if (ctx.step === 'models') next.focus();
    },
  };

  S.models = models;
  Object.assign(S, {wanted, fileRows, takeProgress, takeFailure, failureWords});
  if (typeof module === 'object' && module.exports) module.exports = S;
})(typeof window !== 'undefined' ? window : globalThis);
