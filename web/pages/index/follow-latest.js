// The history follows the newest line until the reader scrolls away; scroll keys; and a
// history opened by a link closes itself when left alone.

(function (root) {
  'use strict';

  const FOLLOW_SLACK = 4;
  const USER_SCROLL_MS = 900;
  const SCROLL_KEYS = ['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'];
  const ARROW_STEP = 48;
  const JUMP_IDLE_MS = 180000;
  const JUMP_SCROLL_KEYS = ['PageUp', 'PageDown', 'Home', 'ArrowUp', 'ArrowDown'];

  function atBottom(list) {
    return list.scrollHeight - list.scrollTop - list.clientHeight <= FOLLOW_SLACK;
  }

  // Whether following is on after a scroll: at the bottom it is; away from it only the
  // user's own scroll turns it off.
  function followAfterScroll(following, bottom, users) {
    if (bottom) return true;
    return users ? false : following;
  }

  function keyScroll(key, top, height, scrollHeight) {
    switch (key) {
      case 'ArrowUp': return Math.max(0, top - ARROW_STEP);
      case 'ArrowDown': return top + ARROW_STEP;
      case 'PageUp': return Math.max(0, top - Math.max(ARROW_STEP, height - ARROW_STEP));
      case 'PageDown': return top + Math.max(ARROW_STEP, height - ARROW_STEP);
      case 'Home': return 0;
      case 'End': return scrollHeight;
      default: return top;
    }
  }

  function editable(el) {
    return !!(el && el.closest && el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]'));
  }

  function inOtherScroller(target, list) {
    if (!target || !target.closest || list.contains(target)) return false;
    const other = target.closest('.notes-scroll, .notes-body, .card, .more-menu, .slide-body');
    return !!other && other !== list && !other.hidden;
  }

  // Which key the history takes, by the rules of a page with other things focused: null
  // when the key belongs elsewhere.
  function historyKey(e, o) {
    if (!SCROLL_KEYS.includes(e.key) || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return null;
    if (e.defaultPrevented || editable(e.target)) return null;
    const t = e.target;
    if (t && t.closest && t.closest('[role="menu"], [role="menubar"], [role="listbox"], [role="slider"], dialog')) {
      return null;
    }
    const focused = t && t !== o.doc.body && t !== o.doc.documentElement && t !== o.list;
    if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && focused) return null;
    if (o.view && o.view() !== 'captions') return null;
    if (o.otherArea && o.otherArea()) return null;
    if (!o.shown()) {
      if (o.mini && o.mini()) return null;
      return ['ArrowUp', 'PageUp', 'Home'].includes(e.key) ? 'open' : null;
    }
    return e.key === 'End' ? 'end' : 'move';
  }

  // o: back() closes the history, shown(), show(), pill (the "new lines" button).
  function mountFollowLatest(list, pill, o) {
    const doc = list.ownerDocument;
    let following = true;
    let away = false;
    let unseen = 0;
    let userAt = -Infinity;
    let holdingBar = false;
    let otherDown = null;
    const now = () => Date.now();
    const users = () => holdingBar || now() - userAt <= USER_SCROLL_MS;
    // A hidden history is not laid out for nothing; it goes to its end when it shows.
    const toBottom = () => {
      if (o.shown && !o.shown()) return;
      list.scrollTop = list.scrollHeight;
    };
    const drawPill = () => {
      pill.hidden = following || unseen === 0;
    };
    const follow = () => {
      following = true;
      unseen = 0;
      toBottom();
      drawPill();
    };
    const returned = () => {
      if (away && o.back) o.back();
      away = false;
    };
    for (const type of ['wheel', 'touchmove']) {
      list.addEventListener(type, (e) => {
        userAt = now();
        if (type === 'wheel' && e.deltaY > 0 && atBottom(list)) {
          follow();
          returned();
        }
      }, {passive: true});
    }
    list.addEventListener('pointerdown', (e) => {
      if (e.offsetX > list.clientWidth) holdingBar = true;
    });
    const release = () => {
      holdingBar = false;
    };
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) list.addEventListener(type, release);
    root.addEventListener('blur', release);
    list.addEventListener('scroll', () => {
      const bottom = atBottom(list);
      const was = following;
      following = followAfterScroll(following, bottom, users());
      if (!bottom && following && !users()) toBottom();
      if (!following) away = true;
      if (bottom) {
        unseen = 0;
        if (!was || away) returned();
      }
      drawPill();
    });
    pill.addEventListener('click', () => {
      follow();
      returned();
    });
    doc.addEventListener('pointerdown', (e) => {
      otherDown = inOtherScroller(e.target, list) ? e.target : null;
    }, true);
    doc.addEventListener('keydown', (e) => {
      const what = historyKey(e, {doc, list, shown: o.shown, view: o.view, mini: o.mini,
        otherArea: () => !!otherDown && otherDown.isConnected && !otherDown.closest('[hidden]')});
      if (!what) return;
      e.preventDefault();
      if (what === 'open') {
        if (o.show) o.show();
        return;
      }
      userAt = now();
      if (what === 'end') {
        follow();
        away = true;
        returned();
        return;
      }
      const up = e.key === 'ArrowUp' || e.key === 'PageUp' || e.key === 'Home';
      list.scrollTop = keyScroll(e.key, list.scrollTop, list.clientHeight, list.scrollHeight);
      if (up) {
        following = false;
        away = true;
      } else if (atBottom(list) && away) {
        follow();
        returned();
      }
      drawPill();
    });
    if (root.ResizeObserver) new root.ResizeObserver(() => following && toBottom()).observe(list);
    if (root.MutationObserver) {
      new root.MutationObserver(() => following && toBottom())
          .observe(list, {subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'hidden'],
            characterData: true});
    }
    return {
      added(n) {
        if (following) {
          toBottom();
          if (root.requestAnimationFrame) root.requestAnimationFrame(toBottom);
        } else {
          unseen += n === undefined ? 1 : n;
        }
        drawPill();
      },
      stick: toBottom,
      follow,
      stop() {
        following = false;
        away = true;
        drawPill();
      },
      following: () => following,
      userScrolled: () => users(),
    };
  }

  // A history opened by a link closes itself, back to the newest line, after three
  // minutes without input; never while the reader scrolls it by hand.
  function mountJumpBack(list, o) {
    const doc = list.ownerDocument;
    let timer = null;
    let active = false;
    const stop = () => {
      root.clearTimeout(timer);
      timer = null;
      active = false;
    };
    const arm = () => {
      if (!active) return;
      root.clearTimeout(timer);
      timer = root.setTimeout(() => {
        active = false;
        o.back();
      }, JUMP_IDLE_MS);
    };
    for (const type of ['pointermove', 'pointerdown', 'wheel', 'keydown', 'touchmove']) {
      doc.addEventListener(type, (e) => {
        if (!active) return;
        const onList = list.contains(e.target);
        if ((type === 'wheel' || type === 'touchmove') && onList) return stop();
        if (type === 'keydown' && JUMP_SCROLL_KEYS.includes(e.key)) return stop();
        arm();
      }, true);
    }
    return {
      start() {
        active = true;
        arm();
      },
      end: stop,
      docked() {
        if (active) {
          stop();
          o.back();
        }
      },
      active: () => active,
    };
  }

  const api = {FOLLOW_SLACK, USER_SCROLL_MS, SCROLL_KEYS, ARROW_STEP, JUMP_IDLE_MS, JUMP_SCROLL_KEYS, atBottom,
    followAfterScroll, keyScroll, editable, inOtherScroller, historyKey, mountFollowLatest, mountJumpBack};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
