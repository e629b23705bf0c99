'use strict';
// The synchronous surface of tessaro-harmonize: exports, argument checks, result shapes and progress.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const harmonize = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-harmonize.node'));

// Rising tempos with every key one step up the wheel: a..f is the perfect order.
const crate = [
  { id: 'd', bpm: 126, key: 9 }, { id: 'a', bpm: 120, key: 0 }, { id: 'f', bpm: 130, key: 11 },
  { id: 'c', bpm: 124, key: 2 }, { id: 'e', bpm: 128, key: 4 }, { id: 'b', bpm: 122, key: 7 },
];
const risingOrder = ['a', 'b', 'c', 'd', 'e', 'f'];

test('the exports object holds the functions in order and a 12-digit build revision', () => {
  assert.deepStrictEqual(Object.keys(harmonize), [
    'harmonizeV2', 'harmonize', 'harmonizeVariations', 'scoreOrders', 'polishOrders',
    'harmonizeAsync', 'harmonizeVariationsAsync', 'buildRev',
  ]);
  for (const key of Object.keys(harmonize).slice(0, 7)) {
    assert.strictEqual(typeof harmonize[key], 'function', key);
    assert.strictEqual(harmonize[key].name, '', key);
  }
  assert.match(harmonize.buildRev, /^[0-9a-f]{12}$/);
});

test('every argument error names the expected call', () => {
  const search = (name) => `expected ${name}(settings, tracks[, progressCallback])`;
  const cases = [
    ['harmonize', [{}], search('harmonize')],
    ['harmonize', [null, []], search('harmonize')],
    ['harmonize', [{}, {}], search('harmonize')],
    ['harmonize', [5, []], search('harmonize')],
    ['harmonize', [], search('harmonize')],
    ['harmonizeV2', [{}], search('harmonizeV2')],
    ['harmonizeV2', [{}, 'tracks'], search('harmonizeV2')],
    ['harmonizeVariations', [undefined, []], search('harmonizeVariations')],
    ['harmonizeVariations', [{}, null], search('harmonizeVariations')],
    ['scoreOrders', [{}, []], 'expected scoreOrders(settings, tracks, orders)'],
    ['scoreOrders', [{}, [], {}], 'expected scoreOrders(settings, tracks, orders)'],
    ['scoreOrders', [null, [], []], 'expected scoreOrders(settings, tracks, orders)'],
    ['polishOrders', [{}, []], 'expected polishOrders(settings, tracks, orders[, budgetMsEach])'],
    ['polishOrders', [{}, {}, []], 'expected polishOrders(settings, tracks, orders[, budgetMsEach])'],
    ['harmonizeAsync', [{}], 'expected (settings, tracks[, progressCallback])'],
    ['harmonizeAsync', ['x', []], 'expected (settings, tracks[, progressCallback])'],
    ['harmonizeVariationsAsync', [{}], 'expected (settings, tracks[, progressCallback])'],
    ['harmonizeVariationsAsync', [{}, 7], 'expected (settings, tracks[, progressCallback])'],
  ];
  for (const [name, args, message] of cases) {
    assert.throws(() => harmonize[name](...args), (error) => {
      assert.ok(error instanceof TypeError, `${name}: ${error}`);
      assert.strictEqual(error.message, message);
      return true;
    }, name);
  }
});

test('settings may be functions and tracks may hold functions; other elements fail', () => {
  const settings = Object.assign(() => {}, { timeLimit: 0 });
  const fnTrack = Object.assign(() => {}, { id: 'f', bpm: 120 });
  assert.deepStrictEqual(harmonize.harmonize(settings, [fnTrack, { id: 'g', bpm: 122 }]).order.sort(), ['f', 'g']);
  for (const bad of [null, undefined, 3, 'x', true]) {
    for (const name of ['harmonize', 'harmonizeV2', 'harmonizeVariations', 'harmonizeAsync', 'scoreOrders', 'polishOrders']) {
      assert.throws(() => harmonize[name]({ timeLimit: 0 }, [{ id: 'a' }, bad], []),
        { name: 'TypeError', message: 'tracks must be an array of objects' }, `${name} with ${bad}`);
    }
  }
});

