'use strict';
// The table that ends scripts/bench: every ratio the benchmarks printed, its goal from
// bench/goals.json, met or missed. Reads the run list that scripts/bench writes (one line a
// benchmark: name, exit status, seconds, log file, separated by tabs) and each benchmark's log, in
// which a ratio is a line "ratio LABEL: MEDIAN (...); WORST_LABEL: WORST" or "ratio LABEL: not measured".
// A goal without its line, and a line without its goal, show in the table too; after a run of every
// benchmark, so do the benchmarks in bench/goals.json that did not run.
//   node bench/common/summary.js RUN_LIST [--some]   (--some: only some benchmarks were run)
const fs = require('node:fs');

const { readGoals, parseGoal, verdict } = require('./goals');

// The label, the median (or "not measured"), the parentheses (goal and verdict) and the worst.
const number = '-?[0-9][0-9.]*|nan|-?inf';
const ratioLine = new RegExp(`^ratio (.+?): (not measured|${number}) \\((.*)\\)(?:; .*?(?:: (${number}))?)?$`);

function printedRatios(log) {
  const ratios = new Map();
  let text = '';
  try {
    text = fs.readFileSync(log, 'utf8');
  } catch {
    return ratios;
  }
  for (const line of text.split('\n')) {
    const match = ratioLine.exec(line);
    if (!match) continue;
    const measured = match[2] !== 'not measured';
    // The program judged its ratio at full precision; the table takes its word.
    const judged = /, (met|missed)$/.exec(match[3]);
    ratios.set(match[1], {
      median: measured ? Number(match[2]) : NaN,
      worst: match[4] === undefined ? NaN : Number(match[4]),
      measured,
      verdict: judged ? judged[1] : '',
    });
  }
  return ratios;
}

function shown(value) {
  return Number.isFinite(value) ? value.toFixed(2) : '-';
}

function rowsOf(run, goals) {
  const printed = new Map(run.logs.flatMap((log) => [...printedRatios(log)]));
  const rows = [];
  const goalsOfRun = goals[run.name] || {};
  const why = run.status === 0 ? 'not printed' : run.status === 124 ? 'timed out' : `exit status ${run.status}`;
  for (const [label, text] of Object.entries(goalsOfRun)) {
    const goal = parseGoal(text);
    const ratio = printed.get(label);
    printed.delete(label);
    let outcome;
    if (!ratio) outcome = `not measured (${why})`;
    else if (!ratio.measured) outcome = 'not measured';
    else outcome = ratio.verdict || verdict(goal, ratio.median) || 'reference';
    rows.push([run.name, label, shown(ratio ? ratio.median : NaN), shown(ratio ? ratio.worst : NaN), goal.text, outcome]);
  }
  for (const [label, ratio] of printed) {
    rows.push([run.name, label, shown(ratio.median), shown(ratio.worst), '-', 'no goal in bench/goals.json']);
  }
  if (rows.length === 0) rows.push([run.name, '-', '-', '-', '-', `no ratio printed (${why})`]);
  return rows;
}

// A run named "PROGRAM ARGUMENT..." is one more run of PROGRAM: the goals are the program's, met by
// whichever of its runs printed them.
function programOf(name) {
  return name.split(' ')[0];
}

function programsOf(runs) {
  const programs = new Map();
  for (const run of runs) {
    const name = programOf(run.name);
    const program = programs.get(name) || { name, status: 0, logs: [] };
    program.logs.push(run.log);
    if (program.status === 0) program.status = run.status;
    programs.set(name, program);
  }
  return [...programs.values()];
}

function table(rows) {
  const header = ['benchmark', 'ratio', 'median', 'worst', 'goal', 'outcome'];
  const widths = header.map((title, column) => Math.max(title.length, ...rows.map((row) => row[column].length)));
  const line = (row) => row.map((cell, column) => (column === row.length - 1 ? cell : cell.padEnd(widths[column])))
    .join('  ');
  return [line(header), line(widths.map((width) => '-'.repeat(width))), ...rows.map(line)].join('\n');
}

function main() {
  const runs = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((line) => {
    const [name, status, seconds, log] = line.split('\t');
    return { name, status: Number(status), seconds: Number(seconds), log };
  });
  const goals = readGoals();
  const rows = programsOf(runs).flatMap((program) => rowsOf(program, goals));
  console.log(table(rows));
  const count = (word) => rows.filter((row) => row[5].startsWith(word)).length;
  const seconds = runs.reduce((sum, run) => sum + run.seconds, 0);
  const failed = runs.filter((run) => run.status !== 0)
    .map((run) => `${run.name} (${run.status === 124 ? 'timed out' : `exit status ${run.status}`})`);
  console.log(`${count('met')} met, ${count('missed')} missed, ${count('not measured')} not measured, ` +
    `${count('reference')} for reference, ${count('no goal')} without a goal; ${runs.length} benchmarks ` +
    `in ${Math.round(seconds)} s`);
  const slowest = [...runs].sort((a, b) => b.seconds - a.seconds).slice(0, 5)
    .map((run) => `${run.name} ${Math.round(run.seconds)} s`);
  console.log(`slowest: ${slowest.join(', ')}`);
  if (failed.length > 0) console.log(`failed: ${failed.join(', ')}`);
  if (process.argv.includes('--some')) return;
  const ran = new Set(runs.map((run) => programOf(run.name)));
  const unknown = Object.keys(goals).filter((name) => !ran.has(name));
  if (unknown.length > 0) console.log(`in bench/goals.json but not run: ${unknown.join(', ')}`);
}

main();
