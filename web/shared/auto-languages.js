// The languages automatic recognition can hear, and the packs that translate them;
// the same lists as the engine's and the translator's.

(function (root) {
  'use strict';

  const AUTO_LANGUAGES = ['en', 'ko', 'es', 'zh', 'ja'];
  const AUTO_PACKS = [
    'en-ko', 'ko-en', 'ko-ja', 'ko-zh', 'ko-es', 'en-ja', 'en-zh', 'en-es', 'ja-en', 'zh-en',
    'es-en', 'ja-ko', 'zh-ko', 'es-ko',
  ];

  function autoHeard(target) {
    return AUTO_LANGUAGES.filter((l) => l !== target && AUTO_PACKS.includes(l + '-' + target));
  }

  const api = {AUTO_LANGUAGES, AUTO_PACKS, autoHeard};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
