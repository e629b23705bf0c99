'use strict';
// Cue options of the generation: the checked `cues` list and the raw cue-list options.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const probe = require(path.join(process.env.TSO_TEST_DIR, 'rekordbox_option_probe.node'));

const [DAT_HOT, DAT_MEMORY, EXT_HOT, EXT_MEMORY, EXT2_HOT, EXT2_MEMORY] = [0, 1, 2, 3, 4, 5];
const rgbOf = (entry) => ((entry.colorR << 16) | (entry.colorG << 8) | entry.colorB).toString(16).padStart(6, '0').toUpperCase();

function cueError(cues, extra = {}) {
  try {
    probe.cueSectionsOf({ cues, ...extra });
  } catch (error) {
    return `${error.name}: ${error.message}`;
  }
  return 'no error';
}

test('no cues give six empty lists', () => {
  for (const options of [{ cues: [] }, {}, { cues: undefined }]) {
    const sections = probe.cueSectionsOf(options);
    assert.deepStrictEqual(sections.map((s) => [s.fourcc, s.lenHeader, s.type, s.cueType, s.cues.length]), [
      ['PCOB', 24, 'cue', 1, 0], ['PCOB', 24, 'cue', 0, 0], ['PCOB', 24, 'cue', 1, 0], ['PCOB', 24, 'cue', 0, 0],
      ['PCO2', 20, 'cueExt', 1, 0], ['PCO2', 20, 'cueExt', 0, 0],
    ]);
    for (const list of sections.slice(0, 4)) assert.strictEqual(list.memoryCount, 4294967295);
  }
});

test('one hot cue on pad B', () => {
  const sections = probe.cueSectionsOf({ cues: [{ kind: 'hot', slot: 'b', timeMs: 1000 }] });
  assert.deepStrictEqual(sections[DAT_HOT].cues, [{
    lenHeader: 28, hotCue: 2, status: 0, unknown1: 65536, orderFirst: 65535, orderLast: 65535, type: 1, kindTail: 1000,
    time: 1000, loopTime: 4294967295, reserved: Buffer.alloc(16),
  }]);
  assert.deepStrictEqual(sections[EXT_HOT].cues, []);
  const [entry] = sections[EXT2_HOT].cues;
  assert.deepStrictEqual({ ...entry, colorR: undefined, colorG: undefined, colorB: undefined }, {
    lenHeader: 16, hotCue: 2, type: 1, kindTail: 1000, time: 1000, loopTime: 4294967295, colorId: 0, flag: 1,
    pad: Buffer.alloc(6), loopNumerator: 0, loopDenominator: 0, comment: '', hasColor: true, colorCode: 0,
    colorR: undefined, colorG: undefined, colorB: undefined, reserved: Buffer.alloc(40),
  });
  assert.strictEqual(rgbOf(entry), '00C4FF');
});

test('cues are sorted, split between the files and linked', () => {
  const sections = probe.cueSectionsOf({ cues: [
    { kind: 'memory', timeMs: 1000 }, { kind: 'hot', slot: 'A', timeMs: 1 }, { kind: 'memory', timeMs: 5000 },
    { kind: 'hot', slot: 5, timeMs: 2 }, { kind: 'hot', slot: 'C', timeMs: 3 }, { kind: 'memory', timeMs: 3000 },
    { kind: 'hot', slot: 'b', timeMs: 4 },
  ] });
  assert.deepStrictEqual(sections[DAT_HOT].cues.map((cue) => cue.hotCue), [3, 2, 1]);
  assert.deepStrictEqual(sections[EXT_HOT].cues.map((cue) => cue.hotCue), [5]);
  assert.deepStrictEqual(sections[EXT2_HOT].cues.map((cue) => cue.hotCue), [5, 3, 2, 1]);
  const memory = sections[DAT_MEMORY];
  assert.deepStrictEqual(memory.cues.map((cue) => [cue.time, cue.orderFirst, cue.orderLast]),
    [[5000, 65535, 1], [3000, 0, 2], [1000, 1, 65535]]);
  assert.strictEqual(memory.memoryCount, 2);
  assert.deepStrictEqual(sections[EXT2_MEMORY].cues.map((cue) => cue.time), [5000, 3000, 1000]);
  assert.deepStrictEqual(sections[EXT_MEMORY].cues, []);
});

