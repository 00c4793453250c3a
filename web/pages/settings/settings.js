// The settings window's frame: loading, saving each change as a small patch, following
// changes made elsewhere, the pages and their rows, the fragment and the search.

(function (root) {
  'use strict';

  const S = root.SettingsPage = root.SettingsPage || {};
  const DELAY = {click: 0, slider: 250, text: 600};
  const FLASH_MS = 1600;
  const MESSAGE_MS = 5000;

  function fold(text) {
    return String(text === undefined || text === null ? '' : text).normalize('NFKC').toLowerCase()
        .replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
  }

  function errorText(e) {
    return e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
  }

  // A text of the row's own keys, or nothing when the pack has none.
  function fieldText(key, sub, vars) {
    const k = 'settings.fields.' + key + '.' + sub;
    return root.has(k) ? root.t(k, vars) : '';
  }

  function rowWords(r, s, caps, pageTitle, groupTitle) {
    const words = [fieldText(r.key, 'label'), fieldText(r.key, 'hint'), fieldText(r.key, 'more'),
      fieldText(r.key, 'for'), fieldText(r.key, 'placeholder'), groupTitle, pageTitle,
      r.key.replace(/_/g, ' ')];
    if (r.kind !== 'select' && r.kind !== 'ui_language') {
      const options = typeof r.options === 'function' ? r.options(s, caps) : r.options || [];
      for (const o of options) words.push(fieldText(r.key, 'options.' + o), fieldText(r.key, 'option_hints.' + o));
    }
    if (r.kind === 'modes') {
      for (const id of root.MODE_IDS) {
        words.push(fieldText('profile', 'options.' + id), fieldText('profile', 'option_hints.' + id));
      }
    }
    return fold(words.join(' '));
  }

  // Every word of the query in the row's words; rows that do not apply now are not searched.
  function searchRows(query, s, caps) {
    const q = fold(query).split(' ').filter(Boolean);
    if (!q.length) return [];
    const out = [];
    for (const p of S.PAGES) {
      const pageTitle = root.t('settings.pages.' + p.id + '.title');
      for (const g of p.groups) {
        const groupTitle = root.t('settings.groups.' + g.id);
        for (const r of g.rows) {
          if (!S.visible(r, s, caps)) continue;
          const words = rowWords(r, s, caps, pageTitle, groupTitle);
          if (q.every((w) => words.includes(w))) out.push(r);
        }
      }
    }
    return out;
  }

  function parseFragment(hash) {
    const h = decodeURIComponent(String(hash || '').replace(/^#/, ''));
    const [page, key] = h.split('--');
    const p = S.PAGES.find((x) => x.id === page);
    return {page: p ? p.id : null, key: key && S.rowOf(key) ? key : null};
  }

  function mount() {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const ctx = S.ctx = {
      s: {}, caps: {}, pending: {}, timer: null, page: 'general', query: '', lang: null,
      t: root.t, esc: root.esc, invoke: (name, args) => root.invoke(name, args),
    };

    const quiet = (p) => Promise.resolve(p).catch(() => {});
    ctx.quiet = quiet;
    ctx.message = (text, ms) => root.appToast(text, ms === undefined ? 4000 : ms);
    ctx.errorText = errorText;
    ctx.fieldText = fieldText;
    ctx.locked = (key) => {
      const locked = ctx.caps.policy && Array.isArray(ctx.caps.policy.locked) ? ctx.caps.policy.locked : [];
      return locked.includes(key);
    };

    // ---- saving ----

    function send() {
      clearTimeout(ctx.timer);
      ctx.timer = null;
      const patch = ctx.pending;
      ctx.pending = {};
      if (!Object.keys(patch).length) return Promise.resolve();
      return root.invoke('save_settings', {patch: patch}).then((answer) => {
        if (answer && answer.restarting === true) ctx.message(root.t('settings.restarting'));
      }, (e) => ctx.message(root.t('settings.save_failed', {error: errorText(e)}), MESSAGE_MS));
    }
    ctx.flush = send;

    // Stores the change at once; the timer sends whatever is pending as one patch.
    ctx.change = (patch, delay) => {
      for (const [k, v] of Object.entries(patch)) {
        ctx.s[k] = v;
        ctx.pending[k] = v;
      }
      clearTimeout(ctx.timer);
      const ms = typeof delay === 'number' ? delay : DELAY.click;
      ctx.timer = setTimeout(send, ms);
      refresh();
      if (S.preview) S.preview.draw(ctx);
      for (const k of Object.keys(patch)) {
        if (S.voiceKeys && S.voiceKeys.includes(k) && S.tools) S.tools.voicesAgain(ctx);
      }
    };
    ctx.DELAY = DELAY;

    // ---- drawing ----

    function pageVisible(p) {
      return p.groups.some((g) => g.rows.some((r) => S.visible(r, ctx.s, ctx.caps)));
    }

    function rowElement(r) {
      const el = doc.createElement('div');
      el.className = 'srow';
      el.id = 'row-' + r.key;
      el.setAttribute('data-key', r.key);
      const kind = S.kinds[r.kind] || S.kinds.toggle;
      const head = doc.createElement('div');
      head.className = 'srow-main';
      const text = doc.createElement('div');
      text.className = 'srow-text';
      const label = doc.createElement('label');
      label.className = 'srow-label';
      label.htmlFor = 'c-' + r.key;
      label.textContent = kind.label ? kind.label(r, ctx) : fieldText(r.key, 'label');
      text.appendChild(label);
      const hint = doc.createElement('p');
      hint.className = 'srow-hint';
      text.appendChild(hint);
      head.appendChild(text);
      const control = doc.createElement('div');
      control.className = 'srow-ctl';
      head.appendChild(control);
      el.appendChild(head);
      const note = doc.createElement('p');
      note.className = 'srow-note';
      note.hidden = true;
      el.appendChild(note);
      kind.render(r, ctx, control, el);
      decorate(r, el);
      return el;
    }

    // Hint, note, lock and whether the row applies, set again after every change.
    function decorate(r, el) {
      const s = ctx.s;
      el.hidden = !S.applies(r, s, ctx.caps);
      const locked = ctx.locked(r.key);
      el.classList.toggle('locked', locked);
      if (locked) {
        for (const c of el.querySelectorAll('input, select, textarea, button')) {
          c.disabled = true;
          c.tabIndex = -1;
        }
      }
      const hint = el.querySelector('.srow-hint');
      let hintText = '';
      if (locked) hintText = root.t('settings.locked');
      else if ((r.keepsHint || r.sends) && !(S.kinds[r.kind] && S.kinds[r.kind].ownHint)) {
        hintText = fieldText(r.key, 'hint');
      }
      hint.textContent = hintText;
      hint.hidden = !hintText;
      const note = el.querySelector('.srow-note');
      const n = S.noteOf(r, s, ctx.caps);
      const vars = r.key === 'whisper' ? {language: S.languageName(S.voiceLanguage(ctx))} :
          r.key === 'notes_keep' ? {count: S.keepCap(ctx.caps)} : undefined;
      note.textContent = n ? fieldText(r.key, n, vars) : '';
      note.hidden = !n;
      const kind = S.kinds[r.kind];
      if (kind && kind.refresh) kind.refresh(r, ctx, el);
    }

    function refresh() {
      for (const el of doc.querySelectorAll('.srow[data-key]')) {
        const r = S.rowOf(el.getAttribute('data-key'));
        if (r) decorate(r, el);
      }
      for (const g of doc.querySelectorAll('.sgroup')) {
        g.hidden = !Array.from(g.querySelectorAll('.srow')).some((x) => !x.hidden);
      }
      drawSidebar();
    }
    ctx.refresh = refresh;
    ctx.buildRow = rowElement;

    function groupElement(g, titled, rows) {
      const box = doc.createElement('section');
      box.className = 'sgroup';
      box.setAttribute('data-group', g.id);
      if (titled) {
        const h = doc.createElement('h3');
        h.className = 'sgroup-title';
        h.textContent = root.t('settings.groups.' + g.id);
        box.appendChild(h);
      }
      const card = doc.createElement('div');
      card.className = 'scard';
      for (const r of rows) card.appendChild(rowElement(r));
      box.appendChild(card);
      return box;
    }

    function here(r) {
      return S.shownHere(r, ctx.s, ctx.caps);
    }

    function drawPage() {
      const main = $('content');
      main.textContent = '';
      const p = S.PAGES.find((x) => x.id === ctx.page) || S.PAGES[0];
      const h = doc.createElement('h2');
      h.className = 'spage-title';
      h.textContent = root.t('settings.pages.' + p.id + '.title');
      main.appendChild(h);
      if (p.id === 'captions' && S.preview) {
        main.appendChild(S.preview.card(ctx));
        S.preview.draw(ctx);  // a new card: nothing else draws it before the next change
      }
      const groups = p.groups.filter((g) => g.rows.some(here));
      const titled = groups.length > 1;
      const everyday = groups.filter((g) => !g.advanced);
      const advanced = groups.filter((g) => g.advanced);
      for (const g of everyday) main.appendChild(groupElement(g, titled, g.rows.filter(here)));
      if (advanced.length) {
        const link = doc.createElement('button');
        link.type = 'button';
        link.className = 'adv-link';
        link.id = 'advanced-link';
        link.setAttribute('aria-expanded', ctx.s.show_advanced === true ? 'true' : 'false');
        link.textContent = root.t('settings.pages.advanced.title');
        link.addEventListener('click', () => {
          ctx.change({show_advanced: ctx.s.show_advanced !== true});
          draw();
        });
        main.appendChild(link);
        if (ctx.s.show_advanced === true) {
          for (const g of advanced) main.appendChild(groupElement(g, titled, g.rows.filter(here)));
        }
      }
    }

    function drawSearch() {
      const main = $('content');
      main.textContent = '';
      const found = searchRows(ctx.query, ctx.s, ctx.caps);
      const h = doc.createElement('h2');
      h.className = 'spage-title search-head';
      const count = found.length;
      h.textContent = count === 0 ? root.t('settings.search_none', {query: ctx.query}) :
          root.t('settings.search_found', {count: count, query: ctx.query});
      main.appendChild(h);
      for (const p of S.PAGES) {
        const rows = found.filter((r) => r.page === p.id);
        if (!rows.length) continue;
        const link = doc.createElement('button');
        link.type = 'button';
        link.className = 'result-page';
        link.textContent = root.t('settings.pages.' + p.id + '.title');
        link.addEventListener('click', () => openPage(p.id));
        main.appendChild(link);
        const g = {id: 'results-' + p.id};
        main.appendChild(groupElement(g, false, rows));
      }
      ctx.found = found;
    }

    function drawSidebar() {
      const nav = $('sidebar');
      const found = ctx.query ? (ctx.found || []) : null;
      nav.textContent = '';
      for (const p of S.PAGES) {
        if (!pageVisible(p)) continue;
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = 'nav' + (p.id === ctx.page && !ctx.query ? ' on' : '') + (p.id === 'about' ? ' foot' : '');
        b.setAttribute('data-page', p.id);
        b.innerHTML = root.icon(p.icon) + '<span></span>';
        b.querySelector('span').textContent = p.id === 'about' ?
            root.t('settings.about_version', {version: ctx.caps.version || ''}) :
            root.t('settings.pages.' + p.id + '.title');
        if (found) {
          const n = found.filter((r) => r.page === p.id).length;
          const c = doc.createElement('span');
          c.className = 'nav-count';
          c.textContent = String(n);
          b.appendChild(c);
          b.classList.toggle('dim', n === 0);
        }
        b.addEventListener('click', () => openPage(p.id));
        nav.appendChild(b);
      }
    }

    function draw() {
      if (ctx.query) drawSearch();
      else drawPage();
      refresh();
      if (phone) phoneDrawn();
    }
    ctx.draw = draw;

    // ---- on a phone: the list of pages, or one page over it; no drop-down lists
    const phone = typeof root.onPhoneApp === 'function' && root.onPhoneApp(root.navigator) &&
      typeof root.phoneSelect === 'function';
    ctx.phone = phone;
    function phoneDrawn() {
      doc.documentElement.classList.toggle('s-listing', !!ctx.listing);
      for (const sel of $('content').querySelectorAll('select')) {
        if (sel.dataset.phone) continue;
        sel.dataset.phone = '1';
        const row = sel.closest('.srow');
        const label = row && row.querySelector('.srow-label');
        root.phoneSelect(sel, {win: root, title: label ? label.textContent : ''});
      }
    }
    // Back: from a page to the list behind it; from the list, or a page opened alone, the window leaves.
    function phoneBack() {
      if (ctx.listing || ctx.noList) return false;
      ctx.listing = true;
      phoneDrawn();
      return true;
    }

    function setFragment(key) {
      const want = '#' + ctx.page + (key ? '--' + key : '');
      try {
        if (root.location.hash !== want) root.history.replaceState(null, '', want);
      } catch (e) {
        // Only a reload would lose the page.
      }
    }

    function openPage(id, key) {
      ctx.page = id;
      ctx.query = '';
      ctx.listing = false;
      const box = $('search');
      if (box) {
        box.value = '';
        $('search-bar').hidden = true;
      }
      const r = key ? S.rowOf(key) : null;
      if (r && r.advanced && ctx.s.show_advanced !== true) ctx.change({show_advanced: true});
      setFragment(key);
      draw();
      if (r) bringIntoView(key);
    }
    ctx.openPage = openPage;

    function bringIntoView(key) {
      const el = $('row-' + key);
      if (!el) return;
      try {
        el.scrollIntoView({block: 'center'});
      } catch (e) {
        // Nothing to scroll in a page without layout.
      }
      el.classList.add('flash');
      setTimeout(() => el.classList.remove('flash'), FLASH_MS);
    }

    // ---- the search ----

    function showSearch() {
      $('search-bar').hidden = false;
      $('search').focus();
    }

    function searched() {
      ctx.query = $('search').value.trim() ? $('search').value : '';
      if (!ctx.query) {
        $('search-bar').hidden = true;
        ctx.found = null;
      }
      draw();
    }

    function wire() {
      $('search').addEventListener('input', searched);
      $('search').addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          $('search').value = '';
          searched();
        } else if (e.key === 'Enter' && ctx.found && ctx.found.length) {
          e.preventDefault();
          const r = ctx.found[0];
          openPage(r.page, r.key);
        }
      });
      doc.addEventListener('keydown', (e) => {
        if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'f' || e.key === 'F')) {
          const mac = doc.documentElement.classList.contains('mac');
          if (mac ? e.metaKey : e.ctrlKey) {
            e.preventDefault();
            showSearch();
          }
        }
      });
      $('sidebar').addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
        e.preventDefault();
        const ids = Array.from($('sidebar').querySelectorAll('[data-page]')).map((b) => b.getAttribute('data-page'));
        const at = ids.indexOf(ctx.page);
        const next = ids[(at + (e.key === 'ArrowDown' ? 1 : -1) + ids.length) % ids.length];
        openPage(next);
        const b = $('sidebar').querySelector('[data-page="' + next + '"]');
        if (b) b.focus();
      });
      $('done').addEventListener('click', closeWindow);
      // The title bar's close goes through the same door as Done.
      doc.addEventListener('click', (e) => {
        if (e.target.closest && e.target.closest('.titlebar .close')) ctx.flush();
      }, true);
      root.addEventListener('beforeunload', () => ctx.flush());
    }

    function closeWindow() {
      ctx.flush();
      const w = root.__LUMRA__ && root.__LUMRA__.window;
      if (w) quiet(w.close());
    }
    ctx.closeWindow = closeWindow;

    // ---- following the application ----

    function followed(e) {
      const record = e && e.payload;
      if (!record || typeof record !== 'object') return;
      const lang = typeof record.ui_language === 'string' && record.ui_language ? record.ui_language : 'auto';
      if (lang !== ctx.lang) {
        ctx.flush();
        ctx.reload();
        return;
      }
      const before = ctx.s;
      ctx.s = Object.assign({}, record, ctx.pending);
      const changed = (k) => JSON.stringify(before[k]) !== JSON.stringify(ctx.s[k]);
      const focus = doc.activeElement;
      if (focus && focus.closest && focus.closest('.srow')) {
        refresh();
        if (S.voiceKeys && S.voiceKeys.some(changed) && S.tools) S.tools.voicesAgain(ctx);
        return;
      }
      draw();
      if (S.preview) S.preview.draw(ctx);
      if (S.voiceKeys && S.voiceKeys.some(changed) && S.tools) S.tools.voicesAgain(ctx);
    }
    ctx.reload = () => root.location.reload();

    async function load() {
      const {answer, settings} = await root.loadSettings();
      ctx.caps = answer;
      ctx.s = Object.assign({}, settings);
      ctx.lang = typeof ctx.s.ui_language === 'string' && ctx.s.ui_language ? ctx.s.ui_language : 'auto';
      await root.initI18n(ctx.lang).catch(() => false);
      const bar = root.titlebar('settings.window');
      // A phone's page has no window buttons: the system's Back leaves it.
      if (phone && bar) bar.remove();
      root.translatePage(doc);
      $('sidebar').setAttribute('aria-label', root.t('settings.nav'));
      $('search').setAttribute('placeholder', root.t('settings.search'));
      if (S.tools) await S.tools.start(ctx);
      if (phone) {
        // The page asked for while the window went back here, then whether the saved
        // meetings were opened from a page with the list behind it.
        root.takeAskedPage(root);
        const came = root.cameBackToSettings(root);
        const named = !!parseFragment(root.location.hash).page;
        ctx.noList = came !== null ? came === '1' : named;
        ctx.listing = came === null && !named;
        root.lumraBack = phoneBack;
        // A reload (a new interface language) keeps what lies behind the page.
        ctx.reload = () => {
          try {
            root.sessionStorage.setItem(root.CAME_KEY, ctx.noList ? '1' : '0');
          } catch (e) {
            // Then the reload counts as a launch on this page.
          }
          root.location.reload();
        };
      }
      const from = parseFragment(root.location.hash);
      ctx.page = from.page || S.PAGES[0].id;
      wire();
      if (from.key) openPage(ctx.page, from.key);
      else {
        setFragment(null);
        draw();
      }
      if (S.preview) {
        S.preview.start(ctx);
        S.preview.draw(ctx);
      }
      quiet(root.listen('settings', followed));
      if (S.tools) await S.tools.afterDraw(ctx);
      return ctx;
    }

    return {load, ctx};
  }

  Object.assign(S, {fold, searchRows, parseFragment, fieldText, DELAY, mountSettings: mount});
  if (typeof module === 'object' && module.exports) module.exports = S;

  // The page's other files load before this one and have added their kinds and tools.
  if (root.bootPage) {
    root.bootPage((doc) => doc.getElementById('content') && doc.getElementById('sidebar'), () => {
      S.loaded = mount().load();
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
