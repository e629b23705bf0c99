'use strict';
// The fingerprint of a five-minute FLAC file through tessaro-inference and the analysis program,
// against `ffmpeg -i f -f s16le - | sha256sum` on the same file, in turns in the same run.
const fs = require('node:fs');
const path = require('node:path');

const { benchFolder, generate, run, compare, printRatio } = require('../common/node_timing');

const outDir = process.env.TSO_OUT_DIR;
const inference = require(path.join(outDir, 'tessaro-inference.node'));
const folder = benchFolder('analysis-bench-');
process.env.TSO_LOG_FILE = path.join(folder, 'worker.log');
process.env.TSO_SENTRY_DSN = '';

const music = 'aevalsrc=0.4*sin(2*PI*(220+55*floor(t))*t)|0.4*sin(2*PI*(330+40*floor(2*t))*t):s=44100:d=300';
const file = generate(folder, 'track.flac', music, ['-c:a', 'flac']);

const pipeline = 'ffmpeg -nostdin -loglevel error -i "$1" -f s16le - | sha256sum > /dev/null';
const peer = () => run('sh', ['-c', pipeline, 'sh', file]);

(async () => {
  const worker = new inference.Worker({
    workerBinary: path.join(outDir, inference.workerBinaryName), sessionId: `bench${process.pid}`, logLevel: 'warn',
  });
  // A new path each round, so that the program's cache of recent decodes is never hit.
  let round = 0;
  const ours = async () => {
    const copy = path.join(folder, `round-${round++}.flac`);
    fs.linkSync(file, copy);
    await worker.analyze(copy, ['fingerprint']);
  };
  await ours();
  await peer();
  const { ours: a, peer: b } = await compare(7, ours, peer);
  console.log(`fingerprint, 5 min FLAC: tessaro-inference ${a.median.toFixed(1)} ms (worst ${a.worst.toFixed(1)}), ` +
    `ffmpeg | sha256sum ${b.median.toFixed(1)} ms (worst ${b.worst.toFixed(1)})`);
  printRatio('fingerprint / ffmpeg | sha256sum', a, b);
  worker.shutdown();
})().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
