'use strict';
// The fingerprint of a five-minute FLAC file through tessaro-inference and the analysis program,
// against `ffmpeg -i f -f s16le - | sha256sum` on the same file (goal: within 1.3x).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const outDir = process.env.TSO_OUT_DIR;
const inference = require(path.join(outDir, 'tessaro-inference.node'));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'analysis-bench-'));
process.env.TSO_LOG_FILE = path.join(folder, 'worker.log');
process.env.TSO_SENTRY_DSN = '';
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

const music = 'aevalsrc=0.4*sin(2*PI*(220+55*floor(t))*t)|0.4*sin(2*PI*(330+40*floor(2*t))*t):s=44100:d=300';
const file = path.join(folder, 'track.flac');
execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', music, '-c:a', 'flac', file]);

function peer() {
  return new Promise((resolve, reject) => {
    const child = spawn('sh', ['-c', 'ffmpeg -nostdin -loglevel error -i "$1" -f s16le - | sha256sum > /dev/null', 'sh', file],
      { stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', () => resolve());
  });
}

async function timed(action) {
  const start = process.hrtime.bigint();
  await action();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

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
  const times = { ours: [], peer: [] };
  for (let i = 0; i < 7; i++) {
    times.ours.push(await timed(ours));
    times.peer.push(await timed(peer));
  }
  const spread = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
  };
  const a = spread(times.ours);
  const b = spread(times.peer);
  const ratio = a.median / b.median;
  console.log(`fingerprint, 5 min FLAC: tessaro-inference ${a.median.toFixed(1)} ms (worst ${a.worst.toFixed(1)}), ` +
    `ffmpeg | sha256sum ${b.median.toFixed(1)} ms (worst ${b.worst.toFixed(1)}), ratio of medians ${ratio.toFixed(2)}x` +
    ` (goal 1.3x: ${ratio <= 1.3 ? 'met' : 'missed'}), worst ours / median peer ${(a.worst / b.median).toFixed(2)}x`);
  worker.shutdown();
})();
