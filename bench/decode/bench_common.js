'use strict';
// Shared by the decoding benchmarks: the add-on, fixtures made with the ffmpeg CLI, timing.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const trackdecode = require(path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'decode-bench-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

// A five-minute stereo track with some movement in it.
const music = 'aevalsrc=0.4*sin(2*PI*(220+55*floor(t))*t)|0.4*sin(2*PI*(330+40*floor(2*t))*t):s=44100:d=300';

function generate(name, source, args) {
  const file = path.join(folder, name);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', source, ...args, file]);
  return file;
}

// Runs a command with its output discarded and resolves when it exits.
function run(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', () => resolve());
  });
}

async function timed(action) {
  const start = process.hrtime.bigint();
  await action();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// `rounds` timings of each, in milliseconds, taken in turns so that both see the same load on the
// machine: their median and their worst.
async function compare(rounds, ours, peer) {
  const times = { ours: [], peer: [] };
  for (let i = 0; i < rounds; i++) {
    times.ours.push(await timed(ours));
    times.peer.push(await timed(peer));
  }
  const spread = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
  };
  return { ours: spread(times.ours), peer: spread(times.peer), rounds };
}

// Prints the ratio of the medians against the goal, and the spread: a worst time far above the
// median shows a reading taken on a busy machine.
function report(name, ours, peer, peerName, goal) {
  const ratio = ours.median / peer.median;
  const verdict = goal === undefined ? '' : ratio <= goal ? ` (goal ${goal}x: met)` : ` (goal ${goal}x: missed)`;
  console.log(`${name}: trackdecode ${ours.median.toFixed(1)} ms (worst ${ours.worst.toFixed(1)}), ` +
    `${peerName} ${peer.median.toFixed(1)} ms (worst ${peer.worst.toFixed(1)}), ratio of medians ${ratio.toFixed(2)}x` +
    `${verdict}, worst trackdecode / median ${peerName} ${(ours.worst / peer.median).toFixed(2)}x`);
}

module.exports = { trackdecode, folder, music, generate, run, compare, report };