test('orders of scoreOrders must be arrays; those of polishOrders fail in the runtime', () => {
  assert.throws(() => harmonize.scoreOrders({}, crate, [['a'], 'b']),
    { name: 'TypeError', message: 'each order must be an array of track ids' });
  assert.throws(() => harmonize.scoreOrders({}, crate, [undefined]),
    { name: 'TypeError', message: 'each order must be an array of track ids' });
  assert.throws(() => harmonize.polishOrders({}, crate, [5]), (error) => {
    assert.ok(error instanceof Error);
    assert.ok(!(error instanceof TypeError), String(error));
    return true;
  });
});

test('failing runtime calls pass the pending exception through unchanged', () => {
  const thrown = new RangeError('getter failed');
  const settings = { get timeLimit() { throw thrown; } };
  for (const name of ['harmonize', 'harmonizeV2', 'harmonizeVariations', 'harmonizeAsync', 'harmonizeVariationsAsync']) {
    assert.throws(() => harmonize[name](settings, crate), (error) => error === thrown, name);
  }
  assert.throws(() => harmonize.scoreOrders({}, [{ id: Symbol('x') }], []), TypeError);
  assert.throws(() => harmonize.scoreOrders({}, crate, [[Symbol('id')]]), TypeError);
});

test('harmonize returns the main order with exactly its keys', () => {
  const result = harmonize.harmonize({ timeLimit: 150, variations: 4 }, crate, 'not a callback');
  assert.deepStrictEqual(Object.keys(result),
    ['order', 'keyShifts', 'score', 'combinationsTried', 'orderingsRefined', 'transitionsEvaluated']);
  assert.deepStrictEqual(result.order, risingOrder);
  assert.deepStrictEqual(result.keyShifts, [0, 0, 0, 0, 0, 0]);
  assert.strictEqual(typeof result.score, 'number');
  assert.ok(result.orderingsRefined > 0);
});

test('without time the tempo-flow shape alone decides the start order', () => {
  const order = (tempoFlow) => harmonize.harmonize({ timeLimit: 0, tempoFlow }, crate).order;
  assert.deepStrictEqual(order('descending'), [...risingOrder].reverse());
  assert.deepStrictEqual(order('Descending'), risingOrder);  // no shape: sorted by tempo
  assert.deepStrictEqual(order(5), risingOrder);             // a number keeps "ascending"
  const peak = order('peak');
  assert.deepStrictEqual([peak[0], peak[5]], ['a', 'b']);  // the slowest at both ends
  assert.ok(['e', 'f'].includes(peak[2]) && ['e', 'f'].includes(peak[3]), peak.join());
});

test('synchronous progress arrives on the calling thread before the call returns', () => {
  const reports = [];
  let returned = false;
  harmonize.harmonize({ timeLimit: 250 }, crate, function (report) {
    assert.strictEqual(this, undefined);
    assert.strictEqual(returned, false);
    reports.push(report);
    return 'ignored';
  });
  returned = true;
  assert.ok(reports.length >= 3);
  for (const report of reports) {
    assert.strictEqual(report.type, 'progress');
    const keys = Object.keys(report);
    assert.deepStrictEqual(keys.slice(0, 5), ['type', 'progress', 'mixesMade', 'orderingsRefined', 'transitionsEvaluated']);
    assert.ok(report.progress >= 0 && report.progress <= 1);
  }
  assert.deepStrictEqual(reports[0].order, ['d', 'a', 'f', 'c', 'e', 'b']);
  assert.deepStrictEqual(reports.at(-1).order, risingOrder);
});

test('a multi-threaded run ends with a report without order', () => {
  const reports = [];
  harmonize.harmonize({ timeLimit: 150, threads: 3 }, crate, (report) => reports.push(report));
  assert.ok(!('order' in reports.at(-1)));
  assert.strictEqual(reports.at(-1).progress <= 1, true);
});

