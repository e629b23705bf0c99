'use strict';
// getFloatArray / setFloatArray on 1 MiB against the same work in JavaScript alone: a new
// Float32Array filled from a shared ArrayBuffer by `set`, and `set` into the shared buffer.
// Prints each median time and the ratio measured in this run.
const path = require('node:path');

const { spread, printRatio } = require('../common/node_timing');

const shmlink = require(path.join(process.env.TSO_OUT_DIR, 'shmlink.node'));

const bytes = 1 << 20;
const floats = bytes / 4;
const rounds = 9;
const iterationsPerRound = 100;

const handle = shmlink.createSharedMemory(`Local\\tso-shmlink-bench-${process.pid}`, bytes);
shmlink.mapSharedMemory(handle, bytes);
const shared = new Float32Array(new SharedArrayBuffer(bytes));
const data = Float32Array.from({ length: floats }, (_, i) => Math.sin(i));
shmlink.setFloatArray(handle, data, 0);
shared.set(data);

let sink = 0;
const variants = {
  'getFloatArray (shmlink)': () => { sink += shmlink.getFloatArray(handle, 0, floats)[floats - 1]; },
  'get (JavaScript set)': () => {
    const copy = new Float32Array(floats);
    copy.set(shared);
    sink += copy[floats - 1];
  },
  'setFloatArray (shmlink)': () => { shmlink.setFloatArray(handle, data, 0); },
  'set (JavaScript set)': () => { shared.set(data, 0); },
};

// Rounds interleave the variants so that a slow phase of the machine hits them alike.
const samples = Object.fromEntries(Object.keys(variants).map((name) => [name, []]));
for (let round = -2; round < rounds; round++) {  // the first two rounds warm up
  for (const [name, run] of Object.entries(variants)) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < iterationsPerRound; i++) run();
    const perCall = Number(process.hrtime.bigint() - start) / iterationsPerRound;
    if (round >= 0) samples[name].push(perCall);
  }
}
shmlink.closeSharedMemory(handle);

const micros = (ns) => `${(ns / 1000).toFixed(1)} us`;
const report = (native, peer) => {
  const ours = spread(samples[native]);
  const theirs = spread(samples[peer]);
  console.log(`${native}: ${micros(ours.median)} (worst ${micros(ours.worst)}), ${peer}: ${micros(theirs.median)} ` +
    `(worst ${micros(theirs.worst)})`);
  printRatio(`${native} / ${peer}`, ours, theirs);
};
console.log(`shmlink 1 MiB copies, median of ${rounds} rounds of ${iterationsPerRound} calls`);
report('getFloatArray (shmlink)', 'get (JavaScript set)');
report('setFloatArray (shmlink)', 'set (JavaScript set)');
if (Number.isNaN(sink)) console.log('');  // keeps the reads observable
