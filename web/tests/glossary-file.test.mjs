// The glossary file reader and writer: the glossary text, CSV, text files in every
// encoding a user's spreadsheet may save, and Excel workbooks from our own writer and
// from another one, with the refusals of broken, locked and oversized files.

import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import zlib from 'node:zlib';

const require = createRequire(import.meta.url);
const G = require('../shared/glossary-file.js');

const e = (source, target = '', note = '', also = []) => ({source, target, note, also});
const rows = (...lists) => lists.map((cells, i) => ({n: i + 1, cells}));
const bytes = (s) => new Uint8Array(Buffer.from(s, 'utf8'));

async function code(promise) {
  try {
    await promise;
  } catch (err) {
    return err.code || 'no code: ' + err;
  }
  return 'read';
}

function tmp() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lumra-glossary-'));
}

function iconv(text, to) {
  return new Uint8Array(execFileSync('iconv', ['-f', 'UTF-8', '-t', to], {input: text}));
}

// A zip whose entries say what the test wants: method, declared size and flags are the
// fixture's word, not the data's.
function rawZip(files) {
  const parts = [];
  const dir = [];
  let offset = 0;
  for (const f of files) {
    const name = Buffer.from(f.name);
    const data = Buffer.from(f.data);
    const method = f.method || 0;
    const size = f.size === undefined ? (method ? f.full : data.length) : f.size;
    const crc = G.crc32(f.plain || data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(f.flags || 0, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(f.flags || 0, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    parts.push(local, name, data);
    dir.push(central, name);
    offset += 30 + name.length + data.length;
  }
  const d = Buffer.concat(dir);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(d.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...parts, d, end]));
}

const SHEET = (rowsXml) => '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/' +
  'spreadsheetml/2006/main"><sheetData>' + rowsXml + '</sheetData></worksheet>';

test('the glossary text: bar lines, spelled terms and what is skipped', () => {
  const cases = [
    ['Kim Minji (김민지), Park (박)', [e('Kim Minji', '김민지'), e('Park', '박')]],
    ['Acme (애크미, 에이씨엠이); Lumra', [e('Acme', '애크미, 에이씨엠이'), e('Lumra')]],
    ['a (b (c)) , ) d', [e('a', 'b (c'), e(') d')]],
    ['Kubernetes | 쿠버네티스 | kubernetis, ~ cooper netis, ~ , | container tool',
      [e('Kubernetes', '쿠버네티스', 'container tool', ['kubernetis', '~cooper netis'])]],
    [' | no term', []],
    ['a | b | c | d | e', []],
    ['\r\n  OKR  \r\n\r\n(only)', [e('OKR')]],
  ];
  for (const [text, want] of cases) assert.deepEqual(G.entriesFromText(text), want, text);
});

test('an entry is written in the spelled form while that reads back the same', () => {
  const cases = [
    [e('Kim', '김'), 'Kim (김)'],
    [e('Lumra'), 'Lumra'],
    [e('R&D', 'R&D (연구)'), 'R&D | R&D (연구)'],
    [e('A, B', 'x'), 'A, B | x'],
    [e('OKR', '', 'objectives'), 'OKR |  |  | objectives'],
    [e('OKR', 'O', '', ['okay are']), 'OKR | O | okay are'],
    [e('OKR', '', '', []), 'OKR'],
  ];
  for (const [entry, line] of cases) {
    assert.equal(G.entryLine(entry), line);
    assert.deepEqual(G.entriesFromText(line), [entry], line);
  }
  const list = cases.map((c) => c[0]);
  assert.deepEqual(G.entriesFromText(G.textFromEntries(list)), list);
});

test('merging adds, updates and counts; replacing counts what went', () => {
  const current = [e('Kim', '김'), e('Park', '박'), e('Lee', '이')];
  const incoming = [e('ｋｉｍ ', '김'), e('Park', '박씨'), e('Lee', '이'), e('Choi', '최'),
    e('choi', '최씨')];
  const merged = G.mergeEntries(current, incoming, 'merge');
  assert.deepEqual([merged.added, merged.updated, merged.same, merged.removed], [1, 2, 1, 0]);
  assert.deepEqual(merged.entries.map((x) => x.source + '=' + x.target),
      ['ｋｉｍ =김', 'Park=박씨', 'Lee=이', 'choi=최씨']);
  const replaced = G.mergeEntries(current, [e('Park', '박'), e('New')], 'replace');
  assert.deepEqual([replaced.added, replaced.same, replaced.removed], [1, 1, 2]);
  assert.deepEqual(replaced.entries.map((x) => x.source), ['Park', 'New']);
  assert.equal(G.mergeEntries([], [e('A')], 'merge').added, 1);
});

test('text files decode by their mark, strictly as UTF-8, then the legacy pages', () => {
  const ko = '용어,번역\n김민지,Kim Minji\n';
  const zh = '术语,译文\n张伟,Zhang Wei\n';
  const ja = '用語,訳語\n田中,Tanaka\n';
  const cases = [
    [new Uint8Array([0xef, 0xbb, 0xbf, ...bytes(ko)]), 'en', ko],
    [iconv(ko, 'UTF-16'), 'en', ko],
    [new Uint8Array([0xff, 0xfe, ...iconv(ko, 'UTF-16LE')]), 'en', ko],
    [new Uint8Array([0xfe, 0xff, ...iconv(ja, 'UTF-16BE')]), 'en', ja],
    [bytes(zh), 'ko', zh],
    [iconv(ko, 'EUC-KR'), 'en', ko],
    [iconv(ko, 'EUC-KR'), 'ko', ko],
    [iconv(ja, 'SHIFT_JIS'), 'ja', ja],
    [iconv(ja, 'SHIFT_JIS'), 'en', ja],
    [iconv(zh, 'GBK'), 'zh', zh],
    [iconv('café;naïve\n', 'WINDOWS-1252'), 'en', 'café;naïve\n'],
  ];
  for (const [data, lang, want] of cases) assert.equal(G.decodeText(data, lang), want, want + lang);
  // Without a mark, UTF-16 shows itself by its zero bytes, in either order.
  for (const [text, to] of [[ko, 'UTF-16LE'], [ja, 'UTF-16BE'], ['Kim,김\n', 'UTF-16LE'],
    ['가수 (Gasu), 관객\n', 'UTF-16LE']]) {
    assert.equal(G.decodeText(iconv(text, to), 'en'), text, to + text);
  }
  // GBK bytes are valid EUC-KR too: only the interface language tells them apart.
  assert.notEqual(G.decodeText(iconv(zh, 'GBK'), 'en'), zh);
});

test('CSV: the separator, spreadsheet quoting and row numbers', () => {
  const cases = [
    ['a,b;c\n', ',', [['a', 'b;c']]],
    ['a;b;c,d\n', ';', [['a', 'b', 'c,d']]],
    ['"x,y,z";b\n', ';', [['x,y,z', 'b']]],
    ['a\tb,c,d\n', ',', [['a\tb', 'c', 'd']]],
    ['a\tb\tc,d\n', '\t', [['a', 'b', 'c,d']]],
    ['\n\n a,b', ',', [[''], [''], [' a', 'b']]],
    ['\ufeff"say ""hi""",b"c"\r\n"two\nlines",x\rlast,', ',',
      [['say "hi"', 'b"c"'], ['two\nlines', 'x'], ['last', '']]],
    ['"ab"cd,e\n', ',', [['abcd', 'e']]],
    ['', ',', []],
  ];
  for (const [text, sep, want] of cases) {
    const got = G.parseCsv(text);
    assert.deepEqual(got.map((r) => r.cells), want, JSON.stringify(text));
    assert.deepEqual(got.map((r) => r.n), want.map((_, i) => i + 1));
    assert.deepEqual(G.parseCsv(text, sep).map((r) => r.cells), want);
  }
});

test('rows become entries under a header, with the rows that cannot be named', () => {
  const csv = '용어;번역;메모\n# comment;x\nKim;김;team lead\n;박\nA|B;x\n' +
      "'=SUM;'+1;'-x\n" + 'x'.repeat(201) + ';y\nkim;김민지;\n\n';
  const read = G.rowsToEntries(G.parseCsv(csv));
  assert.equal(read.header, true);
  assert.deepEqual(read.entries, [e('kim', '김민지'), e('=SUM', '+1', '-x')]);
  assert.deepEqual(read.problems, [{row: 4, reason: 'no_term'}, {row: 5, reason: 'bar'},
    {row: 7, reason: 'long'}]);
  const plain = G.rowsToEntries(G.parseCsv('Kim;김;lead;Kimm, Gim ;\n'));
  assert.equal(plain.header, false);
  assert.deepEqual(plain.entries, [e('Kim', '김', 'lead', ['Kimm', 'Gim'])]);
  const cases = [
    [['Note', 'Term', 'Also matches', 'Translation'], true, e('n', 't', 'x', ['y'])],
    [['Ｔｅｒｍ', 'Rendering'], true, e('n', 't')],
    [['term'], true, null],
    [['Term', 'Heard'], false, e('Term', 'Heard')],
    [['Translation', 'Note'], false, e('Translation', 'Note')],
  ];
  for (const [head, isHeader, first] of cases) {
    const data = head.length === 4 ? ['x', 'n', 'y', 't'] : ['n', 't'];
    const got = G.rowsToEntries(rows([], head, data));
    assert.equal(got.header, isHeader, head.join());
    if (first) assert.deepEqual(got.entries[0], first, head.join());
  }
  const long = G.rowsToEntries(rows(['a', 'b', 'n'.repeat(300)], ['c', 'd', 'n'.repeat(301)]));
  assert.deepEqual(long.problems, [{row: 2, reason: 'long'}]);
});

test('a picked file is read by its kind, with its refusals', async () => {
  const cases = [
    ['terms.pdf', 'x', 'kind'],
    ['noextension', 'x', 'kind'],
    ['OLD.XLS', 'x', 'xls'],
    ['a.csv', '\n\n', 'empty'],
    ['a.csv', '# only a comment\n', 'empty'],
    ['a.csv', ';x\n|;y\n', 'no_entries'],
    ['a.xlsx', 'PK', 'unreadable'],
  ];
  for (const [name, text, want] of cases) {
    assert.equal(await code(G.readGlossaryFile(name, bytes(text), 'en')), want, name + text);
  }
  const txt = 'Kim Minji (김민지, Gim), Park\n# a comment\nkim minji (Minji)\n';
  const asText = await G.readGlossaryFile('Terms.TXT', bytes(txt), 'en');
  assert.deepEqual(asText, {entries: [e('kim minji', 'Minji'), e('Park')], problems: [],
    header: false});
  const tabbed = await G.readGlossaryFile('terms.txt', bytes('Kim\t김\nPark (박)\tx\n'), 'en');
  assert.deepEqual(tabbed.entries, [e('Kim', '김'), e('Park (박)', 'x')]);
  const tsv = await G.readGlossaryFile('t.tsv', bytes('a,b\tc;d\n'), 'en');
  assert.deepEqual(tsv.entries, [e('a,b', 'c;d')]);
  // Old Mac line ends are line ends in every text kind.
  for (const name of ['cr.txt', 'cr.csv']) {
    const cr = await G.readGlossaryFile(name, bytes('Kim (김)\r# note\rPark (박)\r\nLee (이)'), 'en');
    assert.deepEqual(cr.entries.map((x) => x.source), name.endsWith('.txt') ?
      ['Kim', 'Park', 'Lee'] : ['Kim (김)', 'Park (박)', 'Lee (이)'], name);
  }
  const wide = await G.readGlossaryFile('wide.txt', iconv('Kim (김)\nPark (박)\n', 'UTF-16LE'), 'en');
  assert.deepEqual(wide.entries, [e('Kim', '김'), e('Park', '박')]);
  for (const [name, data] of [['nul.txt', bytes('Kim (김)\0\nPark (박)\nLee (이)\nChoi\n')],
    ['nul.csv', bytes('Kim,김\0\n')], ['odd.txt', new Uint8Array([0x4b, 0, 0x69, 0, 0x6d])]]) {
    assert.equal(await code(G.readGlossaryFile(name, data, 'en')), 'unreadable', name);
  }
  const many = (n) => bytes(Array.from({length: n}, (_, i) => 'term' + i + ',t').join('\n'));
  assert.equal((await G.readGlossaryFile('a.csv', many(5000), 'en')).entries.length, 5000);
  assert.equal(await code(G.readGlossaryFile('a.csv', many(5001), 'en')), 'too_many');
  const again = bytes(Array.from({length: 20000}, (_, i) => 'term' + (i % 5000) + ',t').join('\n'));
  assert.equal((await G.readGlossaryFile('a.csv', again, 'en')).entries.length, 5000);
  const spelled = (n) => bytes(Array.from({length: n}, (_, i) => 'term' + i + ' (t)').join('\r'));
  assert.equal((await G.readGlossaryFile('a.txt', spelled(5000), 'en')).entries.length, 5000);
  assert.equal(await code(G.readGlossaryFile('a.txt', spelled(5001), 'en')), 'too_many');
});

test('a file of a million rows stops at the entry past the limit, in every kind', async () => {
  // Reading every row before counting held hundreds of megabytes; each entry's term is
  // folded once, so the folds count how far the reader went.
  const rowsOf = (n, sep) => Array.from({length: n}, (_, i) => i.toString(36) + sep).join('\n');
  const csv = bytes(rowsOf(1000000, ',').slice(0, 5242880));
  const txt = bytes(rowsOf(1200000, '').slice(0, 5242880));
  assert.ok(csv.length > 5000000 && txt.length > 5000000);
  const sheet = Array.from({length: 20000}, (_, i) => '<row><c t="inlineStr"><is><t>k' + i +
    '</t></is></c></row>').join('');
  const book = rawZip([{name: 'xl/worksheets/sheet1.xml', data: bytes(SHEET(sheet))}]);
  const normalize = String.prototype.normalize;
  let folds = 0;
  String.prototype.normalize = function(...args) {
    folds++;
    return normalize.apply(this, args);
  };
  try {
    for (const [name, data] of [['m.csv', csv], ['m.tsv', csv], ['m.txt', txt], ['m.xlsx', book]]) {
      folds = 0;
      assert.equal(await code(G.readGlossaryFile(name, data, 'en')), 'too_many', name);
      assert.ok(folds < 5100, name + ' folded ' + folds);
    }
  } finally {
    String.prototype.normalize = normalize;
  }
  // The sheet reader can hand its rows over one at a time, keeping none.
  let taken = 0;
  assert.deepEqual(await G.readXlsx(book, () => taken++), []);
  assert.equal(taken, 20000);
});

const NAMES = {source: 'Term', target: 'Translation', note: 'Note', also: 'Also matches'};

test('CSV is written for spreadsheets: mark, quotes, formulas and CRLF', async () => {
  const list = [e('=1+1', '-x', '@me'), e(' padded', 'a "quote"', 'semi;colon'), e('Kim', '김')];
  const csv = G.writeCsv(list, NAMES);
  assert.deepEqual(Array.from(csv.subarray(0, 3)), [0xef, 0xbb, 0xbf]);
  assert.equal(Buffer.from(csv.subarray(3)).toString('utf8'),
      'Term,Translation,Note\r\n\'=1+1,\'-x,\'@me\r\n" padded","a ""quote""","semi;colon"\r\n' +
      'Kim,김,\r\n');
  const withAlso = [...list, e('OKR', '', '', ['okay are', 'o k r'])];
  const back = await G.readGlossaryFile('out.csv', G.writeCsv(withAlso, NAMES), 'en');
  assert.equal(back.header, true);
  assert.deepEqual(back.entries, [e('=1+1', '-x', '@me'), e('padded', 'a "quote"', 'semi;colon'),
    e('Kim', '김'), e('OKR', '', '', ['okay are', 'o k r'])]);
});

test('our workbook reads back, the same glossary gives the same bytes, and others read it', async () => {
  const list = [e('Kim', '김', '', ['Gim']), e('  R&D <lab> ', 'ctrl\u0001\u0007 gone\ttab'),
    e('=SUM(A1)', '', 'note "q"'), e('😀 emoji', '絵文字')];
  const book = G.writeXlsx(list, NAMES, 'My: [Glossary]/*?\\ with a very long name indeed');
  assert.deepEqual(G.writeXlsx(list, NAMES, 'My: [Glossary]/*?\\ with a very long name indeed'), book);
  const got = await G.readXlsx(book);
  assert.deepEqual(got[0], {n: 1, cells: ['Term', 'Translation', 'Note', 'Also matches']});
  assert.deepEqual(got.slice(1).map((r) => r.cells), [
    ['Kim', '김', '', 'Gim'], ['  R&D <lab> ', 'ctrl gone\ttab'], ['=SUM(A1)', '', 'note "q"'],
    ['😀 emoji', '絵文字'],
  ]);
  const read = await G.readGlossaryFile('g.xlsx', book, 'en');
  assert.deepEqual(read.entries[1], e('R&D <lab>', 'ctrl gone tab'));
  const dir = tmp();
  try {
    const file = path.join(dir, 'g.xlsx');
    fs.writeFileSync(file, book);
    const py = 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n' +
        'print("|".join(z.namelist()))\nprint(z.read("xl/workbook.xml").decode())';
    const [names, ...rest] = execFileSync('/usr/bin/python3', ['-c', py, file]).toString().split('\n');
    const workbook = rest.join('\n');
    assert.equal(names, '[Content_Types].xml|_rels/.rels|xl/workbook.xml|' +
        'xl/_rels/workbook.xml.rels|xl/styles.xml|xl/worksheets/sheet1.xml');
    assert.match(workbook, /<sheet name="My   Glossary      with a very " sheetId="1" r:id="rId1"\/>/);
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
  assert.equal(G.crc32(bytes('123456789')), 0xcbf43926);
  assert.equal(G.crc32(new Uint8Array(0)), 0);
});

test('a workbook from another writer: deflated parts, its own sheet name, shared strings', async () => {
  const dir = tmp();
  try {
    const file = path.join(dir, 'other.xlsx');
    const py = String.raw`
import sys, zipfile
main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('xl/workbook.xml', '<x:workbook xmlns:x="%s" xmlns:r="%s"><x:sheets>'
  '<x:sheet name="Terms" sheetId="7" r:id="rId9"/><x:sheet name="B" sheetId="1" r:id="rId1"/>'
  '</x:sheets></x:workbook>' % (main, rel))
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="x">'
  '<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>'
  '<Relationship Id="rId9" Target="./worksheets/terms.xml"/></Relationships>')
z.writestr('xl/worksheets/sheet1.xml', '<worksheet><sheetData><row><c t="inlineStr"><is><t>wrong</t></is></c></row></sheetData></worksheet>')
z.writestr('xl/sharedStrings.xml', '<sst xmlns="%s"><si><t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh>'
  '<phoneticPr fontId="1"/></si><si><r><t>Line</t></r><r><t xml:space="preserve"> one_x000D_&#10;two &amp; &#x41;</t></r></si>'
  '<si><t>用語</t></si><si><t>訳語</t></si></sst>' % main)
z.writestr('xl/worksheets/terms.xml', ('<x:worksheet xmlns:x="%s"><x:sheetData>'
  '<x:row r="2"><x:c r="B2" t="s"><x:v>2</x:v></x:c><x:c t="s"><x:v>3</x:v></x:c></x:row>'
  '<x:row r="4"><x:c r="B4" t="s"><x:v>0</x:v></x:c><x:c r="C4" t="inlineStr"><x:is><x:t>Tōkyō</x:t></x:is></x:c></x:row>'
  '<x:row><x:c r="B5" t="s"><x:v>1</x:v></x:c><x:c r="C5" t="b"><x:v>1</x:v></x:c><x:c r="E5" t="e"><x:v>#N/A</x:v></x:c></x:row>'
  '<x:row><x:c r="B6"><x:v>42</x:v></x:c><x:c r="C6" t="s"><x:v>99</x:v></x:c></x:row>'
  '</x:sheetData></x:worksheet>') % main)
z.close()
`;
    execFileSync('/usr/bin/python3', ['-c', py, file]);
    const data = new Uint8Array(fs.readFileSync(file));
    assert.deepEqual(await G.readXlsx(data), [
      {n: 2, cells: ['', '用語', '訳語']},
      {n: 4, cells: ['', '東京', 'Tōkyō']},
      {n: 5, cells: ['', 'Line one\r\ntwo & A', 'TRUE', '', '']},
      {n: 6, cells: ['', '42', '']},
    ]);
    const read = await G.readGlossaryFile('other.XLSM', data, 'ja');
    assert.deepEqual(read, {header: true, problems: [],
      entries: [e('東京', 'Tōkyō'), e('Line one two & A', 'TRUE'), e('42')]});
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

test('locked, old and broken workbooks are refused by their codes', async () => {
  const sheet = bytes(SHEET('<row><c t="inlineStr"><is><t>Kim</t></is></c></row>'));
  const good = rawZip([{name: 'xl/worksheets/sheet1.xml', data: sheet}]);
  assert.equal((await G.readXlsx(good))[0].cells[0], 'Kim');
  const deflated = zlib.deflateRawSync(sheet);
  const cfb = new Uint8Array(4096);
  cfb.set([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
  const cases = [
    ['an encrypted entry', rawZip([{name: 'xl/worksheets/sheet1.xml', data: sheet, flags: 1}]), 'locked'],
    ['a compound file', cfb, 'locked'],
    ['not a zip', bytes('<html></html>'), 'unreadable'],
    ['no end record', good.subarray(0, good.length - 22), 'unreadable'],
    ['cut in the data', good.subarray(0, 40), 'unreadable'],
    ['no sheet', rawZip([{name: 'xl/other.xml', data: sheet}]), 'unreadable'],
    ['another method', rawZip([{name: 'xl/worksheets/sheet1.xml', data: sheet, method: 12,
      full: sheet.length}]), 'unreadable'],
    ['broken deflate', rawZip([{name: 'xl/worksheets/sheet1.xml', data: bytes('not deflate data'),
      method: 8, full: 100}]), 'unreadable'],
    ['a part declared over 50 MiB', rawZip([{name: 'xl/worksheets/sheet1.xml', data: deflated,
      method: 8, full: 52428801, plain: sheet}]), 'packed'],
    ['a far column', rawZip([{name: 'xl/worksheets/sheet1.xml',
      data: bytes(SHEET('<row><c r="XFE1"><v>1</v></c></row>'))}]), 'unreadable'],
  ];
  for (const [what, data, want] of cases) {
    assert.equal(await code(G.readXlsx(data)), want, what);
  }
  assert.equal(await code(G.readXlsx(rawZip([{name: 'xl/worksheets/sheet1.xml', data: deflated,
    method: 8, full: sheet.length, plain: sheet}]))), 'read');
  const broken = good.slice();
  broken[good.length - 6] = 0xff;  // the directory's offset points past the end
  assert.equal(await code(G.readXlsx(broken)), 'unreadable');
});

test('a zip bomb stops at 50 MiB of real output, whatever the zip declares', async () => {
  // Full-flush blocks of a mebibyte of zeros each, repeated: a file under the 5 MiB the
  // native side passes that would inflate to gigabytes.
  const block = zlib.deflateRawSync(Buffer.alloc(1 << 20), {finishFlush: zlib.constants.Z_FULL_FLUSH});
  const count = Math.floor((5242880 - 400) / block.length);
  const stream = Buffer.concat([...Array(count).fill(block), Buffer.from([0x03, 0x00])]);
  const bomb = rawZip([{name: 'xl/worksheets/sheet1.xml', data: stream, method: 8, full: 4096}]);
  assert.ok(bomb.length <= 5242880 && count > 4000, String(bomb.length));
  const started = process.memoryUsage().rss;
  assert.equal(await code(G.readGlossaryFile('bomb.xlsx', bomb, 'en')), 'packed');
  assert.ok(process.memoryUsage().rss - started < 400 * 1024 * 1024, 'memory stayed bounded');
  // Just under the cap is read, so the limit is on the output and not a guess.
  const fits = Buffer.concat([...Array(50).fill(block), Buffer.from([0x03, 0x00])]);
  const under = rawZip([{name: 'xl/worksheets/sheet1.xml', data: fits, method: 8, full: 4096}]);
  assert.deepEqual(await G.readXlsx(under), []);
  // A small sheet of empty cells naming far columns is refused before it fills memory,
  // in words of its own: the file itself is small.
  const wide = '<row><c r="XFD1"/></row>'.repeat(300);
  const many = rawZip([{name: 'xl/worksheets/sheet1.xml', data: bytes(SHEET(wide))}]);
  assert.ok(many.length < 8192);
  assert.equal(await code(G.readGlossaryFile('wide.xlsx', many, 'en')), 'cells');
  const one = rawZip([{name: 'xl/worksheets/sheet1.xml',
    data: bytes(SHEET('<row><c r="A1" t="inlineStr"><is><t>Kim</t></is></c><c r="XFD1"/></row>'))}]);
  assert.deepEqual((await G.readGlossaryFile('one.xlsx', one, 'en')).entries, [e('Kim')]);
});

test('base64 both ways in chunks, for small and large files', () => {
  for (const n of [0, 1, 2, 3, 32767, 32768, 32769, 100003, 1 << 20]) {
    const data = new Uint8Array(n);
    for (let i = 0; i < n; i++) data[i] = (i * 7919 + (i >> 8)) & 0xff;
    const text = G.toBase64(data);
    assert.equal(text, Buffer.from(data).toString('base64'), String(n));
    assert.deepEqual(G.fromBase64(text), data);
  }
  assert.throws(() => G.fromBase64('***'));
});

// A seeded generator, so a failure names the input that made it.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t ^= t + Math.imul(t ^ (t >>> 7), 61 | t);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('random and damaged files give entries or a coded refusal, never a crash', async () => {
  const rnd = random(44);
  const alphabet = ['a', 'Z', '김', ',', ';', '\t', '"', '\n', '\r', '|', '(', ')', '#', "'", '=', ' '];
  const book = G.writeXlsx([e('Kim', '김'), e('Park', '박', 'n', ['p'])], NAMES);
  const known = new Set(['read', 'empty', 'no_entries', 'unreadable', 'locked', 'large', 'packed',
    'cells']);
  for (let round = 0; round < 300; round++) {
    let text = '';
    const len = Math.floor(rnd() * 200);
    for (let i = 0; i < len; i++) text += alphabet[Math.floor(rnd() * alphabet.length)];
    for (const name of ['f.csv', 'f.txt', 'f.tsv']) {
      assert.ok(known.has(await code(G.readGlossaryFile(name, bytes(text), 'ko'))), text);
    }
    G.entriesFromText(text).forEach((x) => assert.ok(x.source));
    const noise = new Uint8Array(Math.floor(rnd() * 300)).map(() => Math.floor(rnd() * 256));
    assert.equal(typeof G.decodeText(noise, 'ja'), 'string');
    const damaged = book.slice();
    for (let i = 0; i < 1 + Math.floor(rnd() * 8); i++) {
      damaged[Math.floor(rnd() * damaged.length)] = Math.floor(rnd() * 256);
    }
    const got = await code(G.readGlossaryFile('d.xlsx', damaged, 'en'));
    assert.ok(known.has(got), 'damaged workbook in round ' + round + ': ' + got);
  }
  // About 100 KB of glossary text and CSV in one go.
  const big = Array.from({length: 4000}, (_, i) => 'Name' + i + ' Surname (이름' + i + ' 성씨)').join(', ');
  assert.ok(big.length > 100000);
  assert.equal(G.entriesFromText(big).length, 4000);
  const csv = G.writeCsv(G.entriesFromText(big), NAMES);
  assert.equal((await G.readGlossaryFile('big.csv', csv, 'en')).entries.length, 4000);
});
