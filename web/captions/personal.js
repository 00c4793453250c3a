// Personal details in captions: e-mail addresses and numbers that read as phones, cards
// and ID numbers, found by the same rules the application masks saved and shared text
// with, so what a window hides and what leaves the device agree.

(function (root) {
  'use strict';

  const MASK = '••••';
  const OPEN = '\uE000';
  const CLOSE = '\uE001';
  const MARKERS = /[\uE000\uE001]/g;
  const MOST_DIGITS = 19;

  const asciiLetter = (c) => /^[A-Za-z]$/.test(c);
  const digit = (c) => c >= '0' && c <= '9' && c.length === 1;
  const localChar = (c) => asciiLetter(c) || digit(c) || '%+-._'.includes(c);
  const domainChar = (c) => asciiLetter(c) || digit(c) || c === '-' || c === '.';

  function validDomain(d) {
    const parts = d.split('.');
    if (parts.length < 2 || parts.some((p) => p === '')) return false;
    const last = parts[parts.length - 1];
    return last.length >= 2 && [...last].every(asciiLetter);
  }

  function findEmails(t, out) {
    for (let i = 0; i < t.length; i++) {
      if (t[i] !== '@') continue;
      let start = i;
      while (start > 0 && localChar(t[start - 1])) start--;
      while (start < i && t[start] === '.') start++;
      if (start === i) continue;
      let end = i + 1;
      while (end < t.length && domainChar(t[end])) end++;
      while (end > i + 1 && (t[end - 1] === '-' || t[end - 1] === '.')) end--;
      if (!validDomain(t.slice(i + 1, end).join(''))) continue;
      out.push({start, end, kind: 'email'});
    }
  }

  function luhn(digits) {
    let sum = 0;
    let twice = false;
    for (let i = digits.length - 1; i >= 0; i--) {
      let d = digits.charCodeAt(i) - 48;
      if (twice) {
        d *= 2;
        if (d > 9) d -= 9;
      }
      sum += d;
      twice = !twice;
    }
    return sum % 10 === 0;
  }

  const yearGroup = (g) => g.digits.length === 4 && /^(19|20)/.test(g.digits);
  const sizesAre = (sizes, want) => sizes.length === want.length && sizes.every((x, i) => x === want[i]);

  function classify(g, s, e) {
    let all = '';
    const sizes = [];
    for (let i = s; i < e; i++) {
      all += g[i].digits;
      sizes.push(g[i].digits.length);
    }
    const d = all.length;
    const c = all[0];
    const sepsAll = (pred) => {
      for (let i = s + 1; i < e; i++) if (!pred(g[i].sep)) return false;
      return true;
    };
    if (s === 0 && g[0].sep === '+') return d >= 8 && d <= 15 ? 'phone' : null;
    if (d >= 13 && d <= 19 && sepsAll((x) => x === '-' || x === ' ') && luhn(all)) {
      let years = true;
      for (let i = s; i < e; i++) years = years && yearGroup(g[i]);
      if (!years) return 'card';
    }
    if ((sizesAre(sizes, [6, 7]) || sizesAre(sizes, [3, 2, 4])) && sepsAll((x) => x === '-')) return 'id';
    const ends000 = all.endsWith('000');
    switch (sizes.length) {
      case 1:
        if ((d === 10 && c !== '0' && c !== '1' && !ends000) || ((d === 10 || d === 11) && all.startsWith('01')) ||
            (d === 11 && c === '1' && !ends000)) {
          return 'phone';
        }
        break;
      case 2:
        if (sizesAre(sizes, [3, 4]) && g[s + 1].sep === '-' &&
            !(g[s].digits.endsWith('0') && g[s + 1].digits.endsWith('00'))) {
          return 'phone';
        }
        break;
      case 3:
        if (sizesAre(sizes, [3, 3, 4])) return 'phone';
        if (c === '0' && (sizesAre(sizes, [2, 3, 4]) || sizesAre(sizes, [2, 4, 4]) || sizesAre(sizes, [3, 4, 4]))) {
          return 'phone';
        }
        break;
      case 4:
        if (c === '1' && sizesAre(sizes, [1, 3, 3, 4])) return 'phone';
        break;
      default:
        break;
    }
    return null;
  }

  function spanOf(t, g, s, e, kind) {
    let start = g[s].start;
    const firstSep = g[s].sep;
    const opensFirst = firstSep.endsWith('(');
    if ((s === 0 && firstSep === '+') || opensFirst) start--;
    let end = g[e - 1].end;
    let opening = opensFirst ? 1 : 0;
    let closing = 0;
    for (let i = s + 1; i < e; i++) {
      if (g[i].sep.includes('(')) opening++;
      if (g[i].sep.includes(')')) closing++;
    }
    if (opening > closing && end < t.length && t[end] === ')') end++;
    return {start, end, kind};
  }

  const moneySign = (c) => '$£¥₩€'.includes(c) && c.length === 1;

  function separatorAt(t, q) {
    if (q >= t.length) return null;
    const digitAt = (p) => p < t.length && digit(t[p]);
    const c = t[q];
    if (c === '-' || c === '.' || c === ' ') {
      if (t[q + 1] === '(' && digitAt(q + 2)) return [c + '(', q + 2];
      if (digitAt(q + 1)) return [c, q + 1];
      return null;
    }
    if (c === ')') {
      if ((t[q + 1] === '-' || t[q + 1] === ' ') && digitAt(q + 2)) return [c + t[q + 1], q + 2];
      if (digitAt(q + 1)) return [c, q + 1];
    }
    return null;
  }

  function findNumbers(t, out) {
    const n = t.length;
    let pos = 0;
    while (pos < n) {
      const c = t[pos];
      const opens = (c === '(' || c === '+') && pos + 1 < n && digit(t[pos + 1]);
      if (!digit(c) && !opens) {
        pos++;
        continue;
      }
      const cand = pos;
      if (cand > 0 && (asciiLetter(t[cand - 1]) || digit(t[cand - 1]))) {
        let p = cand + 1;
        while (p < n && digit(t[p])) p++;
        pos = p;
        continue;
      }
      const groups = [];
      let q = digit(c) ? cand : cand + 1;
      let sep = digit(c) ? '' : c;
      for (;;) {
        const g = {sep, start: q, digits: ''};
        while (q < n && digit(t[q])) g.digits += t[q++];
        g.end = q;
        groups.push(g);
        const next = separatorAt(t, q);
        if (!next) break;
        [sep, q] = next;
      }
      const last = groups[groups.length - 1].end;
      pos = Math.max(last, cand + 1);
      let left = cand;
      while (left > 0 && t[left - 1] === ' ') left--;
      if ((left > 0 && moneySign(t[left - 1])) || (last < n && t[last] === '원')) continue;
      if (last < n && asciiLetter(t[last])) groups.pop();
      const k = groups.length;
      // No rule takes more than 19 digits, so longer windows are never tried.
      const upto = [0];
      for (let i = 0; i < k; i++) upto.push(upto[i] + groups[i].digits.length);
      let s = 0;
      let widest = 0;
      while (s < k) {
        let found = false;
        widest = Math.max(widest, s + 1);
        while (widest < k && upto[widest + 1] - upto[s] <= MOST_DIGITS) widest++;
        for (let e = widest; e > s; e--) {
          const kind = classify(groups, s, e);
          if (kind) {
            out.push(spanOf(t, groups, s, e, kind));
            s = e;
            found = true;
            break;
          }
        }
        if (!found) s++;
      }
    }
  }

  // Positions count code points, as the native masking counts them.
  function personalFind(text) {
    const t = Array.from(String(text === undefined || text === null ? '' : text));
    const all = [];
    findEmails(t, all);
    findNumbers(t, all);
    all.sort((a, b) => a.start - b.start);
    const kept = [];
    for (const f of all) if (!kept.length || f.start >= kept[kept.length - 1].end) kept.push(f);
    return kept;
  }

  function replaceFound(text, each) {
    const t = Array.from(String(text === undefined || text === null ? '' : text));
    const found = personalFind(text);
    if (!found.length) return t.join('');
    let out = '';
    let next = 0;
    for (const f of found) {
      out += t.slice(next, f.start).join('') + each(t.slice(f.start, f.end).join(''), f);
      next = f.end;
    }
    return out + t.slice(next).join('');
  }

  function personalMask(text) {
    return replaceFound(text, () => MASK);
  }

  // A window's masking: each distinct detail text gets one number, so the same number
  // said twice is opened and closed as one.
  function personalView(t, esc) {
    const details = [];
    const numbers = new Map();
    const opened = new Set();
    const view = {on: false};
    const tokenRe = new RegExp(OPEN + '(\\d+)' + CLOSE, 'g');

    // Outside text loses the markers first: a token it carried would open another
    // line's detail.
    view.hide = (text) => {
      const plain = String(text === undefined || text === null ? '' : text).replace(MARKERS, '');
      if (!view.on) return plain;
      return replaceFound(plain, (detail, f) => {
        let n = numbers.get(detail);
        if (n === undefined) {
          n = details.length;
          details.push({text: detail, kind: f.kind});
          numbers.set(detail, n);
        }
        return OPEN + n + CLOSE;
      });
    };
    view.span = (n) => {
      const d = details[n];
      if (!d) return '';
      const shown = opened.has(n);
      const what = t('personal.kinds.' + d.kind);
      return '<span class="pii' + (shown ? ' shown' : '') + '" data-pii="' + n + '" role="button" tabindex="0" title="' +
          esc(t(shown ? 'personal.hide' : 'personal.show', {what: what})) + '">' + (shown ? esc(d.text) : MASK) + '</span>';
    };
    view.html = (escaped) => String(escaped === undefined || escaped === null ? '' : escaped)
        .replace(tokenRe, (w, n) => view.span(Number(n))).replace(MARKERS, '');
    view.text = (s) => view.html(esc(view.hide(s)));
    view.toggle = (n, scope) => {
      if (opened.has(n)) opened.delete(n);
      else opened.add(n);
      const doc = scope || root.document;
      if (!doc) return;
      for (const el of doc.querySelectorAll('.pii[data-pii="' + n + '"]')) {
        const tmp = doc.createElement('span');
        tmp.innerHTML = view.span(n);
        el.className = tmp.firstChild.className;
        el.title = tmp.firstChild.title;
        el.innerHTML = tmp.firstChild.innerHTML;
      }
    };
    view.bind = (rootEl) => {
      const act = (e) => {
        const el = e.target && e.target.closest ? e.target.closest('.pii[data-pii]') : null;
        if (!el) return;
        if (e.type === 'keydown' && e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        e.stopPropagation();
        view.toggle(Number(el.getAttribute('data-pii')), rootEl.ownerDocument || rootEl);
        el.focus();
      };
      rootEl.addEventListener('click', act, true);
      rootEl.addEventListener('keydown', act, true);
    };
    return view;
  }

  const api = {PERSONAL_MASK: MASK, personalFind, personalMask, personalView};
  if (typeof module === 'object' && module.exports) module.exports = api;
  Object.assign(root.IndexPage = root.IndexPage || {}, api);
})(typeof window !== 'undefined' ? window : globalThis);
