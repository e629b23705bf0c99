'use strict';
// How settings and tracks are read, observed through scoreOrders, whose numbers follow every setting.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const harmonize = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-harmonize.node'));

const tracks = [
  { id: 'a', bpm: 100, key: 0 }, { id: 'b', bpm: 105, key: 7 }, { id: 'c', bpm: 60, key: 6 }, { id: 'd', bpm: 121, key: 2 },
];
const order = ['a', 'b', 'c', 'd'];
const score = (settings, list = tracks, orders = [order]) => harmonize.scoreOrders(settings, list, orders)[0];

test('keys of a wrong type keep their defaults', () => {
  const defaults = score({});
  assert.deepStrictEqual(score({ tempoFlowWeight: '0', priority: 'high', tempoFlow: 5, maxKeyShift: '3' }), defaults);
  assert.notDeepStrictEqual(score({ tempoFlowWeight: 0 }), defaults);
  assert.deepStrictEqual(score({ bpmScore: 0.1 }), defaults);
  assert.deepStrictEqual(score({ bpmScore: { band: 0.1, octaveDiscount: 'x' } }), score({ bpmScore: { band: 0.1 } }));
  assert.notDeepStrictEqual(score({ bpmScore: { band: 0.1 } }), defaults);
  assert.deepStrictEqual(score({ bpmScore: Object.assign(() => {}, { band: 0.1 }) }), score({ bpmScore: { band: 0.1 } }));
});

test('tempo-flow texts are exact and case-sensitive', () => {
  assert.deepStrictEqual(score({ tempoFlow: 'Peak' }), score({ tempoFlow: 'no such shape' }));
  assert.notDeepStrictEqual(score({ tempoFlow: 'peak' }), score({ tempoFlow: 'Peak' }));
  assert.deepStrictEqual(score({ tempoFlow: 'ascending' }), score({}));
});

test('booleans are taken by truthiness', () => {
  const folded = score({ allowDoubleHalfBPM: true });
  assert.deepStrictEqual(score({ allowDoubleHalfBPM: 'yes' }), folded);
  assert.notDeepStrictEqual(score({ allowDoubleHalfBPM: '' }), folded);
  assert.deepStrictEqual(score({ allowDoubleHalfBPM: 0 }), score({}));
});

test('the legacy jump window is read only beside legacyRules', () => {
  // 100 -> 105 BPM stays in the 6 % window but leaves the legacy window of 4 BPM.
  const jumps = (settings) => score(settings).marks[1].jump;
  assert.strictEqual(jumps({}), false);
  assert.strictEqual(jumps({ legacyJumpWindow: true }), false);
  assert.strictEqual(jumps({ legacyRules: false, legacyJumpWindow: true }), true);
  assert.strictEqual(jumps({ legacyRules: false, legacyJumpWindow: true, legacyMode: 'key' }), false);
});

test('keys are read with the in test in their documented order', () => {
  const seen = [];
  const inherited = Object.create({ tempoFlowWeight: 0 });
  const settings = new Proxy(inherited, {
    has(target, key) { seen.push(`has ${String(key)}`); return key in target; },
    get(target, key) { seen.push(`get ${String(key)}`); return target[key]; },
  });
  assert.deepStrictEqual(score(settings), score({ tempoFlowWeight: 0 }));  // inherited keys count
  assert.deepStrictEqual(seen.filter((entry) => entry.startsWith('has')).map((entry) => entry.slice(4)), [
    'timeLimit', 'priority', 'tempoFlow', 'tempoFlowWeight', 'allowDoubleHalfBPM', 'fuzzyKeyMatching',
    'lockFirstTrack', 'lockLastTrack', 'variations', 'threads', 'maxKeyShift', 'maxShiftedTracks', 'legacyRules',
    'legacyMode', 'zeroClashBonus', 'keyShiftPenalty', 'variationPenalty', 'bpmScore',
  ]);
  assert.deepStrictEqual(seen.filter((entry) => entry.startsWith('get')), ['get tempoFlowWeight']);
});

test('the V2 settings are read in their order', () => {
  const seen = [];
  const settings = new Proxy({ timeLimit: 0 }, {
    has(target, key) { seen.push(String(key)); return key in target; },
  });
  harmonize.harmonizeV2(settings, []);
  assert.deepStrictEqual(seen, ['mode', 'timeLimit', 'useEnhancedRules', 'fuzzyKeyMatching', 'lockFirstTrack',
    'lockLastTrack', 'allowDoubleHalfBPM', 'priority']);
});

