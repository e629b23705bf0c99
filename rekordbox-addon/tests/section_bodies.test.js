'use strict';
// The cue, song, vocal, normCoef and seek-table bodies of section objects.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));

// Writes the sections and reads them back as objects.
function roundTrip(...sections) {
  return rekordbox.readAnlz(rekordbox.writeAnlz({ sections })).sections;
}

function writeError(sections) {
  try {
    rekordbox.writeAnlz({ sections });
  } catch (error) {
    return `${error.name}: ${error.message}`;
  }
  return 'no error';
}

test('cue bodies fill their defaults and read back every key in order', () => {
  const [cue, cueExt] = roundTrip({ fourcc: 'PCOB', lenHeader: 24, type: 'cue', cues: [{}] },
    { fourcc: 'PCO2', lenHeader: 20, type: 'cueExt', cues: [{}] });
  assert.deepStrictEqual(cue, {
    fourcc: 'PCOB', lenHeader: 24, type: 'cue', cueType: 0, unknown: 0, memoryCount: 4294967295,
    cues: [{
      lenHeader: 28, hotCue: 0, status: 0, unknown1: 65536, orderFirst: 65535, orderLast: 65535, type: 1,
      kindTail: 1000, time: 0, loopTime: 4294967295, reserved: Buffer.alloc(0),
    }],
  });
  // The writer always stores the four colour bytes, so a default entry reads back with colour.
  assert.deepStrictEqual(cueExt, {
    fourcc: 'PCO2', lenHeader: 20, type: 'cueExt', cueType: 0,
    cues: [{
      lenHeader: 16, hotCue: 0, type: 1, kindTail: 1000, time: 0, loopTime: 4294967295, colorId: 0, flag: 1,
      pad: Buffer.alloc(6), loopNumerator: 0, loopDenominator: 0, comment: '', hasColor: true, colorCode: 0,
      colorR: 0, colorG: 0, colorB: 0, reserved: Buffer.alloc(0),
    }],
  });
  assert.deepStrictEqual(roundTrip({ fourcc: 'PCOB', type: 'cue' })[0].cues, []);
  assert.deepStrictEqual(Object.keys(roundTrip({ fourcc: 'PCOB', type: 'cue' })[0]),
    ['fourcc', 'lenHeader', 'type', 'cueType', 'unknown', 'memoryCount', 'cues']);
});

test('cue bodies convert their fields exactly', () => {
  const [read] = roundTrip({
    fourcc: 'PCO2', lenHeader: 20, type: 'cueExt', cueType: 1,
    cues: [{ hotCue: 255, time: undefined, comment: 5, hasColor: 1, reserved: [1, 2], colorCode: 8, colorG: 196, colorB: 255 },
      { hotCue: 3, comment: 'drop \u{1F3B5}', loopNumerator: 1, loopDenominator: 4, pad: Buffer.from([1, 2, 3, 4, 5, 6]) }],
  });
  assert.strictEqual(read.cues[0].hotCue, 255);
  assert.strictEqual(read.cues[0].time, 0);
  assert.strictEqual(read.cues[0].comment, '');
  assert.deepStrictEqual(read.cues[0].reserved, Buffer.alloc(0));
  assert.deepStrictEqual([read.cues[0].colorCode, read.cues[0].colorG, read.cues[0].colorB], [8, 196, 255]);
  assert.strictEqual(read.cues[1].comment, 'drop \u{1F3B5}');
  assert.deepStrictEqual(read.cues[1].pad, Buffer.from([1, 2, 3, 4, 5, 6]));
  assert.deepStrictEqual([read.cues[1].loopNumerator, read.cues[1].loopDenominator], [1, 4]);
});

test('cue bodies refuse fields with the path of the field', () => {
  const cases = [
    [{ type: 'cue', cueType: '1' }, 'TypeError: sections[2].cueType must be a number'],
    [{ type: 'cue', cueType: -1 }, 'RangeError: sections[2].cueType must be within 0..4294967295'],
    [{ type: 'cue', cueType: null }, 'TypeError: sections[2].cueType must be a number'],
    [{ type: 'cue', unknown: 65536 }, 'RangeError: sections[2].unknown must be within 0..65535'],
    [{ type: 'cue', cues: [7] }, 'TypeError: sections[2].cues[0] must be an object'],
    [{ type: 'cue', cues: [{ hotCue: 300 }] }, 'RangeError: sections[2].cues[0].hotCue must be within 0..255'],
    [{ type: 'cue', cues: [{ hotCue: -1 }] }, 'RangeError: sections[2].cues[0].hotCue must be within 0..255'],
    [{ type: 'cue', cues: [{}, { time: 1.5 }] }, 'TypeError: sections[2].cues[1].time must be an integer'],
    [{ type: 'cue', cues: [{ time: '100' }] }, 'TypeError: sections[2].cues[0].time must be a number'],
    [{ type: 'cue', cues: [{ kindTail: 16777216 }] }, 'RangeError: sections[2].cues[0].kindTail must be within 0..16777215'],
    [{ type: 'cueExt', cues: [{ loopNumerator: null }] }, 'TypeError: sections[2].cues[0].loopNumerator must be a number'],
    [{ type: 'cueExt', cues: [null] }, 'TypeError: sections[2].cues[0] must be an object'],
    [{ type: 'cueExt', cues: [{ colorR: 256 }] }, 'RangeError: sections[2].cues[0].colorR must be within 0..255'],
    [{ type: 'cueExt', cues: [{ time: Infinity }] }, 'TypeError: sections[2].cues[0].time must be an integer'],
  ];
  for (const [body, expected] of cases) assert.strictEqual(writeError([{}, {}, body]), expected);
  assert.strictEqual(writeError([{}, {}, {}, {}, { type: 'cue', cues: [{}, {}, { status: 256 }] }]),
    'RangeError: sections[4].cues[2].status must be within 0..255');
});

