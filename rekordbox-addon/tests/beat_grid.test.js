'use strict';
// Beat grids given by the application: validateBeatGrid, and the generation's beatGrid option.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));
const probe = require(path.join(process.env.TSO_TEST_DIR, 'rekordbox_option_probe.node'));

const everyHalfSecond = (count, extra = {}) => Array.from({ length: count }, (_, i) => ({ time: 500 * i, ...extra }));
const messages = (items) => items.map((item) => item.message);

test('a uniform grid passes and its tempo is derived', () => {
  const report = rekordbox.validateBeatGrid(everyHalfSecond(16));
  assert.deepStrictEqual(report, {
    errors: [], warnings: [], beats: 16, medianIntervalMs: 500, maxDeviationPct: 0, uniformDriftMs: 0, medianDriftMs: 0,
  });
  const { beats, grid } = probe.readBeatGridOption({ beatGrid: everyHalfSecond(16) });
  assert.strictEqual(beats.length, 16);
  assert.ok(beats.every((beat) => beat.tempo === 12000));
  assert.deepStrictEqual(beats.slice(0, 5).map((beat) => beat.beatNumber), [1, 2, 3, 4, 1]);
  assert.deepStrictEqual(grid.warnings, []);
});

test('argument and element errors are thrown, grid findings reported', () => {
  for (const args of [[], ['beats'], [{}]]) {
    assert.throws(() => rekordbox.validateBeatGrid(...args), { name: 'TypeError', message: 'expected (beats: array, [opts])' });
  }
  assert.strictEqual(rekordbox.validateBeatGrid(everyHalfSecond(4), 7).errors.length, 0);
  assert.deepStrictEqual(rekordbox.validateBeatGrid([]), {
    errors: [], warnings: [{ code: 'emptyGrid', message: 'beatGrid is empty - no PQTZ/PQT2 would be written' }],
    beats: 0, medianIntervalMs: 0, maxDeviationPct: 0, uniformDriftMs: 0, medianDriftMs: 0,
  });
  assert.throws(() => rekordbox.validateBeatGrid([{ beatNumber: 0 }, { time: 1 }, 5]),
    { name: 'TypeError', message: 'beatGrid[2] must be an object' });
  assert.throws(() => rekordbox.validateBeatGrid(everyHalfSecond(4), { tempoMode: 'Derived' }),
    { name: 'TypeError', message: "tempoMode must be 'derived' or 'given'" });
  assert.deepStrictEqual(rekordbox.validateBeatGrid(everyHalfSecond(4), { tempoMode: 5 }).errors, []);
});

test('beat fields are checked in order with their texts', () => {
  const report = rekordbox.validateBeatGrid([
    { beatNumber: 0, time: -1 },
    { beatNumber: 5, time: NaN, micros: 1000 },
    { beatNumber: 65537, time: '5' },
    { time: 4294967296 },
    { beatNumber: '3', time: 4294967295 },
  ]);
  assert.deepStrictEqual(report.errors.map((item) => item.code), ['beatNumber', 'time', 'beatNumber', 'time', 'micros', 'time', 'time']);
  assert.deepStrictEqual(messages(report.errors), [
    'beatGrid[0].beatNumber is 0 (must be 1-4)',
    'beatGrid[0].time must be a finite ms value in 0..4294967295',
    'beatGrid[1].beatNumber is 5 (must be 1-4)',
    'beatGrid[1].time must be a finite ms value in 0..4294967295',
    'beatGrid[1].micros is 1000 (must be 0-999; it is the remainder of a millisecond)',
    'beatGrid[2].time must be a finite ms value in 0..4294967295',
    'beatGrid[3].time must be a finite ms value in 0..4294967295',
  ]);
  // With parse errors the later steps do not run.
  assert.deepStrictEqual([report.beats, report.medianIntervalMs, report.warnings], [0, 0, []]);

  const capped = rekordbox.validateBeatGrid(everyHalfSecond(40, { beatNumber: 9 }));
  assert.strictEqual(capped.errors.length, 32);
});

test('times carry their microseconds and must rise', () => {
  const { beats } = probe.readBeatGridOption({ beatGrid: [{ time: 1234.5678 }, { time: 2234.9, micros: 100 }] });
  assert.deepStrictEqual(beats.map((beat) => [beat.time, beat.micros]), [[1234, 568], [2234, 100]]);

  const equal = rekordbox.validateBeatGrid([{ time: 500 }, { time: 500 }]);
  assert.deepStrictEqual(equal.errors, [{ code: 'monotonic', message: 'beatGrid[1].time (500 ms) does not come after beatGrid[0] (500 ms)' }]);
  const earlierMicros = rekordbox.validateBeatGrid([{ time: 0 }, { time: 500, micros: 200 }, { time: 500, micros: 100 }]);
  assert.deepStrictEqual(messages(earlierMicros.errors), ['beatGrid[2].time (500 ms) does not come after beatGrid[1] (500 ms)']);
  assert.strictEqual(earlierMicros.beats, 0);
});

