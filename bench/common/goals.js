'use strict';
// The goals of the benchmarks' ratios, all kept in bench/goals.json: for each program (by its file
// name) or script (by its path under bench/), each ratio's label ("ours / peer") with its goal,
// "at most X" or "at least X" (maybe followed by words that say more), or words alone for a ratio
// printed for reference. The C++ programs read the same file (bench/common/benchmark_goals.h).
const fs = require('node:fs');
const path = require('node:path');

const file = path.join(__dirname, '..', 'goals.json');

function readGoals() {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// { text, kind: 'at most' | 'at least' | 'reference', bound }
function parseGoal(text) {
  const match = /^(at most|at least) ([0-9]+(?:\.[0-9]+)?)/.exec(text);
  return match ? { text, kind: match[1], bound: Number(match[2]) } : { text, kind: 'reference', bound: NaN };
}

// 'met' or 'missed' against a bound, '' for a reference.
function verdict(goal, ratio) {
  if (goal.kind === 'at most') return ratio <= goal.bound ? 'met' : 'missed';
  if (goal.kind === 'at least') return ratio >= goal.bound ? 'met' : 'missed';
  return '';
}

module.exports = { file, readGoals, parseGoal, verdict };