test('a stored cue entry beyond the strict ranges reads as it is and is refused on writing', () => {
  const written = rekordbox.writeAnlz({ sections: [{ fourcc: 'PCOB', lenHeader: 24, type: 'cue', cues: [{}] }] });
  written.writeUInt32BE(300, 28 + 24 + 12);  // the entry's hotCue
  const document = rekordbox.readAnlz(written);
  assert.strictEqual(document.sections[0].cues[0].hotCue, 300);
  assert.throws(() => rekordbox.writeAnlz(document), { name: 'RangeError', message: 'sections[0].cues[0].hotCue must be within 0..255' });
});

test('song bodies keep their phrase entries and mask', () => {
  const [plain] = roundTrip({ fourcc: 'PSSI', lenHeader: 32, type: 'song' });
  assert.deepStrictEqual(plain, {
    fourcc: 'PSSI', lenHeader: 32, type: 'song', masked: true, mood: 0, endBeat: 0, bank: 0,
    reserved6: Buffer.alloc(6), reserved2: Buffer.alloc(2), reserved1: Buffer.alloc(1), entries: [],
  });
  const entry = { index: 1, beat: 1, kind: 2, k1: 3, k2: 4, b: 5, beat2: 6, beat3: 7, beat4: 8, k3: 9, fill: 1, beatFill: 70000 };
  const [song] = roundTrip({ fourcc: 'PSSI', lenHeader: 32, type: 'song', masked: 0, mood: 65536, endBeat: 128, bank: 257,
    reserved6: Buffer.from([1, 2, 3, 4, 5, 6]), entries: [entry, {}] });
  assert.strictEqual(song.masked, true);
  assert.deepStrictEqual([song.mood, song.endBeat, song.bank], [0, 128, 1]);
  assert.deepStrictEqual(song.reserved6, Buffer.from([1, 2, 3, 4, 5, 6]));
  assert.deepStrictEqual(song.entries[0], { ...entry, beatFill: 70000 % 65536 });
  assert.deepStrictEqual(song.entries[1], Object.fromEntries(Object.keys(entry).map((key) => [key, 0])));

  // Stored plain, the block reads as written; stored masked, the block bytes differ.
  const plainBytes = rekordbox.writeAnlz({ sections: [{ type: 'song', masked: false, mood: 2 }] });
  const maskedBytes = rekordbox.writeAnlz({ sections: [{ type: 'song', masked: true, mood: 2 }] });
  assert.strictEqual(plainBytes.readUInt16BE(28 + 18), 2);
  assert.strictEqual(maskedBytes.readUInt16BE(28 + 18), 0xcbe1 ^ 0x0002);
  assert.throws(() => rekordbox.writeAnlz({ sections: [{ type: 'song', entries: [null] }] }), TypeError);
});

test('vocal, normCoef and seek-table bodies', () => {
  const [vocal, norm, seek] = roundTrip({ fourcc: 'PVDI', lenHeader: 24, type: 'vocal', sampleRate: 70000, data: Buffer.from([1, 2]) },
    { fourcc: 'PWVC', lenHeader: 14, type: 'normCoef', low: 1, mid: 2, high: 65539 },
    { fourcc: 'PVB2', lenHeader: 32, type: 'seekTable', totalSamples: 1234.9, entries: [{}, { sample: 44100, fileOffset: 417 }] });
  assert.deepStrictEqual(vocal, { fourcc: 'PVDI', lenHeader: 24, type: 'vocal', unknown1: 0, frameSize: 1024, sampleRate: 4464, version: 1, data: Buffer.from([1, 2]) });
  assert.deepStrictEqual(norm, { fourcc: 'PWVC', lenHeader: 14, type: 'normCoef', unknown: 0, low: 1, mid: 2, high: 3 });
  assert.deepStrictEqual(seek, {
    fourcc: 'PVB2', lenHeader: 32, type: 'seekTable', unknown1: 0, unknown2: 0, totalSamples: 1234,
    entries: [{ reserved: 0, sample: 0, u1: 0, u2: 0, fileOffset: 0, u3: 0, blockSize: 4096 },
      { reserved: 0, sample: 44100, u1: 0, u2: 0, fileOffset: 417, u3: 0, blockSize: 4096 }],
  });
  assert.strictEqual(roundTrip({ fourcc: 'PVDI', type: 'vocal', sampleRate: 44100 })[0].sampleRate, 44100);
  assert.strictEqual(roundTrip({ fourcc: 'PVB2', type: 'seekTable' })[0].totalSamples, 0);
  assert.strictEqual(roundTrip({ fourcc: 'PVB2', type: 'seekTable', totalSamples: 2 ** 53 })[0].totalSamples, 2 ** 53);
  for (const totalSamples of ['5', undefined, null]) {
    assert.throws(() => rekordbox.writeAnlz({ sections: [{ type: 'seekTable', totalSamples }] }));
  }
});
