// The sample captions shown for "See it on screen": sentences in the languages and the
// shape the settings give the captions.

(function (root) {
  'use strict';

  const MEETING = {
    en: ["I'll check once more before next week's release.", 'So it would be good to open an issue for each table.'],
    ko: ['다음 주 배포 전에 한 번 더 확인할게요.', '그러면 테이블마다 이슈를 하나씩 만들어 두면 좋겠어요.'],
    ja: ['来週のリリース前にもう一度確認します。', 'では、テーブルごとに課題を一つずつ作っておくといいですね。'],
    zh: ['下周发布前我会再检查一次。', '那最好给每张表各建一个工单。'],
    es: ['Lo reviso una vez más antes del lanzamiento de la próxima semana.',
      'Entonces sería bueno abrir una incidencia para cada tabla.'],
  };
  const VIDEO = {
    en: ['The final is finally starting.', "Today's match was really intense from start to finish."],
    ko: ['드디어 결승전이 시작됩니다.', '오늘 경기는 처음부터 끝까지 정말 치열했어요.'],
    ja: ['いよいよ決勝戦が始まります。', '今日の試合は最初から最後まで本当に白熱していました。'],
    zh: ['决赛终于开始了。', '今天的比赛从头到尾都非常激烈。'],
    es: ['Por fin empieza la final.', 'El partido de hoy fue muy intenso de principio a fin.'],
  };
  const MEETING_PAIR_IDS = ['en-ko', 'en-ja', 'en-zh', 'en-es', 'ja-en', 'zh-en', 'es-en'];
  const SAMPLE_VIDEO_LANGUAGES = ['ko', 'en', 'ja', 'zh', 'es'];
  const SAMPLE_SECONDS = 6;
  const SAMPLE_WAIT_SECONDS = 30;
  const PREVIEW_PAGES = ['captions'];

  const split = (id) => {
    const [source, target] = id.split('-');
    return {source, target};
  };

  function samplePair(settings) {
    const s = settings || {};
    const id = MEETING_PAIR_IDS.includes(s.meeting_pair) ? s.meeting_pair : 'en-ko';
    const meeting = split(id);
    const english = meeting.source === 'en' ? meeting : {source: 'en', target: 'ko'};
    if (s.profile === 'talk') return s.talk_language === 'ko' ? {source: 'ko', target: 'en'} : english;
    if (s.profile === 'viewing') {
      const video = SAMPLE_VIDEO_LANGUAGES.includes(s.viewing_language) ? s.viewing_language : 'en';
      if (video === 'ko') {
        const to = SAMPLE_VIDEO_LANGUAGES.includes(s.viewing_captions) && s.viewing_captions !== 'ko' ?
          s.viewing_captions : 'en';
        return {source: 'ko', target: to};
      }
      if (video === 'en') return english;
      return {source: video, target: 'en'};
    }
    return meeting;
  }

  function sampleFor(settings) {
    const s = settings || {};
    const viewing = s.profile === 'viewing';
    const texts = viewing ? VIDEO : MEETING;
    if (s.caption_language === 'same' && s.profile !== 'talk') {
      const lang = viewing ? (SAMPLE_VIDEO_LANGUAGES.includes(s.viewing_language) ? s.viewing_language : 'en') :
        s.meeting_language === 'ko' ? 'ko' : 'en';
      const [prev, cur] = texts[lang];
      return {lang, source_lang: lang, prev, cur, source: cur, prev_source: prev, same: true};
    }
    const pair = samplePair(s);
    const [prev, cur] = texts[pair.target];
    const [prevSource, source] = texts[pair.source];
    return {lang: pair.target, source_lang: pair.source, prev, cur, source, prev_source: prevSource, same: false};
  }

  function previewShape(settings) {
    const s = settings || {};
    if (s.profile === 'viewing') return 'band';
    if (s.profile !== 'talk' && s.mode === 'room' && s.room_view === true) return 'room';
    if (s.caption_mini === true) return 'mini';
    if (s.caption_position === 'top' || s.caption_position === 'bottom') return s.caption_position;
    return 'float';
  }

  function showsPreview(view, caps) {
    const v = view || {};
    return PREVIEW_PAGES.includes(v.page) && !v.search && !(caps && caps.mobile);
  }

  function previewSlot(content) {
    return content ? content.firstElementChild : null;
  }

  const api = {MEETING, VIDEO, MEETING_PAIR_IDS, SAMPLE_VIDEO_LANGUAGES, SAMPLE_SECONDS, SAMPLE_WAIT_SECONDS,
    PREVIEW_PAGES, samplePair, sampleFor, previewShape, showsPreview, previewSlot};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