test('tempos are derived, or checked when given', () => {
  const given = rekordbox.validateBeatGrid(everyHalfSecond(40), { tempoMode: 'given' });
  assert.strictEqual(given.errors.length, 32);
  assert.deepStrictEqual(given.errors[0], { code: 'tempo', message: 'beatGrid[0].tempo is 0 (must be 1-65535, BPM x100)' });
  assert.strictEqual(given.uniformDriftMs, 0);
  assert.strictEqual(given.beats, 40);

  // A single beat has no neighbours to derive a tempo from.
  assert.deepStrictEqual(messages(rekordbox.validateBeatGrid([{ time: 0 }]).errors), ['beatGrid[0].tempo is 0 (must be 1-65535, BPM x100)']);
  assert.deepStrictEqual(rekordbox.validateBeatGrid([{ time: 0, tempo: 12800 }]), {
    errors: [], warnings: [], beats: 1, medianIntervalMs: 0, maxDeviationPct: 0, uniformDriftMs: 0, medianDriftMs: 0,
  });
  assert.deepStrictEqual(messages(rekordbox.validateBeatGrid(everyHalfSecond(2, { tempo: 70000 }), { tempoMode: 'given' }).errors),
    ['beatGrid[0].tempo is 70000 (must be 1-65535, BPM x100)', 'beatGrid[1].tempo is 70000 (must be 1-65535, BPM x100)']);

  // Uniform for sixteen beats at 120 BPM, then 150 BPM: the leading stretch shares one tempo,
  // the beats after it keep local tempos over up to four beats on each side.
  const changing = [...everyHalfSecond(16), ...Array.from({ length: 16 }, (_, i) => ({ time: 7900 + 400 * i }))];
  const { beats } = probe.readBeatGridOption({ beatGrid: changing });
  assert.ok(beats.slice(0, 16).every((beat) => beat.tempo === 12000));
  assert.strictEqual(beats[16].tempo, 13714);
  assert.strictEqual(beats[31].tempo, 15000);
});

test('uniformity figures and warnings', () => {
  const phase = rekordbox.validateBeatGrid([1, 2, 3, 4, 2, 3, 4, 1].map((beatNumber, i) => ({ beatNumber, time: 500 * i })));
  assert.deepStrictEqual(phase.warnings, [{ code: 'barPhase', message: '1 break(s) in the 1,2,3,4 bar cycle - the downbeat shifts mid-track' }]);

  const exactlyOnePercent = rekordbox.validateBeatGrid([0, 500, 1000, 1505, 2005].map((time) => ({ time })));
  assert.strictEqual(exactlyOnePercent.maxDeviationPct, 1);
  assert.deepStrictEqual(exactlyOnePercent.warnings, []);

  const uneven = rekordbox.validateBeatGrid([0, 500, 1000, 1600].map((time) => ({ time })));
  assert.deepStrictEqual(uneven.warnings, [{
    code: 'nonUniform',
    message: 'beat spacing varies by up to 20% - every rekordbox grid is uniform, so players that reconstruct the grid from tempo will drift up to 43 ms',
  }]);
  assert.strictEqual(uneven.medianIntervalMs, 500);
  assert.ok(Math.abs(uneven.uniformDriftMs - 42.8435) < 1e-3);
  assert.ok(Math.abs(uneven.medianDriftMs - 35.7348) < 1e-3);
});

test('the beatGrid option throws on grid errors and ignores what is not an array', () => {
  assert.throws(() => probe.readBeatGridOption({ beatGrid: [{ time: 0 }, { time: 0, beatNumber: 7 }] }),
    (error) => error.constructor === Error &&
      error.message === 'invalid beatGrid: beatGrid[1].beatNumber is 7 (must be 1-4)');
  assert.throws(() => probe.readBeatGridOption({ beatGrid: [{ time: 5 }, { time: 1 }, { time: 1 }] }),
    { message: 'invalid beatGrid: beatGrid[1].time (1 ms) does not come after beatGrid[0] (5 ms); beatGrid[2].time (1 ms) does not come after beatGrid[1] (1 ms)' });
  assert.throws(() => probe.readBeatGridOption({ beatGrid: everyHalfSecond(2), tempoMode: 'fast' }),
    { name: 'TypeError', message: "tempoMode must be 'derived' or 'given'" });

  const empty = probe.readBeatGridOption({ beatGrid: [] });
  assert.deepStrictEqual(empty.beats, []);
  assert.deepStrictEqual(empty.grid.warnings, [{ code: 'emptyGrid', message: 'beatGrid is empty - no PQTZ/PQT2 written' }]);
  for (const options of [{ beatGrid: {} }, {}, { beatGrid: null }]) {
    const ignored = probe.readBeatGridOption(options);
    assert.deepStrictEqual([ignored.beats, ignored.grid.warnings], [[], []]);
  }
});