test('loops, colours and comments', () => {
  const sections = probe.cueSectionsOf({ cues: [
    { kind: 'hot', slot: 'A', timeMs: 100, loopEndMs: 101, activeLoop: true, comment: 'intro', loopNumerator: 1, loopDenominator: 2 },
    { kind: 'hot', slot: 2, timeMs: 200, colorCode: 64, colorId: 255 },
    { kind: 'hot', slot: 3, timeMs: 300, colorCode: 63 },
    { kind: 'hot', slot: 9, timeMs: 400 },
    { kind: 'memory', timeMs: 500 },
  ] });
  const [loop] = sections[DAT_HOT].cues.slice(-1);
  assert.deepStrictEqual([loop.status, loop.type, loop.loopTime], [4, 2, 101]);
  const byPad = Object.fromEntries(sections[EXT2_HOT].cues.map((cue) => [cue.hotCue, cue]));
  assert.deepStrictEqual([byPad[1].type, rgbOf(byPad[1]), byPad[1].comment, byPad[1].loopDenominator], [2, 'FF8C00', 'intro', 2]);
  assert.deepStrictEqual([rgbOf(byPad[2]), byPad[2].colorCode, byPad[2].colorId], ['FFFFFF', 64, 255]);
  assert.strictEqual(rgbOf(byPad[3]), '000000');
  assert.strictEqual(rgbOf(byPad[9]), 'FF0017');
  assert.deepStrictEqual([rgbOf(sections[EXT2_MEMORY].cues[0]), sections[EXT2_MEMORY].cues[0].hasColor], ['000000', true]);
  assert.strictEqual(rgbOf(probe.cueSectionsOf({ cues: [{ kind: 'hot', slot: 'A', timeMs: 1 }] })[EXT2_HOT].cues[0]), 'FF0017');
});

test('every cue entry is checked with its index', () => {
  const hot = (extra) => ({ kind: 'hot', slot: 1, timeMs: 0, ...extra });
  const cases = [
    [[7], 'TypeError: cues[0]: must be an object'],
    [[{ kind: 'Hot', timeMs: 0 }], "TypeError: cues[0]: kind must be 'hot' or 'memory'"],
    [[{ kind: 'memory', slot: null, timeMs: 0 }], 'TypeError: cues[0]: a memory cue has no slot'],
    [[{ kind: 'hot', timeMs: 0 }], 'TypeError: cues[0]: a hot cue needs a slot'],
    [[hot({ slot: 'a' }), hot({ slot: 1 })], 'TypeError: cues[1]: hot cue slot 1 is used twice'],
    [[hot({ slot: 'B' }), hot({ slot: 2 })], 'TypeError: cues[1]: hot cue slot 2 is used twice'],
    [[hot({ timeMs: '5' })], 'TypeError: cues[0]: timeMs must be a number'],
    [[{ kind: 'memory' }], 'TypeError: cues[0]: timeMs must be a number'],
    [[hot({ loopEndMs: 'x' })], 'TypeError: cues[0]: loopEndMs must be a number'],
    [[hot({ timeMs: 10, loopEndMs: 10 })], 'TypeError: cues[0]: loopEndMs must be after timeMs'],
    [[hot({ activeLoop: 1, loopEndMs: 5 })], 'TypeError: cues[0]: activeLoop must be a boolean'],
    [[hot({ activeLoop: true })], 'TypeError: cues[0]: activeLoop needs loopEndMs'],
    [[hot({ colorId: 256 })], 'TypeError: cues[0]: colorId must be an integer 0-255'],
    [[hot({}), hot({ slot: 2 }), hot({ slot: 3, colorCode: 65 })], 'TypeError: cues[2]: colorCode must be an integer 0-64'],
    [[hot({ loopNumerator: 1.5 })], 'TypeError: cues[0]: loopNumerator must be an integer 0-65535'],
    [[hot({ loopDenominator: '2' })], 'TypeError: cues[0]: loopDenominator must be an integer 0-65535'],
    [[hot({ comment: 5 })], 'TypeError: cues[0]: comment must be a string'],
  ];
  for (const value of [0, 17, 2.5, 'Q', 'AB', '', null, true, undefined]) {
    cases.push([[hot({ slot: value })], "TypeError: cues[0]: slot must be 1-16 or 'A'-'P'"]);
  }
  for (const timeMs of [4294967295, -1, 1.5, Infinity]) {
    cases.push([[hot({ timeMs })], 'TypeError: cues[0]: timeMs must be an integer number of ms (0 - 4294967294)']);
  }
  for (const [cues, expected] of cases) assert.strictEqual(cueError(cues), expected, JSON.stringify(cues));

  assert.strictEqual(cueError([hot({ timeMs: 4294967293, loopEndMs: 4294967294 }), { kind: 'memory', slot: undefined, timeMs: 4294967294 }]), 'no error');
});

