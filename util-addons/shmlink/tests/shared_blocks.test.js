'use strict';
// Shared blocks: ids, reference counts, limits and their accounting, copies and their range checks.
// Runs in its own process, so the ids and the accounting start fresh.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const shmlink = require(path.join(process.env.TSO_OUT_DIR, 'shmlink.node'));

const GiB = 1 << 30;
let serial = 0;
const uniqueName = (label) => `Local\\tso-shmlink-${process.pid}-block-${label}-${serial++}`;
const error = (message) => ({ name: 'Error', message });
const rangeError = (message) => ({ name: 'RangeError', message });

// Releases every reference the test still holds on its blocks.
function releaseAll(id) {
  while (shmlink.releaseSharedBlock(id) > 0);
}

test('ids start at 1 and are never reused; references count up and down', () => {
  const first = shmlink.allocSharedBlock(uniqueName('first'), 64);
  assert.strictEqual(first, 1);
  assert.strictEqual(shmlink.releaseSharedBlock(first), 0);
  const second = shmlink.allocSharedBlock(uniqueName('second'), 64);
  assert.strictEqual(second, 2);
  assert.strictEqual(shmlink.retainSharedBlock(second), 2);
  assert.strictEqual(shmlink.releaseSharedBlock(second), 1);
  assert.strictEqual(shmlink.releaseSharedBlock(second), 0);
  for (const fn of ['releaseSharedBlock', 'retainSharedBlock']) {
    assert.throws(() => shmlink[fn](second), error('Shared block not found: 2'), fn);
  }
  assert.throws(() => shmlink.retainSharedBlock(-7), error('Shared block not found: -7'));
  assert.strictEqual(shmlink.sharedBlockStats().blockCount, 0);
});

test('the default limits: 1 GiB per block, 4 GiB in all', () => {
  assert.deepStrictEqual(shmlink.sharedBlockStats(), { blockCount: 0, totalBytes: 0, maxBlockBytes: GiB, maxTotalBytes: 4 * GiB });
  assert.throws(() => shmlink.allocSharedBlock(uniqueName('big'), GiB + 1), error(`Shared block size ${GiB + 1} exceeds per-block limit ${GiB}`));
  // A block's storage is reserved when it is made, so one real GiB is opened three more times: each
  // open counts in the total like an allocation.
  const name = uniqueName('gib');
  const ids = [shmlink.allocSharedBlock(name, GiB)];
  for (let i = 1; i < 4; i++) ids.push(shmlink.openSharedBlock(name, GiB));
  assert.strictEqual(shmlink.sharedBlockStats().totalBytes, 4 * GiB);
  assert.throws(() => shmlink.allocSharedBlock(uniqueName('fifth'), 1),
    error(`Shared block allocation of 1 bytes would exceed total limit ${4 * GiB} (in use: ${4 * GiB})`));
  ids.forEach(releaseAll);
  assert.deepStrictEqual(shmlink.sharedBlockStats(), { blockCount: 0, totalBytes: 0, maxBlockBytes: GiB, maxTotalBytes: 4 * GiB });
});

test('size and name refusals leave the accounting unchanged', () => {
  const name = uniqueName('taken');
  const owner = shmlink.allocSharedBlock(name, 16);
  shmlink.copyToSharedBlock(owner, 0, new Float32Array([1, 2, 3, 4]), 0, 4);
  const before = shmlink.sharedBlockStats();
  const cases = [
    [() => shmlink.allocSharedBlock(uniqueName('zero'), 0), 'Shared block size must be greater than zero'],
    [() => shmlink.openSharedBlock(name, -1), 'Shared block size must be greater than zero'],
    [() => shmlink.allocSharedBlock(name, 16), `Shared block name already exists: ${name}`],
    [() => shmlink.allocSharedBlock('bad/name', 16), 'Could not create shared block mapping: error 22'],
    [() => shmlink.openSharedBlock(uniqueName('missing'), 16), 'Could not open shared block: error 2'],
    // Mapping past the real end of the block is refused.
    [() => shmlink.openSharedBlock(name, 1 << 20), 'Could not map shared block (size=1048576): error 22'],
  ];
  for (const [call, message] of cases) assert.throws(call, error(message), message);
  assert.deepStrictEqual(shmlink.sharedBlockStats(), before);
  const out = new Float32Array(4);
  shmlink.copyFromSharedBlock(owner, 0, out, 0, 4);
  assert.deepStrictEqual(Array.from(out), [1, 2, 3, 4]);
  releaseAll(owner);
});

test('an opened block shares the memory, counts in the total, and is never refused for it', () => {
  shmlink.setSharedBlockLimits({ maxTotalBytes: 1024 });
  try {
    const name = uniqueName('shared');
    const owner = shmlink.allocSharedBlock(name, 1024);
    const opened = shmlink.openSharedBlock(name, 1024);
    assert.notStrictEqual(opened, owner);
    assert.strictEqual(shmlink.sharedBlockStats().totalBytes, 2048);
    assert.throws(() => shmlink.allocSharedBlock(uniqueName('over'), 4), error('Shared block allocation of 4 bytes would exceed total limit 1024 (in use: 2048)'));

    shmlink.copyToSharedBlock(owner, 10, new Float32Array([5, 6]), 0, 2);
    const seen = new Float32Array(2);
    shmlink.copyFromSharedBlock(opened, 10, seen, 0, 2);
    assert.deepStrictEqual(Array.from(seen), [5, 6]);

    // The creator's last release removes the name; the opener keeps its view.
    releaseAll(owner);
    assert.throws(() => shmlink.openSharedBlock(name, 1024), error('Could not open shared block: error 2'));
    shmlink.copyFromSharedBlock(opened, 10, seen, 0, 2);
    assert.deepStrictEqual(Array.from(seen), [5, 6]);
    releaseAll(opened);
    assert.strictEqual(shmlink.sharedBlockStats().totalBytes, 0);
  } finally {
    shmlink.setSharedBlockLimits({ maxTotalBytes: 4 * GiB });
  }
});

