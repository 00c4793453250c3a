// Moving and resizing a frameless window from the page: edges, the corner grip, the
// docked strip's handle, and the drag that undocks a strip.

(function (root) {
  'use strict';

  const GRIP_ZONE = 8;
  const DRAG_AFTER = 4;
  const ALL_EDGES = {North: 'ns-resize', South: 'ns-resize', East: 'ew-resize', West: 'ew-resize',
    NorthEast: 'nesw-resize', SouthWest: 'nesw-resize', NorthWest: 'nwse-resize', SouthEast: 'nwse-resize'};
  const SIZE_PRESETS = {small: [560, 360], normal: [620, 520], large: [760, 640]};
  const STRIP_HEIGHTS = {small: 120, normal: 176, large: 280};
  const NO_DRAG = 'button, a, input, select, textarea, label, summary, [contenteditable], [role="menu"], ' +
      '[role="menuitem"], dialog, [data-no-drag], #hist .r, #notes, .reply, .qr';

  // Where the window sits: "floating", "top", "bottom", "band", "full".
  function edgesFor(where) {
    if (where === 'floating') return Object.keys(ALL_EDGES);
    if (where === 'top') return ['South'];
    if (where === 'bottom' || where === 'band') return ['North'];
    return [];
  }

  function movesFor(where) {
    return where === 'floating' || where === 'band' || where === 'bottom';
  }

  // A corner wins over its two edges; a corner not allowed falls back to an allowed edge.
  function edgeAt(x, y, w, h, allowed) {
    const n = y < GRIP_ZONE;
    const s = y >= h - GRIP_ZONE;
    const wv = x < GRIP_ZONE;
    const e = x >= w - GRIP_ZONE;
    const tries = [];
    if (n && wv) tries.push('NorthWest');
    if (n && e) tries.push('NorthEast');
    if (s && wv) tries.push('SouthWest');
    if (s && e) tries.push('SouthEast');
    if (n) tries.push('North');
    if (s) tries.push('South');
    if (wv) tries.push('West');
    if (e) tries.push('East');
    return tries.find((edge) => allowed.includes(edge)) || null;
  }

  function dragged(from, to) {
    return Math.hypot(to.x - from.x, to.y - from.y) > DRAG_AFTER;
  }

  function isControl(target) {
    return !!(target && target.closest && target.closest(NO_DRAG));
  }

  function presetSize(name, where, current) {
    if (where === 'floating' && SIZE_PRESETS[name]) {
      return {width: SIZE_PRESETS[name][0], height: SIZE_PRESETS[name][1]};
    }
    if ((where === 'top' || where === 'bottom') && STRIP_HEIGHTS[name]) {
      return {width: current.width, height: STRIP_HEIGHTS[name]};
    }
    return null;
  }

  // o: where() → placement, fullscreen(), win (the bridge's window), invoke, handle and
  // corner elements, meeting() (a meeting's strip is undocked, not moved).
  function mountGrip(panel, o) {
    const doc = panel.ownerDocument;
    const win = () => o.win || (root.__LUMRA__ && root.__LUMRA__.window);
    const quiet = (p) => Promise.resolve(p).catch(() => {});
    const allowed = () => (o.fullscreen && o.fullscreen() ? [] : edgesFor(o.where()));
    let press = null;
    doc.addEventListener('mousemove', (e) => {
      if (press) {
        if (!press.moved && dragged(press, {x: e.clientX, y: e.clientY})) {
          press.moved = true;
          const where = o.where();
          const sel = doc.getSelection && doc.getSelection();
          if (sel && press.selected === false && sel.removeAllRanges) sel.removeAllRanges();
          if ((where === 'top' || where === 'bottom') && o.meeting && o.meeting()) {
            quiet(o.invoke('caption_undock', {across: press.x / root.innerWidth, down: press.y}));
          } else if (movesFor(where) && !(o.fullscreen && o.fullscreen()) && win()) {
            quiet(win().startDragging());
          }
          press = null;
        }
        return;
      }
      const edge = edgeAt(e.clientX, e.clientY, root.innerWidth, root.innerHeight, allowed());
      panel.classList.toggle('edge', !!edge);
      panel.style.setProperty('--edge-cursor', edge ? ALL_EDGES[edge] : 'default');
    });
    doc.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      const edges = allowed();
      let edge = null;
      if (o.corner && o.corner.contains(e.target) && edges.includes('SouthEast')) edge = 'SouthEast';
      else if (o.handle && o.handle.contains(e.target)) edge = edges[0] || null;
      else edge = edgeAt(e.clientX, e.clientY, root.innerWidth, root.innerHeight, edges);
      if (edge) {
        e.preventDefault();
        if (win()) quiet(win().startResizeDragging(edge));
        return;
      }
      if (isControl(e.target)) return;
      const sel = doc.getSelection && doc.getSelection();
      press = {x: e.clientX, y: e.clientY, moved: false, selected: !!(sel && !sel.isCollapsed)};
    });
    doc.addEventListener('mouseup', () => {
      press = null;
    });
    return {
      size(name) {
        const want = presetSize(name, o.where(), {width: root.innerWidth, height: root.innerHeight});
        if (want && win()) quiet(win().setSize(want.width, want.height));
        return want;
      },
    };
  }

  const api = {GRIP_ZONE, DRAG_AFTER, ALL_EDGES, SIZE_PRESETS, STRIP_HEIGHTS, NO_DRAG, edgesFor, movesFor,
    edgeAt, dragged, isControl, presetSize, mountGrip};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
