'use strict';
// The ANLZ entry points of `rekordbox`: reading, writing and saving documents, section edits,
// validation, and the document and section objects they exchange.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));

const REKORDBOX_HEADER = Buffer.from('00000001000100000001000000000000', 'hex');

// A big-endian section: code, header length, len_tag, body.
function section(code, lenHeader, body) {
  const head = Buffer.alloc(12);
  head.write(code, 0, 'latin1');
  head.writeUInt32BE(lenHeader, 4);
  head.writeUInt32BE(12 + body.length, 8);
  return Buffer.concat([head, body]);
}

function anlzFile(...sections) {
  const body = Buffer.concat(sections);
  const head = Buffer.alloc(12);
  head.write('PMAI', 0, 'latin1');
  head.writeUInt32BE(28, 4);
  head.writeUInt32BE(28 + body.length, 8);
  return Buffer.concat([head, REKORDBOX_HEADER, body]);
}

function u32s(...values) {
  const bytes = Buffer.alloc(4 * values.length);
  values.forEach((value, i) => bytes.writeUInt32BE(value, 4 * i));
  return bytes;
}

function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rekordbox-js-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

test('the object holds its eighteen functions in order, unnamed', () => {
  assert.deepStrictEqual(Object.keys(rekordbox), [
    'waveformsFromAudio', 'waveformsFromPcm',
    'readAnlz', 'writeAnlz', 'openAnlz', 'parseAnlz', 'serializeAnlz', 'saveAnlz', 'setSection',
    'generateAnlzDocs', 'generateAnlzBuffers', 'generateAnlzFiles',
    'validateBeatGrid', 'validateAnlz', 'usbAnlzPath', 'ppthForUsb', 'ppthForShareTree', 'mp3Timeline',
  ]);
  for (const fn of Object.values(rekordbox)) assert.strictEqual(fn.name, '');
  assert.notStrictEqual(rekordbox.openAnlz, rekordbox.readAnlz);
});

test('readAnlz and its aliases give the document object of a file or a Buffer', (t) => {
  const bytes = anlzFile(section('PPTH', 16, Buffer.concat([u32s(6), Buffer.from('002f00610000', 'hex')])),
    section('PWAV', 20, Buffer.concat([u32s(2, 0x10000), Buffer.from([5, 6])])));
  const file = path.join(tempFolder(t), 'ANLZ0000.DAT');
  fs.writeFileSync(file, bytes);
  const document = rekordbox.readAnlz(file);
  assert.deepStrictEqual(Object.keys(document), ['lenHeader', 'headerExtra', 'sections']);
  assert.strictEqual(document.lenHeader, 28);
  assert.deepStrictEqual(document.headerExtra, REKORDBOX_HEADER);
  assert.deepStrictEqual(document.sections[0], { fourcc: 'PPTH', lenHeader: 16, type: 'path', path: '/a' });
  assert.deepStrictEqual(document.sections[1], {
    fourcc: 'PWAV', lenHeader: 20, type: 'generic',
    headerRaw: Buffer.from('000000020001' + '0000', 'hex'), data: Buffer.from([5, 6]),
  });
  for (const alias of [rekordbox.openAnlz, rekordbox.parseAnlz]) {
    assert.deepStrictEqual(alias(bytes), document);
    assert.deepStrictEqual(alias(file), document);
  }
  assert.deepStrictEqual(rekordbox.writeAnlz(document), bytes);
  assert.deepStrictEqual(rekordbox.serializeAnlz(document), bytes);
});

test('readAnlz refuses other arguments and names files it cannot read', (t) => {
  for (const args of [[42], [], [null], [{}]]) {
    assert.throws(() => rekordbox.readAnlz(...args), { name: 'TypeError', message: 'expected (path: string | buffer: Buffer)' });
  }
  const folder = tempFolder(t);
  const missing = path.join(folder, 'missing.DAT');
  assert.throws(() => rekordbox.readAnlz(missing), (error) => error.constructor === Error && error.message === `cannot open ${missing}`);
  assert.throws(() => rekordbox.readAnlz(folder), (error) => error.constructor === Error && error.message === `${folder} is not a file`);
  assert.deepStrictEqual(rekordbox.readAnlz(Buffer.alloc(0)), { lenHeader: 0, headerExtra: Buffer.alloc(0), sections: [] });
});