test('track fields: default ids are indices, ids are converted, keys are not range-checked', () => {
  const list = [{ bpm: 120 }, { id: 7, key: 4 }, { id: null, bpm: 121, key: 30 }];
  const [scored] = harmonize.scoreOrders({}, list, [['0', 7, 'null']]);
  assert.strictEqual(scored.marks.length, 3);
  // Key 30 is unknown: its transition is never a clash.
  assert.strictEqual(scored.marks[2].rawClash, false);
  assert.deepStrictEqual(harmonize.harmonize({ timeLimit: 0 }, list).order.sort(), ['0', '7', 'null']);
});

test('score objects have their keys in order', () => {
  const scored = score({});
  assert.deepStrictEqual(Object.keys(scored), ['transitionSum', 'total', 'keyClashes', 'rawKeyClashes', 'jumps', 'keyShifts', 'marks']);
  assert.deepStrictEqual(Object.keys(scored.marks[0]), ['clash', 'rawClash', 'jump']);
  assert.deepStrictEqual(scored.marks[0], { clash: false, rawClash: false, jump: false });
  assert.strictEqual(scored.keyShifts.length, 4);
});

test('orders that do not name every group score all zero, one object per order', () => {
  const scores = harmonize.scoreOrders({}, tracks, [['a', 'b', 'c'], ['a', 'x', 'c', 'd'], order]);
  assert.strictEqual(scores.length, 3);
  const zero = { transitionSum: 0, total: 0, keyClashes: 0, rawKeyClashes: 0, jumps: 0, keyShifts: [], marks: [] };
  assert.deepStrictEqual(scores[0], zero);
  assert.deepStrictEqual(scores[1], zero);
  assert.notDeepStrictEqual(scores[2], zero);
  assert.deepStrictEqual(harmonize.scoreOrders({}, [], [['a'], []]), [zero, zero]);
});

test('polishOrders: budgets, locked ends and orders given back', () => {
  const list = [{ id: 'a', bpm: 120, key: 0 }, { id: 'b', bpm: 122, key: 7 }, { id: 'c', bpm: 124, key: 2 },
    { id: 'd', bpm: 126, key: 9 }];
  assert.deepStrictEqual(harmonize.polishOrders({}, list, [['d', 'c', 'b', 'a']], 100), [['a', 'b', 'c', 'd']]);
  // No budget: the order comes back in normalised form only.
  for (const budget of [0, -1, NaN]) {
    assert.deepStrictEqual(harmonize.polishOrders({ lockFirstTrack: true }, list, [['d', 'c', 'a', 'b']], budget),
      [['a', 'd', 'c', 'b']]);
  }
  assert.deepStrictEqual(harmonize.polishOrders({}, list, [['a', 'zz', 'c'], [1, 2]]), [['a', 'zz', 'c'], ['1', '2']]);
  assert.deepStrictEqual(harmonize.polishOrders({ lockFirstTrack: true }, [], [['a', 'b']]), [[]]);
  const single = [{ id: 'x', bpm: 120, locked: true }, { id: 'y', bpm: 121 }];
  assert.deepStrictEqual(harmonize.polishOrders({ lockFirstTrack: true, lockLastTrack: true }, single, [['x']]), [['x', 'y']]);
});

test('an order that names a group twice in a row counts that group\'s own key score', () => {
  const list = [{ id: 'a', bpm: 120, key: 0 }, { id: 'b', bpm: 124, key: 7 }, { id: 'c', bpm: 130, key: 2 }];
  // Tempo flow 956, a to b 85.93, a's own key score 50 and the bonus for no clash 150.
  assert.ok(Math.abs(harmonize.scoreOrders({}, list, [['a', 'a', 'b']])[0].total - 1241.93) < 0.005);
  // Without tempo flow, a twice and then b (258.75) beats a, b, a (218.76).
  const far = [{ id: 'a', bpm: 120, key: 0 }, { id: 'b', bpm: 140, key: 7 }, { id: 'c', bpm: 130, key: 2 }];
  assert.deepStrictEqual(harmonize.polishOrders({ tempoFlow: 'none' }, far, [['a', 'b', 'a']], 50), [['a', 'a', 'b']]);
});

test('polishOrders gives each order about its budget', () => {
  // A longer crate keeps refinement busy until the deadline.
  const list = Array.from({ length: 60 }, (_, i) => ({ id: `t${i}`, bpm: 100 + ((i * 37) % 41), key: (i * 5) % 24 }));
  const given = [list.map((entry) => entry.id)];
  const timed = (...budget) => {
    const started = process.hrtime.bigint();
    harmonize.polishOrders({}, list, given, ...budget);
    return Number(process.hrtime.bigint() - started) / 1e6;
  };
  assert.ok(timed(40) >= 38, 'a budget of 40 ms');
  assert.ok(timed() >= 14, 'the default of 15 ms');
  assert.ok(timed('100') < 95, 'a budget that is no number means the default');
});
