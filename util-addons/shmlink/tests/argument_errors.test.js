'use strict';
// Every function counts and types its arguments first and throws its own TypeError text.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const shmlink = require(path.join(process.env.TSO_OUT_DIR, 'shmlink.node'));

const f32 = new Float32Array(4);
const u8 = new Uint8Array(4);
const readText = 'Expected (number fd, number offset, number length)';

// [function, expected text, argument lists that must be refused]
const table = [
  ['createSharedMemory', 'Expected (string name, number size)', [[], ['name'], [1, 2], ['name', '64']]],
  ['openSharedMemory', 'Expected (string name)', [[], [1]]],
  ['mapSharedMemory', 'Expected (number handle, number size)', [[], [1], ['1', 64], [1, 64n]]],
  ['unlinkSharedMemory', 'Expected (number handle)', [[], ['1']]],
  ['closeSharedMemory', 'Expected (number handle)', [[], [null]]],
  ['getMemorySize', 'Expected (number fd)', [[], [{}]]],
  ['getFloatArray', readText, [[], [1, 0], [1, 0, '4']]],
  ['getUint8Array', readText, [[1, '0', 4]]],
  ['getFloatArrayAsync', readText, [[1, 0]]],
  ['getUint8ArrayAsync', readText, [[1, 0, null]]],
  ['setFloatArray', 'Expected (number fd, Float32Array data, number offset)', [[1, f32], [1, u8, 0], [1, [1, 2], 0], [1, new Float64Array(2), 0]]],
  ['setFloatArrayAsync', 'Expected (number fd, Float32Array data, number offset)', [[1, u8, 0]]],
  ['setUint8Array', 'Expected (number fd, Uint8Array data, number offset)', [[1, f32, 0], [1, new Int8Array(2), 0], [1, u8.buffer, 0]]],
  ['setUint8ArrayAsync', 'Expected (number fd, Uint8Array data, number offset)', [[1, new Uint8ClampedArray(2), 0]]],
  ['setString', 'Expected (number fd, string data, number offset)', [[1, 'x'], [1, 2, 0]]],
  ['getString', 'Expected (number fd, number offset, number maxLength?)', [[1], [1, '0'], [1, 0, undefined], [1, 0, '4']]],
  ['allocSharedBlock', 'Expected (string name, number bytes)', [[], ['name'], [5, 64]]],
  ['openSharedBlock', 'Expected (string name, number bytes)', [['name', null]]],
  ['retainSharedBlock', 'Expected (number blockId)', [[], ['1']]],
  ['releaseSharedBlock', 'Expected (number blockId)', [[], [true]]],
  ['copyFromSharedBlock', 'Expected (number blockId, number srcFloatOffset, Float32Array dest, number destFloatOffset, number floatCount)',
    [[1, 0, f32, 0], [1, 0, u8, 0, 1], [1, '0', f32, 0, 1]]],
  ['copyToSharedBlock', 'Expected (number blockId, number destFloatOffset, Float32Array src, number srcFloatOffset, number floatCount)',
    [[1, 0, f32, 0], [1, 0, new Float64Array(1), 0, 1]]],
  ['copySharedMemoryToBlock', 'Expected (number fd, number srcFloatOffset, number blockId, number destFloatOffset, number floatCount)',
    [[1, 0, 1, 0], [1, 0, '1', 0, 1]]],
  ['setSharedBlockLimits', 'Expected ({ maxBlockBytes?, maxTotalBytes? })', [[], [null], [5], ['limits']]],
];

test('the module holds its 25 functions in order', () => {
  assert.deepStrictEqual(Object.keys(shmlink), [
    'createSharedMemory', 'openSharedMemory', 'mapSharedMemory', 'unlinkSharedMemory', 'closeSharedMemory',
    'setFloatArray', 'getFloatArray', 'setUint8Array', 'getUint8Array', 'setString', 'getString',
    'getMemorySize', 'getFloatArrayAsync', 'setFloatArrayAsync', 'getUint8ArrayAsync', 'setUint8ArrayAsync',
    'allocSharedBlock', 'openSharedBlock', 'retainSharedBlock', 'releaseSharedBlock', 'copyFromSharedBlock',
    'copyToSharedBlock', 'copySharedMemoryToBlock', 'sharedBlockStats', 'setSharedBlockLimits',
  ]);
  for (const fn of Object.values(shmlink)) assert.strictEqual(typeof fn, 'function');
});

test('wrong arguments throw the function\'s TypeError, synchronously', () => {
  for (const [name, message, argumentLists] of table) {
    for (const args of argumentLists) {
      assert.throws(() => shmlink[name](...args), { name: 'TypeError', message }, `${name}(${args.map(String).join(', ')})`);
    }
  }
});

test('extra arguments are ignored', () => {
  assert.strictEqual(typeof shmlink.sharedBlockStats('ignored', 1), 'object');
  assert.throws(() => shmlink.getMemorySize(123456, 'extra'), { name: 'Error', message: 'Shared memory not found' });
});