test('setSharedBlockLimits changes a limit only for a positive number', () => {
  const defaults = { maxBlockBytes: GiB, maxTotalBytes: 4 * GiB };
  const limits = () => {
    const { maxBlockBytes, maxTotalBytes } = shmlink.sharedBlockStats();
    return { maxBlockBytes, maxTotalBytes };
  };
  for (const options of [{}, { maxBlockBytes: 0 }, { maxBlockBytes: -5 }, { maxBlockBytes: '100' }, { maxTotalBytes: null }, []]) {
    assert.strictEqual(shmlink.setSharedBlockLimits(options), undefined);
    assert.deepStrictEqual(limits(), defaults, JSON.stringify(options));
  }
  const withLimits = Object.assign(() => {}, { maxBlockBytes: 8 });
  shmlink.setSharedBlockLimits(withLimits);
  assert.deepStrictEqual(limits(), { maxBlockBytes: 8, maxTotalBytes: 4 * GiB });
  assert.throws(() => shmlink.allocSharedBlock(uniqueName('nine'), 9), error('Shared block size 9 exceeds per-block limit 8'));
  shmlink.setSharedBlockLimits({ maxBlockBytes: GiB, maxTotalBytes: 64 });
  assert.deepStrictEqual(limits(), { maxBlockBytes: GiB, maxTotalBytes: 64 });
  shmlink.setSharedBlockLimits(defaults);
  assert.throws(() => shmlink.setSharedBlockLimits(null), { name: 'TypeError', message: 'Expected ({ maxBlockBytes?, maxTotalBytes? })' });
});

test('copies stay within both sides', () => {
  const block = shmlink.allocSharedBlock(uniqueName('copies'), 10);  // 2 floats
  const array = new Float32Array(3);
  assert.strictEqual(shmlink.copyToSharedBlock(block, 0, new Float32Array([1.5, 2.5]), 0, 2), true);
  assert.strictEqual(shmlink.copyFromSharedBlock(block, 0, array, 1, 2), true);
  assert.deepStrictEqual(Array.from(array), [0, 1.5, 2.5]);
  assert.strictEqual(shmlink.copyFromSharedBlock(block, 2, array, 3, 0), true);

  const cases = [
    [() => shmlink.copyFromSharedBlock(block, 0, array, 0, 3), 'copyFromSharedBlock out of range (src 0 + 3 of 2, dest 0 of 3)'],
    [() => shmlink.copyFromSharedBlock(block, -1, array, 0, 1), 'copyFromSharedBlock out of range (src -1 + 1 of 2, dest 0 of 3)'],
    [() => shmlink.copyFromSharedBlock(block, 0, array, 3, 1), 'copyFromSharedBlock out of range (src 0 + 1 of 2, dest 3 of 3)'],
    [() => shmlink.copyFromSharedBlock(block, 0, array, 0, -1), 'copyFromSharedBlock out of range (src 0 + -1 of 2, dest 0 of 3)'],
    [() => shmlink.copyToSharedBlock(block, 1, array, 0, 2), 'copyToSharedBlock out of range (dest 1 + 2 of 2, src 0 of 3)'],
    [() => shmlink.copyToSharedBlock(block, 0, array, 2, 2), 'copyToSharedBlock out of range (dest 0 + 2 of 2, src 2 of 3)'],
    [() => shmlink.copyToSharedBlock(block, 9007199254740991, array, 0, 9007199254740991), 'copyToSharedBlock out of range (dest 9007199254740991 + 9007199254740991 of 2, src 0 of 3)'],
  ];
  for (const [call, message] of cases) assert.throws(call, rangeError(message), message);
  assert.throws(() => shmlink.copyFromSharedBlock(999, 0, array, 0, 1), error('Shared block not found: 999'));
  releaseAll(block);
});

test('copySharedMemoryToBlock moves floats from a mapped segment', (t) => {
  const handle = shmlink.createSharedMemory(uniqueName('segment'), 16);
  t.after(() => shmlink.closeSharedMemory(handle));
  const block = shmlink.allocSharedBlock(uniqueName('target'), 16);
  t.after(() => releaseAll(block));
  assert.throws(() => shmlink.copySharedMemoryToBlock(handle, 0, block, 0, 1), error('Shared memory not found or not mapped'));
  shmlink.mapSharedMemory(handle, 16);
  shmlink.setFloatArray(handle, new Float32Array([1, 2, 3, 4]), 0);
  assert.strictEqual(shmlink.copySharedMemoryToBlock(handle, 1, block, 0, 3), true);
  const out = new Float32Array(4);
  shmlink.copyFromSharedBlock(block, 0, out, 0, 4);
  assert.deepStrictEqual(Array.from(out), [2, 3, 4, 0]);
  assert.throws(() => shmlink.copySharedMemoryToBlock(handle, 2, block, 0, 3),
    rangeError('copySharedMemoryToBlock out of range (src 2 + 3 of 4, dest 0 of 4)'));
  assert.throws(() => shmlink.copySharedMemoryToBlock(handle, 0, block, 2, 3),
    rangeError('copySharedMemoryToBlock out of range (src 0 + 3 of 4, dest 2 of 4)'));
  assert.throws(() => shmlink.copySharedMemoryToBlock(handle, 0, 4242, 0, 1), error('Shared block not found: 4242'));
});
