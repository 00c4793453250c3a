// Quick phrases: six short things a user says to the other side, shown large in the
// meeting's language and said into the earphones.

(function (root) {
  'use strict';

  const PHRASE_IDS = ['repeat', 'slower', 'check', 'spell', 'agree', 'moment'];
  const PHRASE_MAX = 120;

  // Slot i: the user's own text when set, else the built-in phrase in the meeting's
  // language with its meaning in the interface language when the two differ.
  function phraseList(own, tMeeting, t, meetingLang, uiLang) {
    return PHRASE_IDS.map((id, i) => {
      const mine = Array.isArray(own) && typeof own[i] === 'string' && own[i].trim() ? own[i] : '';
      if (mine) return {id, n: i + 1, label: mine, text: mine, meaning: '', own: true};
      return {id, n: i + 1, label: t('phrases.short.' + id), text: tMeeting('phrases.builtin.' + id),
        meaning: meetingLang !== uiLang ? t('phrases.builtin.' + id) : '', own: false};
    });
  }

  function phrasesToSave(fields) {
    const out = (fields || []).map((f) => Array.from(String(f || '').replace(/\s+/g, ' ').trim()).slice(0, PHRASE_MAX)
        .join('').trimEnd());
    while (out.length && !out[out.length - 1]) out.pop();
    return out;
  }

  // Keys 1 to 6 pick a phrase, unless typed into a field or held with a modifier.
  function phraseKey(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return null;
    const t = e.target;
    if (t && t.closest && t.closest('input, textarea, select, [contenteditable="true"], [contenteditable=""]')) return null;
    const n = Number(e.key);
    return Number.isInteger(n) && n >= 1 && n <= 6 ? n : null;
  }

  function phraseRefusal(error) {
    const text = String(error === undefined || error === null ? '' : error);
    const at = text.indexOf(': ');
    const code = at < 0 ? text : text.slice(0, at);
    if (code === 'same-device') return {key: 'captions.phrases.error.same_device', settings: true};
    if (code === 'no-voice-bundled') return {key: 'captions.phrases.error.no_voice_bundled', voice: true, speech: true};
    if (code === 'no-voice') return {key: 'captions.phrases.error.no_voice', speech: true};
    return {key: 'captions.phrases.error.output', reason: text.startsWith('output: ') ? text.slice(8) : text};
  }

  const quiet = (p) => Promise.resolve(p).catch(() => {});

  // o: t, esc, invoke, settings(), save(patch), flash, languageName(code).
  function mountPhrases(box, o) {
    let meeting = 'en';
    let pack = null;
    let picked = null;
    let editing = false;
    const tMeeting = (k) => {
      const v = pack && root.lookup ? root.lookup(pack, k) : undefined;
      return typeof v === 'string' ? v : o.t(k);
    };
    const list = () => phraseList(o.settings().quick_phrases, tMeeting, o.t, meeting, (root.I18N && root.I18N.lang) || 'en');
    const e = o.esc;

    // Only the phrase still shown takes the answer.
    function say(text) {
      const shown = picked;
      Promise.resolve(o.invoke('say_phrase', {text})).then(() => {
        if (picked !== shown) return;
        warn(null);
        const play = box.querySelector('.play');
        if (play) {
          play.classList.remove('pulse');
          play.classList.add('pulse');
        }
      }, (err) => {
        if (picked === shown) warn(phraseRefusal(err && err.message !== undefined ? err.message : err));
      });
    }
    // The refusal under the phrase with the help that fits; the system's speech settings
    // have no page to open here.
    function warn(r) {
      const line = box.querySelector('.refusal');
      const help = box.querySelector('.refusal-help');
      if (!line || !help) return;
      line.textContent = r ? o.t(r.key, {language: o.languageName(meeting), reason: r.reason}) : '';
      help.innerHTML = !r ? '' :
        (r.settings ? '<button type="button" class="help-settings">' + e(o.t('captions.phrases.open_settings')) + '</button>' : '') +
        (r.voice ? '<button type="button" class="help-voice">' + e(o.t('captions.whisper.get_voice')) + '</button>' : '');
    }

    function draw() {
      const items = list();
      if (editing) {
        box.innerHTML = items.map((p, i) => '<input type="text" class="input phrase-edit" maxlength="' + PHRASE_MAX +
            '" data-slot="' + i + '" placeholder="' + e(tMeeting('phrases.builtin.' + p.id)) + '" value="' +
            e(p.own ? p.text : '') + '">').join('');
        return;
      }
      if (picked !== null) {
        const p = items[picked];
        box.innerHTML = '<div class="phrase-big"><span class="n">' + p.n + '</span><p class="phrase-text">' + e(p.text) +
            '</p>' + (p.meaning ? '<p class="phrase-meaning">' + e(p.meaning) + '</p>' : '') + '<p class="phrase-lang">' +
            e(o.t('captions.phrases.say_in', {language: o.languageName(meeting)})) + '</p><button type="button" class="play">' +
            e(o.t('captions.phrases.play')) + '</button><p class="refusal"></p><div class="refusal-help"></div></div>';
        return;
      }
      box.innerHTML = items.map((p, i) => '<button type="button" class="phrase" data-slot="' + i + '"><span class="n">' + p.n +
          '</span><span class="label">' + e(p.label) + '</span></button>').join('');
    }

    box.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('button');
      if (!b) return;
      if (b.classList.contains('phrase')) api.pick(Number(b.getAttribute('data-slot')));
      else if (b.classList.contains('play')) say(list()[picked].text);
      else if (b.classList.contains('help-settings')) quiet(o.invoke('open_window', {label: 'settings'}));
      else if (b.classList.contains('help-voice')) quiet(o.invoke('open_setup_models', {}));
    });
    box.addEventListener('keydown', (ev) => {
      if (editing && ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        api.save();
      }
    });

    const api = {
      start() {
        return Promise.resolve(o.invoke('phrase_language', {})).then((lang) => (typeof lang === 'string' ? lang : 'en'),
            () => 'en').then((lang) => {
          meeting = lang;
          if (root.loadPack) return root.loadPack(lang).then((p) => {
            pack = lang === 'en' && root.I18N ? root.I18N.fallback : p || null;
          });
          return null;
        }).then(draw, draw);
      },
      pick(i) {
        picked = i;
        editing = false;
        draw();
        if (o.settings().phrase_voice === true) say(list()[i].text);
      },
      edit() {
        editing = true;
        picked = null;
        draw();
      },
      save() {
        const fields = Array.from(box.querySelectorAll('.phrase-edit')).map((f) => f.value);
        editing = false;
        draw();
        return Promise.resolve(o.save({quick_phrases: phrasesToSave(fields)})).catch((err) =>
          o.flash(o.t('captions.phrases.failed_save', {error: String(err)})));
      },
      reset() {
        editing = false;
        draw();
        return Promise.resolve(o.save({quick_phrases: []})).catch((err) =>
          o.flash(o.t('captions.phrases.failed_save', {error: String(err)})));
      },
      // Escape steps back inside the phrases; false when there is nothing to step back from.
      back() {
        if (editing || picked !== null) {
          editing = false;
          picked = null;
          draw();
          return true;
        }
        return false;
      },
      editing: () => editing,
      draw,
    };
    return api;
  }

  const exported = {PHRASE_IDS, PHRASE_MAX, phraseList, phrasesToSave, phraseKey, phraseRefusal, mountPhrases};
  if (typeof module === 'object' && module.exports) module.exports = exported;
  Object.assign(root.IndexPage = root.IndexPage || {}, exported);
})(typeof window !== 'undefined' ? window : globalThis);
