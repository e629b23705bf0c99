'use strict';
// shmlink in several JavaScript environments of one process (worker threads): each environment's
// handles and blocks are its own, its calls never race another's, and what it leaves open goes
// when it ends, as a process's handles do when the process ends.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const addon = path.join(process.env.TSO_OUT_DIR, 'shmlink.node');
const shmlink = require(addon);

// Runs `body(shmlink, data)` in a worker thread and resolves with what it returns.
function inWorker(body, data) {
  const source = `const { parentPort, workerData } = require('node:worker_threads');
    const shmlink = require(${JSON.stringify(addon)});
    const outcome = (action) => { try { return { value: action() }; } catch (error) { return { error: error.message }; } };
    parentPort.postMessage((${body.toString()})(shmlink, workerData, outcome));`;
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: data });
    let result;
    worker.on('message', (message) => { result = message; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(result) : reject(new Error(`worker exit ${code}`))));
  });
}

test('a handle or block made in one environment is not found in another', async (t) => {
  const name = `Local\\tso-shmlink-${process.pid}-env-own`;
  const handle = shmlink.createSharedMemory(name, 64);
  shmlink.mapSharedMemory(handle, 64);
  shmlink.setString(handle, 'main', 0);
  const block = shmlink.allocSharedBlock(`${name}-block`, 64);
  t.after(() => {
    shmlink.closeSharedMemory(handle);
    shmlink.releaseSharedBlock(block);
  });
  const seen = await inWorker((lib, { handle: h, block: b, name: n }, outcome) => {
    const own = lib.openSharedMemory(n);
    lib.mapSharedMemory(own, 64);
    return {
      size: outcome(() => lib.getMemorySize(h)),
      map: outcome(() => lib.mapSharedMemory(h, 64)),
      read: outcome(() => lib.getString(h, 0)),
      close: outcome(() => lib.closeSharedMemory(h)),
      retain: outcome(() => lib.retainSharedBlock(b)),
      release: outcome(() => lib.releaseSharedBlock(b)),
      byName: lib.getString(own, 0),
      closeOwn: lib.closeSharedMemory(own),
    };
  }, { handle, block, name });
  assert.deepStrictEqual(seen, {
    size: { error: 'Shared memory not found' },
    map: { error: 'Shared memory not found' },
    read: { error: 'Shared memory not found or not mapped' },
    close: { error: 'Shared memory not found' },
    retain: { error: `Shared block not found: ${block}` },
    release: { error: `Shared block not found: ${block}` },
    byName: 'main',
    closeOwn: true,
  });
  // The main thread's segment and block are untouched.
  assert.strictEqual(shmlink.getString(handle, 0), 'main');
  assert.strictEqual(shmlink.retainSharedBlock(block), 2);
  assert.strictEqual(shmlink.releaseSharedBlock(block), 1);
});

test('what an environment leaves open is closed when it ends', async () => {
  const name = `Local\\tso-shmlink-${process.pid}-env-left`;
  const before = shmlink.sharedBlockStats().blockCount;
  const left = await inWorker((lib, n) => {
    lib.mapSharedMemory(lib.createSharedMemory(n, 64), 64);
    lib.allocSharedBlock(`${n}-block`, 64);
    return lib.sharedBlockStats().blockCount;
  }, name);
  assert.strictEqual(left, before + 1);
  assert.strictEqual(shmlink.sharedBlockStats().blockCount, before);
  // The worker created the name, so its end unlinked it.
  assert.throws(() => shmlink.openSharedMemory(name), { message: 'Could not open file mapping object' });
  assert.throws(() => shmlink.openSharedBlock(`${name}-block`, 64), /Could not open shared block/);
});

test('five environments making and closing segments and blocks at once never crash', () => {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'helpers', 'environments_race.js')],
    { env: process.env, encoding: 'utf8', timeout: 120000 });
  assert.deepStrictEqual({ status: child.status, signal: child.signal, stdout: child.stdout, stderr: child.stderr },
    { status: 0, signal: null, stdout: 'ok', stderr: '' });
});
