// The snap board's page: what snapShow takes, and a board that loads after it was shown.

import assert from 'node:assert/strict';
import test from 'node:test';

import {page, readWeb} from './support/dom.mjs';

const KIT = ['shared/icons.js', 'shared/kit.js', 'pages/snapboard/snapboard.js'];

async function board(answers) {
  const p = await page({path: 'snapboard.html', html: readWeb('snapboard.html'), kit: KIT, answers});
  await p.window.snapBoardLoaded;
  await p.settle();
  const $ = (id) => p.document.getElementById(id);
  return Object.assign(p, {shown: () => [$('board').getAttribute('data-edge'), $('text').textContent]});
}

test('the board is at the top only when told so, with the text as given', async () => {
  const p = await board({snap_board: null});
  const cases = [
    [{edge: 'top', text: 'Drop to dock at the top'}, ['top', 'Drop to dock at the top']],
    [{edge: 'bottom', text: 'Drop'}, ['bottom', 'Drop']],
    [{edge: 'TOP', text: 3}, ['bottom', '3']],
    [{edge: 'top'}, ['top', '']],
    [{text: '<b>x</b>'}, ['bottom', '<b>x</b>']],
    [null, ['bottom', '']],
  ];
  for (const [payload, want] of cases) {
    p.window.snapShow(payload);
    assert.deepEqual(p.shown(), want, JSON.stringify(payload));
  }
  assert.equal(p.document.querySelector('#text b'), null, 'the text stays text');
  assert.equal(p.document.getElementById('board').classList.contains('in'), true);
  assert.deepEqual(JSON.parse(JSON.stringify(p.window.snapBoard({edge: 'top', text: null}))),
      {edge: 'top', text: ''});
  p.close();
});

test('a board page that loads late asks what the board shows', async () => {
  const late = await board({snap_board: {edge: 'top', text: 'Drop to dock at the top'}});
  assert.deepEqual(late.calls.map((c) => c.name), ['snap_board']);
  assert.deepEqual(late.shown(), ['top', 'Drop to dock at the top']);
  late.close();
  const failed = await board({snap_board: new Error('poisoned')});
  assert.deepEqual(failed.shown(), ['bottom', '']);
  failed.close();
});