test('a sparse file too large to read is refused instead of read', (t) => {
  const huge = path.join(tempFolder(t), 'huge.EXT');
  fs.writeFileSync(huge, '');
  fs.truncateSync(huge, 3 * 2 ** 30);
  assert.throws(() => rekordbox.readAnlz(huge), { message: `${huge} is too large to read` });
});

test('writeAnlz serialises the document object', () => {
  assert.throws(() => rekordbox.writeAnlz(null), { name: 'TypeError', message: 'expected (doc: object)' });
  assert.throws(() => rekordbox.writeAnlz('x'), { name: 'TypeError', message: 'expected (doc: object)' });
  const empty = rekordbox.writeAnlz({});
  assert.deepStrictEqual(empty, Buffer.concat([Buffer.from('PMAI'), u32s(28, 28), Buffer.alloc(16)]));
  assert.deepStrictEqual(rekordbox.readAnlz(empty), { lenHeader: 28, headerExtra: Buffer.alloc(16), sections: [] });
  assert.deepStrictEqual(rekordbox.writeAnlz({ sections: {} }), empty);
  assert.deepStrictEqual(rekordbox.writeAnlz(Object.assign(() => {}, { lenHeader: 28 })), empty);
  for (const sections of [[5], [null]]) {
    assert.throws(() => rekordbox.writeAnlz({ sections }), { name: 'TypeError', message: 'section must be an object' });
  }
  // Section envelope: code bytes, header length as a plain number field.
  const short = rekordbox.writeAnlz({ lenHeader: 10, sections: [{ fourcc: 'PQ', lenHeader: '28' }, { fourcc: 'PQTZXY', lenHeader: -1 }] });
  assert.deepStrictEqual(short, Buffer.concat([Buffer.from('PMAI'), u32s(12, 36), Buffer.from('PQ\0\0'), u32s(12, 12),
    Buffer.from('PQTZ'), u32s(4294967295, 12)]));
  assert.strictEqual(rekordbox.writeAnlz({ sections: [{ lenHeader: 12.9 }] }).readUInt32BE(32), 12);
});

test('header lengths that would only allocate padding are range errors', () => {
  for (const lenHeader of [4294967295, -1, 65536]) {
    assert.throws(() => rekordbox.writeAnlz({ lenHeader }), { name: 'RangeError', message: 'lenHeader must be within 0..65535' });
  }
  assert.strictEqual(rekordbox.writeAnlz({ lenHeader: 65535 }).length, 65535);
  const carried = { lenHeader: 70012, headerExtra: Buffer.alloc(70000, 1) };
  assert.strictEqual(rekordbox.writeAnlz(carried).length, 70012);
  assert.throws(() => rekordbox.writeAnlz({ lenHeader: 70013, headerExtra: Buffer.alloc(70000) }),
    { name: 'RangeError', message: 'lenHeader must be within 0..70012' });
});

test('lists longer than their section can count are range errors', () => {
  const cases = [
    [{ type: 'cue', cues: new Array(65536) }, 'sections[0].cues: at most 65535 entries'],
    [{ type: 'cueExt', cues: new Array(65536) }, 'sections[0].cues: at most 65535 entries'],
    [{ type: 'song', entries: new Array(65536) }, 'sections[0].entries: at most 65535 entries'],
    [{ type: 'vbr', index: new Array(2 ** 31) }, 'sections[0].index: at most 1073741819 entries'],
    [{ type: 'beatGrid', beats: new Array(2 ** 30) }, 'sections[0].beats: at most 536870908 entries'],
    [{ type: 'extBeatGrid', beats: new Array(2 ** 32 - 1) }, 'sections[0].beats: at most 2147483619 entries'],
    [{ type: 'seekTable', entries: new Array(2 ** 28) }, 'sections[0].entries: at most 214748363 entries'],
  ];
  for (const [body, message] of cases) {
    assert.throws(() => rekordbox.writeAnlz({ sections: [body] }), { name: 'RangeError', message });
  }
  const full = { type: 'cue', cues: Array.from({ length: 65535 }, () => ({})) };
  const written = rekordbox.writeAnlz({ sections: [full] });
  assert.strictEqual(written.readUInt16BE(28 + 18), 65535);
});

