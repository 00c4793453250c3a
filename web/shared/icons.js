// One family of line icons on a 24 grid, stroked in the current text colour.

(function (root) {
  'use strict';

  const ICON_VIEWBOX = '0 0 24 24';

  const ICON_SET = {
    'home': '<path d="M4 11l8-7 8 7"/><path d="M6 9.5V20h12V9.5"/><path d="M10 20v-5h4v5"/>',
    'notes': '<rect x="5" y="3.5" width="14" height="17" rx="2"/><path d="M9 8h6M9 12h6M9 16h4"/>',
    'book': '<path d="M5 4.5A1.5 1.5 0 0 1 6.5 3H19v15H6.5A1.5 1.5 0 0 0 5 19.5z"/>' +
        '<path d="M5 19.5A1.5 1.5 0 0 0 6.5 21H19"/>',
    'pause': '<path d="M9 6v12M15 6v12"/>',
    'play': '<path d="M8 5.5v13l10.5-6.5z"/>',
    'stop': '<rect x="6.5" y="6.5" width="11" height="11" rx="2"/>',
    'chev': '<path d="M9 6l6 6-6 6"/>',
    'down': '<path d="M6 9l6 6 6-6"/>',
    'back': '<path d="M15 6l-6 6 6 6"/>',
    'check': '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
    'x': '<path d="M6 6l12 12M18 6L6 18"/>',
    'globe': '<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17"/>' +
        '<path d="M12 3.5c2.4 2.6 3.5 5.4 3.5 8.5s-1.1 5.9-3.5 8.5c-2.4-2.6-3.5-5.4-3.5-8.5' +
        's1.1-5.9 3.5-8.5z"/>',
    'lock': '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/>',
    'mic': '<rect x="9" y="3" width="6" height="11" rx="3"/>' +
        '<path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M9 21h6"/>',
    'micoff': '<path d="M15 10V6a3 3 0 0 0-5.8-1.1M9 9v2a3 3 0 0 0 4.6 2.5"/>' +
        '<path d="M5.5 11a6.5 6.5 0 0 0 10.8 4.9M18.5 11c0 .8-.2 1.7-.5 2.4M12 17.5V21M9 21h6M4 4l16 16"/>',
    'phone': '<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>',
    'save': '<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>',
    'rewind': '<path d="M11 7l-6 5 6 5zM19 7l-6 5 6 5z"/>',
    'star': '<path d="M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z"/>',
    'up': '<path d="M6 15l6-6 6 6"/>',
    'chat': '<path d="M6.5 4h11A2.5 2.5 0 0 1 20 6.5v7a2.5 2.5 0 0 1-2.5 2.5H10l-4 4v-4.1' +
        'A2.5 2.5 0 0 1 4 13.5v-7A2.5 2.5 0 0 1 6.5 4z"/>',
    'text': '<path d="M5 6.5V4.5h14v2M12 4.5v15M9 19.5h6"/>',
    'monitor': '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M9 20h6M12 16v4"/>',
    'video': '<rect x="3" y="6" width="13" height="12" rx="2"/><path d="M16 10.5l5-3v9l-5-3"/>',
    'help': '<circle cx="12" cy="12" r="8.5"/>' +
        '<path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6M12 17h.01"/>',
    'out': '<path d="M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4M10 8l-4 4 4 4M6 12h10"/>',
    'captions': '<rect x="3" y="5" width="18" height="14" rx="2.5"/>' +
        '<path d="M10.5 10.2a2 2 0 1 0 0 3.6M16.5 10.2a2 2 0 1 0 0 3.6"/>',
    'translate': '<path d="M4 5h8M8 3.5V5M10.5 5c-.8 3.5-3 6.3-6 8M6.5 8.5c1 1.8 2.6 3.2 4.5 4"/>' +
        '<path d="M12.5 20.5l4-9 4 9M14 17h5"/>',
    'shield': '<path d="M12 3l7.5 3v5.5c0 4.5-3.2 8.3-7.5 9.5-4.3-1.2-7.5-5-7.5-9.5V6z"/>',
    'card': '<rect x="3" y="5.5" width="18" height="13" rx="2"/><path d="M3 10h18M7 15h4"/>',
    'sliders': '<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2"/>' +
        '<circle cx="9" cy="17" r="2"/>',
    'info': '<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5.5M12 7.5h.01"/>',
    'ear': '<path d="M7 9a5 5 0 0 1 10 0c0 2.5-1.5 3.5-2.5 4.5S13 15.5 13 17a3 3 0 0 1-5.5 1.6"/>' +
        '<path d="M10 9.5a2 2 0 0 1 4 0"/>',
    'account': '<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="10" r="3"/>' +
        '<path d="M6.5 18.2a6.5 6.5 0 0 1 11 0"/>',
    'more': '<circle cx="6" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="18" cy="12" r="1"/>',
    'copy': '<rect x="8.5" y="8.5" width="11" height="11" rx="2"/>' +
        '<path d="M15.5 8.5v-2a2 2 0 0 0-2-2h-7a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h2"/>',
    'share': '<path d="M12 3.5v11M8 7.5l4-4 4 4"/><path d="M7 11H5.5v9h13v-9H17"/>',
    'trash': '<path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5"/>',
    'laptop': '<rect x="5" y="5" width="14" height="10" rx="1.5"/><path d="M3 19h18"/>',
    'people': '<circle cx="9" cy="9" r="3"/><path d="M3.5 19a5.5 5.5 0 0 1 11 0"/>' +
        '<circle cx="16.5" cy="9.5" r="2.5"/><path d="M16 14a4.5 4.5 0 0 1 4.5 4.5"/>',
    'speaker': '<path d="M4 9.5v5h3.5l4.5 4v-13l-4.5 4z"/><path d="M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11"/>',
    'chip': '<rect x="6.5" y="6.5" width="11" height="11" rx="1.5"/><rect x="9.5" y="9.5" width="5" height="5"/>' +
        '<path d="M9.5 3.5v3M14.5 3.5v3M9.5 17.5v3M14.5 17.5v3M3.5 9.5h3M3.5 14.5h3M17.5 9.5h3M17.5 14.5h3"/>',
    'folder': '<path d="M3.5 7A1.5 1.5 0 0 1 5 5.5h4.5l2 2H19A1.5 1.5 0 0 1 20.5 9v9a1.5 1.5 0 0 1-1.5 1.5H5' +
        'A1.5 1.5 0 0 1 3.5 18z"/>',
    'search': '<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>',
    'warn': '<path d="M12 4l9 15.5H3z"/><path d="M12 10v4M12 17h.01"/>',
    'plus': '<path d="M12 5v14M5 12h14"/>',
    'min': '<path d="M5 12h14"/>',
    'download': '<path d="M12 4v11M7.5 10.5L12 15l4.5-4.5M5 19.5h14"/>',
    'upload': '<path d="M12 15V4M7.5 8.5L12 4l4.5 4.5M5 19.5h14"/>',
    'reset': '<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3"/><path d="M4.5 4.5V8H8"/>',
    'resume': '<path d="M5.5 5.5v13"/><path d="M9.5 5.5v13l9.5-6.5z"/>',
    'face': '<circle cx="12" cy="12" r="8.5"/><path d="M9 10h.01M15 10h.01M8.5 14.5a4.5 4.5 0 0 0 7 0"/>',
    'shrink': '<path d="M4 14h6v6M20 10h-6V4M10 14l-6 6M14 10l6-6"/>',
    'replay': '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4.5V8H16"/>' +
        '<path d="M10.5 9.5v5l4-2.5z"/>',
    'arrow-down': '<path d="M12 4.5v15M6 13.5l6 6 6-6"/>',
    'play-circle': '<circle cx="12" cy="12" r="8.5"/><path d="M10 8.5v7l6-3.5z"/>',
    'headphones': '<path d="M4 15v-3a8 8 0 0 1 16 0v3"/><rect x="4" y="14" width="4" height="6" rx="1.5"/>' +
        '<rect x="16" y="14" width="4" height="6" rx="1.5"/>',
    'calendar': '<rect x="4" y="5.5" width="16" height="14.5" rx="2"/><path d="M4 10h16M8.5 3.5v4M15.5 3.5v4"/>',
    'wave': '<path d="M4 10v4M8 7v10M12 4v16M16 8v8M20 11v2"/>',
  };

  const STROKE = {
    'fill': 'none',
    'stroke': 'currentColor',
    'stroke-width': '1.5',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
  };
  const STROKE_ATTRS = Object.entries(STROKE).map(([k, v]) => ' ' + k + '="' + v + '"').join('');

  function drawing(name) {
    if (!Object.prototype.hasOwnProperty.call(ICON_SET, name)) throw new Error('no icon: ' + name);
    return ICON_SET[name];
  }

  function icon(name, cls) {
    const body = drawing(name);
    const c = String(cls === undefined ? 'i' : cls).replace(/[&<>"']/g, '');
    return '<svg class="' + c + '" viewBox="' + ICON_VIEWBOX + '" aria-hidden="true"' +
        ' focusable="false"' + STROKE_ATTRS + '>' + body + '</svg>';
  }

  function fillIcons(scope) {
    scope = scope || document;
    for (const svg of scope.querySelectorAll('svg[data-icon]')) {
      if (svg.childElementCount) continue;
      svg.innerHTML = drawing(svg.getAttribute('data-icon'));
      svg.setAttribute('viewBox', ICON_VIEWBOX);
      svg.setAttribute('aria-hidden', 'true');
      svg.setAttribute('focusable', 'false');
      for (const [k, v] of Object.entries(STROKE)) svg.setAttribute(k, v);
    }
  }

  const api = {icon, fillIcons, ICON_SET, ICON_VIEWBOX};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root, api);

  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', () => fillIcons(document));
    } else {
      fillIcons(document);
    }
  }
})(typeof window !== 'undefined' ? window : globalThis);
