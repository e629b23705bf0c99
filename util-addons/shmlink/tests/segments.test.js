'use strict';
// Named memory segments: two processes sharing one segment, sizes, range checks and refusals.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const shmlink = require(path.join(process.env.TSO_OUT_DIR, 'shmlink.node'));

let serial = 0;
const uniqueName = (label) => `Local\\tso-shmlink-${process.pid}-${label}-${serial++}`;

// A created and mapped segment, closed when the test ends.
function mappedSegment(t, size, label = 'segment') {
  const handle = shmlink.createSharedMemory(uniqueName(label), size);
  shmlink.mapSharedMemory(handle, size);
  t.after(() => {
    try { shmlink.closeSharedMemory(handle); } catch { /* closed by the test */ }
  });
  return handle;
}

const rangeError = (message) => ({ name: 'RangeError', message });
const error = (message) => ({ name: 'Error', message });

test('a child process opens, maps and reads what this process wrote', () => {
  const name = uniqueName('two-processes');
  const size = 4096;
  const handle = shmlink.createSharedMemory(name, size);
  shmlink.mapSharedMemory(handle, size);
  shmlink.setFloatArray(handle, new Float32Array([1.5, -2, 3.25, 1e-7]), 0);
  shmlink.setUint8Array(handle, new Uint8Array([0, 127, 128, 255]), 16);
  shmlink.setString(handle, 'grüße, mix 1', 32);

  const output = execFileSync(process.execPath, [path.join(__dirname, 'helpers', 'segment_reader.js'), name, String(size), '1024'],
    { env: process.env, encoding: 'utf8' });
  const seen = JSON.parse(output);
  assert.strictEqual(seen.sizeBeforeMap, 0);
  assert.deepStrictEqual(seen.floats, Array.from(new Float32Array([1.5, -2, 3.25, 1e-7])));
  assert.deepStrictEqual(seen.bytes, [0, 127, 128, 255]);
  assert.strictEqual(seen.text, 'grüße, mix 1');
  assert.match(shmlink.getString(handle, 1024), /^reply from \d+$/);

  // The child only opened the name, so its close left it; this process created it, so its close ends it.
  const opener = shmlink.openSharedMemory(name);
  shmlink.unlinkSharedMemory(opener);
  assert.strictEqual(shmlink.closeSharedMemory(handle), true);
  assert.throws(() => shmlink.openSharedMemory(name), error('Could not open file mapping object'));
});

test('the recorded size follows create, open and map', (t) => {
  const name = uniqueName('sizes');
  const creator = shmlink.createSharedMemory(name, 8192);
  t.after(() => shmlink.closeSharedMemory(creator));
  assert.strictEqual(shmlink.getMemorySize(creator), 8192);
  assert.throws(() => shmlink.getFloatArray(creator, 0, 1), error('Shared memory not found or not mapped'));

  const opener = shmlink.openSharedMemory(name);
  t.after(() => shmlink.closeSharedMemory(opener));
  assert.strictEqual(shmlink.getMemorySize(opener), 0);
  assert.strictEqual(shmlink.mapSharedMemory(opener, 4096), true);
  assert.strictEqual(shmlink.getMemorySize(opener), 4096);
  // A second map records the new view and size; the range check follows it.
  shmlink.mapSharedMemory(opener, 8192);
  assert.strictEqual(shmlink.getMemorySize(opener), 8192);
  assert.strictEqual(shmlink.getUint8Array(opener, 8191, 1).length, 1);
});

test('creating an existing name refers to it and keeps its real size', (t) => {
  const name = uniqueName('existing');
  const original = shmlink.createSharedMemory(name, 4096);
  t.after(() => shmlink.closeSharedMemory(original));
  shmlink.mapSharedMemory(original, 4096);
  shmlink.setString(original, 'kept', 0);

  const again = shmlink.createSharedMemory(name, 1 << 20);
  t.after(() => shmlink.closeSharedMemory(again));
  assert.strictEqual(shmlink.getMemorySize(again), 1 << 20);
  // Mapping past the real end is refused instead of handing out memory whose access would kill us.
  assert.throws(() => shmlink.mapSharedMemory(again, 1 << 20), error('Could not map view of file (size=1048576): error 22'));
  assert.throws(() => shmlink.getString(again, 0), error('Shared memory not found or not mapped'));
  shmlink.mapSharedMemory(again, 4096);
  assert.strictEqual(shmlink.getString(again, 0), 'kept');
});

test('only segments of shmlink are mapped, never other descriptors', (t) => {
  const file = path.join(os.tmpdir(), `tso-shmlink-${process.pid}-plain-file`);
  fs.writeFileSync(file, 'x'.repeat(8192));
  const fd = fs.openSync(file, 'r+');
  t.after(() => { fs.closeSync(fd); fs.rmSync(file); });
  assert.throws(() => shmlink.mapSharedMemory(fd, 4096), error('Shared memory not found'));
  assert.throws(() => shmlink.setString(fd, 'overwritten', 0), error('Shared memory not found or not mapped'));
  assert.strictEqual(fs.readFileSync(file, 'utf8'), 'x'.repeat(8192));
});

