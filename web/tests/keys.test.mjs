// Key caps of stored shortcuts and shortcuts read from key events.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

const require = createRequire(import.meta.url);
const {keyLabel, keyName, keyParts, keysFromEvent} = require('../shared/shortcut-keys.js');

test('stored shortcuts read in each platform\'s order', () => {
  const cases = [
    ['CommandOrControl+Shift+Period', '⇧⌘.', 'Ctrl+Shift+.'],
    ['CommandOrControl+Alt+KeyK', '⌥⌘K', 'Ctrl+Alt+K'],
    ['CommandOrControl+Shift+Space', '⇧⌘Space', 'Ctrl+Shift+Space'],
    ['Shift+Alt+Control+Digit9', '⌃⌥⇧9', 'Ctrl+Alt+Shift+9'],
    ['Super+KeyH', '⌘H', 'Win+H'],
    ['Cmd+Option+ArrowLeft', '⌥⌘←', 'Win+Alt+←'],
    ['cmdorctrl + shift + F12', '⇧⌘F12', 'Ctrl+Shift+F12'],
    ['CmdOrControl+Numpad7', '⌘Num 7', 'Ctrl+Num 7'],
    ['Control+CommandOrControl+Escape', '⌃⌘Esc', 'Ctrl+Esc'],
    ['H', 'H', 'H'],
    ['', '', ''],
    ['++', '', ''],
  ];
  for (const [keys, mac, other] of cases) {
    assert.equal(keyLabel(keys, true), mac, keys + ' on a Mac');
    assert.equal(keyLabel(keys, false), other, keys);
  }
  assert.deepEqual(keyParts('CommandOrControl+Alt+KeyK', true), ['⌥', '⌘', 'K']);
});

test('every key code has its cap', () => {
  const cases = [
    ['Space', 'Space'], ['Period', '.'], ['Comma', ','], ['Slash', '/'], ['Backslash', '\\'],
    ['Semicolon', ';'], ['Quote', "'"], ['BracketLeft', '['], ['BracketRight', ']'],
    ['Minus', '-'], ['Equal', '='], ['Backquote', '\u0060'], ['ArrowUp', '↑'], ['ArrowDown', '↓'],
    ['ArrowLeft', '←'], ['ArrowRight', '→'], ['Escape', 'Esc'], ['Enter', 'Enter'], ['Tab', 'Tab'],
    ['Backspace', 'Backspace'], ['Delete', 'Delete'], ['Insert', 'Insert'], ['Home', 'Home'],
    ['End', 'End'], ['PageUp', 'Page Up'], ['PageDown', 'Page Down'],
    ['PrintScreen', 'Print Screen'], ['Pause', 'Pause'], ['NumpadAdd', 'Num +'],
    ['NumpadSubtract', 'Num -'], ['NumpadMultiply', 'Num *'], ['NumpadDivide', 'Num /'],
    ['NumpadDecimal', 'Num .'], ['NumpadEnter', 'Num Enter'],
    ['KeyK', 'K'], ['Digit0', '0'], ['Numpad5', 'Num 5'], ['F1', 'F1'], ['f24', 'F24'],
    ['F100', 'F100'], ['h', 'H'], ['IntlBackslash', 'IntlBackslash'],
  ];
  for (const [code, cap] of cases) assert.equal(keyName(code), cap, code);
});

test('key events give a shortcut only once a key that is not a modifier goes down', () => {
  const ev = (code, mods = {}) => Object.assign({code, key: 'x'}, mods);
  const cases = [
    [ev('KeyK', {ctrlKey: true, shiftKey: true}), false, 'CommandOrControl+Shift+KeyK'],
    [ev('KeyK', {metaKey: true, shiftKey: true}), true, 'CommandOrControl+Shift+KeyK'],
    [ev('KeyK', {ctrlKey: true, metaKey: true, altKey: true}), true,
      'CommandOrControl+Control+Alt+KeyK'],
    [ev('KeyK', {ctrlKey: true, metaKey: true}), false, 'CommandOrControl+Super+KeyK'],
    [ev('ShiftLeft', {shiftKey: true}), false, ''],
    [ev('MetaRight', {metaKey: true}), true, ''],
    [ev('CapsLock'), false, ''],
    [ev(''), false, ''],
    [{code: 'KeyA', key: 'Unidentified'}, false, ''],
    [ev('Space'), false, 'Space'],
  ];
  for (const [e, mac, want] of cases) assert.equal(keysFromEvent(e, mac), want, JSON.stringify(e));
});

test('labels of random and very long stored shortcuts never fail', () => {
  const parts = ['Shift', 'Alt', 'CommandOrControl', 'Super', '+', ' ', 'KeyQ', 'Digit', 'F', '⌘', ''];
  let seed = 11;
  const rnd = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  for (let i = 0; i < 500; i++) {
    let keys = '';
    for (let n = Math.floor(rnd() * 8); n > 0; n--) keys += parts[Math.floor(rnd() * parts.length)];
    for (const mac of [true, false]) assert.equal(typeof keyLabel(keys, mac), 'string', keys);
  }
  const long = 'Shift+'.repeat(20000) + 'KeyA';
  assert.equal(keyLabel(long, false), 'Shift+A');
  assert.equal(keyLabel(long, true), '⇧A');
});
