'use strict';
// The shared view reader: the bytes of every kind of typed array and of a DataView, over an
// ArrayBuffer or a SharedArrayBuffer, at an offset; nothing for a detached view or a value that is no
// view; and a copy as the snapshot only where the memory is shared.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const probe = require(path.join(process.env.TSO_TEST_DIR, 'addon_common_probe.node'));

const numbered = (buffer) => {
  new Uint8Array(buffer).forEach((_, i, bytes) => { bytes[i] = i + 1; });
  return buffer;
};

test('views over plain and shared memory give their own bytes; only shared ones are copied', () => {
  for (const shared of [false, true]) {
    const buffer = numbered(shared ? new SharedArrayBuffer(24) : new ArrayBuffer(24));
    const rows = [
      [new Uint8Array(buffer, 3, 5), [4, 5, 6, 7, 8]],
      [new Uint8ClampedArray(buffer, 0, 2), [1, 2]],
      [new Int16Array(buffer, 2, 2), [3, 4, 5, 6]],
      [new Float32Array(buffer, 16, 1), [17, 18, 19, 20]],
      [new BigUint64Array(buffer, 8, 1), [9, 10, 11, 12, 13, 14, 15, 16]],
      [Buffer.from(buffer, 20, 4), [21, 22, 23, 24]],
      [new DataView(buffer, 22), [23, 24]],
      [new Uint8Array(buffer, 24), []],
    ];
    for (const [view, bytes] of rows) {
      const name = `${view.constructor.name} at ${view.byteOffset} over ${shared ? 'shared' : 'plain'} memory`;
      assert.deepStrictEqual(probe.viewBytes(view), { bytes, shared, copied: shared && bytes.length > 0 }, name);
    }
  }
});

test('a detached view and values that are no views give nothing', () => {
  const detached = new Uint8Array(8);
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  const nothing = { bytes: [], shared: false, copied: false };
  const values = [['a detached Uint8Array', detached], ['an ArrayBuffer', new ArrayBuffer(4)],
    ['a SharedArrayBuffer', new SharedArrayBuffer(4)], ['a string', 'bytes'], ['a number', 7], ['null', null],
    ['undefined', undefined], ['an object', { length: 2, 0: 1, 1: 2 }], ['an array', [1, 2]]];
  for (const [name, value] of values) assert.deepStrictEqual(probe.viewBytes(value), nothing, name);
});
