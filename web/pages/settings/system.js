// Settings rows that reach the rest of the system: shortcuts, the privacy check, updates,
// the own voice, improvement lines, deleting the data, reports, licences and help.

(function (root) {
  'use strict';

  const S = root.SettingsPage = root.SettingsPage || {};
  const kinds = S.kinds = S.kinds || {};
  const el = (...a) => S.el(...a);
  const F = (key, sub, vars) => S.fieldText(key, sub, vars);
  const t = (k, v) => root.t(k, v);
  const PRIVACY_POLL_MS = 2000;

  const button = (...a) => S.button(...a);

  const sys = S.systemState = {shortcuts: [], messages: {}, found: null, checked: false,
    recording: null, crashOpen: false, reportOpen: false};

  // ---- shortcuts ----

  function mac() {
    return root.document.documentElement.classList.contains('mac');
  }

  function caps(keys) {
    const box = el('span', 'keycaps');
    for (const part of root.keyParts(keys, mac())) box.appendChild(el('kbd', null, part));
    return box;
  }

  function actionLabel(id) {
    const k = 'settings.fields.shortcut_' + id + '.label';
    return root.has(k) ? t(k) : String(id);
  }

  function refusal(code) {
    const c = String(code);
    if (c.startsWith('taken:')) return F('shortcuts', 'taken', {action: actionLabel(c.slice(6))});
    if (c === 'modifier' && mac()) return F('shortcuts', 'modifier');
    if (c === 'reserved') return F('shortcuts', 'reserved');
    if (c === 'busy') return F('shortcuts', 'busy');
    return F('shortcuts', 'invalid');
  }

  function takeList(ctx, list) {
    if (Array.isArray(list)) sys.shortcuts = list.filter((x) => x && typeof x.id === 'string');
    for (const a of ['show_hide', 'listen', 'history', 'mode_menu', 'ask', 'mark_moment', 'band_unlock',
      'selection', 'speak_to_type', 'pause']) {
      S.redrawRow(ctx, 'shortcut_' + a);
    }
    S.redrawRow(ctx, 'shortcuts');
  }

  function stopRecording(ctx) {
    if (!sys.recording) return;
    sys.recording = null;
    ctx.quiet(root.invoke('shortcuts_pause', {paused: false}));
  }

  kinds.shortcut = {
    label: (r) => actionLabel(r.action),
    render(r, ctx, box, row) {
      const entry = sys.shortcuts.find((x) => x.id === r.action);
      const hint = row.querySelector('.srow-hint');
      const say = (text) => {
        hint.textContent = text || '';
        hint.hidden = !text;
      };
      if (sys.messages[r.action]) say(sys.messages[r.action]);
      else if (entry && entry.busy) say(F('shortcuts', 'busy'));
      if (!entry) return;
      const cap = el('button', 'keycap-btn');
      cap.type = 'button';
      cap.id = 'c-' + r.key;
      cap.appendChild(caps(entry.keys));
      box.appendChild(cap);
      if (entry.changed) {
        const reset = el('button', 'btn ghost sm reset');
        reset.type = 'button';
        reset.innerHTML = root.icon('reset');
        reset.title = F('shortcuts', 'back_to', {keys: root.keyLabel(entry.default, mac())});
        reset.setAttribute('aria-label', reset.title);
        reset.addEventListener('click', () => {
          root.invoke('shortcut_reset', {action: r.action}).then((list) => takeList(ctx, list), () => {});
        });
        box.appendChild(reset);
      }
      const idle = () => {
        cap.textContent = '';
        cap.appendChild(caps(entry.keys));
        cap.classList.remove('recording');
      };
      cap.addEventListener('click', () => {
        if (sys.recording === r.action) return;
        sys.recording = r.action;
        cap.classList.add('recording');
        cap.textContent = F('shortcuts', 'press');
        say(F('shortcuts', 'press_hint'));
        ctx.quiet(root.invoke('shortcuts_pause', {paused: true}));
      });
      cap.addEventListener('blur', () => {
        if (sys.recording !== r.action) return;
        stopRecording(ctx);
        idle();
        say(sys.messages[r.action] || '');
      });
      cap.addEventListener('keydown', (e) => {
        if (sys.recording !== r.action) return;
        const held = root.modifiersFromEvent(e, mac());
        if (!held.length && (e.key === 'Escape' || e.key === 'Tab')) {
          if (e.key === 'Escape') e.preventDefault();
          stopRecording(ctx);
          idle();
          say(sys.messages[r.action] || '');
          return;
        }
        e.preventDefault();
        const keys = root.keysFromEvent(e, mac());
        if (!keys) {
          cap.textContent = '';
          cap.appendChild(caps(held.join('+') + '+ '));
          cap.appendChild(el('span', 'and-key', F('shortcuts', 'and_key')));
          return;
        }
        stopRecording(ctx);
        root.invoke('shortcut_set', {action: r.action, keys: keys}).then((list) => {
          delete sys.messages[r.action];
          takeList(ctx, list);
          ctx.message(F('shortcuts', 'changed', {keys: root.keyLabel(keys, mac())}), 3000);
        }, (err) => {
          sys.messages[r.action] = refusal(ctx.errorText(err));
          idle();
          say(sys.messages[r.action]);
        });
      });
    },
    ownHint: true,
  };

  kinds.shortcut_defaults = {
    render(r, ctx, box) {
      const b = button(F('shortcuts', 'defaults'));
      b.id = 'c-shortcuts';
      b.disabled = !sys.shortcuts.some((x) => x.changed);
      b.addEventListener('click', () => {
        root.invoke('shortcut_reset', {action: null}).then((list) => {
          for (const k of Object.keys(sys.messages)) delete sys.messages[k];
          takeList(ctx, list);
          ctx.message(F('shortcuts', 'defaults_done'));
        }, (e) => ctx.message(ctx.errorText(e)));
      });
      box.appendChild(b);
    },
  };

  // ---- the privacy check ----

  const REACH = {device: 'device', 'local-network': 'local', internet: 'internet'};
  const FEATURES = ['cloud_translation', 'boost_recognition', 'cloud_voices', 'updates', 'nearby',
    'phones_trusted_name', 'usage_counts'];

  function verdict(a) {
    if (a.error) return String(a.error);
    const conns = Array.isArray(a.connections) ? a.connections : [];
    if (conns.some((c) => c && c.reach === 'internet')) return F('privacy_check', 'internet');
    if (conns.some((c) => c && c.reach === 'local-network')) return F('privacy_check', 'local');
    return F('privacy_check', 'nothing');
  }

  function privacyBox(ctx, box, a) {
    box.textContent = '';
    const answer = a && typeof a === 'object' ? a : {};
    box.appendChild(el('p', 'pc-verdict', verdict(answer)));
    const conns = Array.isArray(answer.connections) ? answer.connections.filter(Boolean) : [];
    const list = el('ul', 'pc-list');
    if (!conns.length) list.appendChild(el('li', null, F('privacy_check', 'no_connections')));
    for (const c of conns) {
      const li = el('li');
      li.appendChild(el('span', 'pc-process', String(c.process || '')));
      li.appendChild(el('span', 'pc-where', c.listening ? F('privacy_check', 'listening', {address: c.local || ''}) :
        String(c.remote || '')));
      li.appendChild(el('span', 'pc-reach', F('privacy_check', 'reach.' + (REACH[c.reach] || 'device'))));
      list.appendChild(li);
    }
    box.appendChild(list);
    const features = answer.features && typeof answer.features === 'object' ? answer.features : {};
    box.appendChild(el('p', 'pc-head', F('privacy_check', 'features')));
    const fl = el('ul', 'pc-features');
    for (const f of FEATURES) {
      if (features[f] === null || features[f] === undefined) continue;
      const li = el('li');
      li.appendChild(el('span', null, F('privacy_check', 'feature.' + f)));
      li.appendChild(el('span', 'pc-on', F('privacy_check', features[f] ? 'on' : 'off')));
      fl.appendChild(li);
    }
    box.appendChild(fl);
    const policy = answer.policy && typeof answer.policy === 'object' ? answer.policy : {};
    let line;
    if (policy.offline) line = F('privacy_check', 'policy_offline');
    else if (policy.disable_cloud) {
      line = F('privacy_check', features.cloud_voices === null || features.cloud_voices === undefined ?
        'policy_cloud' : 'policy_cloud_voices');
    } else line = F('privacy_check', 'policy_none', {path: policy.path || ''});
    box.appendChild(el('p', 'pc-policy', line));
  }

  kinds.privacy = {
    render(r, ctx, box, row) {
      row.classList.add('wide');
      const live = el('div', 'pc-box');
      live.setAttribute('aria-live', 'polite');
      box.appendChild(live);
      const ask = () => root.invoke('privacy_check').then((a) => privacyBox(ctx, live, a),
          (e) => privacyBox(ctx, live, {error: ctx.errorText(e)}));
      const tick = () => {
        if (!live.isConnected) return;
        const hiddenRow = row.hidden || root.document.hidden;
        (hiddenRow ? Promise.resolve() : ask()).finally(() => {
          if (live.isConnected) setTimeout(tick, PRIVACY_POLL_MS);
        });
      };
      ask().finally(() => setTimeout(tick, PRIVACY_POLL_MS));
    },
  };

  // ---- updates ----

  kinds.update = {
    render(r, ctx, box, row) {
      const line = el('p', 'tool-line');
      row.querySelector('.srow-text').appendChild(line);
      const version = ctx.caps.version || '';
      const policy = ctx.caps.policy || {};
      if (policy.disable_updates || policy.offline) {
        line.textContent = F('update', 'managed', {version: version});
        return;
      }
      if (sys.found) {
        line.textContent = F('update', 'ready', {version: sys.found.version});
        const install = button(F('update', 'install'), 'pri');
        install.addEventListener('click', () => {
          line.textContent = F('update', 'installing');
          install.disabled = true;
          root.invoke('update_install').catch((e) => {
            sys.found = null;
            const code = ctx.errorText(e);
            ctx.message(F('update', code === 'verify' ? 'failed_verify' : code === 'download' ?
              'failed_download' : 'failed_install'), 6000);
            S.redrawRow(ctx, 'update');
          });
        });
        box.appendChild(install);
        return;
      }
      if (ctx.caps.updates === false) {
        line.textContent = F('update', 'installer', {version: version});
        return;
      }
      line.textContent = F('update', sys.checked ? 'current' : 'version', {version: version});
      const check = button(F('update', 'check'));
      check.addEventListener('click', () => {
        line.textContent = F('update', 'checking');
        check.disabled = true;
        root.invoke('update_check').then((found) => {
          sys.found = found && typeof found === 'object' && found.version ? found : null;
          sys.checked = !sys.found;
          S.redrawRow(ctx, 'update');
        }, () => {
          ctx.message(F('update', 'check_failed'), 6000);
          S.redrawRow(ctx, 'update');
        });
      });
      box.appendChild(check);
    },
  };

  // ---- my own voice ----

  function voiceConsent(ctx, status, reviewing) {
    const body = el('div', 'consent');
    const base = 'settings.fields.own_voice.consent.';
    if (reviewing) body.appendChild(el('p', 'consent-updated', t(base + 'updated')));
    for (const p of ['what', 'purpose', 'where', 'how_long', 'delete', 'listeners', 'own']) {
      body.appendChild(el('p', 'consent-' + p, t(base + p)));
    }
    const tick = el('label', 'check');
    const box = el('input');
    box.type = 'checkbox';
    tick.appendChild(box);
    tick.appendChild(el('span', null, t(base + 'tick')));
    body.appendChild(tick);
    const buttons = [{id: 'no', label: t(base + 'not_now'), style: 'ghost'}];
    if (reviewing) buttons.push({id: 'decline', label: t(base + 'decline'), style: 'soft'});
    buttons.push({id: 'agree', label: t(base + (reviewing ? 'agree_again' : 'agree')), style: 'pri'});
    const sh = S.sheet({title: t(base + 'title'), body: body, buttons: buttons});
    const agree = sh.buttons.querySelector('[data-id="agree"]');
    agree.disabled = true;
    box.addEventListener('change', () => {
      agree.disabled = !box.checked;
    });
    return sh.done.then(async (answer) => {
      if (answer === 'decline') {
        await root.invoke('my_voice_delete').catch(() => null);
        S.redrawRow(ctx, 'own_voice');
      } else if (answer === 'agree') {
        try {
          await root.invoke('my_voice_agree');
        } catch (e) {
          ctx.message(ctx.errorText(e));
          return;
        }
        if (!reviewing && !status.voice) recordSheet(ctx, status);
        S.redrawRow(ctx, 'own_voice');
      }
    });
  }

  let voiceSheet = null;

  function recordSheet(ctx, status) {
    const base = 'settings.fields.own_voice.enroll.';
    const body = el('div', 'enroll');
    body.appendChild(el('p', null, t(base + 'lead')));
    const state = el('p', 'enroll-state');
    const meter = el('div', 'meter');
    meter.appendChild(el('i'));
    const sentences = el('ol', 'enroll-read');
    sentences.hidden = true;
    for (let i = 1; i <= 6; i++) sentences.appendChild(el('li', null, t(base + 'read_' + i)));
    body.appendChild(state);
    body.appendChild(meter);
    body.appendChild(sentences);
    let phase = 'idle';
    const sh = S.sheet({title: t(base + 'title'), body: body, cls: 'enroll-sheet', buttons: [
      {id: 'cancel', label: t(base + 'cancel'), style: 'ghost'},
      {id: 'go', label: t(base + 'start'), style: 'pri', close: false, action: () => go()},
    ], onClose: () => {
      voiceSheet = null;
      if (phase === 'recording') ctx.quiet(root.invoke('my_voice_record_cancel'));
      if (phase === 'downloading') ctx.quiet(root.invoke('install_cancel'));
    }});
    const goBtn = sh.buttons.querySelector('[data-id="go"]');
    const show = (text) => {
      state.textContent = text || '';
    };
    const needsModel = status && status.model === false;
    if (needsModel) {
      show(t(base + 'model', {size: root.bytes(status.size)}));
      goBtn.textContent = t(base + 'download');
      phase = 'model';
    }
    async function go() {
      if (phase === 'model') {
        phase = 'downloading';
        goBtn.disabled = true;
        ctx.quiet(root.invoke('my_voice_install'));
        return;
      }
      if (phase === 'recording') {
        ctx.quiet(root.invoke('my_voice_record_stop'));
        return;
      }
      if (phase === 'done') {
        sh.close('done');
        return;
      }
      try {
        await root.invoke('my_voice_record_start');
      } catch (e) {
        show(t(base + 'microphone'));
        return;
      }
      phase = 'recording';
      sentences.hidden = false;
      goBtn.textContent = t(base + 'stop');
      goBtn.disabled = true;
    }
    voiceSheet = {
      install(p) {
        const kind = p && (p.kind || p.status || p.state);
        if (typeof p === 'number' || (p && typeof p.percent === 'number')) {
          show(t(base + 'downloading', {percent: Math.floor(typeof p === 'number' ? p : p.percent)}));
        } else if (kind === 'done') {
          phase = 'idle';
          goBtn.disabled = false;
          goBtn.textContent = t(base + 'start');
          show('');
        } else if (kind === 'cancelled' || kind === 'failed') {
          phase = 'model';
          goBtn.disabled = false;
          goBtn.textContent = t(base + 'download');
          show(kind === 'failed' ? t(base + 'download_failed', {error: p.error || ''}) : '');
        }
      },
      voice(p) {
        const kind = p && (p.kind || p.status || p.state);
        if (kind === 'recording') {
          const seconds = Number(p.seconds) || 0;
          show(t(base + 'recording', {seconds: Math.floor(seconds)}));
          meter.firstChild.style.width = Math.round(Math.max(0, Math.min(1, Number(p.level) || 0)) * 100) + '%';
          goBtn.disabled = seconds < 10;
        } else if (kind === 'making') {
          phase = 'making';
          goBtn.disabled = true;
          show(t(base + 'making'));
        } else if (kind === 'done') {
          phase = 'done';
          goBtn.disabled = false;
          goBtn.textContent = t('common.close');
          show(t(base + 'done'));
          S.redrawRow(ctx, 'own_voice');
        } else if (kind === 'short' || kind === 'failed') {
          phase = 'idle';
          sentences.hidden = true;
          goBtn.disabled = false;
          goBtn.textContent = t(base + 'start');
          show(t(base + (kind === 'short' ? 'short' : p.error === 'microphone' ? 'microphone' : 'failed')));
        }
      },
    };
    return sh;
  }

  kinds.own_voice = {
    render(r, ctx, box, row) {
      const hint = row.querySelector('.srow-hint');
      const say = (text) => {
        hint.textContent = text;
        hint.hidden = !text;
      };
      const tog = el('input', 'tog');
      tog.type = 'checkbox';
      tog.id = 'c-own_voice';
      tog.setAttribute('role', 'switch');
      box.appendChild(tog);
      const extra = el('span', 'own-voice-btns');
      box.appendChild(extra);
      const remove = async () => {
        const answer = await S.sheet({title: F('own_voice', 'confirm.title'), body: F('own_voice', 'confirm.text'),
          buttons: [{id: 'no', label: F('own_voice', 'confirm.no'), style: 'ghost'},
            {id: 'yes', label: F('own_voice', 'confirm.yes'), style: 'pri'}]}).done;
        if (answer !== 'yes') {
          S.redrawRow(ctx, 'own_voice');
          return;
        }
        try {
          await root.invoke('my_voice_delete');
        } catch (e) {
          ctx.message(F('own_voice', 'delete_failed', {error: ctx.errorText(e)}));
        }
        S.redrawRow(ctx, 'own_voice');
      };
      root.invoke('my_voice_status').then((st) => {
        const status = st && typeof st === 'object' ? st : {};
        if (status.supported === false) {
          tog.disabled = true;
          say(F('own_voice', 'unsupported'));
          return;
        }
        if (status.voice && status.consent === 'outdated') {
          tog.checked = true;
          say(F('own_voice', 'outdated'));
          const review = button(F('own_voice', 'review'));
          review.addEventListener('click', () => voiceConsent(ctx, status, true));
          extra.appendChild(review);
          tog.addEventListener('change', () => (tog.checked ? voiceConsent(ctx, status, true) : remove()));
          return;
        }
        if (status.voice) {
          tog.checked = true;
          say(F('own_voice', 'on'));
          const del = button(F('own_voice', 'delete'), 'ghost');
          del.addEventListener('click', remove);
          extra.appendChild(del);
          tog.addEventListener('change', () => (tog.checked ? null : remove()));
          return;
        }
        tog.checked = false;
        if (status.expired) {
          say(F('own_voice', 'expired'));
          ctx.quiet(root.invoke('my_voice_seen_expired'));
        } else {
          say(F('own_voice', 'hint'));
        }
        tog.addEventListener('change', () => {
          tog.checked = false;
          voiceConsent(ctx, status, false);
        });
      }, () => say(F('own_voice', 'hint')));
    },
    ownHint: true,
  };

  // ---- help improve ----

  const IMPROVE_ERRORS = {partial: 'partial', 'no-server': 'unavailable', off: 'unavailable',
    rate_limited: 'rate_limited'};

  kinds.improve_review = {
    render(r, ctx, box, row) {
      const line = el('p', 'tool-line');
      row.querySelector('.srow-text').appendChild(line);
      const show = (n) => {
        const count = Number(n) || 0;
        line.textContent = count ? F('improve_review', 'count', {count: count}) : F('improve_review', 'none');
      };
      sys.improveLine = show;
      root.invoke('improve_count').then(show, () => show(0));
      const open = button(F('improve_review', 'open'));
      open.addEventListener('click', () => previewSheet(ctx));
      box.appendChild(open);
    },
  };

  async function previewSheet(ctx) {
    const body = el('div', 'improve');
    const mask = el('label', 'check');
    const maskBox = el('input');
    maskBox.type = 'checkbox';
    maskBox.checked = true;
    mask.appendChild(maskBox);
    mask.appendChild(el('span', null, F('improve_review', 'masking')));
    body.appendChild(mask);
    const list = el('div', 'improve-lines');
    body.appendChild(list);
    const sh = S.sheet({title: F('improve_review', 'title'), body: body, cls: 'improve-sheet', buttons: [
      {id: 'cancel', label: t('common.cancel'), style: 'ghost'},
      {id: 'send', label: F('improve_review', 'send'), style: 'pri', close: false, action: () => send()},
    ]});
    const sendBtn = sh.buttons.querySelector('[data-id="send"]');
    let lines = [];
    const usable = () => lines.filter((l) => !l.removed && l.source.value.trim() && l.translation.value.trim());
    const check = () => {
      sendBtn.disabled = !usable().length;
    };
    const draw = (answer) => {
      list.textContent = '';
      lines = [];
      for (const x of Array.isArray(answer) ? answer : []) {
        if (!x || typeof x !== 'object') continue;
        const item = el('div', 'improve-line');
        const field = (value, cls) => {
          const f = el('textarea', 'input ' + cls);
          f.value = typeof value === 'string' ? value : '';
          f.addEventListener('input', check);
          item.appendChild(f);
          return f;
        };
        const l = {pair: x.pair, source: field(x.source, 'il-source'), translation: field(x.translation, 'il-target'),
          correction: typeof x.correction === 'string' ? field(x.correction, 'il-correction') : null, removed: false};
        const rm = button(F('improve_review', 'remove'), 'ghost');
        rm.addEventListener('click', () => {
          l.removed = true;
          item.remove();
          check();
        });
        item.appendChild(rm);
        list.appendChild(item);
        lines.push(l);
      }
      check();
    };
    const ask = () => root.invoke('improve_preview', {masking: maskBox.checked, speakers: []})
        .then(draw, () => draw([]));
    maskBox.addEventListener('change', ask);
    async function send() {
      const out = usable().map((l) => {
        const line = {pair: l.pair, source: l.source.value, translation: l.translation.value};
        if (l.correction && l.correction.value.trim()) line.correction = l.correction.value;
        return line;
      });
      sendBtn.disabled = true;
      try {
        const a = await root.invoke('improve_send', {lines: out});
        sh.close('sent');
        ctx.message(F('improve_review', 'sent', {count: typeof a === 'number' ? a : out.length}));
        ctx.draw();
      } catch (e) {
        const code = ctx.errorText(e);
        const key = IMPROVE_ERRORS[code] || 'failed';
        if (key === 'failed') {
          ctx.message(F('improve_review', 'errors.failed'));
          check();
        } else {
          sh.close('error');
          ctx.message(F('improve_review', 'errors.' + key), 6000);
          ctx.draw();
        }
      }
    }
    await ask();
    return sh;
  }

  async function deleteSent(ctx, say) {
    try {
      const a = await root.invoke('improve_delete');
      say(F('improve_delete', 'done', {count: Number(a && typeof a === 'object' ? a.deleted : a) || 0}));
    } catch (e) {
      const code = ctx.errorText(e);
      say(F('improve_delete', code === 'none' ? 'none' : code === 'rate_limited' ? 'rate_limited' :
        code === 'no-server' || code === 'off' ? 'unavailable' : 'failed'));
    }
  }

  kinds.improve_delete = {
    render(r, ctx, box) {
      const b = button(F('improve_delete', 'button'), 'ghost');
      b.id = 'c-improve_delete';
      b.addEventListener('click', async () => {
        const answer = await S.sheet({title: F('improve_delete', 'confirm'), buttons: [
          {id: 'no', label: t('common.cancel'), style: 'ghost'},
          {id: 'yes', label: F('improve_delete', 'button'), style: 'pri'}]}).done;
        if (answer === 'yes') deleteSent(ctx, (text) => ctx.message(text, 6000));
      });
      box.appendChild(b);
    },
  };

  // ---- deleting the data ----

  kinds.erase = {
    render(r, ctx, box) {
      const b = button(F('erase', 'button'), 'ghost');
      b.id = 'c-erase';
      b.addEventListener('click', async () => {
        let size = 0;
        try {
          const a = await root.invoke('models', {dir: null});
          for (const x of [].concat(a && a.components || [], a && a.servers || [])) {
            if (x && x.ready) size += Number(x.size) || 0;
          }
        } catch (e) {
          size = 0;
        }
        const body = el('div', 'erase');
        body.appendChild(el('p', null, F('erase', 'what')));
        const said = el('p', 'erase-said');
        if (typeof ctx.s.improve_contributor === 'string' && ctx.s.improve_contributor) {
          const first = button(F('erase', 'sent_first'));
          first.addEventListener('click', () => deleteSent(ctx, (text) => {
            said.textContent = text;
          }));
          body.appendChild(first);
          body.appendChild(said);
        }
        let models = null;
        if (size > 0) {
          const l = el('label', 'check');
          models = el('input');
          models.type = 'checkbox';
          l.appendChild(models);
          l.appendChild(el('span', null, F('erase', 'models', {size: root.bytes(size)})));
          body.appendChild(l);
        }
        const answer = await S.sheet({title: F('erase', 'title'), body: body, buttons: [
          {id: 'no', label: t('common.cancel'), style: 'ghost'},
          {id: 'yes', label: F('erase', 'go'), style: 'pri'}]}).done;
        if (answer !== 'yes') return;
        root.invoke('delete_local_data', {models: !!(models && models.checked)})
            .catch((e) => ctx.message(ctx.errorText(e)));
      });
      box.appendChild(b);
    },
  };

  // ---- reports ----

  async function reportSheet(ctx) {
    if (sys.reportOpen) return;
    sys.reportOpen = true;
    ctx.openPage('about');
    const base = 'settings.report.';
    const body = el('div', 'report');
    const text = el('textarea', 'input report-text');
    text.readOnly = true;
    text.value = t(base + 'making');
    const where = el('p', 'report-where');
    body.appendChild(text);
    body.appendChild(where);
    let report = null;
    const sh = S.sheet({title: t(base + 'title'), body: body, cls: 'report-sheet', onClose: () => {
      sys.reportOpen = false;
    }, buttons: [
      {id: 'save', label: t(base + 'save'), close: false, action: async () => {
        if (!report) return;
        const d = root.__LUMRA__ && root.__LUMRA__.dialog;
        const path = d ? await d.save({defaultPath: 'lumra-problem-report.txt',
          filters: [{name: t(base + 'text_filter'), extensions: ['txt']}]}).catch(() => null) : null;
        if (!path) return;
        root.invoke('problem_report_save', {path: path, text: report.text})
            .then(() => ctx.message(t(base + 'saved')), (e) => ctx.message(ctx.errorText(e)));
      }},
      {id: 'copy', label: t(base + 'copy'), close: false, action: () => {
        if (!report) return;
        root.invoke('problem_report_copy', {text: report.text})
            .then(() => ctx.message(t(base + 'copied')), (e) => ctx.message(ctx.errorText(e)));
      }},
      {id: 'mail', label: t(base + 'email'), style: 'pri', close: false, action: async () => {
        if (!report) return;
        if (!report.fits) {
          await root.invoke('problem_report_copy', {text: report.text}).catch(() => null);
          ctx.message(t(base + 'paste'), 6000);
        }
        S.openUrl(ctx, report.mailto);
      }},
    ]});
    try {
      const a = await root.invoke('problem_report');
      report = {text: String(a && a.text || ''), email: String(a && a.email || ''),
        mailto: String(a && a.mailto || ''), fits: !!(a && a.fits)};
      text.value = report.text;
      where.textContent = t(base + 'send_to', {email: report.email});
    } catch (e) {
      ctx.message(ctx.errorText(e));
      sh.close('failed');
    }
  }

  async function crashSheet(ctx) {
    if (sys.crashOpen) return;
    let a = null;
    try {
      a = await root.invoke('crash_report');
    } catch (e) {
      a = null;
    }
    if (!a || typeof a.text !== 'string' || !a.text) return;
    sys.crashOpen = true;
    const base = 'settings.crash.';
    const body = el('div', 'crash');
    const text = el('textarea', 'input report-text');
    text.readOnly = true;
    text.value = a.text;
    body.appendChild(el('p', null, t(base + 'lead')));
    body.appendChild(text);
    const error = el('p', 'crash-error');
    body.appendChild(error);
    if (!a.send) body.appendChild(el('p', 'crash-cannot', t(base + 'cannot_send')));
    let sent = false;
    const buttons = [{id: 'discard', label: t(base + 'discard'), style: 'ghost'},
      {id: 'copy', label: t(base + 'copy'), close: false, action: () => {
        root.invoke('problem_report_copy', {text: a.text}).then(() => ctx.message(t('settings.report.copied')),
            (e) => ctx.message(ctx.errorText(e)));
      }}];
    if (a.send) {
      buttons.push({id: 'send', label: t(base + 'send'), style: 'pri', close: false, action: async () => {
        try {
          await root.invoke('crash_report_send');
          sent = true;
          sh.close('sent');
          ctx.message(t(base + 'sent'));
        } catch (e) {
          error.textContent = ctx.errorText(e);
        }
      }});
    }
    const sh = S.sheet({title: t(base + 'title'), body: body, cls: 'report-sheet', buttons: buttons,
      onClose: () => {
        sys.crashOpen = false;
        if (!sent) ctx.quiet(root.invoke('crash_report_discard'));
      }});
    return sh;
  }

  kinds.report = {
    render(r, ctx, box) {
      const b = button(F('report', 'button'));
      b.id = 'c-report';
      b.addEventListener('click', () => reportSheet(ctx));
      box.appendChild(b);
    },
  };

  kinds.help = {
    render(r, ctx, box) {
      const b = button(F('help', 'button'));
      b.id = 'c-help';
      b.addEventListener('click', () => ctx.quiet(root.invoke('open_help')));
      box.appendChild(b);
    },
  };

  kinds.about = {
    render(r, ctx, box) {
      const b = button(F('about', 'button'));
      b.id = 'c-about';
      b.addEventListener('click', async () => {
        let a = null;
        try {
          a = await root.invoke('licenses');
        } catch (e) {
          ctx.message(ctx.errorText(e));
          return;
        }
        const info = a && typeof a === 'object' ? a : {};
        const body = el('div', 'about');
        body.appendChild(el('p', 'about-name', root.APP_NAME || 'Lumra'));
        body.appendChild(el('p', null, t('settings.about.version_holder', {version: ctx.caps.version || '',
          holder: info.holder || ''})));
        if (info.license) body.appendChild(el('p', null, String(info.license)));
        const links = el('p', 'about-links');
        for (const [k, url] of [['website', info.website], ['contact', info.contact]]) {
          if (typeof url !== 'string' || !url) continue;
          const l = button(t('settings.about.' + k), 'ghost');
          l.addEventListener('click', () => S.openUrl(ctx, url));
          links.appendChild(l);
        }
        body.appendChild(links);
        const list = el('ul', 'about-list');
        for (const c of Array.isArray(info.components) ? info.components : []) {
          if (!c || typeof c !== 'object') continue;
          const li = el('li');
          li.appendChild(el('b', null, String(c.name || '')));
          if (c.credit) li.appendChild(el('span', 'about-credit', String(c.credit)));
          if (c.bundled === false) li.appendChild(el('span', 'about-dl', t('settings.about.downloaded')));
          if (c.license) {
            const lic = button(String(c.license), 'ghost');
            lic.addEventListener('click', () => {
              if (typeof c.url === 'string' && c.url) S.openUrl(ctx, c.url);
            });
            li.appendChild(lic);
          }
          list.appendChild(li);
        }
        body.appendChild(list);
        S.sheet({title: F('about', 'label'), body: body, cls: 'about-sheet',
          buttons: [{id: 'close', label: t('common.close'), style: 'pri'}]});
      });
      box.appendChild(b);
    },
  };

  S.system = {
    refusal, verdict, reportSheet, crashSheet,
    async start(ctx) {
      // A recording left by an earlier load of the page stops.
      ctx.quiet(root.invoke('my_voice_record_cancel'));
      const [found, list] = await Promise.all([root.invoke('update_status').catch(() => null),
        root.invoke('shortcuts_status').catch(() => null)]);
      sys.found = found && typeof found === 'object' && found.version ? found : null;
      sys.shortcuts = Array.isArray(list) ? list.filter((x) => x && typeof x.id === 'string') : [];
      ctx.quiet(root.listen('update-available', (e) => {
        const p = e && e.payload;
        if (p && p.version) {
          sys.found = p;
          S.redrawRow(ctx, 'update');
        }
      }));
      ctx.quiet(root.listen('improve', (e) => {
        if (sys.improveLine) sys.improveLine(e && e.payload);
      }));
      ctx.quiet(root.listen('open-report', () => reportSheet(ctx)));
      ctx.quiet(root.listen('open-crash', () => crashSheet(ctx)));
      ctx.quiet(root.listen('my-voice', (e) => voiceSheet && voiceSheet.voice(e && e.payload)));
      ctx.quiet(root.listen('my-voice-install', (e) => voiceSheet && voiceSheet.install(e && e.payload)));
    },
    async afterDraw(ctx) {
      const [report, crash] = await Promise.all([root.invoke('report_wanted').catch(() => false),
        root.invoke('crash_wanted').catch(() => false)]);
      if (report === true) await reportSheet(ctx);
      if (crash === true) await crashSheet(ctx);
    },
  };
  if (typeof module === 'object' && module.exports) module.exports = S;
})(typeof window !== 'undefined' ? window : globalThis);
