'use strict';
// processAudioBatch of 16 lanes from JavaScript against the same batches through the C table from
// C++ (libfxrack_c, driven by bench/helpers/tso_effects_js_batch_peer), measured in turns in this run.
// Only the batch calls are timed on both sides. Prints both medians and their ratio.
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { spread, printRatio } = require('../common/node_timing');

const out = process.env.TSO_OUT_DIR;
const fxrack = require(path.join(out, 'fxrack.node'));
const peer = path.join(out, '..', 'bench', 'helpers', 'tso_effects_js_batch_peer');
const library = path.join(out, 'libfxrack_c.so');

const lanes = 16;
const frames = 2048;
const batchesPerRound = 200;
const warmUpBatches = 20;
const rounds = 7;

const sine = Float32Array.from({ length: frames }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100));

function javascriptRound() {
  const rack = new fxrack.Fxrack();
  const jobs = Array.from({ length: lanes }, (_, lane) => ({
    lane,
    left: new Float32Array(frames),
    right: new Float32Array(frames),
    audioPlayhead: { bpm: 120, timeInSamples: 0, beatPosition: 0 },
  }));
  let elapsed = 0n;
  for (let i = -warmUpBatches; i < batchesPerRound; i++) {
    for (const job of jobs) {
      job.left.set(sine);
      job.right.set(sine);
    }
    const start = process.hrtime.bigint();
    rack.processAudioBatch(jobs);
    if (i >= 0) elapsed += process.hrtime.bigint() - start;
  }
  return Number(elapsed) / 1e6;
}

function peerRound() {
  return Number(execFileSync(peer, [library, String(lanes), String(batchesPerRound)], { encoding: 'utf8' }).trim());
}

const times = { ours: [], peer: [] };
for (let round = 0; round < rounds; round++) {
  times.ours.push(javascriptRound());
  times.peer.push(peerRound());
}
const ours = spread(times.ours);
const theirs = spread(times.peer);
const perBatch = (ms) => `${((ms / batchesPerRound) * 1000).toFixed(1)} us`;
console.log(`processAudioBatch of ${lanes} lanes: fxrack.node ${perBatch(ours.median)} per batch ` +
  `(worst round ${perBatch(ours.worst)}), C table from C++ ${perBatch(theirs.median)} ` +
  `(worst round ${perBatch(theirs.worst)})`);
printRatio('processAudioBatch from JavaScript / the C table from C++', ours, theirs);