test('beat grid sections keep unknown2 and take a signed grid offset', () => {
  const beats = [{ beatNumber: 70000, tempo: 12800, time: 500 }];
  const written = rekordbox.writeAnlz({ sections: [{ fourcc: 'PQTZ', lenHeader: 24, type: 'beatGrid', gridOffsetMs: -5, beats }] });
  const read = rekordbox.readAnlz(written).sections[0];
  assert.deepStrictEqual(read, {
    fourcc: 'PQTZ', lenHeader: 24, type: 'beatGrid', unknown1: 0, unknown2: 589819, gridOffsetMs: -5,
    beats: [{ beatNumber: 4464, tempo: 12800, time: 500 }],
  });
  assert.deepStrictEqual(rekordbox.writeAnlz(rekordbox.readAnlz(written)), written);

  const noType = rekordbox.writeAnlz({ sections: [{ fourcc: 'PQTZ' }] });
  assert.strictEqual(noType.length, 40);
  const typed = rekordbox.readAnlz(rekordbox.writeAnlz({ sections: [{ fourcc: 'PQTZ', type: 'beatGrid' }] })).sections[0];
  assert.deepStrictEqual([typed.unknown1, typed.unknown2, typed.beats], [0, 524288, []]);
  assert.strictEqual(rekordbox.writeAnlz({ sections: [{ fourcc: 'PQTZ', type: 'BeatGrid', beats: [{}] }] }).length, 40);

  const offsetOf = (gridOffsetMs) =>
    rekordbox.readAnlz(rekordbox.writeAnlz({ sections: [{ fourcc: 'PQTZ', type: 'beatGrid', gridOffsetMs }] })).sections[0].gridOffsetMs;
  assert.strictEqual(offsetOf(32767), 32767);
  assert.strictEqual(offsetOf(-32768), -32768);
  assert.strictEqual(offsetOf(undefined), 0);
  const offsetErrors = [
    [32768, 'RangeError', 'gridOffsetMs must be within -32768..32767 ms'],
    [1.5, 'TypeError', 'gridOffsetMs must be an integer number of milliseconds'],
    [NaN, 'TypeError', 'gridOffsetMs must be an integer number of milliseconds'],
    ['5', 'TypeError', 'gridOffsetMs must be a number'],
    [null, 'TypeError', 'gridOffsetMs must be a number'],
  ];
  for (const [gridOffsetMs, name, message] of offsetErrors) {
    assert.throws(() => rekordbox.writeAnlz({ sections: [{ type: 'beatGrid', gridOffsetMs }] }), { name, message });
  }
});

test('a grid whose count claims beats its body lacks reads no phantom beats', () => {
  const body = Buffer.concat([u32s(0, 0x80000, 5), Buffer.from('00012ee000000064', 'hex')]);
  const read = rekordbox.readAnlz(anlzFile(section('PQTZ', 24, body)));
  assert.deepStrictEqual(read.sections[0].beats, [{ beatNumber: 1, tempo: 12000, time: 100 }]);
  const rewritten = rekordbox.writeAnlz(read);
  assert.strictEqual(rewritten.readUInt32BE(28 + 20), 1);
  assert.strictEqual(rewritten.length, 28 + 32);
});

test('extended beat grids, vbr indexes, paths and generic sections', () => {
  const ext = rekordbox.readAnlz(rekordbox.writeAnlz({ sections: [{
    fourcc: 'PQT2', lenHeader: 56, type: 'extBeatGrid', refBeats: [{ beatNumber: 1, tempo: 12800, time: 7 }],
    beats: [{ micros: 999 }, { beat: 1, micros: 5000 }],
  }] })).sections[0];
  assert.deepStrictEqual(ext.refBeats, [{ beatNumber: 1, tempo: 12800, time: 7 }, { beatNumber: 0, tempo: 0, time: 0 }]);
  assert.deepStrictEqual(ext.beats, [{ beat: 3, unknown: 231, micros: 999 }, { beat: 1, unknown: 0, micros: 256 }]);
  assert.throws(() => rekordbox.writeAnlz({ sections: [{ type: 'extBeatGrid', beats: [{ micros: 1000 }] }] }),
    { name: 'RangeError', message: 'beats[0].micros is 1000 (must be 0-999)' });
  assert.throws(() => rekordbox.writeAnlz({ sections: [{ type: 'extBeatGrid', beats: [{}, { micros: -1 }] }] }),
    { name: 'RangeError', message: 'beats[1].micros is 4294967295 (must be 0-999)' });

  const vbr = (index) => rekordbox.readAnlz(rekordbox.writeAnlz({ sections: [{ fourcc: 'PVBR', type: 'vbr', index }] })).sections[0].index;
  assert.deepStrictEqual(vbr([1, 2.7, -1]), [1, 2, 4294967295]);
  assert.deepStrictEqual(vbr('1,2'), []);
  assert.throws(() => vbr([1, '2']));

  const text = (value) => rekordbox.readAnlz(rekordbox.writeAnlz({ sections: [{ fourcc: 'PPTH', type: 'path', path: value }] })).sections[0].path;
  assert.strictEqual(text(5), '');
  assert.strictEqual(text('/Contents/\u{1D11E} é.mp3'), '/Contents/\u{1D11E} é.mp3');

  const raw = anlzFile(section('PWV4', 24, Buffer.concat([u32s(6, 1200, 0), Buffer.from('abcdef')])));
  assert.deepStrictEqual(rekordbox.writeAnlz(rekordbox.readAnlz(raw)), raw);
});

