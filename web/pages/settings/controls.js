// The settings window's plain controls: switches, choices, sliders, text, lists of
// devices, applications and languages, the mode cards, and the sheets they open.

(function (root) {
  'use strict';

  const S = root.SettingsPage = root.SettingsPage || {};
  const kinds = S.kinds = S.kinds || {};
  const LANGUAGE_CODES = ['en', 'ko', 'ja', 'zh', 'es'];

  function el(tag, cls, text) {
    const e = root.document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(label, cls) {
    const b = el('button', 'btn sm ' + (cls || 'soft'), label);
    b.type = 'button';
    return b;
  }

  function languageName(code, inLang) {
    const lang = inLang || (root.I18N && root.I18N.lang) || 'en';
    try {
      const name = new Intl.DisplayNames([lang], {type: 'language'}).of(code);
      if (name && name !== code) return name.charAt(0).toLocaleUpperCase(lang) + name.slice(1);
    } catch (e) {
      // The bare code below.
    }
    return String(code);
  }

  function optionLabel(r, v) {
    const text = S.fieldText(r.key, 'options.' + v);
    if (text) return text;
    return LANGUAGE_CODES.includes(v) ? languageName(v) : String(v);
  }

  function optionsOf(r, ctx) {
    return typeof r.options === 'function' ? r.options(ctx.s, ctx.caps) : r.options || [];
  }

  // ---- sheets ----

  // A modal over the page; a click beside it or Escape closes it like its close buttons.
  function sheet(o) {
    const doc = root.document;
    const d = el('dialog', 'sheet' + (o.cls ? ' ' + o.cls : ''));
    if (o.title) d.appendChild(el('h2', 'sheet-title', o.title));
    const body = el('div', 'sheet-body');
    if (o.body instanceof root.Node) body.appendChild(o.body);
    else if (typeof o.body === 'string') body.textContent = o.body;
    d.appendChild(body);
    const buttons = el('div', 'sheet-btns');
    d.appendChild(buttons);
    let closed = false;
    let resolve;
    const done = new Promise((r) => (resolve = r));
    const close = (answer) => {
      if (closed) return;
      closed = true;
      try {
        if (d.open) d.close();
      } catch (e) {
        // Already closed.
      }
      d.remove();
      if (o.onClose) o.onClose(answer);
      resolve(answer);
    };
    for (const b of o.buttons || []) {
      const btn = el('button', 'btn sm ' + (b.style || 'soft'), b.label);
      btn.type = 'button';
      if (b.id) btn.setAttribute('data-id', b.id);
      btn.addEventListener('click', () => {
        if (b.action) b.action(btn);
        if (b.close !== false) close(b.id);
      });
      buttons.appendChild(btn);
    }
    d.addEventListener('click', (e) => {
      if (e.target === d) close(null);
    });
    d.addEventListener('cancel', (e) => {
      e.preventDefault();
      close(null);
    });
    d.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close(null);
      }
    });
    doc.body.appendChild(d);
    try {
      d.showModal();
    } catch (e) {
      d.setAttribute('open', '');
    }
    return {el: d, body: body, buttons: buttons, close: close, done: done};
  }

  // The consent screens of the three switches that send something away.
  function needsConsent(r, ctx, turningOn) {
    if (!turningOn || !r.consent) return false;
    const version = (k) => (typeof ctx.caps[k] === 'number' ? ctx.caps[k] : 1);
    const given = (k) => (typeof ctx.s[k] === 'number' ? ctx.s[k] : 0);
    if (r.consent === 'translation') return given('cloud_consent') < version('cloud_consent_version');
    if (r.consent === 'boost_recognition') {
      return given('boost_recognition_consent') < version('boost_recognition_consent_version');
    }
    return r.consent === 'improve';
  }

  const CONSENT_PARAGRAPHS = {
    translation: (caps) => ['what', 'where_boost'].concat(caps.own_key ? ['where_key'] : [], ['kept', 'off']),
    boost_recognition: () => ['what', 'where', 'kept', 'off'],
    improve: () => ['what', 'where', 'for', 'kept', 'off'],
  };

  function askConsent(r, ctx) {
    const body = el('div', 'consent');
    for (const p of CONSENT_PARAGRAPHS[r.consent](ctx.caps)) {
      body.appendChild(el('p', 'consent-' + p, ctx.t('settings.fields.' + r.key + '.consent.' + p)));
    }
    const sh = sheet({title: ctx.t('settings.fields.' + r.key + '.consent.title'), body: body,
      buttons: [{id: 'no', label: ctx.t('settings.consent.not_now'), style: 'ghost'},
        {id: 'yes', label: ctx.t('settings.consent.turn_on'), style: 'pri'}]});
    return sh.done.then((answer) => answer === 'yes');
  }

  function consentPatch(r, ctx) {
    const version = (k) => (typeof ctx.caps[k] === 'number' ? ctx.caps[k] : 1);
    if (r.consent === 'translation') {
      return {cloud_consent: version('cloud_consent_version'), translation: 'cloud'};
    }
    if (r.consent === 'boost_recognition') {
      return {boost_recognition_consent: version('boost_recognition_consent_version'), boost_recognition: true};
    }
    return {improve: true};
  }

  // ---- switches ----

  kinds.toggle = {
    render(r, ctx, box, row) {
      const onValue = r.on === undefined ? true : r.on;
      const offValue = r.off === undefined ? false : r.off;
      const input = el('input', 'tog');
      input.type = 'checkbox';
      input.id = 'c-' + r.key;
      input.setAttribute('role', 'switch');
      input.checked = ctx.s[r.key] === onValue;
      const set = async () => {
        const turningOn = input.checked;
        if (needsConsent(r, ctx, turningOn)) {
          input.checked = false;
          if (await askConsent(r, ctx)) {
            input.checked = true;
            ctx.change(consentPatch(r, ctx));
          }
          return;
        }
        ctx.change({[r.key]: turningOn ? onValue : offValue});
      };
      input.addEventListener('change', set);
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          input.checked = !input.checked;
          set();
        }
      });
      box.appendChild(input);
      if (r.link === 'usage') {
        const link = el('button', 'link', ctx.t('settings.fields.usage_counts.link'));
        link.type = 'button';
        link.addEventListener('click', () => S.openUrl(ctx, ctx.caps.privacy_url || S.PRIVACY_URL));
        row.querySelector('.srow-text').appendChild(link);
      }
    },
    refresh(r, ctx, row) {
      const input = row.querySelector('input.tog');
      const onValue = r.on === undefined ? true : r.on;
      if (input && root.document.activeElement !== input) input.checked = ctx.s[r.key] === onValue;
    },
  };

  // ---- choices ----

  function segButtons(r, ctx, box, current, pick, label) {
    const group = el('div', 'seg');
    group.id = 'c-' + r.key;
    group.setAttribute('role', 'radiogroup');
    for (const v of optionsOf(r, ctx)) {
      const b = el('button', null, label ? label(v) : optionLabel(r, v));
      b.type = 'button';
      b.setAttribute('data-v', v);
      b.setAttribute('aria-pressed', String(v === current));
      b.addEventListener('click', () => {
        for (const x of group.querySelectorAll('button')) x.setAttribute('aria-pressed', String(x === b));
        pick(v, b);
      });
      group.appendChild(b);
    }
    box.appendChild(group);
    return group;
  }

  kinds.seg = {
    render(r, ctx, box) {
      const current = ctx.s[r.key] === undefined || ctx.s[r.key] === null ? optionsOf(r, ctx)[0] : ctx.s[r.key];
      segButtons(r, ctx, box, current, (v) => {
        ctx.change(r.patch ? r.patch(v, ctx.s) : {[r.key]: v});
        if (r.key === 'theme' && root.applyTheme) root.applyTheme(v);
        if (r.key === 'source') S.redrawRow(ctx, 'device');
      });
    },
  };

  kinds.voice_quality = {
    render(r, ctx, box, row) {
      const current = ctx.s.voice_quality === 'high' ? 'high' : 'fast';
      const group = segButtons(r, ctx, box, S.voiceJob ? S.voiceJob.quality : current, (v) => {
        if (S.tools) S.tools.voiceQuality(ctx, v, group, row);
      });
      if (S.tools) S.tools.voiceQualityLine(ctx, row);
    },
    refresh(r, ctx, row) {
      if (S.tools) S.tools.voiceQualityLine(ctx, row);
    },
    ownHint: true,
  };

  kinds.accent = {
    render(r, ctx, box) {
      const group = el('div', 'swatches');
      group.id = 'c-' + r.key;
      group.setAttribute('role', 'radiogroup');
      const current = root.accentOf ? root.accentOf(ctx.s.accent) : ctx.s.accent;
      for (const v of r.options) {
        const b = el('button', 'swatch sw-' + v);
        b.type = 'button';
        b.setAttribute('data-v', v);
        b.setAttribute('aria-pressed', String(v === current));
        b.title = optionLabel(r, v);
        b.setAttribute('aria-label', optionLabel(r, v));
        b.addEventListener('click', () => {
          for (const x of group.querySelectorAll('button')) x.setAttribute('aria-pressed', String(x === b));
          ctx.change({accent: v});
          if (root.applyAccent) root.applyAccent(v);
        });
        group.appendChild(b);
      }
      box.appendChild(group);
    },
  };

  function selectOf(r, values, current, label) {
    const sel = el('select', 'input');
    sel.id = 'c-' + r.key;
    for (const v of values) {
      const o = el('option', null, label(v));
      o.value = v;
      sel.appendChild(o);
    }
    sel.value = current;
    return sel;
  }

  kinds.select = {
    render(r, ctx, box) {
      const value = r.value ? r.value(ctx.s) : ctx.s[r.key];
      const sel = selectOf(r, optionsOf(r, ctx), value, (v) => optionLabel(r, v));
      sel.addEventListener('change', () => ctx.change({[r.key]: sel.value}));
      box.appendChild(sel);
    },
  };

  kinds.ui_language = {
    render(r, ctx, box) {
      const list = (root.I18N && root.I18N.list) || [];
      const values = ['auto'].concat(list.map((l) => l.code));
      const names = Object.fromEntries(list.map((l) => [l.code, l.name + ' (' + l.code + ')']));
      const sel = selectOf(r, values, ctx.s.ui_language || 'auto',
          (v) => (v === 'auto' ? optionLabel(r, 'auto') : names[v]));
      sel.addEventListener('change', () => ctx.change({ui_language: sel.value}));
      box.appendChild(sel);
    },
  };

  kinds.monitor = {
    render(r, ctx, box) {
      const screens = Array.isArray(ctx.caps.screens) ? ctx.caps.screens : [];
      const values = [''];
      const labels = {'': S.fieldText(r.key, 'same')};
      screens.forEach((sc, i) => {
        if (!sc || typeof sc.name !== 'string' || !sc.name) return;
        values.push(sc.name);
        labels[sc.name] = S.fieldText(r.key, sc.primary ? 'screen_main' : 'screen',
            {number: i + 1, width: sc.width, height: sc.height});
      });
      const saved = typeof ctx.s.viewing_monitor === 'string' ? ctx.s.viewing_monitor : '';
      if (saved && !values.includes(saved)) {
        values.push(saved);
        labels[saved] = S.fieldText(r.key, 'missing');
      }
      const sel = selectOf(r, values, saved, (v) => labels[v]);
      sel.addEventListener('change', () => ctx.change({viewing_monitor: sel.value}));
      box.appendChild(sel);
    },
  };

  // ---- sliders and text ----

  function decimals(step) {
    const s = String(step);
    return s.includes('.') ? s.split('.')[1].length : 0;
  }

  function rangeText(r, v) {
    switch (r.format) {
      case 'percent': return Math.round(v * 100) + '%';
      case 'times': return v.toFixed(1) + '×';
      case 'value': return S.fieldText(r.key, 'value', {count: v});
      case 'minutes': return v === 0 ? S.fieldText(r.key, 'none') : S.fieldText(r.key, 'value', {count: v});
      default: return String(v);
    }
  }

  kinds.range = {
    render(r, ctx, box) {
      const input = el('input', 'range');
      input.type = 'range';
      input.id = 'c-' + r.key;
      input.min = String(r.min);
      input.max = String(r.max);
      input.step = String(r.step);
      const defaults = {caption_size: 30, caption_bg: 0.9, window_opacity: 1, reading_speed: 14,
        whisper_rate: 1, auto_stop_minutes: 10, keep_warm_minutes: 5};
      const v = typeof ctx.s[r.key] === 'number' ? ctx.s[r.key] : defaults[r.key] || r.min;
      input.value = String(v);
      const out = el('output', null, rangeText(r, v));
      out.htmlFor = input.id;
      root.paintRange(input);
      input.addEventListener('input', () => {
        const value = Number(Number(input.value).toFixed(decimals(r.step)));
        out.textContent = rangeText(r, value);
        root.paintRange(input);
        ctx.change({[r.key]: value}, ctx.DELAY.slider);
      });
      box.appendChild(input);
      box.appendChild(out);
    },
  };

  function typed(r, ctx, box, tag) {
    const input = el(tag, 'input');
    if (tag === 'input') input.type = 'text';
    input.id = 'c-' + r.key;
    input.value = typeof ctx.s[r.key] === 'string' ? ctx.s[r.key] : '';
    const placeholder = S.fieldText(r.key, 'placeholder');
    if (placeholder) input.placeholder = placeholder;
    input.addEventListener('input', () => ctx.change({[r.key]: input.value}, ctx.DELAY.text));
    box.appendChild(input);
    return input;
  }

  kinds.text = {render: (r, ctx, box) => typed(r, ctx, box, 'input')};
  kinds.textarea = {render: (r, ctx, box) => typed(r, ctx, box, 'textarea')};

  // ---- languages ----

  function myLanguagePatch(s, caps, target) {
    const current = root.pairOf(s, caps);
    const into = root.otherLanguages(caps, target);
    const pair = into.find((p) => p.source === current.source) || into[0] || current;
    const shown = root.otherLanguageOf(s, caps);
    return {meeting_pair: pair.id, other_language: shown === pair.source ? pair.source : 'auto'};
  }

  kinds.my_language = {
    render(r, ctx, box) {
      const sel = selectOf(r, root.myLanguages(ctx.caps), root.myLanguageOf(ctx.s, ctx.caps),
          (v) => languageName(v));
      sel.addEventListener('change', () => {
        ctx.change(myLanguagePatch(ctx.s, ctx.caps, sel.value));
        S.redrawRow(ctx, 'my_language');
        S.redrawRow(ctx, 'other_language');
      });
      box.appendChild(sel);
    },
  };

  kinds.other_language = {
    render(r, ctx, box) {
      const mine = root.myLanguageOf(ctx.s, ctx.caps);
      const pairs = root.otherLanguages(ctx.caps, mine);
      const values = ['auto'].concat(pairs.map((p) => p.source));
      const sel = selectOf(r, values, root.otherLanguageOf(ctx.s, ctx.caps), (v) => {
        if (v === 'auto') return optionLabel(r, 'auto');
        const p = pairs.find((x) => x.source === v);
        return languageName(v) + (p && p.experimental ? ' · ' + S.fieldText(r.key, 'experimental') : '');
      });
      sel.addEventListener('change', () => {
        ctx.change(root.otherLanguagePatch(ctx.s, ctx.caps, sel.value));
        S.redrawRow(ctx, 'my_language');
        S.redrawRow(ctx, 'other_language');
      });
      box.appendChild(sel);
    },
  };

  kinds.languages = {
    render(r, ctx, box) {
      const codes = (Array.isArray(ctx.caps.understandable_languages) ? ctx.caps.understandable_languages : [])
          .filter((c) => typeof c === 'string')
          .sort((a, b) => languageName(a).localeCompare(languageName(b), root.I18N && root.I18N.lang));
      const chosen = () => (Array.isArray(ctx.s.understood_languages) ? ctx.s.understood_languages : []);
      const button = el('button', 'btn soft sm');
      button.type = 'button';
      button.id = 'c-' + r.key;
      // None ticked still leaves the language the captions are in.
      const label = () => {
        const n = chosen().length;
        const mine = typeof root.myLanguageOf === 'function' ? root.myLanguageOf(ctx.s, ctx.caps) : null;
        button.textContent = n ? S.fieldText(r.key, 'count', {count: n}) :
          mine ? S.fieldText(r.key, 'only', {language: languageName(mine)}) : S.fieldText(r.key, 'none');
      };
      label();
      button.lumraLabel = label;
      const list = el('div', 'checklist');
      list.hidden = true;
      for (const code of codes) {
        const item = el('label', 'check');
        const box2 = el('input');
        box2.type = 'checkbox';
        box2.value = code;
        box2.checked = chosen().includes(code);
        box2.addEventListener('change', () => {
          const ticked = Array.from(list.querySelectorAll('input:checked')).map((x) => x.value);
          ctx.change({understood_languages: ticked});
          label();
        });
        item.appendChild(box2);
        item.appendChild(el('span', null, languageName(code)));
        list.appendChild(item);
      }
      button.addEventListener('click', () => {
        list.hidden = !list.hidden;
      });
      box.appendChild(button);
      box.appendChild(list);
    },
    refresh(r, ctx, el) {
      const button = el.querySelector('#c-' + r.key);
      if (button && button.lumraLabel) button.lumraLabel();
    },
  };

  // ---- devices and applications ----

  const DEVICE_TEXTS = {none: 'settings.devices.none', plain: 'settings.devices.default',
    named: 'settings.devices.default_named', missing: 'settings.devices.saved'};

  kinds.device = {
    render(r, ctx, box) {
      const sel = el('select', 'input');
      sel.id = 'c-' + r.key;
      const saved = typeof ctx.s.device === 'string' ? ctx.s.device : '';
      const o = el('option', null, saved ? root.t(DEVICE_TEXTS.saved, {name: saved}) : '');
      o.value = saved;
      sel.appendChild(o);
      sel.addEventListener('change', () => ctx.change({device: sel.value}));
      box.appendChild(sel);
      root.fillDevices(sel, ctx.s.source === 'mic' ? 'mic' : 'system', saved, DEVICE_TEXTS);
    },
  };

  kinds.output = {
    render(r, ctx, box) {
      const sel = el('select', 'input');
      sel.id = 'c-' + r.key;
      const current = () => (typeof ctx.s[r.key] === 'string' ? ctx.s[r.key] : '');
      const o = el('option', null, current() ? root.t(DEVICE_TEXTS.saved, {name: current()}) : '');
      o.value = current();
      sel.appendChild(o);
      sel.addEventListener('change', () => ctx.change({[r.key]: sel.value}));
      const again = el('button', 'btn ghost sm', ctx.t('settings.devices.refresh'));
      again.type = 'button';
      again.addEventListener('click', () => root.fillDevices(sel, 'output', current(), DEVICE_TEXTS));
      box.appendChild(sel);
      box.appendChild(again);
      root.fillDevices(sel, 'output', current(), DEVICE_TEXTS);
    },
  };

  let appRequest = 0;
  kinds.app = {
    render(r, ctx, box) {
      const key = () => (S.is.viewing(ctx.s) ? 'viewing_app' : 'meeting_app');
      const saved = () => (typeof ctx.s[key()] === 'string' ? ctx.s[key()] : '');
      const list = el('div', 'applist');
      list.id = 'c-' + r.key;
      list.setAttribute('role', 'radiogroup');
      const again = el('button', 'btn ghost sm', S.fieldText(r.key, 'refresh'));
      again.type = 'button';
      const choice = (value, name, icon, mark) => {
        const b = el('button', 'app-choice');
        b.type = 'button';
        b.setAttribute('data-exe', value);
        b.setAttribute('aria-pressed', String(value.toLowerCase() === saved().toLowerCase()));
        const pic = el('span', 'app-ico');
        if (typeof icon === 'string' && icon) {
          const img = el('img');
          img.alt = '';
          img.src = icon;
          pic.appendChild(img);
        } else {
          pic.innerHTML = root.icon('speaker');
        }
        b.appendChild(pic);
        b.appendChild(el('span', 'app-name', name));
        if (mark) b.appendChild(el('span', 'app-mark', mark));
        b.addEventListener('click', () => {
          for (const x of list.querySelectorAll('.app-choice')) x.setAttribute('aria-pressed', String(x === b));
          ctx.change({[key()]: value});
        });
        list.appendChild(b);
      };
      const draw = (apps) => {
        list.textContent = '';
        choice('', S.fieldText(r.key, 'all'), null, '');
        const current = saved();
        if (apps === null) {
          if (current) choice(current, current, null, '');
          list.appendChild(el('p', 'app-looking', S.fieldText(r.key, 'looking')));
          return;
        }
        for (const a of apps) {
          if (!a || typeof a.exe !== 'string') continue;
          choice(a.exe, typeof a.name === 'string' && a.name ? a.name : a.exe, a.icon,
              a.playing === true ? S.fieldText(r.key, 'playing') : '');
        }
        if (current && !apps.some((a) => a && typeof a.exe === 'string' &&
            a.exe.toLowerCase() === current.toLowerCase())) {
          choice(current, current, null, S.fieldText(r.key, 'not_running'));
        }
        if (!apps.length) list.appendChild(el('p', 'app-none', S.fieldText(r.key, 'none')));
      };
      const ask = () => {
        const mine = ++appRequest;
        draw(null);
        root.invoke('audio_apps', {current: saved() || null}).then((apps) => {
          if (mine === appRequest) draw(Array.isArray(apps) ? apps : []);
        }, () => {
          if (mine === appRequest) draw([]);
        });
      };
      again.addEventListener('click', ask);
      box.appendChild(list);
      box.appendChild(again);
      ask();
    },
  };

  // ---- the mode cards ----

  kinds.modes = {
    render(r, ctx, box) {
      const group = el('div', 'mode-cards');
      group.id = 'c-' + r.key;
      group.setAttribute('role', 'radiogroup');
      const shown = () => root.modeOf(ctx.s);
      const mark = (id) => {
        for (const b of group.querySelectorAll('button')) {
          b.setAttribute('aria-pressed', String(b.getAttribute('data-v') === id));
        }
      };
      // The mode last asked for while its switch is unanswered: a card clicked meanwhile
      // is measured against it, not against the mode the page still shows.
      let asked = null;
      for (const id of root.modesFor(ctx.caps)) {
        const b = el('button', 'mode-card');
        b.type = 'button';
        b.setAttribute('data-v', id);
        b.innerHTML = root.icon(root.MODE_ICONS[id]) + '<span class="mc-name"></span><span class="mc-hint"></span>';
        b.querySelector('.mc-name').textContent = S.fieldText('profile', 'options.' + id);
        b.querySelector('.mc-hint').textContent = S.fieldText('profile', 'option_hints.' + id);
        b.addEventListener('click', async () => {
          if (id === (asked === null ? shown() : asked)) return;
          asked = id;
          mark(id);
          await ctx.flush();
          try {
            await root.invoke('set_mode', {mode: id});
          } catch (e) {
            if (asked === id) {
              asked = null;
              mark(shown());
            }
            ctx.message(ctx.t(ctx.errorText(e).startsWith('mode-refused') ?
              'settings.mode_refused' : 'modes.failed'), 5000);
            return;
          }
          if (asked === id) asked = null;
          Object.assign(ctx.s, root.modePatch(id));
          ctx.refresh();
          S.redrawRow(ctx, 'listen_app');
          if (S.tools) S.tools.voicesAgain(ctx);
          if (S.preview) S.preview.draw(ctx);
        });
        group.appendChild(b);
      }
      mark(shown());
      box.appendChild(group);
    },
  };

  // A row drawn again in place, keeping the page around it.
  S.redrawRow = (ctx, key) => {
    const old = root.document.getElementById('row-' + key);
    const r = S.rowOf(key);
    if (!old || !r || !ctx.buildRow) return;
    old.replaceWith(ctx.buildRow(r));
  };

  S.openUrl = (ctx, url) => {
    const b = root.__LUMRA__;
    if (b && typeof b.openUrl === 'function') ctx.quiet(b.openUrl(url));
  };
  S.PRIVACY_URL = 'https://lumra.app/privacy';

  Object.assign(S, {el, button, sheet, languageName, optionLabel, needsConsent, consentPatch});
  if (typeof module === 'object' && module.exports) module.exports = S;
})(typeof window !== 'undefined' ? window : globalThis);