test('a progress callback that throws is dropped and the search still answers', () => {
  for (const threads of [1, 2]) {
    let calls = 0;
    const result = harmonize.harmonize({ timeLimit: 150, threads }, crate, () => {
      calls += 1;
      throw new Error('not interested');
    });
    assert.strictEqual(calls, 1);
    assert.deepStrictEqual(result.order, risingOrder);
  }
});

test('harmonizeVariations returns labelled, distinct orders', () => {
  const result = harmonize.harmonizeVariations({ timeLimit: 300, variations: 3 }, crate);
  assert.deepStrictEqual(Object.keys(result), ['variations']);
  assert.ok(result.variations.length >= 1 && result.variations.length <= 3);
  const [main] = result.variations;
  assert.strictEqual(main.label, 'best overall');
  assert.strictEqual(main.similarityToMain, 1);
  const seen = new Set();
  for (const variation of result.variations) {
    assert.deepStrictEqual(Object.keys(variation), ['order', 'keyShifts', 'label', 'score', 'combinationsTried',
      'orderingsRefined', 'transitionsEvaluated', 'similarityToMain']);
    assert.ok(['best overall', 'tightest mixing', 'best tempo story', 'different mix'].includes(variation.label));
    assert.strictEqual(variation.order.length, crate.length);
    assert.strictEqual(variation.combinationsTried, main.combinationsTried);
    assert.ok(!seen.has(variation.order.join()), 'duplicate order');
    seen.add(variation.order.join());
  }
  assert.strictEqual(harmonize.harmonizeVariations({ timeLimit: 50, variations: NaN }, crate).variations.length, 1);
});

test('extreme counts of threads and variations still end in time', () => {
  const started = Date.now();
  const many = harmonize.harmonizeVariations({ timeLimit: 80, variations: 2 ** 31 - 1 }, crate);
  assert.ok(many.variations.length > 1 && many.variations.length <= 720);
  assert.deepStrictEqual(harmonize.harmonize({ timeLimit: 80, threads: 1000 }, crate).order, risingOrder);
  assert.deepStrictEqual(harmonize.harmonize({ timeLimit: 80, threads: 0 }, crate).order, risingOrder);
  assert.ok(Date.now() - started < 2000, `${Date.now() - started} ms`);
});

test('a time limit that is no number searches no longer than a limit of 0', () => {
  const wide = Array.from({ length: 12 }, (_, i) => ({ id: String(i), bpm: 120 + ((i * 7) % 12), key: (i * 5) % 24 }));
  for (const mode of ['key', 'bpm']) {
    assert.deepStrictEqual(harmonize.harmonizeV2({ mode, timeLimit: NaN }, wide), harmonize.harmonizeV2({ mode, timeLimit: 0 }, wide), mode);
  }
  assert.deepStrictEqual(harmonize.harmonize({ timeLimit: NaN }, crate).order, harmonize.harmonize({ timeLimit: 0 }, crate).order);
});

test('harmonizeV2 returns a plain array of ids and rethrows its callback\'s exception', () => {
  const tracks = [{ id: '111', bpm: 111 }, { id: '100', bpm: 100 }, { id: '110', bpm: 110 }, { id: '101', bpm: 101 }];
  const reports = [];
  const order = harmonize.harmonizeV2({ mode: 'bpm', timeLimit: 100 }, tracks, (report) => reports.push(report));
  assert.ok(Array.isArray(order));
  assert.deepStrictEqual(order, ['100', '101', '110', '111']);
  assert.ok(reports.length >= 5);
  assert.ok(reports.every((report) => report.type === 'progress' && !('order' in report)));

  const thrown = new Error('stop now');
  assert.throws(() => harmonize.harmonizeV2({ timeLimit: 50 }, tracks, () => { throw thrown; }), (error) => error === thrown);
  assert.deepStrictEqual(harmonize.harmonizeV2({}, []), []);
});

test('a progress callback may start another search', () => {
  let nested = null;
  harmonize.harmonize({ timeLimit: 60 }, crate, () => {
    if (nested === null) nested = harmonize.harmonize({ timeLimit: 0 }, crate).order;
  });
  assert.deepStrictEqual(nested, risingOrder);
});
