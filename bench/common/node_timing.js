'use strict';
// Shared by the add-on benchmarks run with node: fixtures made with the ffmpeg CLI in a folder of
// their own, commands run with their output discarded, timings of two peers taken in turns, and
// their ratio printed with its goal from bench/goals.json.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const goals = require('./goals');

// A temporary folder, removed when the process exits.
function benchFolder(prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A lavfi source of five minutes of stereo with some movement in it.
function music(rate) {
  return `aevalsrc=0.4*sin(2*PI*(220+55*floor(t))*t)|0.4*sin(2*PI*(330+40*floor(2*t))*t):s=${rate}:d=300`;
}

// Encodes a lavfi source into folder/name with the given output arguments.
function generate(folder, name, source, args) {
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

// The median and the worst of a list of timings.
function spread(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
}

// `rounds` timings of each, in milliseconds, taken in turns so that both see the same load on the
// machine: their median and their worst.
async function compare(rounds, ours, peer) {
  const times = { ours: [], peer: [] };
  for (let i = 0; i < rounds; i++) {
    times.ours.push(await timed(ours));
    times.peer.push(await timed(peer));
  }
  return { ours: spread(times.ours), peer: spread(times.peer), rounds };
}

// The goal bench/goals.json gives `label` for the running script (its path under bench/).
function goalOf(label) {
  const script = path.relative(path.join(__dirname, '..'), require.main.filename).split(path.sep).join('/');
  let text;
  try {
    text = (goals.readGoals()[script] || {})[label];
  } catch (error) {
    console.error(`bench/goals.json not read (${error.message}); the ratios are printed without goals`);
  }
  return typeof text === 'string' ? goals.parseGoal(text) : undefined;
}

function goalText(label, ratio) {
  const goal = goalOf(label);
  if (!goal) return 'no goal in bench/goals.json';
  const verdict = ratio === undefined ? '' : goals.verdict(goal, ratio);
  return `goal: ${goal.text}${verdict ? `, ${verdict}` : ''}`;
}

// Prints "ratio OURS / PEER: x (goal: ..., met); worst OURS / median PEER: y", the line scripts/bench's
// table reads, for two spreads of times (lower is better); label is "OURS / PEER".
function printRatio(label, ours, peer) {
  const [first, second] = label.split(' / ');
  const ratio = ours.median / peer.median;
  console.log(`ratio ${label}: ${ratio.toFixed(2)} (${goalText(label, ratio)}); worst ${first} / median ${second}: ` +
    `${(ours.worst / peer.median).toFixed(2)}`);
}

// Prints a ratio worked out otherwise, e.g. a figure against a fixed bound: "ratio LABEL: x (goal: ...,
// met); WORST_LABEL: y".
function printFigure(label, median, worstLabel, worst) {
  console.log(`ratio ${label}: ${median.toFixed(2)} (${goalText(label, median)}); ${worstLabel}: ${worst.toFixed(2)}`);
}

module.exports = { benchFolder, music, generate, run, compare, spread, printRatio, printFigure };