test('saveAnlz writes the file under a temporary name and renames it into place', (t) => {
  const folder = tempFolder(t);
  const target = path.join(folder, 'ANLZ0000.DAT');
  fs.writeFileSync(target, 'old contents');
  assert.strictEqual(rekordbox.saveAnlz(target, { headerExtra: REKORDBOX_HEADER }), undefined);
  assert.deepStrictEqual(fs.readFileSync(target), rekordbox.writeAnlz({ headerExtra: REKORDBOX_HEADER }));
  assert.deepStrictEqual(fs.readdirSync(folder), ['ANLZ0000.DAT']);

  // A document that fails to convert leaves the file untouched.
  fs.writeFileSync(target, 'old contents');
  assert.throws(() => rekordbox.saveAnlz(target, { sections: [7] }), { message: 'section must be an object' });
  assert.strictEqual(fs.readFileSync(target, 'utf8'), 'old contents');

  const unwritable = path.join(folder, 'missing', 'ANLZ0000.EXT');
  assert.throws(() => rekordbox.saveAnlz(unwritable, {}), (error) => error.constructor === Error && error.message === `cannot write ${unwritable}`);

  // A folder in the target's place cannot be replaced: the rename names both files.
  const occupied = path.join(folder, 'ANLZ0000.2EX');
  fs.mkdirSync(path.join(occupied, 'inside'), { recursive: true });
  assert.throws(() => rekordbox.saveAnlz(occupied, {}), (error) => error.message.startsWith(`cannot rename ${occupied}.`) &&
    /\.\d+-\d+\.partial to /.test(error.message) && error.message.endsWith(` to ${occupied}`));
  assert.deepStrictEqual(fs.readdirSync(folder).sort(), ['ANLZ0000.2EX', 'ANLZ0000.DAT']);

  for (const args of [[target], [target, null], [7, {}]]) {
    assert.throws(() => rekordbox.saveAnlz(...args), { name: 'TypeError', message: 'expected (path: string, doc: object)' });
  }
});

test('saveAnlz saves files whose names reach the 255-byte limit', (t) => {
  const folder = tempFolder(t);
  const doc = { headerExtra: REKORDBOX_HEADER };
  // 247 to 255 bytes: the temporary name's suffix alone would push them past the limit.
  for (const name of ['a'.repeat(247) + '.DAT', 'b'.repeat(251) + '.EXT', `${'ü'.repeat(125)}x.2EX`]) {
    assert.ok(Buffer.byteLength(name) >= 251 && Buffer.byteLength(name) <= 255, name);
    const target = path.join(folder, name);
    rekordbox.saveAnlz(target, doc);
    rekordbox.saveAnlz(target, doc);  // over an existing file too
    assert.deepStrictEqual(fs.readFileSync(target), rekordbox.writeAnlz(doc));
  }
  assert.strictEqual(fs.readdirSync(folder).length, 3, 'no temporary file is left');
});

