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

// The best of `rounds` timings of each, in milliseconds, taken in turns so that both see the same
// load on the machine.
async function compare(rounds, ours, peer) {
  let fastest = { ours: Infinity, peer: Infinity };
  for (let i = 0; i < rounds; i++) {
    fastest = { ours: Math.min(fastest.ours, await timed(ours)), peer: Math.min(fastest.peer, await timed(peer)) };
  }
  return fastest;
}

function report(name, ours, peer, peerName, goal) {
  const ratio = ours / peer;
  const verdict = goal === undefined ? '' : ratio <= goal ? ` (goal ${goal}x: met)` : ` (goal ${goal}x: missed)`;
  console.log(`${name}: trackdecode ${ours.toFixed(1)} ms, ${peerName} ${peer.toFixed(1)} ms, ratio ${ratio.toFixed(2)}x${verdict}`);
}

module.exports = { trackdecode, folder, music, generate, run, compare, report };
