// The setup window's sound step: the microphone or an app's sound, the device or the
// app, and a live level meter that tells a missing or silent input from one that is heard.

(function (root) {
  'use strict';

  const S = root.SetupPage = root.SetupPage || {};
  const SOURCES = [{id: 'mic', icon: 'mic'}, {id: 'system', icon: 'monitor'}];
  // A reading at or above this is sound rather than the hiss of a quiet room.
  const HEARD = 0.1;
  // Sound this recent still counts as coming in.
  const HEARD_MS = 2500;
  const TICK_MS = 250;

  function sourceOf(s) {
    return s && s.source === 'mic' ? 'mic' : 'system';
  }

  function freshMeter() {
    return {level: 0, openedAt: null, heardAt: null, missing: false, denied: false};
  }

  // Takes one "level" payload. The captions window's bare numbers are not this meter's.
  function takeLevel(m, p, now) {
    if (!p || typeof p !== 'object') return m;
    if (p.error === true) {
      Object.assign(m, {level: 0, openedAt: null, missing: true});
    } else if ('permission' in p) {
      if (p.permission === null) Object.assign(m, {openedAt: now, missing: false, denied: false});
      else if (p.denied === true) Object.assign(m, {level: 0, denied: true});
    } else if (typeof p.level === 'number' && Number.isFinite(p.level)) {
      m.level = Math.min(1, Math.max(0, p.level));
      if (m.openedAt === null) m.openedAt = now;
      if (m.level >= HEARD) m.heardAt = now;
    }
    return m;
  }

  // "opening", "hearing", "silent", "missing" or "denied".
  function meterWord(m, now) {
    if (m.denied) return 'denied';
    if (m.missing) return 'missing';
    if (m.openedAt === null) return 'opening';
    return m.heardAt !== null && now - m.heardAt < HEARD_MS ? 'hearing' : 'silent';
  }

  const sound = {
    start(ctx) {
      const $ = ctx.$;
      ctx.meter = freshMeter();
      ctx.quiet(root.listen('level', (e) => {
        if (ctx.step !== 'sound') return;
        takeLevel(ctx.meter, e && e.payload, Date.now());
        sound.drawMeter(ctx);
      }));
      $('sources').addEventListener('click', (e) => {
        const b = e.target.closest('[data-source]');
        if (b) sound.pick(ctx, b.getAttribute('data-source'));
      });
      $('sources').addEventListener('keydown', (e) => {
        const step = {ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1}[e.key];
        if (!step) return;
        e.preventDefault();
        const at = SOURCES.findIndex((x) => x.id === sourceOf(ctx.s));
        const to = SOURCES[(at + step + SOURCES.length) % SOURCES.length].id;
        sound.pick(ctx, to);
        $('sources').querySelector('[data-source="' + to + '"]').focus();
      });
      $('device').addEventListener('change', () => {
        ctx.save({device: $('device').value});
        sound.listen(ctx);
      });
      $('app').addEventListener('change', () => ctx.save({meeting_app: $('app').value}));
      $('apps-again').addEventListener('click', () => sound.fillApps(ctx));
    },

    enter(ctx) {
      sound.redraw(ctx);
      sound.listen(ctx);
      clearInterval(ctx.meterTick);
      ctx.meterTick = setInterval(() => sound.drawMeter(ctx), TICK_MS);
    },

    leave(ctx) {
      clearInterval(ctx.meterTick);
      ctx.meterTick = null;
      ctx.quiet(root.invoke('level_stop'));
    },

    redraw(ctx) {
      sound.drawSources(ctx);
      const mic = sourceOf(ctx.s) === 'mic';
      if (mic) root.fillDevices(ctx.$('device'), 'mic', ctx.s.device || '');
      else sound.fillApps(ctx);
      sound.drawMeter(ctx);
    },

    drawSources(ctx) {
      const box = ctx.$('sources');
      const chosen = sourceOf(ctx.s);
      box.textContent = '';
      for (const src of SOURCES) {
        const on = src.id === chosen;
        const b = ctx.doc.createElement('button');
        b.type = 'button';
        b.className = 'choice' + (on ? ' on' : '');
        b.setAttribute('role', 'radio');
        b.setAttribute('aria-checked', String(on));
        b.setAttribute('tabindex', on ? '0' : '-1');
        b.setAttribute('data-source', src.id);
        b.innerHTML = '<span class="choice-ico" aria-hidden="true">' + root.icon(src.icon) + '</span>' +
            '<span class="choice-txt"><span class="choice-name"></span><span class="choice-hint"></span></span>' +
            '<span class="ring" aria-hidden="true"></span>';
        b.querySelector('.choice-name').textContent = ctx.t('setup.source.' + src.id);
        b.querySelector('.choice-hint').textContent = ctx.t('setup.source.' + src.id + '_hint');
        box.appendChild(b);
      }
      ctx.$('device-row').hidden = chosen !== 'mic';
      ctx.$('app-row').hidden = chosen === 'mic';
    },

    pick(ctx, id) {
      if (sourceOf(ctx.s) === id) return;
      const box = ctx.$('sources');
      const held = box.contains(ctx.doc.activeElement);
      // The meeting style goes with the input, so that the start window's card is the one
      // that hears it: the microphone is a meeting in the room, an app's sound one online.
      ctx.save({source: id, device: '', mode: id === 'mic' ? 'room' : 'online'});
      sound.redraw(ctx);
      sound.listen(ctx);
      // The choices are drawn anew: the keyboard stays on the one just picked.
      if (held) box.querySelector('[data-source="' + id + '"]').focus();
    },

    // Starts the meter anew on the chosen input.
    listen(ctx) {
      ctx.meter = freshMeter();
      sound.drawMeter(ctx);
      const mic = sourceOf(ctx.s) === 'mic';
      ctx.quiet(root.invoke('level_start', {source: mic ? 'mic' : 'system',
        device: mic ? String(ctx.s.device || '') : ''}));
    },

    async fillApps(ctx) {
      const select = ctx.$('app');
      const words = (k) => ctx.t('settings.fields.listen_app.' + k);
      const saved = typeof ctx.s.meeting_app === 'string' ? ctx.s.meeting_app : '';
      const option = (value, label) => {
        const o = ctx.doc.createElement('option');
        o.value = value;
        o.textContent = label;
        select.appendChild(o);
      };
      const token = ctx.appsAsked = {};
      let apps = [];
      try {
        const answer = await root.invoke('audio_apps', {current: saved || null});
        apps = Array.isArray(answer) ? answer : [];
      } catch (e) {
        apps = [];
      }
      if (ctx.appsAsked !== token) return;
      select.textContent = '';
      option('', words('all'));
      for (const a of apps) {
        if (!a || typeof a.exe !== 'string') continue;
        const name = typeof a.name === 'string' && a.name ? a.name : a.exe;
        const note = a.missing === true ? words('not_running') : a.playing === true ? words('playing') : '';
        option(a.exe, note ? name + ' · ' + note : name);
      }
      if (saved && !apps.some((a) => a && a.exe === saved)) option(saved, saved + ' · ' + words('not_running'));
      select.value = saved;
    },

    drawMeter(ctx) {
      const m = ctx.meter || freshMeter();
      const word = meterWord(m, Date.now());
      const live = word === 'hearing' || word === 'silent';
      const pct = live ? Math.round(m.level * 100) : 0;
      ctx.$('level').setAttribute('data-state', word);
      ctx.$('meter-fill').style.width = pct + '%';
      ctx.$('meter').setAttribute('aria-valuenow', String(pct));
      // A silent microphone is not a call to play.
      const text = ctx.t('setup.source.' + (word === 'silent' && sourceOf(ctx.s) === 'mic' ? 'silent_mic' : word));
      if (ctx.$('level-state').textContent !== text) ctx.$('level-state').textContent = text;
    },
  };

  S.sound = sound;
  Object.assign(S, {takeLevel, meterWord, freshMeter});
  if (typeof module === 'object' && module.exports) module.exports = S;
})(typeof window !== 'undefined' ? window : globalThis);
