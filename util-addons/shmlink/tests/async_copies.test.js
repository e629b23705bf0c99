'use strict';
// Asynchronous segment copies: they settle their promises, refuse synchronously, and stay safe when
// their segment is closed or mapped anew while they are pending.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const shmlink = require(path.join(process.env.TSO_OUT_DIR, 'shmlink.node'));

let serial = 0;
function mappedSegment(t, size) {
  const handle = shmlink.createSharedMemory(`Local\\tso-shmlink-${process.pid}-async-${serial++}`, size);
  shmlink.mapSharedMemory(handle, size);
  t.after(() => {
    try { shmlink.closeSharedMemory(handle); } catch { /* closed by the test */ }
  });
  return handle;
}

test('reads and writes settle with their data', async (t) => {
  const handle = mappedSegment(t, 4096);
  const floats = Float32Array.from({ length: 256 }, (_, i) => i * 0.5);
  const write = shmlink.setFloatArrayAsync(handle, floats, 100);
  floats.fill(-1);  // the data was taken when the call was made
  assert.strictEqual(await write, undefined);
  const read = await shmlink.getFloatArrayAsync(handle, 100, 256);
  assert.ok(read instanceof Float32Array);
  assert.deepStrictEqual(Array.from(read), Array.from({ length: 256 }, (_, i) => i * 0.5));

  assert.strictEqual(await shmlink.setUint8ArrayAsync(handle, new Uint8Array([1, 2, 3]), 4093), undefined);
  const bytes = await shmlink.getUint8ArrayAsync(handle, 4093, 3);
  assert.ok(bytes instanceof Uint8Array);
  assert.deepStrictEqual(Array.from(bytes), [1, 2, 3]);

  const empty = await shmlink.getFloatArrayAsync(handle, 1024, 0);
  assert.ok(empty instanceof Float32Array);
  assert.strictEqual(empty.length, 0);
});

test('refusals are thrown at once and return no promise', (t) => {
  const handle = mappedSegment(t, 64);
  const unmapped = shmlink.createSharedMemory(`Local\\tso-shmlink-${process.pid}-async-unmapped`, 64);
  t.after(() => shmlink.closeSharedMemory(unmapped));
  const cases = [
    [() => shmlink.getFloatArrayAsync(handle, 15, 2), 'RangeError', 'Shared memory access out of range (offset 60 + length 8 > mapped size 64)'],
    [() => shmlink.setUint8ArrayAsync(handle, new Uint8Array(2), 63), 'RangeError', 'Shared memory access out of range (offset 63 + length 2 > mapped size 64)'],
    [() => shmlink.getUint8ArrayAsync(unmapped, 0, 1), 'Error', 'Shared memory not found or not mapped'],
    [() => shmlink.setFloatArrayAsync(987654, new Float32Array(1), 0), 'Error', 'Shared memory not found or not mapped'],
  ];
  for (const [call, name, message] of cases) assert.throws(call, { name, message }, message);
});

test('a close or a new map while copies are pending never touches unmapped memory', async (t) => {
  const size = 16 << 20;
  for (let round = 0; round < 4; round++) {
    const handle = mappedSegment(t, size);
    shmlink.setUint8Array(handle, new Uint8Array(size).fill(round + 1), 0);
    const pending = [
      shmlink.getUint8ArrayAsync(handle, 0, size),
      shmlink.setUint8ArrayAsync(handle, new Uint8Array(size).fill(round + 1), 0),
      shmlink.getFloatArrayAsync(handle, 0, size / 4),
    ];
    if (round % 2 === 0) {
      shmlink.closeSharedMemory(handle);
    } else {
      shmlink.mapSharedMemory(handle, 4096);
    }
    const [bytes, written, floats] = await Promise.all(pending);
    assert.strictEqual(bytes.length, size);
    assert.ok(Buffer.from(bytes.buffer).equals(Buffer.alloc(size, round + 1)));
    assert.strictEqual(written, undefined);
    assert.strictEqual(floats.length, size / 4);
  }
});

test('a copy whose buffer cannot be had rejects its promise with the byte count',
  { skip: process.env.TSO_SANITIZE === 'address' && 'AddressSanitizer never throws std::bad_alloc' }, () => {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'helpers', 'out_of_memory.js')],
    { env: { ...process.env, MALLOC_ARENA_MAX: '1' }, encoding: 'utf8' });
  // A child that died leaves its 1 GiB object behind: it goes here, not at the next restart.
  fs.rmSync(`/dev/shm/Local\\tso-shmlink-${child.pid}-out-of-memory`, { force: true });
  assert.deepStrictEqual({ status: child.status, signal: child.signal, stderr: child.stderr }, { status: 0, signal: null, stderr: '' });
  assert.deepStrictEqual(JSON.parse(child.stdout), [
    'Out of memory allocating shmlink read buffer of 1073741824 bytes',
    'Out of memory allocating shmlink write buffer of 1073741824 bytes',
    'resolved',
  ]);
});
