// The settings window's one ordered table: pages, their groups and the rows, with the
// keys each row reads and writes and the tests of when it shows.

(function (root) {
  'use strict';

  const S = root.SettingsPage = root.SettingsPage || {};

  // The profile is "talk", "viewing", or the meeting profile for any other value.
  const viewing = (s) => s.profile === 'viewing';
  const talk = (s) => s.profile === 'talk';
  const meeting = (s) => !viewing(s) && !talk(s);
  const same = (s) => s.caption_language === 'same' && !talk(s);
  const roomFull = (s) => !talk(s) && s.mode === 'room' && s.room_view === true;
  const placed = (s) => !viewing(s) && !roomFull(s);
  const on = (key) => (s) => s[key] === true;
  const whisperOn = on('whisper');

  const TABLE = [];
  const page = (id, icon) => TABLE.push({page: id, icon: icon});
  const group = (id, advanced) => TABLE.push({group: id, advanced: !!advanced});
  const row = (key, kind, more) => TABLE.push(Object.assign({key: key, kind: kind}, more));
  const toggle = (key, more) => row(key, 'toggle', more);
  const seg = (key, options, more) => row(key, 'seg', Object.assign({options: options}, more));

  page('general', 'sliders');
  group('captioning');
  row('profile', 'modes', {shown: (s, caps) => root.modesFor(caps).length >= 2});
  seg('caption_language', ['translated', 'same'], {applies: (s) => !talk(s)});
  group('languages');
  row('my_language', 'my_language', {keepsHint: true});
  row('other_language', 'other_language', {keepsHint: true, applies: (s) => meeting(s) && !same(s),
    note: (s, caps) => !!S.currentPair(s, caps).experimental});
  row('understood_languages', 'languages', {applies: (s) => !viewing(s),
    note: (s, caps) => {
      // With none ticked there is nothing that could be shown as heard.
      if (!(Array.isArray(s.understood_languages) && s.understood_languages.length)) return false;
      if (talk(s)) return s.talk_language !== 'ko';
      if (same(s)) return s.meeting_language !== 'ko';
      return S.currentPair(s, caps).identifies !== true;
    }});
  seg('meeting_language', ['en', 'ko'], {applies: (s) => meeting(s) && same(s)});
  seg('talk_language', ['en', 'ko'], {applies: talk});
  row('viewing_language', 'select', {options: ['auto', 'ko', 'en', 'ja', 'zh', 'es'], applies: viewing,
    value: (s) => s.viewing_language || 'auto',
    note: (s) => ['auto', 'ko', 'ja', 'zh'].includes(s.viewing_language || 'auto')});
  seg('viewing_captions', ['en', 'ja', 'zh', 'es'], {
    applies: (s) => viewing(s) && ['auto', 'ko', ''].includes(s.viewing_language || 'auto') && !same(s)});
  group('sound');
  seg('source', ['system', 'mic'], {applies: (s) => !viewing(s), patch: (v) => ({source: v, device: ''})});
  row('device', 'device');
  row('listen_app', 'app', {shown: (s, caps) => caps.app_capture === true,
    applies: (s) => viewing(s) || s.source !== 'mic'});
  toggle('speakers');
  toggle('speaker_names', {applies: on('speakers')});
  toggle('my_words');
  group('starting');
  toggle('auto_listen', {keepsHint: true});
  row('auto_stop_minutes', 'range', {min: 1, max: 60, step: 1, format: 'value', applies: on('auto_listen')});
  group('app');
  row('ui_language', 'ui_language');
  seg('theme', ['system', 'dark', 'light']);
  row('accent', 'accent', {options: ['mint', 'amber', 'coral', 'sky', 'violet', 'graphite']});
  group('your_name');
  row('my_names', 'text');
  group('keywords');
  row('keywords', 'text');
  group('shortcuts', true);
  for (const action of ['show_hide', 'listen', 'history', 'mode_menu', 'ask', 'mark_moment',
    'band_unlock', 'selection', 'speak_to_type', 'pause']) {
    row('shortcut_' + action, 'shortcut', {action: action});
  }
  row('shortcuts', 'shortcut_defaults');
  group('devices', true);
  row('whisper_device', 'output', {applies: (s) => !(viewing(s) && !whisperOn(s))});
  row('my_speech_speak_device', 'output');

  page('captions', 'captions');
  group('look');
  row('caption_size', 'range', {min: 20, max: 44, step: 1, preview: true});
  row('caption_bg', 'range', {min: 0, max: 1, step: 0.01, format: 'percent', preview: true});
  row('window_opacity', 'range', {min: 0.3, max: 1, step: 0.01, format: 'percent', preview: true});
  toggle('show_english', {preview: true, applies: (s) => !same(s)});
  toggle('original_always', {applies: (s) => s.show_english === true && !same(s)});
  seg('window_effect', ['auto', 'glass', 'solid'], {preview: true});
  group('readability');
  seg('caption_font', ['default', 'rounded', 'legible', 'dyslexic'], {preview: true});
  seg('caption_spacing', ['normal', 'wide', 'wider'], {preview: true});
  seg('caption_contrast', ['auto', 'white', 'yellow'], {preview: true});
  toggle('motion');
  group('place');
  seg('caption_position', ['floating', 'bottom', 'top'], {applies: placed, preview: true});
  toggle('caption_mini', {applies: placed, preview: true});
  row('viewing_monitor', 'monitor', {applies: viewing});
  toggle('hide_from_screen_capture');
  group('reading');
  seg('caption_pace', ['full', 'condensed'], {applies: (s) => !same(s)});
  row('reading_speed', 'range', {min: 8, max: 20, step: 1, format: 'value'});
  toggle('explain_terms');
  group('recognition');
  toggle('boost_recognition', {sends: true, service: true, applies: (s) => !viewing(s),
    consent: 'boost_recognition'});
  group('voice_main');
  toggle('whisper', {note: (s, caps) => !!caps.whisper_voice_missing});
  row('whisper_voice', 'voice', {applies: whisperOn});
  toggle('voice_per_speaker', {applies: whisperOn});
  row('whisper_rate', 'range', {min: 0.8, max: 2, step: 0.1, format: 'times', applies: whisperOn});
  row('voice_quality', 'voice_quality', {options: ['fast', 'high'], applies: whisperOn});
  toggle('phrase_voice');
  group('window_moves', true);
  toggle('caption_snap', {applies: placed});
  toggle('caption_on_top');
  toggle('viewing_on_top');
  toggle('room_view', {applies: (s) => meeting(s) && s.mode === 'room'});
  group('dubbing', true);
  toggle('viewing_dub', {applies: (s, caps) => viewing(s) && caps.dub_supported !== false && !same(s)});
  seg('dub_level', ['slight', 'lower', 'quiet', 'almost_silent'],
      {applies: (s, caps) => viewing(s) && s.viewing_dub === true && caps.dub_supported !== false});
  toggle('viewing_separate_voices', {applies: (s, caps) => viewing(s) && caps.separation_ready !== false});
  group('my_speech', true);
  row('own_voice', 'own_voice');

  page('translation', 'translate');
  group('where');
  toggle('translation', {on: 'cloud', off: 'device', sends: true, service: true, consent: 'translation',
    applies: (s) => !same(s),
    note: (s, caps) => (caps.boost_advice && caps.boost_advice !== 'forbidden' ?
      'advice.' + caps.boost_advice : false)});
  toggle('cloud_refine', {sends: true, service: true, applies: (s) => !same(s) && s.translation === 'cloud'});
  group('words');
  row('glossary', 'glossary');
  row('term_packs', 'packs');
  group('this_meeting');
  row('meeting_event', 'meeting_event');
  row('material', 'material');
  toggle('screen_terms', {applies: (s) => !viewing(s)});
  toggle('slide_translation', {applies: (s) => !viewing(s) && !same(s)});
  group('packs_auto', true);
  toggle('auto_term_packs');
  group('speed_memory', true);
  toggle('prepare_at_open');
  row('keep_warm_minutes', 'range', {min: 0, max: 60, step: 1, format: 'minutes'});
  toggle('same_language_notes', {applies: (s) => meeting(s) && s.caption_language === 'same'});
  group('speak_to_type', true);
  toggle('speak_to_type');
  const typing = on('speak_to_type');
  seg('speak_to_type_mode', ['hold', 'toggle'], {applies: typing});
  seg('speak_to_type_language', ['en', 'ja', 'zh', 'es'], {applies: typing});
  seg('speak_to_type_tone', ['polite', 'casual'], {applies: typing});
  seg('speak_to_type_insert', ['auto', 'paste', 'type'], {applies: typing});
  group('speed', true);
  toggle('smart_turn', {applies: (s) => !viewing(s),
    note: (s, caps) => s.smart_turn === true && caps.endpoint_ready === false});
  seg('accelerator', (s, caps) => ['auto'].concat(caps.cuda ? ['cuda'] : [],
      caps.platform === 'windows' ? ['directml'] : [], ['cpu']),
  {note: (s, caps) => !!caps.gpu_recognition && s.accelerator === 'cpu'});
  toggle('translation_in_app');
  group('models', true);
  row('models_dir', 'models');
  row('viewing_asr_model', 'text');
  group('own_key', true);

  page('notes', 'shield');
  group('saved_notes');
  row('notes_dir', 'notes_dir');
  row('notes_keep', 'keep', {note: (s, caps) => S.keepCap(caps) !== null});
  group('saved_subtitles');
  row('saved_subtitles', 'subtitles');
  group('people');
  toggle('all_party_consent');
  toggle('participant_reminder');
  toggle('mask_personal');
  group('check');
  toggle('phones_trusted_name', {sends: true, service: true});
  toggle('usage_counts', {sends: true, service: true, shown: (s, caps) => caps.usage_offered === true,
    link: 'usage'});
  row('privacy_check', 'privacy');
  group('improve', true);
  toggle('improve', {sends: true, service: true, consent: 'improve'});
  row('improve_review', 'improve_review', {applies: on('improve')});
  row('improve_delete', 'improve_delete', {service: true,
    applies: (s) => typeof s.improve_contributor === 'string' && s.improve_contributor !== ''});
  group('data', true);
  row('erase', 'erase');

  page('about', 'info');
  group('lumra');
  row('update', 'update');
  row('help', 'help');
  row('report', 'report');
  row('about', 'about');

  // Where each row sits, for search, the fragment and the advanced link.
  function layout() {
    const pages = [];
    let p = null;
    let g = null;
    for (const item of TABLE) {
      if (item.page) {
        p = {id: item.page, icon: item.icon, groups: []};
        pages.push(p);
      } else if (item.group) {
        g = {id: item.group, advanced: item.advanced, page: p.id, rows: []};
        p.groups.push(g);
      } else {
        g.rows.push(Object.assign({page: p.id, group: g.id, advanced: g.advanced}, item));
      }
    }
    return pages;
  }

  const PAGES = layout();
  const ROWS = PAGES.flatMap((p) => p.groups.flatMap((g) => g.rows));

  function rowOf(key) {
    return ROWS.find((r) => r.key === key) || null;
  }

  function currentPair(s, caps) {
    return root.pairOf(s, caps);
  }

  // A row is on this device unless it is a service row of a community build or its
  // platform test says no; of those, the rows whose test fails are present but hidden.
  function shownHere(r, s, caps) {
    if (r.service && caps.community === true) return false;
    return r.shown ? !!r.shown(s, caps) : true;
  }

  function applies(r, s, caps) {
    return r.applies ? !!r.applies(s, caps) : true;
  }

  function visible(r, s, caps) {
    return shownHere(r, s, caps) && applies(r, s, caps);
  }

  function noteOf(r, s, caps) {
    if (!r.note) return null;
    const n = r.note(s, caps);
    if (!n) return null;
    return typeof n === 'string' ? n : 'note';
  }

  function keepCap(caps) {
    const days = caps && caps.policy && caps.policy.notes_keep_days;
    return typeof days === 'number' && Number.isFinite(days) && days > 0 ? Math.floor(days) : null;
  }

  Object.assign(S, {TABLE, PAGES, ROWS, rowOf, currentPair, shownHere, applies, visible, noteOf,
    keepCap, is: {viewing, talk, meeting, same, roomFull}});
  if (typeof module === 'object' && module.exports) module.exports = S;
})(typeof window !== 'undefined' ? window : globalThis);
