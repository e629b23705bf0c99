'use strict';
// Arrays whose length is far beyond what they hold cost what they hold, not their length.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const harmonize = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-harmonize.node'));

const hugeLength = 2 ** 32 - 1;
const sparse = (...elements) => {
  const array = [...elements];
  array.length = hugeLength;
  return array;
};
const tracks = [{ id: 'a', bpm: 120, key: 0 }, { id: 'b', bpm: 122, key: 7 }, { id: 'c', bpm: 124, key: 2 }];

// Runs a call and checks that it neither takes long nor grows the process by much.
function cheaply(call) {
  const rssBefore = process.memoryUsage.rss();
  const started = process.hrtime.bigint();
  const outcome = call();
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.ok(elapsedMs < 2000, `took ${elapsedMs} ms`);
  assert.ok(process.memoryUsage.rss() - rssBefore < 256 * 1024 * 1024, 'grew by more than 256 MB');
  return outcome;
}

test('a huge sparse track list ends at its first hole', () => {
  for (const name of ['harmonize', 'harmonizeV2', 'harmonizeVariations', 'harmonizeAsync', 'harmonizeVariationsAsync']) {
    cheaply(() => assert.throws(() => harmonize[name]({ timeLimit: 0 }, sparse(...tracks)),
      { name: 'TypeError', message: 'tracks must be an array of objects' }, name));
  }
  for (const name of ['scoreOrders', 'polishOrders']) {
    cheaply(() => assert.throws(() => harmonize[name]({}, sparse(...tracks), []),
      { name: 'TypeError', message: 'tracks must be an array of objects' }, name));
  }
});

test('a huge sparse list of orders ends at its first hole', () => {
  cheaply(() => assert.throws(() => harmonize.scoreOrders({}, tracks, sparse(['a', 'b', 'c'])),
    { name: 'TypeError', message: 'each order must be an array of track ids' }));
  cheaply(() => assert.throws(() => harmonize.polishOrders({}, tracks, sparse(['a', 'b', 'c'])),
    (error) => error instanceof Error && !(error instanceof TypeError)));
});

test('ids come from the elements an order holds, however long it claims to be', () => {
  const [scored] = cheaply(() => harmonize.scoreOrders({}, tracks, [sparse('a', 'b', 'c')]));
  assert.strictEqual(scored.marks.length, 3);
  const spread = [];
  spread[0] = 'c';
  spread[1000000] = 'a';
  spread[hugeLength - 1] = 'b';
  const [polished] = cheaply(() => harmonize.polishOrders({}, tracks, [spread], 0));
  assert.deepStrictEqual(polished, ['c', 'a', 'b']);
  const [unresolved] = cheaply(() => harmonize.polishOrders({}, tracks, [sparse('a', 'zz')], 0));
  assert.deepStrictEqual(unresolved, ['a', 'zz']);
});

test('an explicit undefined is an id, a hole is none', () => {
  const withUndefined = [{ id: undefined, bpm: 120 }, { id: 'x', bpm: 121 }];
  const [scored] = harmonize.scoreOrders({}, withUndefined, [[undefined, 'x']]);
  assert.strictEqual(scored.marks.length, 2);
  const holey = ['x'];
  holey[2] = 'y';
  assert.deepStrictEqual(harmonize.polishOrders({}, [{ id: 'q' }], [holey], 0), [['x', 'y']]);
});
