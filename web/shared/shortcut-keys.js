// Stored shortcuts ("CommandOrControl+Shift+Space") and the labels on their key caps.

(function (root) {
  'use strict';

  const MODIFIER_CODES = [
    'ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight', 'MetaLeft',
    'MetaRight', 'OSLeft', 'OSRight', 'CapsLock', 'NumLock', 'ScrollLock', 'Fn', 'FnLock',
  ];

  const KEY_NAMES = {
    Space: 'Space', Period: '.', Comma: ',', Slash: '/', Backslash: '\\', Semicolon: ';',
    Quote: "'", BracketLeft: '[', BracketRight: ']', Minus: '-', Equal: '=', Backquote: '`',
    ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→', Escape: 'Esc',
    Enter: 'Enter', Tab: 'Tab', Backspace: 'Backspace', Delete: 'Delete', Insert: 'Insert',
    Home: 'Home', End: 'End', PageUp: 'Page Up', PageDown: 'Page Down',
    PrintScreen: 'Print Screen', Pause: 'Pause', NumpadAdd: 'Num +', NumpadSubtract: 'Num -',
    NumpadMultiply: 'Num *', NumpadDivide: 'Num /', NumpadDecimal: 'Num .',
    NumpadEnter: 'Num Enter',
  };

  const COMMAND_OR_CONTROL = ['commandorcontrol', 'commandorctrl', 'cmdorctrl', 'cmdorcontrol'];

  function modifiersFromEvent(e, mac) {
    const out = [];
    if (mac ? e.metaKey : e.ctrlKey) out.push('CommandOrControl');
    if (mac && e.ctrlKey) out.push('Control');
    if (e.altKey) out.push('Alt');
    if (e.shiftKey) out.push('Shift');
    if (!mac && e.metaKey) out.push('Super');
    return out;
  }

  function keysFromEvent(e, mac) {
    const code = e && e.code;
    if (!code || code === 'Unidentified' || e.key === 'Unidentified') return '';
    if (MODIFIER_CODES.includes(code)) return '';
    return modifiersFromEvent(e, mac).concat(code).join('+');
  }

  function keyName(code) {
    code = String(code);
    if (Object.prototype.hasOwnProperty.call(KEY_NAMES, code)) return KEY_NAMES[code];
    let m = /^Key([A-Za-z])$/.exec(code);
    if (m) return m[1].toUpperCase();
    m = /^Digit([0-9])$/.exec(code);
    if (m) return m[1];
    m = /^Numpad([0-9])$/.exec(code);
    if (m) return 'Num ' + m[1];
    if (/^[Ff][1-9][0-9]?$/.test(code)) return code.toUpperCase();
    if ([...code].length === 1) return code.toUpperCase();
    return code;
  }

  // The modifiers in the platform's own order, each once, then the key's cap.
  function keyParts(keys, mac) {
    const tokens = String(keys || '').split('+').map((s) => s.trim()).filter(Boolean);
    if (!tokens.length) return [];
    const key = tokens.pop();
    const held = new Set();
    const other = [];
    for (const token of tokens) {
      const m = token.toLowerCase();
      if (COMMAND_OR_CONTROL.includes(m)) held.add('cmdorctrl');
      else if (m === 'control' || m === 'ctrl') held.add('control');
      else if (m === 'alt' || m === 'option') held.add('alt');
      else if (m === 'shift') held.add('shift');
      else if (m === 'super' || m === 'meta') held.add('super');
      else if (m === 'command' || m === 'cmd') held.add('command');
      else other.push(token);
    }
    const parts = [];
    if (mac) {
      if (held.has('control')) parts.push('⌃');
      if (held.has('alt')) parts.push('⌥');
      if (held.has('shift')) parts.push('⇧');
      if (held.has('command') || held.has('cmdorctrl') || held.has('super')) parts.push('⌘');
    } else {
      if (held.has('control') || held.has('cmdorctrl')) parts.push('Ctrl');
      if (held.has('super') || held.has('command')) parts.push('Win');
      if (held.has('alt')) parts.push('Alt');
      if (held.has('shift')) parts.push('Shift');
    }
    return parts.concat(other, keyName(key));
  }

  function keyLabel(keys, mac) {
    return keyParts(keys, mac).join(mac ? '' : '+');
  }

  const api = {keysFromEvent, modifiersFromEvent, keyParts, keyLabel, keyName};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);
})(typeof window !== 'undefined' ? window : globalThis);
