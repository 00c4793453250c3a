// The user's glossary to and from files: its own text form, CSV and tab-separated text,
// and Excel workbooks, read and written here in the page so nothing in the file leaves
// the device. The native side only moves the bytes.

(function (root) {
  'use strict';

  const GLOSSARY_FILE_LIMIT = 5000;
  // The native side reads and writes at most this much; a bigger file is refused here too.
  const FILE_BYTES_MOST = 5242880;
  const PART_BYTES_MOST = 52428800;
  // Excel's last column is XFD; every filled cell of a sheet is counted against a budget
  // so that a small sheet naming far columns cannot make millions of empty ones.
  const COLUMNS_MOST = 16384;
  const CELLS_MOST = 4000000;
  const LIMITS = {source: 200, target: 200, note: 300};
  const BASE64_CHUNK = 32768;

  const COLUMN_NAMES = {
    source: ['source', 'term', 'terms', 'name', 'names', 'word', 'words', 'english',
      'original', 'from', '원어', '용어', '이름', '단어', '영어', '원문', '原語', '用語', '名前',
      '単語', '英語', '原文', '术语', '名称', '词语', '英文', '原词', 'término', 'termino',
      'términos', 'nombre', 'palabra', 'inglés', 'ingles'],
    target: ['target', 'translation', 'spelling', 'korean', 'to', 'rendering', '번역', '표기',
      '한국어', '한글', '번역어', '한글 표기', '訳', '訳語', '翻訳', '表記', '韓国語', '译文', '翻译',
      '译名', '韩语', '写法', 'traducción', 'traduccion', 'coreano', 'escritura'],
    note: ['note', 'notes', 'comment', 'comments', 'description', 'meaning', 'context', '메모',
      '설명', '비고', '뜻', '참고', 'メモ', '説明', '備考', '意味', '备注', '说明', '注释', '含义', 'nota',
      'notas', 'descripción', 'descripcion', 'significado', 'comentario'],
    also: ['also', 'matches', 'other spellings', 'aliases', 'spellings', 'also matches',
      '다른 표기', '다른 철자', '別表記', '別の表記', '其他拼写', '别名', 'otras grafías',
      'otras grafias', 'variantes'],
  };
  const FIELDS = ['source', 'target', 'note', 'also'];

  const OURS = Symbol('glossary file');

  function fail(code) {
    const e = new Error(code);
    e.code = code;
    e[OURS] = true;
    return e;
  }

  function ours(e) {
    return e && e[OURS] ? e : fail('unreadable');
  }

  function fold(s) {
    return String(s).normalize('NFKC').trim().toLowerCase();
  }

  function entry(source, target, note, also) {
    return {source: source, target: target || '', note: note || '', also: also || []};
  }

  function keyOf(e) {
    return fold(e.source);
  }

  function chars(s) {
    return Array.from(s).length;
  }

  // ---- the glossary text ----

  function barEntry(line) {
    const fields = line.split('|').map((f) => f.trim());
    if (fields.length > 4 || !fields[0]) return null;
    const also = (fields[2] || '').split(',').map((a) => a.trim().replace(/^~\s+/, '~'))
        .filter((a) => a && a !== '~');
    return entry(fields[0], fields[1], fields[3], also);
  }

  // Commas and semicolons inside a spelling's parentheses belong to it.
  function splitItems(line) {
    const items = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === '(') depth++;
      else if (c === ')') depth = Math.max(0, depth - 1);
      else if ((c === ',' || c === ';') && depth === 0) {
        items.push(line.slice(start, i));
        start = i + 1;
      }
    }
    items.push(line.slice(start));
    return items;
  }

  function* lineEntries(line) {
    if (line.includes('|')) {
      const e = barEntry(line);
      if (e) yield e;
      return;
    }
    for (const item of splitItems(line)) {
      const at = item.indexOf('(');
      const source = (at < 0 ? item : item.slice(0, at)).trim();
      if (!source) continue;
      const target = at < 0 ? '' : item.slice(at + 1).trim().replace(/\)+$/, '').trim();
      yield entry(source, target);
    }
  }

  function entriesFromText(text) {
    const out = [];
    for (const raw of String(text || '').split(/\r?\n/)) {
      const line = raw.trim();
      if (line) out.push(...lineEntries(line));
    }
    return out;
  }

  function entryLine(e) {
    const also = Array.isArray(e.also) ? e.also : [];
    const target = e.target || '';
    const plain = !e.note && !also.length && !/[,;()|]/.test(e.source) && !/[()|]/.test(target);
    if (plain) return target ? e.source + ' (' + target + ')' : e.source;
    const fields = [e.source, target, also.join(', '), e.note || ''];
    while (fields.length > 2 && !fields[fields.length - 1]) fields.pop();
    return fields.join(' | ').trimEnd();
  }

  function textFromEntries(entries) {
    return (entries || []).map(entryLine).join('\n');
  }

  // ---- merging ----

  function unchanged(a, b) {
    const aa = a.also || [];
    const ba = b.also || [];
    return a.source === b.source && (a.target || '') === (b.target || '') &&
        (a.note || '') === (b.note || '') && aa.length === ba.length &&
        aa.every((x, i) => x === ba[i]);
  }

  // Later entries of one key win, in the place of the first. Keys only ever add up, so a
  // reader stops as soon as they pass `most`.
  function keeper(most) {
    const out = [];
    const at = new Map();
    return {
      out: out,
      put(e) {
        const k = keyOf(e);
        if (at.has(k)) out[at.get(k)] = e;
        else {
          at.set(k, out.length);
          out.push(e);
          if (out.length > most) throw fail('too_many');
        }
      },
    };
  }

  function collapse(entries) {
    const kept = keeper(Infinity);
    for (const e of entries) kept.put(e);
    return kept.out;
  }

  function mergeEntries(current, incoming, mode) {
    const have = new Map();
    for (const e of current || []) have.set(keyOf(e), e);
    const list = mode === 'replace' ? [] : (current || []).slice();
    const where = new Map();
    list.forEach((e, i) => {
      if (!where.has(keyOf(e))) where.set(keyOf(e), i);
    });
    const counts = {added: 0, updated: 0, same: 0, removed: 0};
    const seen = new Set();
    for (const e of collapse(incoming || [])) {
      const k = keyOf(e);
      seen.add(k);
      if (!have.has(k)) counts.added++;
      else if (unchanged(have.get(k), e)) counts.same++;
      else counts.updated++;
      if (where.has(k)) list[where.get(k)] = e;
      else {
        where.set(k, list.length);
        list.push(e);
      }
    }
    if (mode === 'replace') {
      for (const k of have.keys()) if (!seen.has(k)) counts.removed++;
    }
    return Object.assign({entries: list}, counts);
  }

  // ---- text files ----

  const LEGACY = {ko: 'euc-kr', ja: 'shift_jis', zh: 'gbk'};

  function strict(label, data) {
    try {
      return new TextDecoder(label, {fatal: true}).decode(data);
    } catch (e) {
      return null;
    }
  }

  // Text holds no zero bytes, except UTF-16 saved without its mark: there the high bytes
  // of its Latin letters, digits, separators and line ends are zeros, nearly all on one
  // side of each pair. A stray zero in other text is left for the reader to refuse.
  function utf16Without(b) {
    if (b.length % 2) return null;
    let even = 0;
    let odd = 0;
    for (let i = 0; i < b.length; i++) {
      if (b[i] === 0) {
        if (i % 2) odd++;
        else even++;
      }
    }
    const most = Math.max(even, odd);
    const least = Math.min(even, odd);
    if (most * 8 < b.length / 2 || least * 4 > most) return null;
    return strict(odd > even ? 'utf-16le' : 'utf-16be', b);
  }

  function decodeText(data, uiLanguage) {
    const b = toBytes(data);
    if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) {
      return new TextDecoder('utf-8').decode(b.subarray(3));
    }
    if (b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b.subarray(2));
    if (b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b.subarray(2));
    const wide = utf16Without(b);
    if (wide !== null) return wide;
    const lang = String(uiLanguage || '').toLowerCase().split(/[-_]/)[0];
    const order = ['utf-8'];
    if (LEGACY[lang]) order.push(LEGACY[lang]);
    order.push('euc-kr', 'shift_jis', 'gbk');
    for (const label of order) {
      const text = strict(label, b);
      if (text !== null) return text;
    }
    return new TextDecoder('windows-1252').decode(b);
  }

  function countOutsideQuotes(line) {
    const n = {'\t': 0, ';': 0, ',': 0};
    let quoted = false;
    for (const c of line) {
      if (c === '"') quoted = !quoted;
      else if (!quoted && c in n) n[c]++;
    }
    return n;
  }

  function guessSeparator(text) {
    const line = text.split(/\r\n|\r|\n/).find((l) => l.trim() !== '') || '';
    const n = countOutsideQuotes(line);
    if (n['\t'] > 0 && n['\t'] >= n[';'] && n['\t'] >= n[',']) return '\t';
    if (n[';'] > n[',']) return ';';
    return ',';
  }

  function parseCsv(input, separator) {
    return Array.from(csvRows(input, separator));
  }

  function* csvRows(input, separator) {
    let text = String(input || '');
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    const sep = separator || guessSeparator(text);
    let n = 0;
    let cells = [];
    let cell = '';
    let quoted = false;
    let atStart = true;
    let any = false;
    const endCell = () => {
      cells.push(cell);
      cell = '';
      atStart = true;
    };
    const endRow = () => {
      endCell();
      const row = {n: ++n, cells: cells};
      cells = [];
      any = false;
      return row;
    };
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (quoted) {
        if (c === '"') {
          if (text[i + 1] === '"') {
            cell += '"';
            i++;
          } else {
            quoted = false;
          }
        } else {
          cell += c;
        }
        continue;
      }
      if (c === '"' && atStart) {
        quoted = true;
        atStart = false;
        any = true;
      } else if (c === sep) {
        endCell();
        any = true;
      } else if (c === '\n' || c === '\r') {
        if (c === '\r' && text[i + 1] === '\n') i++;
        yield endRow();
      } else {
        cell += c;
        atStart = false;
        any = true;
      }
    }
    if (any || cell !== '' || quoted) yield endRow();
  }

  // ---- rows to entries ----

  function clean(cell) {
    return String(cell === undefined || cell === null ? '' : cell)
        .replace(/[\r\n\t]+/g, ' ').replace(/\s+/g, ' ').trim().replace(/^'(?=[=+\-@])/, '');
  }

  const WORDS = (() => {
    const m = {};
    for (const f of FIELDS) m[f] = new Set(COLUMN_NAMES[f].map(fold));
    return m;
  })();

  function columnOf(word) {
    for (const f of FIELDS) if (WORDS[f].has(word)) return f;
    return null;
  }

  function headerColumns(cells) {
    const folded = cells.map(fold);
    const filled = folded.filter((c) => c !== '').length;
    const named = folded.map(columnOf);
    const naming = named.filter((f) => f).length;
    if (!named.includes('source') || naming < Math.min(2, filled)) return null;
    const cols = {};
    named.forEach((f, i) => {
      if (f && !(f in cols)) cols[f] = i;
    });
    return cols;
  }

  function rowsToEntries(rows) {
    const taker = entryTaker(Infinity);
    for (const row of Array.isArray(rows) ? rows : []) taker.take(row);
    return taker.result();
  }

  // Rows become entries one at a time, so a reader can stop once `most` are passed.
  function entryTaker(most) {
    const problems = [];
    let cols = {source: 0, target: 1, note: 2, also: 3};
    let header = false;
    let seen = false;
    const kept = keeper(most);
    const take = (row) => {
      const cells = row.cells || [];
      if (!seen) {
        // Rows before the first filled one are empty and skipped either way.
        if (!cells.some((c) => clean(c) !== '')) return;
        seen = true;
        const found = headerColumns(cells.map(clean));
        if (found) {
          cols = found;
          header = true;
          return;
        }
      }
      const get = (f) => (f in cols ? clean(cells[cols[f]]) : '');
      const source = get('source');
      const target = get('target');
      const note = get('note');
      const also = get('also');
      if (!source && !target && !note && !also) return;
      if (source.startsWith('#')) return;
      let reason = null;
      if (!source) reason = 'no_term';
      else if ([source, target, note, also].some((v) => v.includes('|'))) reason = 'bar';
      else if (chars(source) > LIMITS.source || chars(target) > LIMITS.target ||
          chars(note) > LIMITS.note) {
        reason = 'long';
      }
      if (reason) {
        problems.push({row: row.n, reason: reason});
        return;
      }
      kept.put(entry(source, target, note, also.split(/[,;]/).map((a) => a.trim()).filter(Boolean)));
    };
    return {take: take, result: () => ({entries: kept.out, problems: problems, header: header})};
  }

  // ---- bytes ----

  function toBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return new Uint8Array(data || []);
  }

  const CRC_TABLE = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(data) {
    const b = toBytes(data);
    let c = 0xffffffff;
    for (let i = 0; i < b.length; i++) c = CRC_TABLE[(c ^ b[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function toBase64(data) {
    const b = toBytes(data);
    let binary = '';
    for (let i = 0; i < b.length; i += BASE64_CHUNK) {
      binary += String.fromCharCode.apply(null, b.subarray(i, i + BASE64_CHUNK));
    }
    return btoa(binary);
  }

  function fromBase64(text) {
    const binary = atob(String(text || ''));
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  }

  const utf8 = (s) => new TextEncoder().encode(s);

  function concat(parts) {
    let n = 0;
    for (const p of parts) n += p.length;
    const out = new Uint8Array(n);
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  // ---- the zip ----

  const DOS_DATE = (46 << 9) | (1 << 5) | 1;  // 2026-01-01: the same glossary, the same bytes

  function zip(files) {
    const locals = [];
    const centrals = [];
    let offset = 0;
    for (const f of files) {
      const name = utf8(f.name !== undefined ? f.name : f[0]);
      const data = toBytes(f.data !== undefined ? f.data : f[1]);
      const crc = crc32(data);
      const local = new Uint8Array(30 + name.length);
      const lv = new DataView(local.buffer);
      lv.setUint32(0, 0x04034b50, true);
      lv.setUint16(4, 20, true);
      lv.setUint16(6, 0x0800, true);
      lv.setUint16(8, 0, true);
      lv.setUint16(10, 0, true);
      lv.setUint16(12, DOS_DATE, true);
      lv.setUint32(14, crc, true);
      lv.setUint32(18, data.length, true);
      lv.setUint32(22, data.length, true);
      lv.setUint16(26, name.length, true);
      lv.setUint16(28, 0, true);
      local.set(name, 30);
      const central = new Uint8Array(46 + name.length);
      const cv = new DataView(central.buffer);
      cv.setUint32(0, 0x02014b50, true);
      cv.setUint16(4, 20, true);
      cv.setUint16(6, 20, true);
      cv.setUint16(8, 0x0800, true);
      cv.setUint16(10, 0, true);
      cv.setUint16(12, 0, true);
      cv.setUint16(14, DOS_DATE, true);
      cv.setUint32(16, crc, true);
      cv.setUint32(20, data.length, true);
      cv.setUint32(24, data.length, true);
      cv.setUint16(28, name.length, true);
      cv.setUint32(42, offset, true);
      central.set(name, 46);
      locals.push(local, data);
      centrals.push(central);
      offset += local.length + data.length;
    }
    const dir = concat(centrals);
    const end = new Uint8Array(22);
    const ev = new DataView(end.buffer);
    ev.setUint32(0, 0x06054b50, true);
    ev.setUint16(8, files.length, true);
    ev.setUint16(10, files.length, true);
    ev.setUint32(12, dir.length, true);
    ev.setUint32(16, offset, true);
    return concat(locals.concat([dir, end]));
  }

  function zipEntries(b) {
    const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const u16 = (at) => view.getUint16(at, true);
    const u32 = (at) => view.getUint32(at, true);
    let end = -1;
    for (let at = b.length - 22; at >= Math.max(0, b.length - 65557); at--) {
      if (u32(at) === 0x06054b50) {
        end = at;
        break;
      }
    }
    if (end < 0) throw fail('unreadable');
    const count = u16(end + 10);
    let p = u32(end + 16);
    const names = new TextDecoder('utf-8');
    const entries = new Map();
    for (let i = 0; i < count; i++) {
      if (p + 46 > b.length || u32(p) !== 0x02014b50) throw fail('unreadable');
      const flags = u16(p + 8);
      const method = u16(p + 10);
      const packed = u32(p + 20);
      const size = u32(p + 24);
      const nameLen = u16(p + 28);
      const skip = nameLen + u16(p + 30) + u16(p + 32);
      const local = u32(p + 42);
      if (p + 46 + nameLen > b.length) throw fail('unreadable');
      const name = names.decode(b.subarray(p + 46, p + 46 + nameLen));
      if (flags & 1) throw fail('locked');
      if (local + 30 > b.length || u32(local) !== 0x04034b50) throw fail('unreadable');
      const start = local + 30 + u16(local + 26) + u16(local + 28);
      if (start + packed > b.length) throw fail('unreadable');
      entries.set(name, {method: method, size: size, data: b.subarray(start, start + packed)});
      p += 46 + skip;
    }
    return entries;
  }

  // Inflates as a stream and stops once the real output passes `most`: the sizes a zip
  // declares are the writer's word, not a bound.
  async function inflateRaw(data, most) {
    if (typeof DecompressionStream !== 'function') throw fail('unreadable');
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    const reader = stream.getReader();
    const chunks = [];
    let total = 0;
    try {
      for (;;) {
        const {done, value} = await reader.read();
        if (done) break;
        total += value.length;
        if (total > most) {
          reader.cancel().catch(() => {});
          throw fail('packed');
        }
        chunks.push(value);
      }
    } catch (e) {
      throw ours(e);
    }
    return concat(chunks);
  }

  async function readPart(entries, name) {
    const e = entries.get(name);
    if (!e) return null;
    if (e.size > PART_BYTES_MOST) throw fail('packed');
    let data;
    if (e.method === 0) data = e.data;
    else if (e.method === 8) data = await inflateRaw(e.data, PART_BYTES_MOST);
    else throw fail('unreadable');
    if (data.length > PART_BYTES_MOST) throw fail('packed');
    return new TextDecoder('utf-8').decode(data);
  }

  // ---- XML, matched by local name ----

  const NAMED = {lt: '<', gt: '>', amp: '&', quot: '"', apos: "'"};

  function codePoint(n) {
    return n >= 0 && n <= 0x10ffff && !(n >= 0xd800 && n <= 0xdfff) ?
        String.fromCodePoint(n) : '';
  }

  function xmlText(s) {
    return s.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, name) => {
      if (name[0] !== '#') return name in NAMED ? NAMED[name] : whole;
      return codePoint(name[1] === 'x' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10));
    });
  }

  function sheetText(s) {
    return xmlText(s).replace(/_x([0-9a-fA-F]{4})_/g, (w, hex) => codePoint(parseInt(hex, 16)));
  }

  function localName(qname) {
    const at = qname.indexOf(':');
    return at < 0 ? qname : qname.slice(at + 1);
  }

  function attributes(text) {
    const out = {};
    const re = /([^\s=]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
    let m;
    while ((m = re.exec(text))) {
      const value = xmlText(m[2] !== undefined ? m[2] : m[3]);
      out[m[1]] = value;
      const local = localName(m[1]);
      if (!(local in out)) out[local] = value;
    }
    return out;
  }

  // Calls open(name, attrs, empty), close(name) and text(raw) in document order.
  function scanXml(xml, on) {
    let i = 0;
    const n = xml.length;
    while (i < n) {
      const lt = xml.indexOf('<', i);
      if (lt < 0) {
        if (on.text) on.text(xml.slice(i));
        return;
      }
      if (lt > i && on.text) on.text(xml.slice(i, lt));
      if (xml.startsWith('<!--', lt)) {
        const end = xml.indexOf('-->', lt + 4);
        i = end < 0 ? n : end + 3;
      } else if (xml.startsWith('<![CDATA[', lt)) {
        const end = xml.indexOf(']]>', lt + 9);
        const body = xml.slice(lt + 9, end < 0 ? n : end);
        if (on.text) on.text(body.replace(/[&<>]/g, (c) => '&' + {'&': 'amp', '<': 'lt', '>': 'gt'}[c] + ';'));
        i = end < 0 ? n : end + 3;
      } else if (xml[lt + 1] === '?' || xml[lt + 1] === '!') {
        const end = xml.indexOf('>', lt + 1);
        i = end < 0 ? n : end + 1;
      } else {
        const end = xml.indexOf('>', lt + 1);
        if (end < 0) return;
        const body = xml.slice(lt + 1, end);
        i = end + 1;
        if (body[0] === '/') {
          if (on.close) on.close(localName(body.slice(1).trim()));
          continue;
        }
        const empty = body.endsWith('/');
        const inner = empty ? body.slice(0, -1) : body;
        const m = /^\s*([^\s/>]+)/.exec(inner);
        if (!m) continue;
        const name = localName(m[1]);
        if (on.open) on.open(name, attributes(inner.slice(m[0].length)), empty);
        if (empty && on.close) on.close(name);
      }
    }
  }

  function firstSheetId(workbook) {
    let id = null;
    scanXml(workbook, {
      open(name, attrs) {
        if (id === null && name === 'sheet') id = attrs['r:id'] || attrs.id || '';
      },
    });
    return id;
  }

  function relationshipTarget(rels, id) {
    let target = null;
    scanXml(rels, {
      open(name, attrs) {
        if (target === null && name === 'Relationship' && attrs.Id === id) {
          target = attrs.Target || null;
        }
      },
    });
    if (!target) return null;
    if (target.startsWith('/')) return target.slice(1);
    return 'xl/' + target.replace(/^\.\//, '');
  }

  // The text of every `t` run inside `within`, phonetic runs left out.
  function runsCollector(within, each) {
    let depth = 0;
    let phonetic = 0;
    let inT = false;
    let text = '';
    return {
      open(name) {
        if (name === within) {
          depth++;
          text = '';
        } else if (depth && (name === 'rPh' || name === 'phoneticPr')) phonetic++;
        else if (depth && !phonetic && name === 't') inT = true;
      },
      close(name) {
        if (name === within && depth) {
          depth--;
          if (!depth) each(text);
        } else if (depth && (name === 'rPh' || name === 'phoneticPr')) phonetic--;
        else if (name === 't') inT = false;
      },
      text(raw) {
        if (inT && !phonetic) text += sheetText(raw);
      },
    };
  }

  function sharedStrings(xml) {
    const out = [];
    if (xml) scanXml(xml, runsCollector('si', (s) => out.push(s)));
    return out;
  }

  function columnIndex(ref) {
    const m = /^([A-Za-z]+)/.exec(ref || '');
    if (!m) return null;
    let n = 0;
    for (const c of m[1].toUpperCase()) n = n * 26 + (c.charCodeAt(0) - 64);
    return n - 1;
  }

  // The rows in order; with `each`, each row goes there instead and none is kept.
  function sheetRows(xml, strings, each) {
    const rows = [];
    let row = null;
    let cell = null;
    let inV = false;
    let inData = false;
    let lastRow = 0;
    let filled = 0;
    let inline = null;
    const put = (col, value) => {
      if (col >= COLUMNS_MOST) throw fail('unreadable');
      if (col >= row.cells.length) {
        filled += col + 1 - row.cells.length;
        if (filled > CELLS_MOST) throw fail('cells');
        while (row.cells.length < col) row.cells.push('');
        row.cells.push(value);
      } else {
        row.cells[col] = value;
      }
    };
    const endCell = () => {
      let value;
      const type = cell.t;
      if (type === 's') {
        const i = parseInt(cell.v.trim(), 10);
        value = Number.isInteger(i) && i >= 0 && i < strings.length ? strings[i] : '';
      } else if (type === 'inlineStr') value = cell.is;
      else if (type === 'b') value = cell.v.trim() === '1' ? 'TRUE' : cell.v.trim() === '0' ? 'FALSE' : '';
      else if (type === 'e') value = '';
      else value = sheetText(cell.v);
      put(cell.col, value);
      row.next = cell.col + 1;
      cell = null;
    };
    scanXml(xml, {
      open(name, attrs) {
        if (name === 'sheetData') inData = true;
        if (!inData) return;
        if (name === 'row') {
          const r = parseInt(attrs.r, 10);
          lastRow = Number.isInteger(r) && r > 0 ? r : lastRow + 1;
          row = {n: lastRow, cells: [], next: 0};
        } else if (name === 'c' && row) {
          const col = columnIndex(attrs.r);
          cell = {col: col === null ? row.next : col, t: attrs.t || '', v: '', is: ''};
        } else if (name === 'v' && cell) {
          inV = true;
        } else if (name === 'is' && cell) {
          inline = runsCollector('is', (s) => {
            if (cell) cell.is = s;
          });
          inline.open('is');
        } else if (inline) {
          inline.open(name);
        }
      },
      close(name) {
        if (inline) {
          inline.close(name);
          if (name === 'is') inline = null;
          return;
        }
        if (name === 'v') inV = false;
        else if (name === 'c' && cell) endCell();
        else if (name === 'row' && row) {
          if (each) each({n: row.n, cells: row.cells});
          else rows.push({n: row.n, cells: row.cells});
          row = null;
        } else if (name === 'sheetData') inData = false;
      },
      text(raw) {
        if (inline) inline.text(raw);
        else if (inV && cell) cell.v += raw;
      },
    });
    return rows;
  }

  async function readXlsx(data, each) {
    const b = toBytes(data);
    if (b[0] === 0xd0 && b[1] === 0xcf && b[2] === 0x11 && b[3] === 0xe0) throw fail('locked');
    if (b[0] !== 0x50 || b[1] !== 0x4b) throw fail('unreadable');
    let entries;
    try {
      entries = zipEntries(b);
    } catch (e) {
      throw ours(e);
    }
    let sheet = null;
    const workbook = await readPart(entries, 'xl/workbook.xml');
    const rels = await readPart(entries, 'xl/_rels/workbook.xml.rels');
    if (workbook !== null && rels !== null) {
      const id = firstSheetId(workbook);
      if (id) sheet = relationshipTarget(rels, id);
    }
    const sheetXml = await readPart(entries, sheet || 'xl/worksheets/sheet1.xml');
    if (sheetXml === null) throw fail('unreadable');
    const strings = sharedStrings(await readPart(entries, 'xl/sharedStrings.xml'));
    return sheetRows(sheetXml, strings, each);
  }

  // ---- reading a picked file ----

  function kindOf(name) {
    const base = String(name || '').split(/[\\/]/).pop();
    const at = base.lastIndexOf('.');
    return at < 0 ? '' : base.slice(at + 1).toLowerCase();
  }

  async function readGlossaryFile(name, data, uiLanguage) {
    const kind = kindOf(name);
    const b = toBytes(data);
    if (!['xlsx', 'xlsm', 'xls', 'csv', 'tsv', 'txt'].includes(kind)) throw fail('kind');
    if (kind === 'xls') throw fail('xls');
    if (b.length > FILE_BYTES_MOST) throw fail('large');
    // Reading stops at the entry past the limit, however many rows the file has.
    let read;
    if (kind === 'xlsx' || kind === 'xlsm') {
      const taker = entryTaker(GLOSSARY_FILE_LIMIT);
      await readXlsx(b, taker.take);
      read = taker.result();
    } else {
      const text = decodeText(b, uiLanguage);
      // No glossary holds a NUL: such a file is binary, or a text in an encoding not found.
      if (text.includes('\0')) throw fail('unreadable');
      if (kind === 'txt' && !text.includes('\t')) {
        const kept = keeper(GLOSSARY_FILE_LIMIT);
        for (const raw of text.split(/\r\n|\r|\n/)) {
          const line = raw.trim();
          if (line && !line.startsWith('#')) for (const e of lineEntries(line)) kept.put(e);
        }
        read = {entries: kept.out, problems: [], header: false};
      } else {
        const taker = entryTaker(GLOSSARY_FILE_LIMIT);
        for (const row of csvRows(text, kind === 'tsv' ? '\t' : undefined)) taker.take(row);
        read = taker.result();
      }
    }
    if (!read.entries.length) throw fail(read.problems.length ? 'no_entries' : 'empty');
    return read;
  }

  // ---- writing ----

  function columnsFor(entries) {
    const cols = ['source', 'target', 'note'];
    if ((entries || []).some((e) => Array.isArray(e.also) && e.also.length)) cols.push('also');
    return cols;
  }

  function fieldOf(e, f) {
    if (f === 'also') return Array.isArray(e.also) ? e.also.join(', ') : '';
    return e[f] === undefined || e[f] === null ? '' : String(e[f]);
  }

  function csvCell(value) {
    let v = /^[=+\-@]/.test(value) ? "'" + value : value;
    if (/["\r\n,;]/.test(v) || /^\s|\s$/.test(v)) v = '"' + v.replace(/"/g, '""') + '"';
    return v;
  }

  function writeCsv(entries, names) {
    const cols = columnsFor(entries);
    const lines = [cols.map((c) => csvCell(String((names && names[c]) || c))).join(',')];
    for (const e of entries || []) lines.push(cols.map((c) => csvCell(fieldOf(e, c))).join(','));
    const body = utf8(lines.join('\r\n') + '\r\n');
    return concat([new Uint8Array([0xef, 0xbb, 0xbf]), body]);
  }

  function xmlEscape(s) {
    return String(s)
        .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, '')
        .replace(/[&<>"]/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'})[c]);
  }

  function columnLetters(i) {
    let s = '';
    for (let n = i + 1; n > 0; n = Math.floor((n - 1) / 26)) {
      s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
    }
    return s;
  }

  function sheetName(name) {
    const s = Array.from(String(name === undefined || name === null ? 'Glossary' : name)
        .replace(/[[\]:*?/\\]/g, ' ').trim()).slice(0, 31).join('');
    return s || 'Glossary';
  }

  const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
  const NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
  const NS_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const NS_PKG = 'http://schemas.openxmlformats.org/package/2006/relationships';
  const NS_TYPES = 'http://schemas.openxmlformats.org/package/2006/content-types';
  const OFFICE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.';
  const WIDTHS = {source: 28, target: 28, note: 44, also: 32};

  function inlineCell(ref, value, style) {
    const text = xmlEscape(value);
    const space = /^\s|\s$/.test(text) ? ' xml:space="preserve"' : '';
    return '<c r="' + ref + '"' + (style ? ' s="' + style + '"' : '') + ' t="inlineStr"><is><t' +
        space + '>' + text + '</t></is></c>';
  }

  function sheetXml(entries, names) {
    const cols = columnsFor(entries);
    const rows = [];
    rows.push('<row r="1">' + cols.map((c, i) =>
      inlineCell(columnLetters(i) + '1', String((names && names[c]) || c), 1)).join('') + '</row>');
    (entries || []).forEach((e, r) => {
      const n = r + 2;
      const cells = cols.map((c, i) => {
        const v = fieldOf(e, c);
        return v === '' ? '' : inlineCell(columnLetters(i) + n, v, 0);
      }).join('');
      rows.push('<row r="' + n + '">' + cells + '</row>');
    });
    return XML_HEAD + '<worksheet xmlns="' + NS_MAIN + '" xmlns:r="' + NS_REL + '">' +
        '<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" ' +
        'activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>' +
        '<cols>' + cols.map((c, i) => '<col min="' + (i + 1) + '" max="' + (i + 1) + '" width="' +
          WIDTHS[c] + '" customWidth="1"/>').join('') + '</cols>' +
        '<sheetData>' + rows.join('') + '</sheetData></worksheet>';
  }

  function writeXlsx(entries, names, name) {
    const types = XML_HEAD + '<Types xmlns="' + NS_TYPES + '">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/xl/workbook.xml" ContentType="' + OFFICE + 'sheet.main+xml"/>' +
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="' + OFFICE + 'worksheet+xml"/>' +
        '<Override PartName="/xl/styles.xml" ContentType="' + OFFICE + 'styles+xml"/></Types>';
    const rels = XML_HEAD + '<Relationships xmlns="' + NS_PKG + '">' +
        '<Relationship Id="rId1" Type="' + NS_REL + '/officeDocument" Target="xl/workbook.xml"/>' +
        '</Relationships>';
    const workbook = XML_HEAD + '<workbook xmlns="' + NS_MAIN + '" xmlns:r="' + NS_REL + '">' +
        '<sheets><sheet name="' + xmlEscape(sheetName(name)) + '" sheetId="1" r:id="rId1"/></sheets>' +
        '</workbook>';
    const workbookRels = XML_HEAD + '<Relationships xmlns="' + NS_PKG + '">' +
        '<Relationship Id="rId1" Type="' + NS_REL + '/worksheet" Target="worksheets/sheet1.xml"/>' +
        '<Relationship Id="rId2" Type="' + NS_REL + '/styles" Target="styles.xml"/>' +
        '</Relationships>';
    const styles = XML_HEAD + '<styleSheet xmlns="' + NS_MAIN + '">' +
        '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>' +
        '<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>' +
        '<fills count="2"><fill><patternFill patternType="none"/></fill>' +
        '<fill><patternFill patternType="gray125"/></fill></fills>' +
        '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
        '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' +
        '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>' +
        '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
        '</styleSheet>';
    return zip([
      {name: '[Content_Types].xml', data: utf8(types)},
      {name: '_rels/.rels', data: utf8(rels)},
      {name: 'xl/workbook.xml', data: utf8(workbook)},
      {name: 'xl/_rels/workbook.xml.rels', data: utf8(workbookRels)},
      {name: 'xl/styles.xml', data: utf8(styles)},
      {name: 'xl/worksheets/sheet1.xml', data: utf8(sheetXml(entries, names))},
    ]);
  }

  const GlossaryFile = {
    GLOSSARY_FILE_LIMIT, COLUMN_NAMES, entriesFromText, textFromEntries, entryLine,
    mergeEntries, decodeText, parseCsv, readXlsx, rowsToEntries, readGlossaryFile, writeCsv,
    writeXlsx, zip, crc32, toBase64, fromBase64,
  };
  if (typeof module === 'object' && module.exports) module.exports = GlossaryFile;
  root.GlossaryFile = GlossaryFile;
})(typeof window !== 'undefined' ? window : globalThis);