test('setSection replaces the first section of a code or appends one', () => {
  const doc = {};
  const data = Buffer.from([1, 2, 3]);
  const added = rekordbox.setSection(doc, 'PWV3', data);
  assert.deepStrictEqual(Object.keys(added), ['fourcc', 'lenHeader', 'type', 'headerRaw', 'data']);
  assert.strictEqual(doc.sections[0], added);
  assert.strictEqual(added.data, data);
  assert.strictEqual(added.lenHeader, 12);

  const header = Buffer.alloc(12);
  const replaced = rekordbox.setSection(doc, 'PWV3', Buffer.from([9]), header);
  assert.strictEqual(replaced, added);
  assert.strictEqual(doc.sections.length, 1);
  assert.strictEqual(replaced.lenHeader, 24);
  assert.strictEqual(replaced.headerRaw, header);

  rekordbox.setSection(doc, 'PWV3', Buffer.from([8]), 'not a buffer');
  assert.strictEqual(doc.sections[0].lenHeader, 24);
  rekordbox.setSection(doc, 'pwv3', Buffer.from([7]));
  assert.strictEqual(doc.sections.length, 2);

  const typed = { sections: [5, { fourcc: 'PQTZ', lenHeader: 24, type: 'beatGrid', beats: [] }] };
  rekordbox.setSection(typed, 'PQTZ', data);
  assert.deepStrictEqual(typed.sections[1], { fourcc: 'PQTZ', lenHeader: 12, type: 'generic', beats: [], headerRaw: Buffer.alloc(0), data });
  const withHeader = rekordbox.setSection({ sections: 'x' }, 'PWAV', data, Buffer.alloc(8));
  assert.strictEqual(withHeader.lenHeader, 20);

  const bytes = rekordbox.writeAnlz(doc);
  assert.deepStrictEqual(bytes.subarray(28, 28 + 25), Buffer.concat([Buffer.from('PWV3'), u32s(24, 25), header, Buffer.from([8])]));
  for (const args of [[doc, 'PWV3'], [doc, 5, data], [null, 'PWV3', data], [doc, 'PWV3', [1]]]) {
    assert.throws(() => rekordbox.setSection(...args),
      { name: 'TypeError', message: 'expected (doc, fourcc: string, data: Buffer, [headerRaw: Buffer])' });
  }
});

test('validateAnlz checks the given files and reports findings as objects', () => {
  assert.deepStrictEqual(rekordbox.validateAnlz(), { errors: [], warnings: [] });
  assert.deepStrictEqual(rekordbox.validateAnlz({}), { errors: [], warnings: [] });
  assert.deepStrictEqual(rekordbox.validateAnlz(5), { errors: [], warnings: [] });
  assert.throws(() => rekordbox.validateAnlz(null), TypeError);

  const good = anlzFile(section('PVBR', 16, u32s(0)));
  const blank = anlzFile(section('PWAV', 20, Buffer.concat([u32s(2, 0x10000), Buffer.from([0, 0xe0])])));
  const report = rekordbox.validateAnlz({ dat: blank, ext: good, ex2: null, twoEx: Buffer.from('PMAX') });
  assert.deepStrictEqual(report, {
    errors: [
      { code: 'missingPvbr', message: 'DAT: missing PVBR section', file: 'DAT' },
      { code: 'framing', message: '2EX: missing PMAI magic at offset 0', file: '2EX', section: 'PMAI', offset: 0 },
    ],
    warnings: [{
      code: 'blankPreview', message: 'DAT PWAV@28: preview is entirely blank; players rebuild it from the audio',
      file: 'DAT', section: 'PWAV', offset: 28,
    }],
  });
  assert.ok(!('section' in report.errors[0]) && !('offset' in report.errors[0]));
  assert.deepStrictEqual(rekordbox.validateAnlz({ ex2: good, twoEx: Buffer.alloc(0) }), { errors: [], warnings: [] });

  // A section code that is not text comes back byte for byte.
  const odd = Buffer.concat([Buffer.from('PMAI'), u32s(28, 40), REKORDBOX_HEADER, Buffer.from([0xff, 0x50, 0x51, 0x52]), u32s(8, 12)]);
  const [finding] = rekordbox.validateAnlz({ ext: odd }).errors;
  assert.strictEqual(finding.section, '\u00ffPQR');
  assert.strictEqual(finding.message, 'EXT: section \u00ffPQR at offset 28 has bad lengths (header 8, tag 12)');

  assert.throws(() => rekordbox.validateAnlz({ dat: 'x' }), { name: 'TypeError', message: 'validateAnlz: dat must be a Buffer' });
  assert.throws(() => rekordbox.validateAnlz({ twoEx: 5 }), { name: 'TypeError', message: 'validateAnlz: ex2 must be a Buffer' });
});
