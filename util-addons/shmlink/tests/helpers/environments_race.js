'use strict';
// Child process of the environment tests: the main thread and four worker threads make, use and
// close segments and blocks as fast as they can, each under names of its own; prints "ok" when all
// are done. Shared tables without a lock make this crash.
const path = require('node:path');
const { Worker, isMainThread, threadId } = require('node:worker_threads');

const addon = path.join(process.env.TSO_OUT_DIR, 'shmlink.node');
const rounds = 1500;

function churn(shmlink) {
  const values = Float32Array.from({ length: 64 }, (_, i) => i + threadId);
  const copy = new Float32Array(64);
  for (let i = 0; i < rounds; i++) {
    const name = `Local\\tso-shmlink-${process.pid}-race-${threadId}-${i}`;
    const handle = shmlink.createSharedMemory(name, 256);
    shmlink.mapSharedMemory(handle, 256);
    shmlink.setFloatArray(handle, values, 0);
    if (shmlink.getFloatArray(handle, 0, 64)[63] !== values[63]) throw new Error('segment read back wrong');
    const block = shmlink.allocSharedBlock(`${name}-block`, 256);
    shmlink.copySharedMemoryToBlock(handle, 0, block, 0, 64);
    shmlink.retainSharedBlock(block);
    shmlink.copyFromSharedBlock(block, 0, copy, 0, 64);
    if (copy[63] !== values[63]) throw new Error('block read back wrong');
    shmlink.releaseSharedBlock(block);
    shmlink.releaseSharedBlock(block);
    shmlink.closeSharedMemory(handle);
    shmlink.sharedBlockStats();
  }
}

if (isMainThread) {
  const workers = [1, 2, 3, 4].map(() => new Worker(__filename));
  const finished = workers.map((worker) => new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`worker exit ${code}`))));
  }));
  churn(require(addon));
  Promise.all(finished).then(() => process.stdout.write('ok'));
} else {
  churn(require(addon));
}