test('the cues option stands alone and is bounded', () => {
  assert.strictEqual(cueError(null), 'TypeError: cues must be an array');
  assert.strictEqual(cueError({}), 'TypeError: cues must be an array');
  assert.strictEqual(cueError([], { hotCues: undefined }), 'no error');
  for (const name of ['hotCues', 'memoryCues', 'hotCues2', 'memoryCues2', 'memoryCount']) {
    assert.strictEqual(cueError([], { [name]: 0 }), `TypeError: cues cannot be combined with the raw '${name}' option`);
  }
  assert.strictEqual(cueError(new Array(65536)), 'RangeError: cues: at most 65535 entries');
  const most = Array.from({ length: 65535 }, (_, i) => ({ kind: 'memory', timeMs: i }));
  assert.strictEqual(probe.cueSectionsOf({ cues: most })[DAT_MEMORY].cues.length, 65535);
});

test('raw cue options are taken as given and completed', () => {
  const empty = probe.rawCueSectionOf({ hotCues: [] }, 'hotCues', 1, false);
  assert.deepStrictEqual([empty.fourcc, empty.lenHeader, empty.cueType, empty.memoryCount, empty.cues], ['PCOB', 24, 1, 0, []]);
  assert.strictEqual(probe.rawCueSectionOf({ hotCues: [], memoryCount: 7 }, 'hotCues', 1, false).memoryCount, 7);
  assert.strictEqual(probe.rawCueSectionOf({ memoryCount: 7 }, 'memoryCues', 0, false).memoryCount, 4294967295);
  assert.deepStrictEqual(probe.rawCueSectionOf({ hotCues: {} }, 'hotCues', 1, false).cues, []);

  const raw = probe.rawCueSectionOf({ hotCues: [{ hotCue: 9, orderFirst: 3, reserved: Buffer.from([1]) }, { time: 5 }] }, 'hotCues', 1, false);
  assert.deepStrictEqual(raw.cues.map((cue) => [cue.hotCue, cue.orderFirst, cue.reserved.length]), [[9, 3, 1], [0, 65535, 16]]);
  const ext = probe.rawCueSectionOf({ hotCues2: [{ hasColor: false }] }, 'hotCues2', 1, true);
  assert.deepStrictEqual([ext.fourcc, ext.lenHeader, ext.cues[0].hasColor, ext.cues[0].reserved.length], ['PCO2', 20, true, 40]);

  assert.throws(() => probe.rawCueSectionOf({ hotCues: [{}, {}, {}, { hotCue: 300 }] }, 'hotCues', 1, false),
    { name: 'RangeError', message: 'hotCues[3].hotCue must be within 0..255' });
  assert.throws(() => probe.rawCueSectionOf({ memoryCues: [5] }, 'memoryCues', 0, false),
    { name: 'TypeError', message: 'memoryCues[0] must be an object' });
  const memoryCountErrors = [[null, 'TypeError', 'memoryCount must be a number'], [1.5, 'TypeError', 'memoryCount must be an integer'],
    [-1, 'RangeError', 'memoryCount must be within 0..4294967295']];
  for (const [memoryCount, name, message] of memoryCountErrors) {
    assert.throws(() => probe.rawCueSectionOf({ hotCues: [], memoryCount }, 'hotCues', 1, false), { name, message });
  }
});
