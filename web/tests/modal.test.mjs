// The application's own question and toast.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {page} from './support/dom.mjs';

const require = createRequire(import.meta.url);
const {modalHtml, modalTab, modalRoom} = require('../shared/modal.js');

const THREE = [
  {id: 'save', label: 'Save', style: 'primary'},
  {id: 'discard', label: 'Discard', style: 'danger'},
  {id: 'later', label: 'Later', style: ''},
];

async function modalPage(options = {}) {
  return page(Object.assign({kit: ['shared/kit.js', 'shared/modal.js'], height: 600}, options));
}

function key(p, name, shift = false) {
  const dialog = p.document.querySelector('dialog.app-modal');
  dialog.dispatchEvent(new p.window.KeyboardEvent('keydown', {key: name, shiftKey: shift, bubbles: true}));
}

test('pure helpers: markup, Tab order and room to grow', () => {
  const html = modalHtml({title: '<Title>', body: 'Body "q"', choices: THREE, uid: 3});
  assert.match(html, /<h2 class="mtitle" id="app-modal-3-t">&lt;Title&gt;<\/h2>/);
  assert.match(html, /<p class="mbody" id="app-modal-3-b">Body &quot;q&quot;<\/p>/);
  assert.match(html, /class="mbtns stack"/);
  assert.match(modalHtml({title: 'x', choices: THREE.slice(0, 2)}), /class="mbtns row"/);
  assert.doesNotMatch(modalHtml({title: 'x', choices: []}), /mbody/);

  const tabs = [
    [3, -1, false, 0], [3, -1, true, 2], [3, 0, false, 1], [3, 2, false, 0], [3, 0, true, 2],
    [1, 0, false, 0], [0, -1, false, -1], [3, null, false, 0],
  ];
  for (const [n, at, back, want] of tabs) assert.equal(modalTab(n, at, back), want, `${n} ${at} ${back}`);

  const rooms = [[200, 300, 0], [268, 300, 0], [269, 300, 1], [300.2, 300, 33], [500, 100, 432]];
  for (const [h, inner, want] of rooms) assert.equal(modalRoom(h, inner), want, `${h} in ${inner}`);
});

test('three choices stack with the primary on top; Enter outside the buttons answers it', async () => {
  const p = await modalPage();
  try {
    const answer = p.window.appAsk({title: 'Save notes?', body: 'The meeting ended.', choices: THREE,
      cancel: 'cancel'});
    await p.settle();
    const dialog = p.document.querySelector('dialog.app-modal');
    assert.equal(dialog.open, true);
    const buttons = Array.from(dialog.querySelectorAll('button'));
    assert.deepEqual(buttons.map((b) => b.textContent), ['Save', 'Discard', 'Later']);
    assert.equal(dialog.querySelector('.mbtns').classList.contains('stack'), true);
    assert.equal(buttons[0].classList.contains('primary'), true);
    assert.equal(buttons[1].classList.contains('danger'), true);
    assert.ok(dialog.getAttribute('aria-labelledby'));
    assert.ok(dialog.getAttribute('aria-describedby'));
    p.document.body.focus();
    p.document.activeElement.blur && p.document.activeElement.blur();
    key(p, 'Enter');
    assert.equal(await answer, 'save');
    assert.equal(p.document.querySelector('dialog.app-modal'), null);
  } finally {
    await p.close();
  }
});

test('keys answer the modal: Enter on a focused button, Escape cancels, Tab goes round', async () => {
  const p = await modalPage();
  try {
    let answer = p.window.appAsk({title: 'Q', choices: THREE, cancel: 'no'});
    await p.settle();
    const buttons = () => Array.from(p.document.querySelectorAll('dialog.app-modal button'));
    assert.equal(p.document.activeElement, buttons()[0]);
    key(p, 'Tab');
    assert.equal(p.document.activeElement, buttons()[1]);
    key(p, 'Tab');
    key(p, 'Tab');
    assert.equal(p.document.activeElement, buttons()[0]);
    key(p, 'Tab', true);
    assert.equal(p.document.activeElement, buttons()[2]);
    key(p, 'Enter');
    assert.equal(await answer, 'later');

    answer = p.window.appAsk({title: 'Q', choices: THREE, cancel: 'no'});
    await p.settle();
    key(p, 'Escape');
    assert.equal(await answer, 'no');

    answer = p.window.appAsk({title: 'Q', choices: THREE, cancel: 'no'});
    await p.settle();
    buttons()[1].click();
    assert.equal(await answer, 'discard');
  } finally {
    await p.close();
  }
});

test('asking while a modal is open answers the cancel id at once and opens no second one', async () => {
  const p = await modalPage();
  try {
    const first = p.window.appAsk({title: 'One', choices: THREE, cancel: 'c1'});
    await p.settle();
    assert.equal(await p.window.appAsk({title: 'Two', choices: THREE, cancel: 'c2'}), 'c2');
    assert.equal(p.document.querySelectorAll('dialog.app-modal').length, 1);
    p.document.querySelector('dialog.app-modal').close();
    assert.equal(await first, 'c1');
  } finally {
    await p.close();
  }
});

test('a window that must grow for the modal grows first and shrinks after', async () => {
  const p = await modalPage({height: 100});
  try {
    const log = [];
    const room = {
      grow: (px) => {
        log.push('grow ' + (px > 0));
        return Promise.resolve(true);
      },
      shrink: () => log.push('shrink'),
    };
    // happy-dom lays nothing out; give the dialog a height to measure.
    p.run('HTMLDialogElement.prototype.getBoundingClientRect = () => ({height: 180});');
    const answer = p.window.appAsk({title: 'Q', choices: THREE, cancel: 'c', room});
    await p.settle();
    assert.deepEqual(log, ['grow true']);
    assert.equal(p.document.querySelector('dialog.app-modal').open, true);
    key(p, 'Escape');
    assert.equal(await answer, 'c');
    await p.settle();
    assert.deepEqual(log, ['grow true', 'shrink']);
  } finally {
    await p.close();
  }
});

test('a modal answered while the window grows shrinks it back and never opens', async () => {
  const p = await modalPage({height: 100});
  try {
    let grown;
    const log = [];
    const room = {
      grow: () => new Promise((r) => (grown = r)),
      shrink: () => log.push('shrink'),
    };
    p.run('HTMLDialogElement.prototype.getBoundingClientRect = () => ({height: 180});');
    const answer = p.window.appAsk({title: 'Q', choices: THREE, cancel: 'c', room});
    await p.settle();
    const dialog = p.document.querySelector('dialog.app-modal');
    dialog.dispatchEvent(new p.window.Event('cancel', {cancelable: true}));
    grown(true);
    assert.equal(await answer, 'c');
    await p.settle();
    assert.deepEqual(log, ['shrink']);
    assert.equal(dialog.open, false);
  } finally {
    await p.close();
  }
});

test('the modal\'s toast is plain text read out as a status', async () => {
  const p = await modalPage();
  try {
    const el = p.window.appToast('<b>Saved</b>', 20);
    assert.equal(el.getAttribute('role'), 'status');
    assert.equal(el.textContent, '<b>Saved</b>');
    assert.equal(el.children.length, 0);
    p.window.appToast('Again');
    assert.equal(p.document.querySelectorAll('.app-toast').length, 1);
  } finally {
    await p.close();
  }
});
