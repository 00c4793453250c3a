// Asking before a meeting under way ends; a window that is stopped, failed or viewing
// closes at once.

(function (root) {
  'use strict';

  const UNDER_WAY = ['loading', 'listening', 'waiting', 'permission', 'paused'];

  function endAsks(state, viewing) {
    return UNDER_WAY.includes(state) && !viewing;
  }

  // `captionsOnly`: only the captions can be saved here, and they are not saved yet.
  function endAskDialog(t, captionsOnly) {
    const choices = captionsOnly ? [
      {id: 'save_end', label: t('phone.stop.save_end'), style: 'primary'},
      {id: 'end', label: t('phone.stop.end_unsaved'), style: 'danger'},
      {id: 'keep', label: t('phone.stop.keep')},
    ] : [
      {id: 'end', label: t('phone.stop.end'), style: 'danger'},
      {id: 'keep', label: t('phone.stop.keep')},
    ];
    return {title: t('phone.stop.title'), body: t(captionsOnly ? 'phone.stop.body_captions_computer' :
      'phone.stop.body_computer'), choices, cancel: 'keep', focus: 'keep'};
  }

  function endAskChoice(answer, dialog) {
    return dialog.choices.some((c) => c.id === answer) ? answer : 'keep';
  }

  // Resolves the choice: "end" (also when the dialog cannot open, so the window can
  // always close), "save_end" or "keep". `room` grows a short window for the dialog.
  async function askToEnd(o) {
    if (!endAsks(o.state, o.viewing)) return 'end';
    if (typeof root.appAsk !== 'function') return 'end';
    const dialog = endAskDialog(o.t, !!o.captionsOnly);
    try {
      const answer = await root.appAsk(Object.assign({}, dialog, o.room ? {room: o.room} : {}));
      return endAskChoice(answer, dialog);
    } catch (e) {
      return 'end';
    }
  }

  const api = {endAsks, endAskDialog, endAskChoice, askToEnd};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