test('close and unlink refuse unknown handles', (t) => {
  const handle = mappedSegment(t, 64);
  assert.strictEqual(shmlink.closeSharedMemory(handle), true);
  for (const fn of ['closeSharedMemory', 'unlinkSharedMemory', 'getMemorySize']) {
    assert.throws(() => shmlink[fn](handle), error('Shared memory not found'), fn);
  }
  assert.throws(() => shmlink.getUint8Array(handle, 0, 1), error('Shared memory not found or not mapped'));
});

test('create, open and map refusals', () => {
  const cases = [
    [() => shmlink.createSharedMemory(uniqueName('zero'), 0), 'Shared memory size must be greater than zero'],
    [() => shmlink.createSharedMemory(uniqueName('negative'), -5), 'Shared memory size must be greater than zero'],
    [() => shmlink.createSharedMemory('bad/name', 64), 'Could not create file mapping object'],
    [() => shmlink.openSharedMemory(uniqueName('missing')), 'Could not open file mapping object'],
    [() => shmlink.mapSharedMemory(1, 0), 'Cannot map zero-length shared memory'],
  ];
  for (const [call, message] of cases) assert.throws(call, error(message), message);
});

test('typed-array reads and writes stay within the mapped size', (t) => {
  const handle = mappedSegment(t, 64);
  shmlink.setFloatArray(handle, new Float32Array([7, 8]), 14);
  assert.deepStrictEqual(Array.from(shmlink.getFloatArray(handle, 14, 2)), [7, 8]);
  assert.deepStrictEqual(Array.from(shmlink.getUint8Array(handle, 60, 4)), Array.from(new Uint8Array(new Float32Array([8]).buffer)));

  const empty = shmlink.getFloatArray(handle, 16, 0);
  assert.ok(empty instanceof Float32Array);
  assert.strictEqual(empty.length, 0);

  const cases = [
    [() => shmlink.getFloatArray(handle, 15, 2), 'offset 60 + length 8 > mapped size 64'],
    [() => shmlink.getFloatArray(handle, 4294967295, 0), 'offset 17179869180 + length 0 > mapped size 64'],
    [() => shmlink.getUint8Array(handle, -1, 1), 'offset 4294967295 + length 1 > mapped size 64'],
    [() => shmlink.getUint8Array(handle, 65, 0), 'offset 65 + length 0 > mapped size 64'],
    [() => shmlink.setFloatArray(handle, new Float32Array(2), 15), 'offset 60 + length 8 > mapped size 64'],
    [() => shmlink.setUint8Array(handle, new Uint8Array(65), 0), 'offset 0 + length 65 > mapped size 64'],
  ];
  for (const [call, range] of cases) {
    assert.throws(call, rangeError(`Shared memory access out of range (${range})`), range);
  }
  assert.strictEqual(shmlink.getUint8Array(handle, 64, 0).length, 0);
  // A refused write wrote nothing.
  assert.deepStrictEqual(Array.from(shmlink.getFloatArray(handle, 14, 2)), [7, 8]);
});

test('writes take exactly their own array kind', (t) => {
  const handle = mappedSegment(t, 64);
  shmlink.setUint8Array(handle, new Uint8Array(64).fill(9), 0);
  assert.throws(() => shmlink.setFloatArray(handle, new Uint8Array(8), 0),
    { name: 'TypeError', message: 'Expected (number fd, Float32Array data, number offset)' });
  assert.throws(() => shmlink.setUint8Array(handle, new Uint8ClampedArray(8), 0),
    { name: 'TypeError', message: 'Expected (number fd, Uint8Array data, number offset)' });
  assert.deepStrictEqual(Array.from(shmlink.getUint8Array(handle, 0, 64)), new Array(64).fill(9));
});

test('strings are UTF-8 with a terminating zero byte', (t) => {
  const handle = mappedSegment(t, 16);
  assert.strictEqual(shmlink.setString(handle, 'é', 0), true);
  assert.deepStrictEqual(Array.from(shmlink.getUint8Array(handle, 0, 3)), [0xc3, 0xa9, 0]);
  // Fits without its zero byte only: refused.
  assert.throws(() => shmlink.setString(handle, 'abcd', 12),
    rangeError('Shared memory access out of range (offset 12 + length 5 > mapped size 16)'));
  shmlink.setUint8Array(handle, new Uint8Array(16).fill(0x41), 0);
  assert.strictEqual(shmlink.getString(handle, 10), 'AAAAAA');
  assert.strictEqual(shmlink.getString(handle, 10, 3), 'AAA');
  assert.throws(() => shmlink.getString(handle, 10, 7),
    rangeError('Shared memory access out of range (offset 10 + length 7 > mapped size 16)'));
  assert.throws(() => shmlink.getString(handle, 16),
    rangeError('Shared memory access out of range (offset 16 >= mapped size 16)'));
  shmlink.setString(handle, 'mix', 4);
  assert.strictEqual(shmlink.getString(handle, 4), 'mix');
});
