// The snap board: a see-through window over the strip the captions window docks into,
// with one line saying so. The shell shows it through snapShow; a board page that loads
// after it was shown asks what it shows.

(function (root) {
  'use strict';

  function snapBoard(record) {
    const r = record && typeof record === 'object' ? record : {};
    return {edge: r.edge === 'top' ? 'top' : 'bottom',
      text: r.text === undefined || r.text === null ? '' : String(r.text)};
  }

  function snapShow(payload) {
    const doc = root.document;
    const board = doc.getElementById('board');
    if (!board) return;
    const shown = snapBoard(payload);
    board.setAttribute('data-edge', shown.edge);
    doc.getElementById('text').textContent = shown.text;
    // The fade-in starts again with each showing.
    board.classList.remove('in');
    void board.offsetWidth;
    board.classList.add('in');
  }

  const api = {snapBoard, snapShow};
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.snapBoard = snapBoard;
  root.snapShow = snapShow;

  if (root.bootPage) {
    root.bootPage(() => true, () => {
      const arrow = root.document.getElementById('arrow');
      if (arrow && typeof root.icon === 'function') arrow.innerHTML = root.icon('arrow-down');
      if (!root.__LUMRA__) return;
      root.snapBoardLoaded = root.invoke('snap_board', {}).then((shown) => {
        if (shown && typeof shown === 'object') snapShow(shown);
      }, () => {});
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
